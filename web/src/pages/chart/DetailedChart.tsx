/**
 * The detailed chart ("ChartWorkspace") of one visit: quick records per drawing, the
 * assessment, the consultation memo and the drawings. When the customer is
 * synchronised with the hub, writing the stored record needs the hub's edit lease;
 * without it the input is kept as a separate draft on this device.
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { datedId } from '../../data/clinicDb';
import { CLINIC_SETTINGS_ID, withSettingsDefaults } from '../../data/clinicSettings';
import { isChartDocument, type StoredRecord } from '../../data/chart/document';
import { EDIT_MESSAGES, localDraftKey, type Resource } from '../../data/chart/editSession';
import { CHART_STORE, chartBasis, saveChartSession, type DetailedDraft } from '../../data/chart/store';
import { DOMAIN_ORDER, chartView, viewsOf, type DomainId } from '../../data/chart/views';
import { isEligibleCustomer } from '../../data/sync/eligibility';
import { deviceId as localDeviceId } from '../../data/localKeys';
import { clinicDatabase } from '../../state/clinicDatabase';
import { currentHost } from '../../state/host';
import { session, useWorkActor } from '../../state/session';
import { useStore } from '../../state/store';
import { requestCustomerSync } from '../../state/syncRequests';
import { DetailedDrawing } from './DetailedDrawing';
import { PROPOSALS_FAILED, proposalsOf, recordProposals } from '../../data/sales/proposals';
import { submitEdit } from '../../state/storageJournal';
import { DraftReview } from './DraftReview';
import { ASSESSMENTS, draftOf, signature } from './detailedDraft';
import { useChartLease } from './useChartLease';
import { EditLeaseBar } from '../work/EditLeaseBar';
import { MeasurementDialog } from './MeasurementDialog';
import { ProgramExplanation } from './ProgramExplanation';
import { VoiceDock } from './VoiceDock';
import { isNewerStored, resetView } from '../../data/chart/detailed';
import { REFRESH_DEBOUNCE_MS, subscribe } from '../../data/broadcast';
import './detailed.css';

/** The steps of the focus layout ("단계형"). */
export const FOCUS_STEPS = [
  { title: '1. 상세 차팅', short: '차팅' },
  { title: '2. 요약·메모', short: '요약·메모' },
  { title: '3. 프로그램 추천', short: '프로그램 추천' },
] as const;
const SIDES = ['좌', '양쪽', '우', '없음'] as const;
export const DEFERRED_CHANGE = 'PC 변경 수신 · 내 초안 유지';
/** The window event a page raises after it wrote records this window shows. */
const LOCAL_RECORDS_CHANGED = 'qv-local-records-changed';
export const SAVED_MESSAGE = '차팅 기록을 이 기기에 저장했습니다.';
const SAVE_ERROR = '차팅 저장 중 오류가 발생했습니다.';

interface Props {
  customerId: string;
  customer: Record<string, unknown> | null;
  visitId: string | null;
  recordId: string | null;
  windowLabel: string;
  onDirty: (dirty: boolean) => void;
}

export function DetailedChart(props: Props) {
  // The staff member whose work the window holds: a lock keeps the chart, its input and its lease.
  const actor = useWorkActor();
  const { database } = useStore(clinicDatabase);
  const host = currentHost();
  const deviceId = actor?.deviceId ?? localDeviceId();
  const [stored, setStored] = useState<StoredRecord | null>(null);
  const [recordId, setRecordId] = useState<string | null>(null);
  const [draft, setDraft] = useState<DetailedDraft>(() => draftOf(null, props.visitId));
  const [baseline, setBaseline] = useState('');
  const [loaded, setLoaded] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [noteText, setNoteText] = useState('');
  const [customField, setCustomField] = useState('');
  const [measuring, setMeasuring] = useState(false);
  const [programs, setPrograms] = useState<Record<string, unknown>[]>([]);
  const [explaining, setExplaining] = useState(false);
  const [layout, setLayout] = useState<'detail' | 'focus'>('detail');
  const [step, setStep] = useState(0);

  const document = stored !== null && isChartDocument(stored);
  const visitId = draft.visitId ?? props.visitId;
  const resource: Resource | null = recordId
    ? { customerId: props.customerId, recordKind: 'chartSession', recordId }
    : null;
  const sessionActive = Boolean(visitId) && host.native && resource !== null && isEligibleCustomer(props.customer);
  const dirty = loaded && (signature(draft) !== baseline || noteText.trim() !== '' || saving);
  const draftKey =
    resource && actor ? localDraftKey(actor.realmId ?? null, deviceId, actor.id, resource, props.windowLabel) : null;

  // Input kept as the separate draft is not lost by leaving; the window still counts it as unsaved.
  const lease = useChartLease({
    database,
    actor,
    deviceId,
    windowLabel: props.windowLabel,
    customerId: props.customerId,
    visitId: props.visitId,
    resource,
    recordId,
    draftKey,
    sessionActive,
    loaded,
    draft,
    baseline,
    stored,
    programs,
    setStored,
    setDraft,
    setBaseline,
    setMessage,
  });
  const { mode, busy, review, separateSignature } = lease;
  const { closeReview } = lease;
  const canEdit = loaded && (!sessionActive || (!busy && (mode === 'editing' || mode === 'local')));
  const unsaved = dirty && !(separateSignature !== null && separateSignature === signature(draft) && !saving);
  useEffect(() => props.onDirty(unsaved), [unsaved]);

  // Loading: the named record, else the visit's session with the highest revision.
  useEffect(() => {
    if (!database) return;
    let current = true;
    (async () => {
      let record: StoredRecord | null = null;
      if (props.recordId) record = await database.readOne<StoredRecord>(CHART_STORE, props.recordId);
      else {
        const all = (await database.readAll<StoredRecord>(CHART_STORE)).filter(
          (candidate) => candidate.customerId === props.customerId && (candidate.visitId ?? null) === props.visitId,
        );
        all.sort(
          (a, b) =>
            Number(b.revision ?? 0) - Number(a.revision ?? 0) ||
            String(b.updatedAt ?? '').localeCompare(String(a.updatedAt ?? '')),
        );
        record = all[0] ?? null;
      }
      const shopPrograms = (await database.readAll<Record<string, unknown>>('programs')).filter(
        (program) => program.active !== false,
      );
      const settings = withSettingsDefaults(
        await database.readOne<Record<string, unknown>>('settings', CLINIC_SETTINGS_ID).catch(() => null),
      );
      if (!current) return;
      setLayout((settings.chartLayout as string) === 'focus' ? 'focus' : 'detail');
      setPrograms(shopPrograms.slice(0, 4));
      const id = record?.id ?? (props.visitId ? `CHART-${props.visitId}` : datedId('CHART'));
      const next = draftOf(record, props.visitId);
      setStored(record);
      setRecordId(id);
      setDraft(next);
      setBaseline(signature(next));
      setLoaded(true);
    })().catch(() => setMessage('차팅 기록을 불러오지 못했습니다.'));
    return () => {
      current = false;
    };
  }, [database, props.recordId, props.visitId, props.customerId]);

  // A stored session that changes while the chart is open replaces the draft, unless the
  // draft holds input or a save runs: then it waits until the draft is clean again.
  const storedRef = useRef(stored);
  storedRef.current = stored;
  const holdRef = useRef(false);
  holdRef.current = dirty || saving;
  const [deferred, setDeferred] = useState<StoredRecord | null>(null);
  const takeIncoming = (incoming: StoredRecord) => {
    const next = draftOf(incoming, props.visitId);
    setStored(incoming);
    setDraft(next);
    setBaseline(signature(next));
    setDeferred(null);
  };
  useEffect(() => {
    if (!database || !recordId || !loaded) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const check = async () => {
      const incoming = await database.readOne<StoredRecord>(CHART_STORE, recordId);
      if (!incoming || !isNewerStored(storedRef.current, incoming)) return;
      if (holdRef.current) setDeferred(incoming);
      else takeIncoming(incoming);
    };
    const later = () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => void check().catch(() => undefined), REFRESH_DEBOUNCE_MS);
    };
    const stop = subscribe((message) => {
      if (message.kind !== 'data' && message.kind !== 'sync') return;
      if (message.database === null || message.database === database.name) later();
    });
    window.addEventListener(LOCAL_RECORDS_CHANGED, later);
    return () => {
      stop();
      window.removeEventListener(LOCAL_RECORDS_CHANGED, later);
      if (timer) clearTimeout(timer);
    };
  }, [database, recordId, loaded]);
  useEffect(() => {
    if (!deferred) return;
    if (!isNewerStored(stored, deferred)) setDeferred(null);
    else if (!dirty && !saving) takeIncoming(deferred);
  }, [deferred, dirty, saving, stored]);

  /** Saves the chart: the stored record, or only the separate draft without the lease. */
  const save = async (): Promise<'saved' | 'draft' | 'failed'> => {
    if (saving || !database || !recordId || !canEdit) return 'failed';
    // The record is written by the signed-in staff member, who must be the one whose input it is.
    const writer = session.get().actor;
    if (!actor || writer?.id !== actor.id) {
      setMessage(EDIT_MESSAGES.sessionCheck);
      return 'failed';
    }
    setSaving(true);
    try {
      const checked = await lease.checkSave(draft);
      if (!checked.write) {
        if (checked.kept) setMessage(checked.message);
        return 'draft';
      }
      const input = {
        recordId,
        expectedRevision: typeof stored?.revision === 'number' ? stored.revision : 0,
        draft,
        editFence: checked.fence,
      };
      const identity = { actor: { ...writer }, deviceId };
      const saved = await submitEdit(
        'chart',
        [props.customerId, input],
        deviceId,
        () => saveChartSession(database, props.customerId, input, identity),
        { chartBasis: chartBasis(input.recordId, input.expectedRevision) },
      );
      setStored(saved);
      setBaseline(signature(draft));
      setMessage(SAVED_MESSAGE);
      requestCustomerSync(props.customerId);
      if (sessionActive) void lease.settleSaved(draft).catch(() => undefined);
      const proposals = proposalsOf(draft.selectedPrograms, programs, {
        customerId: props.customerId,
        visitId: visitId ?? null,
        concern: typeof props.customer?.concern === 'string' ? props.customer.concern : '',
        goal: draft.assessment,
      });
      if (proposals.length > 0) {
        const proposer = { ...writer };
        try {
          await submitEdit('sale-proposal', [{ customerId: props.customerId, proposals }], deviceId, () =>
            recordProposals(database, proposals, { actor: proposer, deviceId }),
          );
        } catch {
          setMessage(PROPOSALS_FAILED);
        }
      }
      return 'saved';
    } catch (failure) {
      setMessage(failure instanceof ClientError && failure.message ? failure.message : SAVE_ERROR);
      return 'failed';
    } finally {
      setSaving(false);
    }
  };

  /** "저장 후 다른 기기에 이어주기": save, wait for the hub's acknowledgement, then release the lease. */
  const handOver = async () => {
    if (mode !== 'editing' || !lease.own.current) {
      setMessage(EDIT_MESSAGES.handoffFirst);
      return;
    }
    const outcome = await save();
    if (outcome === 'failed') setMessage(EDIT_MESSAGES.handoffSaveFailed);
    else if (outcome === 'draft') setMessage(EDIT_MESSAGES.handoffDraftOnly);
    else await lease.release();
  };

  const domain = (DOMAIN_ORDER as readonly string[]).includes(draft.domain) ? (draft.domain as DomainId) : 'body';
  const view = chartView(draft.activeViewId) ?? viewsOf(domain)[0];
  const fields = [...view.fields, ...draft.customFields];
  const quick = (field: string) => {
    const entry = draft.records[`${view.id}-${field}`];
    return isRecord(entry) ? (entry as { side?: string; severity?: number }) : {};
  };
  const setQuick = (field: string, change: { side?: string; severity?: number }) =>
    setDraft({
      ...draft,
      records: {
        ...draft.records,
        [`${view.id}-${field}`]: { side: quick(field).side ?? '없음', severity: quick(field).severity ?? 0, ...change },
      },
    });

  const focus = layout === 'focus';
  const shows = (index: number) => !focus || step === index;
  return (
    <div class="qv-detailed">
      {sessionActive && <EditLeaseBar lease={lease} saving={saving} onHandOver={() => void handOver()} />}
      {deferred && (
        <p class="qv-chart-notice" role="status">
          {DEFERRED_CHANGE}
        </p>
      )}
      {message && (
        <p class="qv-chart-notice" role="status">
          {message}
        </p>
      )}
      {focus && (
        <div class="qv-focus-steps" role="group" aria-label="단계형 차팅">
          <strong>{FOCUS_STEPS[step].title}</strong>
          <span>
            {step + 1} / {FOCUS_STEPS.length} · {FOCUS_STEPS[step].short}
          </span>
          {step < FOCUS_STEPS.length - 1 && (
            <button type="button" onClick={() => setStep(step + 1)}>
              다음 단계
            </button>
          )}
          {step > 0 && (
            <button type="button" onClick={() => setStep(0)}>
              처음으로
            </button>
          )}
        </div>
      )}
      <div class={`qv-detailed-body${focus ? ' qv-detailed-focus' : ''}`} data-layout={layout}>
        {shows(0) && (
          <DetailedDrawing
            draft={draft}
            onDraft={(change) => setDraft(change)}
            domain={domain}
            view={view}
            canEdit={canEdit}
            noteText={noteText}
            onNoteText={setNoteText}
          />
        )}
        <div class="qv-detailed-side">
          <div class="qv-detailed-records">
            {shows(0) && (
              <>
                <h2>빠른 기록</h2>
                <p class="qv-hint">{view.label} · 좌우와 강도</p>
                <table class="qv-quick">
                  <tbody>
                    {fields.map((field) => (
                      <tr key={field}>
                        <th>{field}</th>
                        <td>
                          {SIDES.map((side) => (
                            <button
                              key={side}
                              type="button"
                              disabled={!canEdit}
                              aria-pressed={quick(field).side === side}
                              onClick={() => setQuick(field, { side })}
                            >
                              {side}
                            </button>
                          ))}
                        </td>
                        <td>
                          {[1, 2, 3, 4, 5].map((level) => (
                            <button
                              key={level}
                              type="button"
                              disabled={!canEdit}
                              aria-pressed={quick(field).severity === level}
                              onClick={() => setQuick(field, { severity: quick(field).severity === level ? 0 : level })}
                            >
                              {level}
                            </button>
                          ))}
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
                <div class="qv-detailed-controls">
                  <button
                    type="button"
                    disabled={!canEdit}
                    onClick={() => setDraft({ ...draft, records: resetView(draft.records, view.id, fields) })}
                  >
                    이 방향 초기화
                  </button>
                  <input
                    type="text"
                    aria-label="추가 기록항목"
                    placeholder="추가 기록항목"
                    value={customField}
                    disabled={!canEdit}
                    onInput={(e) => setCustomField((e.target as HTMLInputElement).value)}
                  />
                  <button
                    type="button"
                    disabled={!canEdit}
                    onClick={() => {
                      const name = customField.trim();
                      if (name && !fields.includes(name))
                        setDraft({ ...draft, customFields: [...draft.customFields, name] });
                      setCustomField('');
                    }}
                  >
                    항목 추가
                  </button>
                  <button type="button" onClick={() => setMeasuring(true)}>
                    방문 측정값
                  </button>
                </div>
              </>
            )}
            {shows(1) && (
              <>
                <label>
                  평가{' '}
                  <select
                    disabled={!canEdit}
                    value={draft.assessment}
                    onChange={(e) => setDraft({ ...draft, assessment: (e.target as HTMLSelectElement).value })}
                  >
                    {ASSESSMENTS.map((option) => (
                      <option key={option}>{option}</option>
                    ))}
                  </select>
                </label>
                <label class="qv-memo">
                  상담·특이사항
                  <textarea
                    rows={6}
                    value={draft.memo}
                    disabled={!canEdit || document}
                    onInput={(e) => setDraft({ ...draft, memo: (e.target as HTMLTextAreaElement).value })}
                  />
                </label>
                <p class="qv-hint">
                  {draft.memo.length} / 500{document ? ' · 글 차트에서 고쳐 주세요' : ''}
                </p>
              </>
            )}
            {shows(2) && (
              <>
                <h2>제안할 프로그램</h2>
                <div class="qv-symptoms">
                  {programs.map((program) => {
                    const id = String(program.id);
                    const chosen = draft.selectedPrograms.includes(id);
                    return (
                      <button
                        key={id}
                        type="button"
                        disabled={!canEdit}
                        aria-pressed={chosen}
                        onClick={() =>
                          setDraft({
                            ...draft,
                            selectedPrograms: chosen
                              ? draft.selectedPrograms.filter((other) => other !== id)
                              : [...draft.selectedPrograms, id],
                          })
                        }
                      >
                        {String(program.name ?? id)}
                      </button>
                    );
                  })}
                </div>
                {actor?.role === 'therapist' ? (
                  <button type="button" disabled={!canEdit || saving} onClick={() => void save()}>
                    추천 후보 저장
                  </button>
                ) : (
                  <button type="button" disabled={programs.length === 0} onClick={() => setExplaining(true)}>
                    고객 설명 모드
                  </button>
                )}
              </>
            )}
            <VoiceDock
              customerId={props.customerId}
              customerName={typeof props.customer?.name === 'string' ? props.customer.name : props.customerId}
              visitId={visitId ?? null}
              mainWindow={props.windowLabel === 'main'}
            />
          </div>
          <div class="qv-detailed-save">
            <button type="button" class="qv-primary" disabled={!canEdit || saving} onClick={() => void save()}>
              차팅 저장
            </button>
          </div>
        </div>
      </div>
      {measuring && (
        <MeasurementDialog
          records={draft.records}
          storedRecords={stored ? draftOf(stored, null).records : {}}
          viewId={view.id}
          canEdit={canEdit}
          onApply={(records) => {
            setDraft({ ...draft, records });
            setMeasuring(false);
          }}
          onClose={() => setMeasuring(false)}
        />
      )}
      {review && (
        <DraftReview
          rows={review.rows}
          problem={review.problem}
          busy={busy}
          onKeepLatest={() => void closeReview(false)}
          onApplyDraft={() => void closeReview(true)}
        />
      )}
      {explaining && (
        <ProgramExplanation
          programs={programs}
          selected={draft.selectedPrograms}
          onClose={() => setExplaining(false)}
        />
      )}
    </div>
  );
}
