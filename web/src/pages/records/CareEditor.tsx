/** The care record of one visit ("관리 기록"): programs, the customer's response, notes and assessment type. */
import { useEffect, useState } from 'preact/hooks';
import {
  ASSESSMENT_TYPES,
  CARE_MESSAGES,
  NOT_CHECKED,
  RESPONSE_LEVELS,
  RESPONSE_TAGS,
  completionProblem,
  toggleResponseTag,
  upsertCareRecord,
  type CareDraft,
  type HistoryEntry,
} from '../../data/care/history';
import { str } from '../../data/customers/common';
import { announceLocalChange, messageOf, useClinic, writeDeviceId, type AnyRecord } from '../work/clinic';
import { submitEdit } from '../../state/storageJournal';

type Draft = Omit<CareDraft, 'expectedRevision'>;

function draftOf(record: AnyRecord | null): Draft {
  return {
    specialNote: str(record?.specialNote),
    beforeNote: str(record?.beforeNote),
    responseNote: str(record?.responseNote),
    nextVisitNote: str(record?.nextVisitNote),
    beforeAfterNote: str(record?.beforeAfterNote),
    performedCareItems: (record?.performedCareItems as AnyRecord[]) ?? [],
    responseLevel: (record?.responseLevel as number | null) ?? null,
    responseTags: (record?.responseTags as string[]) ?? [],
    recommendedProgramIds: (record?.recommendedProgramIds as string[]) ?? [],
    assessmentType: str(record?.assessmentType) || 'none',
  };
}

type NoteKey = 'specialNote' | 'beforeNote' | 'responseNote' | 'nextVisitNote' | 'beforeAfterNote';
const NOTE_FIELDS: ReadonlyArray<readonly [NoteKey, string]> = [
  ['specialNote', '회차 특이사항'],
  ['beforeNote', '관리 전 확인'],
  ['responseNote', '관리 후 고객 표현'],
  ['nextVisitNote', '다음 방문 확인'],
  ['beforeAfterNote', '전후·과정 메모'],
];
const NOTE_GROUPS: ReadonlyArray<readonly [string, ReadonlyArray<readonly [NoteKey, string]>]> = [
  ['관리 전', NOTE_FIELDS.slice(0, 2)],
  ['관리 후', NOTE_FIELDS.slice(2)],
];

export function CareEditor(props: {
  entry: HistoryEntry;
  customerId: string;
  programs: AnyRecord[];
  firstVisit: boolean;
  /** "split": the notes before and after the care apart; "combined": one list. */
  layout: 'split' | 'combined';
  staffName(id: string): string;
  onDirty(dirty: boolean): void;
  onOpenChart(): void;
}) {
  const { db, actor } = useClinic();
  const record = props.entry.careRecord;
  const [draft, setDraft] = useState<Draft>(() => draftOf(record));
  const [baseline, setBaseline] = useState(() => JSON.stringify(draftOf(record)));
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  const [saving, setSaving] = useState(false);
  const dirty = JSON.stringify(draft) !== baseline;
  useEffect(() => props.onDirty(dirty), [dirty]);
  // A change of the open record from elsewhere is applied unless the draft is being edited.
  useEffect(() => {
    if (dirty || saving) return;
    setDraft(draftOf(record));
    setBaseline(JSON.stringify(draftOf(record)));
  }, [record?.revision, record?.updatedAt]);

  const complete = record?.status === 'complete';
  const title = complete ? '완료 기록 보완' : record ? '관리 기록 초안' : '빠른 기록 시작';
  const set = (patch: Partial<Draft>) => {
    setMessage(null);
    setDraft((d) => ({ ...d, ...patch }));
  };
  const toggleProgram = (program: AnyRecord) => {
    const items = draft.performedCareItems ?? [];
    const id = str(program.id);
    set({
      performedCareItems: items.some((i) => i.programId === id)
        ? items.filter((i) => i.programId !== id)
        : [
            ...items,
            {
              programId: id,
              nameSnapshot: str(program.name),
              categorySnapshot: str(program.category),
              durationSnapshot: typeof program.durationMinutes === 'number' ? program.durationMinutes : null,
              listPriceSnapshot: typeof program.price === 'number' ? program.price : null,
            },
          ],
    });
  };

  const save = async (finish: boolean) => {
    if (saving) return;
    if (!db || !actor) return setMessage({ text: '기록 저장 기능이 아직 연결되지 않았습니다.', error: true });
    const status = finish || complete ? 'complete' : 'draft';
    if (status === 'complete') {
      const problem = completionProblem({ ...draft, expectedRevision: 0 });
      if (problem) return setMessage({ text: problem.message, error: true });
    }
    setSaving(true);
    try {
      const visitId = str(props.entry.visit.id);
      const careDraft: CareDraft = { ...draft, status, expectedRevision: record ? Number(record.revision) : 0 };
      const writeContext = { actor, deviceId: writeDeviceId() };
      const saved = await submitEdit(
        status === 'complete' ? 'care-complete' : 'care',
        [props.customerId, visitId, careDraft],
        writeContext.deviceId,
        () => upsertCareRecord(db, props.customerId, visitId, careDraft, writeContext),
      );
      if (!saved) throw new Error('저장 결과를 확인하지 못했습니다.');
      setBaseline(JSON.stringify(draft));
      setMessage({
        text: status === 'complete' ? CARE_MESSAGES.savedComplete : CARE_MESSAGES.savedDraft,
        error: false,
      });
      announceLocalChange();
    } catch (failure) {
      setMessage({
        text: `${CARE_MESSAGES.failed} ${messageOf(failure, '알 수 없는 저장 오류가 발생했습니다.')}`,
        error: true,
      });
    } finally {
      setSaving(false);
    }
  };

  const categories = [
    ...new Set(props.programs.filter((p) => p.active !== false).map((p) => str(p.category) || '기타')),
  ];
  const removed = (draft.performedCareItems ?? []).filter((i) => !props.programs.some((p) => p.id === i.programId));

  return (
    <section class="qv-card qv-stack" aria-label="관리 기록">
      <div class="qv-toolbar">
        <h2 style="margin:0 auto 0 0">{title}</h2>
        <span class="qv-muted">
          담당{' '}
          {(() => {
            const id = str(record?.responsibleStaffId) || str(props.entry.visit.responsibleStaffId);
            return id ? props.staffName(id) : '미지정';
          })()}
        </span>
      </div>
      <p class="qv-muted">
        {props.entry.chartSession
          ? '같은 방문의 실제 차팅이 연결되어 있습니다.'
          : draft.assessmentType === 'none'
            ? '차팅 없음'
            : '평가 차팅 없음'}{' '}
        {props.entry.chartSession && (
          <button type="button" class="qv-ghost" onClick={props.onOpenChart}>
            차팅 보기
          </button>
        )}
      </p>
      <fieldset class="qv-card">
        <legend>
          <strong>진행한 프로그램</strong>
        </legend>
        {categories.map((category) => (
          <div key={category} class="qv-stack">
            <span class="qv-muted">{category}</span>
            <div class="qv-chips">
              {props.programs
                .filter((p) => p.active !== false && (str(p.category) || '기타') === category)
                .map((p) => (
                  <button
                    type="button"
                    key={str(p.id)}
                    class="qv-chip"
                    aria-pressed={(draft.performedCareItems ?? []).some((i) => i.programId === p.id)}
                    onClick={() => toggleProgram(p)}
                  >
                    {str(p.name)}
                  </button>
                ))}
            </div>
          </div>
        ))}
        {removed.length > 0 && (
          <p class="qv-muted">과거 기록: {removed.map((i) => str(i.nameSnapshot) || '과거 프로그램').join(', ')}</p>
        )}
      </fieldset>
      <fieldset class="qv-card">
        <legend>
          <strong>고객 반응</strong>
        </legend>
        <div class="qv-chips" role="group" aria-label="고객 반응 단계">
          {RESPONSE_LEVELS.map(([level, text]) => (
            <button
              type="button"
              key={level}
              class="qv-chip"
              aria-pressed={draft.responseLevel === level}
              onClick={() =>
                set({
                  responseLevel: draft.responseLevel === level ? null : level,
                  responseTags: (draft.responseTags ?? []).filter((t) => t !== NOT_CHECKED[0]),
                })
              }
            >
              {level} {text}
            </button>
          ))}
        </div>
        <div class="qv-chips" role="group" aria-label="반응 태그" style="margin-top:6px">
          {[...RESPONSE_TAGS, NOT_CHECKED].map(([tag, text]) => (
            <button
              type="button"
              key={tag}
              class="qv-chip"
              aria-pressed={(draft.responseTags ?? []).includes(tag)}
              onClick={() =>
                set({
                  responseTags: toggleResponseTag(draft.responseTags ?? [], tag),
                  ...(tag === NOT_CHECKED[0] ? { responseLevel: null } : {}),
                })
              }
            >
              {text}
            </button>
          ))}
        </div>
      </fieldset>
      <div class="qv-form-grid">
        {(props.layout === 'split' ? NOTE_GROUPS : [['', NOTE_FIELDS] as const]).map(([title, fields]) => (
          <fieldset class={title ? 'qv-note-group' : 'qv-note-group qv-note-group-plain'} key={title || 'all'}>
            {title && <legend>{title}</legend>}
            {fields.map(([key, text]) => (
              <label class="qv-field" key={key}>
                <span>{text}</span>
                <textarea rows={2} value={str(draft[key])} onInput={(e) => set({ [key]: e.currentTarget.value })} />
              </label>
            ))}
          </fieldset>
        ))}
        <label class="qv-field">
          <span>평가 구분</span>
          <select value={draft.assessmentType} onChange={(e) => set({ assessmentType: e.currentTarget.value })}>
            {ASSESSMENT_TYPES.map(([id, text]) => (
              <option key={id} value={id}>
                {text}
              </option>
            ))}
          </select>
          {props.firstVisit && (
            <span class="qv-muted">첫 방문은 최초 평가를 권장하지만 자동으로 지정하지 않습니다.</span>
          )}
        </label>
      </div>
      {message && (
        <p role={message.error ? 'alert' : 'status'} class={message.error ? 'qv-error' : 'qv-ok'}>
          {message.text}
        </p>
      )}
      <div class="qv-actions">
        {!complete && (
          <button type="button" class="qv-ghost" disabled={saving} onClick={() => void save(false)}>
            초안 저장
          </button>
        )}
        <button type="button" class="qv-button" disabled={saving} onClick={() => void save(true)}>
          {complete ? '수정 저장' : '기록 완료'}
        </button>
      </div>
    </section>
  );
}
