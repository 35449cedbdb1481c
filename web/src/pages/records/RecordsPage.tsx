/** "고객 이력": one customer's visits newest first, the care record of each, the care cycle and the shared notes. */
import { useMemo, useRef, useState } from 'preact/hooks';
import { completeCareEpisode, COMPLETION_REASONS } from '../../data/care/cycles';
import { historyEntries, type HistoryEntry } from '../../data/care/history';
import { str } from '../../data/customers/common';
import { concernLabel, goalLabel, VISIT_FIELD_LABELS } from '../../data/customers/questions';
import type { PageProps } from '../types';
import { BODY_AREAS, GOALS } from '../../data/care/checkIn';
import { CustomerSwitcher } from '../work/CustomerSwitcher';
import { announceLocalChange, messageOf, useClinic, useRecords, writeDeviceId, type AnyRecord } from '../work/clinic';
import '../work/work.css';
import './records.css';
import { RECORDS_STOPPED_MESSAGE, visitStopped } from '../../data/customers/useControls';
import { CareEditor } from './CareEditor';
import { CareEpisodes } from './CareEpisodes';
import { episodeViews } from '../../data/care/episodeView';
import { AssessmentComparison } from './AssessmentComparison';
import { ASSESSMENT_MESSAGES, assessmentChoices } from '../../data/care/assessments';
import { SharedNotes } from './SharedNotes';
import { submitEdit } from '../../state/storageJournal';
import { CLINIC_SETTINGS_ID, withSettingsDefaults } from '../../data/clinicSettings';
import { saveClinicSettings } from '../../data/settings/save';
import { currentHost } from '../../state/host';

const STORES = [
  'settings',
  'customers',
  'visits',
  'intakes',
  'chartSessions',
  'careRecords',
  'careEpisodes',
  'careEpisodeEvents',
  'returnCheckIns',
  'sharedNotes',
  'programs',
  'staffMembers',
];
const STATE_TEXT = { complete: '기록 완료', draft: '초안', empty: '기록 없음' } as const;
const label = (list: ReadonlyArray<[string, string]>, id: string) => list.find(([k]) => k === id)?.[1] ?? id;

/** The visit's consultation line, from its return check-in or else its intake. */
export function consultationLine(entry: HistoryEntry): string {
  const check = entry.checkIn;
  if (check) {
    const care = check.priorityCare as { bodyAreaIds?: string[]; goalIds?: string[]; otherNote?: string } | undefined;
    const pre = check.precautions as { state?: string; tags?: string[] } | undefined;
    const stateText =
      { none: '새 주의 없음', present: '새 주의 있음', review: '주의 확인 필요' }[pre?.state ?? ''] ?? '주의 미확인';
    return [
      `오늘 우선: ${[...(care?.bodyAreaIds ?? []).map((a) => label(BODY_AREAS, a)), ...(care?.goalIds ?? []).map((g) => label(GOALS, g))].join(' · ')}`,
      `새로운 주의: ${[stateText, ...(pre?.tags ?? [])].join(' · ')}`,
      str(care?.otherNote),
    ]
      .filter(Boolean)
      .join(' / ');
  }
  const visit = entry.visit;
  return [
    (visit.concerns as string[] | undefined)?.length
      ? `${VISIT_FIELD_LABELS.concerns}: ${(visit.concerns as string[]).map(concernLabel).join(' · ')}`
      : '',
    (visit.goals as string[] | undefined)?.length
      ? `${VISIT_FIELD_LABELS.goals}: ${(visit.goals as string[]).map(goalLabel).join(' · ')}`
      : '',
    str(visit.memo) ? `${VISIT_FIELD_LABELS.memo}: ${str(visit.memo)}` : '',
  ]
    .filter(Boolean)
    .join(' / ');
}

export default function RecordsPage(props: PageProps) {
  const { db, actor } = useClinic();
  const { stores, loading, error, stopped, reload } = useRecords(db, STORES);
  const [editorDirty, setEditorDirty] = useState(false);
  const [completing, setCompleting] = useState<{
    reason: string;
    note: string;
    message: string | null;
    /** The completion was stored on this device. */
    saved?: boolean;
  } | null>(null);
  // The completion running now: a second "완료 확인" waits for it instead of sending another.
  const completionRun = useRef<Promise<void> | null>(null);
  // The intent of the completion last asked for, kept while its request stays the same: asked
  // again (its answer lost, or before the page read the completed cycle) it is answered from the
  // stored completion instead of being refused as a cycle no longer in progress.
  const completionIntent = useRef<{ key: string; id: string } | null>(null);
  const customer = (stores.customers ?? []).find((c) => c.id === props.customer) ?? null;
  const clinicSettings = withSettingsDefaults((stores.settings ?? []).find((s) => s.id === CLINIC_SETTINGS_ID) ?? null);
  const [layoutChoice, setLayoutChoice] = useState<string | null>(null);
  const [layoutFailure, setLayoutFailure] = useState<string | null>(null);
  const layout = (layoutChoice ?? clinicSettings.historyLayout) === 'combined' ? 'combined' : 'split';
  // The history layout is the shop's display setting; the choice shows at once and a refused
  // save puts the stored one back.
  const chooseLayout = async (value: 'split' | 'combined') => {
    setLayoutFailure(null);
    setLayoutChoice(value);
    try {
      if (!db || !actor) throw new Error('no store');
      await saveClinicSettings(
        db,
        { historyLayout: value },
        {
          actor: { ...actor, authenticated: actor.authenticated === true },
          native: currentHost().native,
          deviceId: writeDeviceId(),
        },
      );
      reload();
      announceLocalChange();
    } catch {
      setLayoutFailure('고객 이력 보기 설정을 저장하지 못했습니다.');
      setLayoutChoice(null);
    }
  };
  const entries = useMemo(
    () =>
      props.customer
        ? historyEntries(props.customer, {
            visits: stores.visits ?? [],
            intakes: stores.intakes ?? [],
            chartSessions: stores.chartSessions ?? [],
            careRecords: stores.careRecords ?? [],
            episodes: stores.careEpisodes ?? [],
            episodeEvents: stores.careEpisodeEvents ?? [],
            checkIns: stores.returnCheckIns ?? [],
          })
        : [],
    [stores, props.customer],
  );
  // A visit asked for whose use was stopped is not opened in the editor, nor replaced by another.
  const held = visitStopped(stopped, props.customer ?? '', props.visit ?? null);
  const chosen = entries.find((e) => e.visit.id === props.visit) ?? entries[0] ?? null;
  const selected =
    held || (chosen && visitStopped(stopped, props.customer ?? '', str(chosen.visit.id))) ? null : chosen;
  const assessments = useMemo(() => assessmentChoices(entries), [entries]);
  const [comparing, setComparing] = useState(false);
  const programs = (stores.programs ?? []).filter((p) => !actor || p.storeId === actor.storeId);
  const activeEpisode =
    (stores.careEpisodes ?? []).find((e) => e.customerId === props.customer && e.status === 'active') ?? null;
  const episodes = useMemo(
    () =>
      props.customer
        ? episodeViews(props.customer, {
            episodes: stores.careEpisodes ?? [],
            events: stores.careEpisodeEvents ?? [],
            visits: stores.visits ?? [],
            checkIns: stores.returnCheckIns ?? [],
            staff: stores.staffMembers ?? [],
          })
        : [],
    [stores, props.customer],
  );

  const choose = (entry: HistoryEntry) => {
    if (entry === selected) return;
    if (editorDirty && !window.confirm('저장하지 않은 변경사항이 있습니다. 저장하지 않고 나가시겠습니까?')) return;
    setEditorDirty(false);
    props.setDirty(false);
    props.selectCustomer(props.customer, str(entry.visit.id));
  };

  // Another customer becomes the window's current one; an unsaved care record asks first.
  const switchCustomer = (id: string) => {
    if (id === props.customer) return;
    if (editorDirty && !window.confirm('저장하지 않은 변경사항이 있습니다. 저장하지 않고 나가시겠습니까?')) return;
    setEditorDirty(false);
    props.setDirty(false);
    props.selectCustomer(id);
  };

  if (!props.customer) {
    return (
      <section class="qv-page qv-work" aria-labelledby="qv-page-title">
        <h1 id="qv-page-title">고객 이력</h1>
        <div class="qv-card">
          <h2>고객을 먼저 선택해주세요</h2>
          <CustomerSwitcher current={null} onPick={switchCustomer} />
          <button type="button" class="qv-button" onClick={() => props.openIntake(null)}>
            고객 문진으로 이동
          </button>
        </div>
      </section>
    );
  }

  const completeEpisode = (): Promise<void> => {
    completionRun.current ??= runCompletion().finally(() => (completionRun.current = null));
    return completionRun.current;
  };
  const runCompletion = async () => {
    if (!db || !actor || !activeEpisode || !completing) return;
    if (completing.reason === 'other' && completing.note.trim() === '') {
      return setCompleting({ ...completing, message: '기타 완료 사유를 입력해주세요.' });
    }
    const newest = entries.find((e) => e.visit.episodeId === activeEpisode.id) ?? entries[0];
    try {
      const asked = {
        customerId: props.customer!,
        episodeId: str(activeEpisode.id),
        visitId: str(newest?.visit.id),
        reasonCode: completing.reason,
        reasonNote: completing.note,
      };
      const key = JSON.stringify(asked);
      if (completionIntent.current?.key !== key) completionIntent.current = { key, id: crypto.randomUUID() };
      const request = { ...asked, intentId: completionIntent.current.id };
      const writeContext = { actor, deviceId: writeDeviceId() };
      const result = await submitEdit('episode-complete', [request], writeContext.deviceId, () =>
        completeCareEpisode(db, request, writeContext),
      );
      if (result.episode?.status !== 'complete') throw new Error('완료된 관리주기를 확인하지 못했습니다.');
      setCompleting({ ...completing, message: '관리주기를 완료했습니다. 완료 이력은 그대로 보존됩니다.', saved: true });
      announceLocalChange();
    } catch (failure) {
      setCompleting({ ...completing, message: messageOf(failure, '관리주기를 완료하지 못했습니다.'), saved: false });
    }
  };

  return (
    <section class="qv-page qv-work" aria-labelledby="qv-page-title">
      <div class="qv-work-head">
        <h1 id="qv-page-title">고객 이력</h1>
        <strong>{customer ? str(customer.name) : ''}</strong>
        <span class="qv-muted">{customer ? str(customer.phone) : ''}</span>
        <div class="qv-toolbar" role="group" aria-label="방문 기록 보기">
          {(
            [
              ['split', '관리 전·후 분리'],
              ['combined', '통합 방문 기록'],
            ] as const
          ).map(([value, text]) => (
            <button
              type="button"
              key={value}
              class="qv-ghost"
              aria-pressed={layout === value}
              onClick={() => void chooseLayout(value)}
            >
              {text}
            </button>
          ))}
        </div>
        <button
          type="button"
          class="qv-ghost"
          disabled={!assessments.offered}
          title={assessments.offered ? undefined : ASSESSMENT_MESSAGES.unavailable}
          onClick={() => setComparing(true)}
        >
          {ASSESSMENT_MESSAGES.button}
        </button>
        <button type="button" class="qv-ghost" onClick={() => props.openIntake(props.customer)}>
          새 방문 문진 시작
        </button>
      </div>
      <CustomerSwitcher current={props.customer} onPick={switchCustomer} />
      {!assessments.offered && entries.length > 0 && <p class="qv-muted">{ASSESSMENT_MESSAGES.unavailable}</p>}
      {comparing && assessments.offered && (
        <AssessmentComparison
          choices={assessments}
          onClose={() => setComparing(false)}
          onOpenChart={(visitId) => {
            setComparing(false);
            props.selectCustomer(props.customer, visitId);
            props.openPage('chart');
          }}
        />
      )}
      {layoutFailure && (
        <p class="qv-error" role="alert">
          {layoutFailure}
        </p>
      )}
      {loading && <p class="qv-muted">방문 기록을 불러오는 중입니다.</p>}
      {error ? (
        <div class="qv-card" role="alert">
          <h2>기록을 불러오지 못했습니다</h2>
          {messageOf(error, '') && <p>{messageOf(error, '')}</p>}
          <button type="button" class="qv-ghost" onClick={reload}>
            다시 불러오기
          </button>
        </div>
      ) : null}
      {!loading && !error && entries.length === 0 && held && (
        <p class="qv-card" role="status">
          {RECORDS_STOPPED_MESSAGE}
        </p>
      )}
      {!loading && !error && entries.length === 0 && (
        <div class="qv-card">
          <h2>아직 방문 기록이 없습니다</h2>
          <p class="qv-muted">관리사 문진을 저장하면 이곳에 방문 이력이 생성됩니다.</p>
          <button type="button" class="qv-button" onClick={() => props.openIntake(props.customer)}>
            새 방문 문진 시작
          </button>
        </div>
      )}
      {entries.length > 0 && (
        <div class="qv-split" style="grid-template-columns: 280px minmax(0, 1fr)">
          <aside class="qv-stack">
            <ul class="qv-list" aria-label="방문 이력">
              {entries.map((entry) => (
                <li key={str(entry.visit.id)}>
                  <button
                    type="button"
                    class="qv-list-item"
                    aria-current={entry === selected ? 'true' : undefined}
                    onClick={() => choose(entry)}
                  >
                    <strong>{entry.roundLabel}</strong> · {str(entry.visit.date)}
                    <br />
                    <span class="qv-muted">
                      {STATE_TEXT[entry.state]}
                      {entry.visit.appointmentLink ? ' · 예약 연결' : ''}
                      {entry.careRecord && str(entry.careRecord.specialNote)
                        ? ` · ${str(entry.careRecord.specialNote)}`
                        : ''}
                    </span>
                  </button>
                </li>
              ))}
            </ul>
            <CareEpisodes
              episodes={episodes}
              empty={<p class="qv-muted">진행 중인 관리주기가 없습니다.</p>}
              activeControls={
                !completing ? (
                  <button
                    type="button"
                    class="qv-ghost"
                    onClick={() => setCompleting({ reason: 'goal-achieved', note: '', message: null })}
                  >
                    현재 주기 완료
                  </button>
                ) : (
                  <div class="qv-stack">
                    <select
                      value={completing.reason}
                      aria-label="완료 사유"
                      onChange={(e) => setCompleting({ ...completing, reason: e.currentTarget.value })}
                    >
                      {COMPLETION_REASONS.map(([id, text]) => (
                        <option key={id} value={id}>
                          {text}
                        </option>
                      ))}
                    </select>
                    {completing.reason === 'other' && (
                      <input
                        aria-label="기타 완료 사유"
                        value={completing.note}
                        onInput={(e) => setCompleting({ ...completing, note: e.currentTarget.value })}
                      />
                    )}
                    <p class="qv-muted">시스템이 자동으로 닫지 않으며 완료 이벤트를 새로 남깁니다.</p>
                    {completing.message && <p role="status">{completing.message}</p>}
                    <button type="button" class="qv-button" onClick={() => void completeEpisode()}>
                      완료 확인
                    </button>
                  </div>
                )
              }
            />
            {!activeEpisode && completing?.message && (
              <p class="qv-muted" role="status">
                {completing.message}
                {completing.saved && <span class="qv-episode-saved">이 기기에 완료 이력이 저장됨</span>}
              </p>
            )}
          </aside>
          <div class="qv-stack">
            {selected === null && (held || chosen !== null) && (
              <p class="qv-card" role="status">
                {RECORDS_STOPPED_MESSAGE}
              </p>
            )}
            {selected && (
              <>
                <section class="qv-card">
                  <h2>
                    {selected.roundLabel} · {str(selected.visit.date)}
                  </h2>
                  <p>{consultationLine(selected) || '상담 내용 없음'}</p>
                  {selected.intake && (
                    <details>
                      <summary>방문 당시 상담 답변 보기</summary>
                      <ul>
                        {(
                          ((selected.intake.form as AnyRecord)?.consultationSnapshot as { questions?: AnyRecord[] })
                            ?.questions ?? []
                        ).map((q) => (
                          <li key={str(q.id)}>
                            {str(q.label)}: {((q.answerLabels as string[]) ?? []).join(' · ') || '미입력'}
                          </li>
                        ))}
                      </ul>
                    </details>
                  )}
                  {(stores.sharedNotes ?? [])
                    .filter((n) => n.customerId === props.customer && n.pinned && n.status !== 'archived')
                    .slice(0, 4).length > 0 && (
                    <p class="qv-muted">
                      고정 공유메모:{' '}
                      {(stores.sharedNotes ?? [])
                        .filter((n) => n.customerId === props.customer && n.pinned && n.status !== 'archived')
                        .slice(0, 4)
                        .map((n) => str(n.text))
                        .join(' / ')}
                    </p>
                  )}
                </section>
                <CareEditor
                  key={str(selected.visit.id)}
                  entry={selected}
                  customerId={props.customer}
                  customer={customer}
                  windowLabel={props.secondary ? `work-${props.page}` : 'main'}
                  programs={programs}
                  firstVisit={selected.roundLabel === '첫 방문'}
                  layout={layout}
                  staff={stores.staffMembers ?? []}
                  onDirty={(dirty) => {
                    setEditorDirty(dirty);
                    props.setDirty(dirty);
                  }}
                  onOpenChart={() => props.openPage('chart')}
                />
              </>
            )}
            <SharedNotes
              customerId={props.customer}
              notes={stores.sharedNotes ?? []}
              sourceVisitId={selected ? str(selected.visit.id) : null}
            />
          </div>
        </div>
      )}
    </section>
  );
}
