/** The care record of one visit ("관리 기록"): programs, the customer's response, notes and assessment type. */
import { Fragment } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import {
  ASSESSMENT_TYPES,
  CARE_MESSAGES,
  NOT_CHECKED,
  RESPONSE_LEVELS,
  RESPONSE_TAGS,
  careBasis,
  completionProblem,
  toggleResponseTag,
  upsertCareRecord,
  type CareDraft,
  type HistoryEntry,
} from '../../data/care/history';
import {
  CARE_LEASE_MESSAGES,
  CARE_RECORD_KIND,
  REMOVED_PROGRAM,
  careDifferences,
  CARE_FIELD_LABELS,
  careDraftOf,
  careRecordId,
  careSignature,
  isNewerCareRecord,
  recommendChoices,
  toggleRecommended,
  type CareEditorDraft,
} from '../../data/care/careDraft';
import { EDIT_MESSAGES, localDraftKey, type Resource } from '../../data/chart/editSession';
import type { StoredRecord } from '../../data/chart/document';
import { isEligibleCustomer } from '../../data/sync/eligibility';
import { customerSyncRow } from '../../data/sync/customerRow';
import { responsibleLine, savedFooter } from '../../data/care/editorLines';
import { str } from '../../data/customers/common';
import { currentHost } from '../../state/host';
import { session, useWorkActor } from '../../state/session';
import { requestCustomerSync } from '../../state/syncRequests';
import { announceLocalChange, messageOf, useClinic, writeDeviceId, type AnyRecord } from '../work/clinic';
import { submitEdit } from '../../state/storageJournal';
import { DraftReview } from '../chart/DraftReview';
import { EditLeaseBar } from '../work/EditLeaseBar';
import { useEditLease, type LeaseRecordKind } from '../work/useEditLease';
import { showFocus } from '../../ui/showFocus';

type Draft = CareEditorDraft;
type Message = { text: string; error: boolean };
/** A completion refused by its check: the field it names (`data-field`) and why. */
type Problem = { field: string; message: string };
const PROBLEM_ID = 'qv-care-problem';

/** The check's message, drawn just before the field it names, which it describes. */
function FieldProblem(props: { problem: Problem | null; field: string }) {
  if (props.problem?.field !== props.field) return null;
  return (
    <p id={PROBLEM_ID} role="alert" class="qv-error qv-care-problem">
      {props.problem.message}
    </p>
  );
}

type NoteKey = 'specialNote' | 'beforeNote' | 'responseNote' | 'nextVisitNote' | 'beforeAfterNote';
const NOTE_FIELDS: ReadonlyArray<readonly [NoteKey, string]> = (
  ['specialNote', 'beforeNote', 'responseNote', 'nextVisitNote', 'beforeAfterNote'] as const
).map((key) => [key, CARE_FIELD_LABELS[key]] as const);
const NOTE_GROUPS: ReadonlyArray<readonly [string, ReadonlyArray<readonly [NoteKey, string]>]> = [
  ['관리 전', NOTE_FIELDS.slice(0, 2)],
  ['관리 후', NOTE_FIELDS.slice(2)],
];

function careLeaseKind(programs: AnyRecord[]): LeaseRecordKind<Draft> {
  const names = (id: string) => str(programs.find((program) => str(program.id) === id)?.name) || REMOVED_PROGRAM;
  return {
    store: 'careRecords',
    draftOf: (record) => careDraftOf(record),
    signature: careSignature,
    differences: (latest, kept) => careDifferences(latest, kept, names),
    savedNotConfirmed: CARE_LEASE_MESSAGES.notConfirmed,
    separateSaved: CARE_LEASE_MESSAGES.separateSaved,
  };
}

export function CareEditor(props: {
  entry: HistoryEntry;
  customerId: string;
  customer: AnyRecord | null;
  programs: AnyRecord[];
  firstVisit: boolean;
  /** "split": the notes before and after the care apart; "combined": one list. */
  layout: 'split' | 'combined';
  windowLabel: string;
  /** The store's staff members, for the responsible member's line. */
  staff: AnyRecord[];
  onDirty(dirty: boolean): void;
  onOpenChart(): void;
}) {
  const { db } = useClinic();
  // The staff member whose work the window holds: a lock keeps the editor, its input and its lease.
  const actor = useWorkActor();
  const deviceId = actor?.deviceId ?? writeDeviceId();
  const visitId = str(props.entry.visit.id);
  const [stored, setStored] = useState<StoredRecord | null>(props.entry.careRecord as StoredRecord | null);
  const record = stored as AnyRecord | null;
  const [draft, setDraft] = useState<Draft>(() => careDraftOf(record));
  const [baseline, setBaseline] = useState(() => careSignature(careDraftOf(record)));
  const [message, setMessageState] = useState<Message | null>(null);
  const [footer, setFooter] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  // The last save that failed ("기록 완료" or "초안 저장"), offered again as "다시 시도".
  const [retry, setRetry] = useState<boolean | null>(null);
  const setMessage = (text: string | null) => setMessageState(text ? { text, error: false } : null);
  const [problem, setProblem] = useState<Problem | null>(null);
  const editor = useRef<HTMLElement>(null);
  // A refused completion moves the focus to the first control of the field it names, with the
  // message drawn there: both come into sight, however far below the button was pressed.
  useLayoutEffect(() => {
    if (!problem) return;
    const part = editor.current?.querySelector<HTMLElement>(`[data-field="${problem.field}"]`);
    const control = part?.matches('button, textarea, select, input')
      ? part
      : part?.querySelector<HTMLElement>('button, textarea, select, input');
    if (!control) return;
    control.setAttribute('aria-describedby', PROBLEM_ID);
    showFocus(control, document.getElementById(PROBLEM_ID));
    return () => control.removeAttribute('aria-describedby');
  }, [problem]);

  // Care records of a customer shared with the hub are written under the hub's edit lease.
  const resource: Resource = {
    customerId: props.customerId,
    recordKind: CARE_RECORD_KIND,
    recordId: careRecordId(visitId),
  };
  const sessionActive = currentHost().native && isEligibleCustomer(props.customer);
  const draftKey = actor ? localDraftKey(actor.realmId ?? null, deviceId, actor.id, resource, props.windowLabel) : null;
  const lease = useEditLease<Draft>({
    kind: careLeaseKind(props.programs),
    database: db,
    actor,
    deviceId,
    windowLabel: props.windowLabel,
    customerId: props.customerId,
    resource,
    recordId: resource.recordId,
    draftKey,
    sessionActive,
    loaded: true,
    draft,
    baseline,
    stored,
    setStored,
    setDraft,
    setBaseline,
    setMessage,
  });
  const { mode, busy, review, separateSignature } = lease;
  const canEdit = !sessionActive || (!busy && (mode === 'editing' || mode === 'local'));
  const dirty = careSignature(draft) !== baseline;
  const unsaved = dirty && !(separateSignature !== null && separateSignature === careSignature(draft) && !saving);
  useEffect(() => props.onDirty(unsaved), [unsaved]);
  // A newer version of the open record from elsewhere replaces the draft; while the draft holds
  // input or a save runs it waits, and is applied once the editor is clean again.
  const incoming = props.entry.careRecord;
  const [deferred, setDeferred] = useState(false);
  useEffect(() => {
    if (!incoming || !isNewerCareRecord(stored as AnyRecord | null, incoming)) {
      setDeferred(false);
      return;
    }
    if (dirty || saving) {
      setDeferred(true);
      return;
    }
    setStored(incoming as StoredRecord);
    setDraft(careDraftOf(incoming));
    setBaseline(careSignature(careDraftOf(incoming)));
    setDeferred(false);
  }, [incoming?.revision, incoming?.updatedAt, dirty, saving]);

  const complete = record?.status === 'complete';
  const title = complete ? '완료 기록 보완' : record ? '관리 기록 초안' : '빠른 기록 시작';
  const set = (patch: Partial<Draft>) => {
    if (!canEdit) return;
    setMessageState(null);
    setProblem(null);
    setRetry(null);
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

  const save = async (finish: boolean): Promise<'saved' | 'draft' | 'failed'> => {
    if (saving || (sessionActive && mode === 'view')) return 'failed';
    setRetry(null);
    setProblem(null);
    if (!db || !actor) {
      setMessageState({ text: '기록 저장 기능이 아직 연결되지 않았습니다.', error: true });
      return 'failed';
    }
    // The record is written by the signed-in staff member, who must be the one whose input it is.
    const signedIn = session.get().actor;
    if (signedIn?.id !== actor.id) {
      setMessageState({ text: EDIT_MESSAGES.sessionCheck, error: true });
      return 'failed';
    }
    const writer = { ...signedIn, authenticated: signedIn.authenticated === true };
    const status = finish || complete ? 'complete' : 'draft';
    if (status === 'complete') {
      const refused = completionProblem({ ...draft, expectedRevision: 0 });
      if (refused) {
        setMessageState(null);
        setProblem(refused);
        return 'failed';
      }
    }
    setSaving(true);
    try {
      const checked = await lease.checkSave(draft);
      if (!checked.write) {
        if (checked.kept) {
          setMessageState({ text: checked.message ?? CARE_LEASE_MESSAGES.separateSaved, error: false });
          setFooter(CARE_LEASE_MESSAGES.separateFooter);
        }
        return 'draft';
      }
      const careDraft: CareDraft = {
        ...draft,
        status,
        expectedRevision: record ? Number(record.revision) : 0,
        ...(checked.fence ? { editFence: checked.fence } : {}),
      };
      const writeContext = { actor: writer, deviceId: writeDeviceId() };
      const saved = await submitEdit(
        status === 'complete' ? 'care-complete' : 'care',
        [props.customerId, visitId, careDraft],
        writeContext.deviceId,
        () => upsertCareRecord(db, props.customerId, visitId, careDraft, writeContext),
        { careBasis: careBasis(visitId, careDraft.expectedRevision) },
      );
      if (!saved) throw new Error('저장 결과를 확인하지 못했습니다.');
      setStored(saved as StoredRecord);
      setBaseline(careSignature(draft));
      setMessageState({
        text: status === 'complete' ? CARE_MESSAGES.savedComplete : CARE_MESSAGES.savedDraft,
        error: false,
      });
      const savedAt = new Date();
      setFooter(savedFooter(status === 'complete', savedAt, 0));
      announceLocalChange();
      requestCustomerSync(props.customerId);
      void customerSyncRow(db, props.customerId).then(
        (row) => setFooter(savedFooter(status === 'complete', savedAt, row.pendingCount)),
        () => undefined,
      );
      if (sessionActive) {
        const kept = draft;
        void lease.settleSaved(kept).catch(() => setMessage(CARE_LEASE_MESSAGES.syncFailed));
      }
      return 'saved';
    } catch (failure) {
      setMessageState({
        text: `${CARE_MESSAGES.failed} ${messageOf(failure, '알 수 없는 저장 오류가 발생했습니다.')}`,
        error: true,
      });
      setRetry(finish);
      return 'failed';
    } finally {
      setSaving(false);
    }
  };

  /** "저장 후 다른 기기에 이어주기": save, wait for the hub's acknowledgement, then release the lease. */
  const handOver = async () => {
    if (mode !== 'editing' || !lease.own.current) return setMessage(EDIT_MESSAGES.handoffFirst);
    const outcome = await save(complete);
    if (outcome === 'failed') setMessage(EDIT_MESSAGES.handoffSaveFailed);
    else if (outcome === 'draft') setMessage(EDIT_MESSAGES.handoffDraftOnly);
    else await lease.release();
  };

  const categories = [
    ...new Set(props.programs.filter((p) => p.active !== false).map((p) => str(p.category) || '기타')),
  ];
  const removed = (draft.performedCareItems ?? []).filter((i) => !props.programs.some((p) => p.id === i.programId));

  return (
    <section class="qv-card qv-stack" aria-label="관리 기록" ref={editor}>
      <div class="qv-toolbar">
        <h2 style="margin:0 auto 0 0">{title}</h2>
        <span class="qv-muted">담당 {responsibleLine(record, props.entry.visit, props.staff)}</span>
      </div>
      {sessionActive && <EditLeaseBar lease={lease} saving={saving} onHandOver={() => void handOver()} />}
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
      <fieldset class="qv-card" disabled={!canEdit} data-field="performedCareItems">
        <legend>
          <strong>진행한 프로그램</strong>
        </legend>
        <FieldProblem problem={problem} field="performedCareItems" />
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
      <fieldset class="qv-card" disabled={!canEdit}>
        <legend>
          <strong>고객 반응</strong>
        </legend>
        <FieldProblem problem={problem} field="responseLevel" />
        <div class="qv-chips" role="group" aria-label="고객 반응 단계" data-field="responseLevel">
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
      <fieldset class="qv-card" disabled={!canEdit}>
        <legend>
          <strong>추천 프로그램</strong>
        </legend>
        <div class="qv-chips" role="group" aria-label="추천 프로그램">
          {recommendChoices(props.programs, draft.recommendedProgramIds ?? []).map((choice) => (
            <button
              type="button"
              key={choice.id}
              class={choice.removed ? 'qv-chip qv-chip-removed' : 'qv-chip'}
              aria-pressed={choice.chosen}
              onClick={() =>
                set({ recommendedProgramIds: toggleRecommended(draft.recommendedProgramIds ?? [], choice.id) })
              }
            >
              {choice.label}
            </button>
          ))}
        </div>
      </fieldset>
      <div class="qv-form-grid">
        {(props.layout === 'split' ? NOTE_GROUPS : [['', NOTE_FIELDS] as const]).map(([title, fields]) => (
          <fieldset
            class={title ? 'qv-note-group' : 'qv-note-group qv-note-group-plain'}
            key={title || 'all'}
            disabled={!canEdit}
          >
            {title && <legend>{title}</legend>}
            {fields.map(([key, text]) => (
              <Fragment key={key}>
                <FieldProblem problem={problem} field={key} />
                <label class="qv-field">
                  <span>{text}</span>
                  <textarea
                    rows={2}
                    data-field={key}
                    value={str(draft[key])}
                    onInput={(e) => set({ [key]: e.currentTarget.value })}
                  />
                </label>
              </Fragment>
            ))}
          </fieldset>
        ))}
        <label class="qv-field">
          <span>평가 구분</span>
          <select
            disabled={!canEdit}
            value={draft.assessmentType}
            onChange={(e) => set({ assessmentType: e.currentTarget.value })}
          >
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
          {message.error && retry !== null && (
            <>
              {' '}
              <button type="button" class="qv-ghost" disabled={saving || !canEdit} onClick={() => void save(retry)}>
                다시 시도
              </button>
            </>
          )}
        </p>
      )}
      {deferred ? (
        <p class="qv-muted" role="status">
          {CARE_LEASE_MESSAGES.deferred} · {CARE_LEASE_MESSAGES.deferredFooter}
        </p>
      ) : (
        footer && <p class="qv-muted">{footer}</p>
      )}
      {review && (
        <DraftReview
          rows={review.rows}
          problem={review.problem}
          busy={busy}
          onKeepLatest={() => void lease.closeReview(false)}
          onApplyDraft={() => void lease.closeReview(true)}
        />
      )}
      <div class="qv-actions">
        {!complete && (
          <button type="button" class="qv-ghost" disabled={saving || !canEdit} onClick={() => void save(false)}>
            초안 저장
          </button>
        )}
        <button type="button" class="qv-button" disabled={saving || !canEdit} onClick={() => void save(true)}>
          {complete ? '수정 저장' : '기록 완료'}
        </button>
      </div>
    </section>
  );
}
