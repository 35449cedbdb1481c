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
import { isChartDocument, seoulDate, seoulTime, type StoredRecord } from '../../data/chart/document';
import {
  EDIT_MESSAGES,
  afterRefresh,
  beforeSave,
  editBarText,
  editFence,
  editRequest,
  localDraftKey,
  readSnapshot,
  type EditAction,
  type EditMode,
  type Lease,
  type Resource,
  type Snapshot,
} from '../../data/chart/editSession';
import { CHART_STORE, saveChartSession, type DetailedDraft } from '../../data/chart/store';
import {
  DOMAIN_ORDER,
  DOMAINS,
  SYMPTOMS,
  chartView,
  viewsOf,
  type Annotation,
  type DomainId,
} from '../../data/chart/views';
import { isEligibleCustomer } from '../../data/sync/eligibility';
import { deviceId as localDeviceId } from '../../data/localKeys';
import { hubEditSession } from '../../native/commands/hub';
import { clinicDatabase } from '../../state/clinicDatabase';
import { currentHost } from '../../state/host';
import { session } from '../../state/session';
import { useStore } from '../../state/store';
import { requestCustomerSync } from '../../state/syncRequests';
import { ChartDrawingCanvas, type CanvasTool } from '../../ui/ChartDrawingCanvas';
import { VoiceDock } from './VoiceDock';
import {
  MEASUREMENT_PREFIX,
  applyMeasurements,
  measurementRows,
  planComparison,
  resetView,
  won,
  type MeasurementRow,
} from '../../data/chart/detailed';

export const ASSESSMENTS = ['일반 기록', '최초 평가', '중간 평가', '최종 평가'] as const;
const SIDES = ['좌', '양쪽', '우', '없음'] as const;
const DETAIL_TOOLS: readonly { id: CanvasTool; label: string }[] = [
  { id: 'pan', label: '화면 이동' },
  { id: 'point', label: '포인트' },
  { id: 'brush', label: '영역 브러시' },
  { id: 'line', label: '선·방향' },
  { id: 'text', label: '텍스트' },
  { id: 'eraser', label: '지우개' },
];
export const TOOL_HINTS: Readonly<Record<CanvasTool, string>> = {
  pan: '확대 후 차트 화면을 손으로 끌어 이동합니다.',
  point: '국소 부위를 1~5 강도로 표시하고, 다시 끌어 위치를 조정합니다.',
  brush: '방사통·광범위 영역을 칠합니다. 해부도 마스크 밖 배경은 칠하지 않습니다.',
  line: '진행 방향이나 방사 방향을 화살표로 기록합니다.',
  text: '직접 쓴 메모를 차트 위에 배치하고 우측 메모 목록에서 수정합니다.',
  eraser: '지울 표시를 클릭하거나 끌어 닿으면 표시 하나를 제거합니다. 전체 삭제는 아래 버튼을 사용합니다.',
};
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

function draftOf(record: StoredRecord | null, visitId: string | null): DetailedDraft {
  const payload = isRecord(record?.payload) ? record.payload : {};
  return {
    visitId: (record?.visitId as string | null | undefined) ?? visitId,
    domain: typeof record?.activeDomain === 'string' ? record.activeDomain : 'body',
    activeViewId: typeof record?.activeViewId === 'string' ? record.activeViewId : 'front',
    assessment:
      typeof record?.assessment === 'string' && (ASSESSMENTS as readonly string[]).includes(record.assessment)
        ? record.assessment
        : '일반 기록',
    records: isRecord(payload.records) ? structuredClone(payload.records) : {},
    customFields: Array.isArray(payload.customFields) ? [...(payload.customFields as string[])] : [],
    memo: typeof payload.memo === 'string' ? payload.memo : '',
    annotationsByView: isRecord(payload.annotationsByView)
      ? (structuredClone(payload.annotationsByView) as DetailedDraft['annotationsByView'])
      : {},
    selectedPrograms: Array.isArray(payload.selectedPrograms) ? [...(payload.selectedPrograms as string[])] : [],
  };
}

/** The draft's signature, domain and view left out. */
const signature = (draft: DetailedDraft) => JSON.stringify({ ...draft, domain: null, activeViewId: null });

export function DetailedChart(props: Props) {
  const { actor } = useStore(session);
  const { database } = useStore(clinicDatabase);
  const host = currentHost();
  const deviceId = actor?.deviceId ?? localDeviceId();
  const [stored, setStored] = useState<StoredRecord | null>(null);
  const [recordId, setRecordId] = useState<string | null>(null);
  const [draft, setDraft] = useState<DetailedDraft>(() => draftOf(null, props.visitId));
  const [baseline, setBaseline] = useState('');
  const [loaded, setLoaded] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [mode, setMode] = useState<EditMode>('view');
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [busy, setBusy] = useState(false);
  const [waiting, setWaiting] = useState(false);
  const [saving, setSaving] = useState(false);
  const [draftStoredAt, setDraftStoredAt] = useState<string | null>(null);
  const [tool, setTool] = useState<CanvasTool>('brush');
  const [symptomId, setSymptomId] = useState<string>(SYMPTOMS.body[0].id);
  const [severity, setSeverity] = useState(3);
  const [brushSize, setBrushSize] = useState(30);
  const [zoom, setZoom] = useState(1);
  const [noteText, setNoteText] = useState('');
  const [customField, setCustomField] = useState('');
  const [keptDraft, setKeptDraft] = useState<{ draft: DetailedDraft; updatedAt: string } | null>(null);
  const [measuring, setMeasuring] = useState<{
    rows: MeasurementRow[];
    kept: number;
    opened: string;
    problem: string | null;
  } | null>(null);
  const [programs, setPrograms] = useState<Record<string, unknown>[]>([]);
  const [explaining, setExplaining] = useState(false);
  const own = useRef<Lease | null>(null);
  const sequence = useRef(0);

  const document = stored !== null && isChartDocument(stored);
  const visitId = draft.visitId ?? props.visitId;
  const resource: Resource | null = recordId
    ? { customerId: props.customerId, recordKind: 'chartSession', recordId }
    : null;
  const sessionActive = Boolean(visitId) && host.native && resource !== null && isEligibleCustomer(props.customer);
  const canEdit = loaded && (!sessionActive || (!busy && (mode === 'editing' || mode === 'local')));
  const dirty = loaded && (signature(draft) !== baseline || noteText.trim() !== '' || saving);
  const draftKey =
    resource && actor ? localDraftKey(actor.realmId ?? null, deviceId, actor.id, resource, props.windowLabel) : null;

  const [separateSignature, setSeparateSignature] = useState<string | null>(null);
  // Input kept as the separate draft is not lost by leaving; the window still counts it as unsaved.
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
      if (!current) return;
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

  const ask = async (action: EditAction, acknowledged?: string | null): Promise<Snapshot | null> => {
    if (!resource) return null;
    if (!actor || !actor.authenticated) throw new ClientError('EDIT_SESSION_FAILED', EDIT_MESSAGES.sessionCheck);
    const answer = await hubEditSession({
      ...editRequest(resource, action, own.current, acknowledged),
      realmId: actor.realmId ?? null,
      deviceId,
      staffId: actor.id,
      windowId: props.windowLabel,
    });
    return readSnapshot(answer);
  };

  /** Runs one lease operation; a newer one makes the outcome of older ones void. */
  const operate = async (work: (mine: () => boolean) => Promise<void>) => {
    const number = ++sequence.current;
    const mine = () => number === sequence.current;
    setBusy(true);
    try {
      await work(mine);
    } catch (failure) {
      if (mine()) {
        setMode('local');
        setMessage(failure instanceof ClientError && failure.message ? failure.message : EDIT_MESSAGES.busyFailed);
      }
    } finally {
      if (mine()) setBusy(false);
    }
  };

  const storeSeparateDraft = async (value: DetailedDraft): Promise<boolean> => {
    if (!database || !draftKey) {
      setMessage(EDIT_MESSAGES.draftIdentity);
      return false;
    }
    const previous = await loadNotebookEntry(draftKey);
    const now = new Date();
    await database.run('syncMeta', 'readwrite', (tx) =>
      tx.objectStore('syncMeta').put({
        id: draftKey,
        draft: value,
        baseRecord: stored,
        localOnly: true,
        draftRevision: (typeof previous?.draftRevision === 'number' ? previous.draftRevision : 0) + 1,
        updatedAt: now.toISOString(),
      }),
    );
    setDraftStoredAt(`${seoulDate(now)} ${seoulTime(now)}`);
    setSeparateSignature(signature(value));
    return true;
  };

  // A separate draft kept earlier is offered, never merged or applied on its own.
  useEffect(() => {
    if (!draftKey || !sessionActive) return;
    let current = true;
    loadNotebookEntry(draftKey).then(
      (entry) => {
        if (current && entry && isRecord(entry.draft) && typeof entry.updatedAt === 'string') {
          setKeptDraft({ draft: entry.draft as unknown as DetailedDraft, updatedAt: entry.updatedAt });
        }
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [draftKey, sessionActive]);

  const loadNotebookEntry = async (key: string) => {
    if (!database) return null;
    const entry = await database.run('syncMeta', 'readonly', (tx) => tx.objectStore('syncMeta').get(key));
    return isRecord(entry) ? entry : null;
  };

  const refresh = () =>
    operate(async (mine) => {
      let answer: Snapshot | null = null;
      try {
        answer = await ask(mode === 'editing' ? 'heartbeat' : 'presence');
      } catch {
        answer = null;
      }
      if (!mine()) return;
      const next = afterRefresh(mode, own.current, answer, waiting);
      if (answer) setSnapshot(answer);
      setMode(next.mode);
      if (next.message) setMessage(next.message);
      if (next.acquire) void acquire();
    });

  const acquire = () =>
    operate(async (mine) => {
      if (signature(draft) !== baseline) await storeSeparateDraft(draft);
      const answer = await ask('acquire');
      if (!mine()) return;
      setSnapshot(answer);
      if (!answer || answer.state !== 'owned' || !answer.lease) {
        setMode('view');
        return;
      }
      own.current = answer.lease;
      requestCustomerSync(props.customerId);
      const check = await ask('heartbeat');
      if (!mine()) return;
      if (!check || check.state !== 'owned' || check.lease?.leaseId !== own.current.leaseId) {
        setMode('local');
        setMessage(EDIT_MESSAGES.notLatest);
        return;
      }
      const latest = recordId && database ? await database.readOne<StoredRecord>(CHART_STORE, recordId) : null;
      if (!mine()) return;
      const next = draftOf(latest ?? stored, props.visitId);
      setStored(latest ?? stored);
      setDraft(next);
      setBaseline(signature(next));
      setWaiting(false);
      setMode('editing');
      setMessage(null);
    });

  const requestHandoff = () =>
    operate(async (mine) => {
      const answer = await ask('request-handoff');
      if (!mine()) return;
      setSnapshot(answer);
      setWaiting(true);
      setMessage(EDIT_MESSAGES.waiting);
    });

  // Lease refreshes: at start, every 10 seconds while visible, and when the page comes back.
  useEffect(() => {
    if (!sessionActive) return;
    void refresh();
    const timer = setInterval(() => {
      if (globalThis.document.visibilityState === 'visible') void refresh();
    }, 10_000);
    const again = () => void refresh();
    window.addEventListener('online', again);
    globalThis.document.addEventListener('visibilitychange', again);
    return () => {
      clearInterval(timer);
      window.removeEventListener('online', again);
      globalThis.document.removeEventListener('visibilitychange', again);
    };
  }, [sessionActive, mode, waiting]);

  // While the lease is held or lost, every change is also kept as the separate draft.
  useEffect(() => {
    if (!sessionActive || !loaded || signature(draft) === baseline) return;
    if (mode !== 'editing' && mode !== 'local') return;
    void storeSeparateDraft(draft).catch(() => undefined);
  }, [draft]);

  const save = async () => {
    if (saving || !database || !recordId || !canEdit) return;
    setSaving(true);
    try {
      let fence: Record<string, unknown> | null = null;
      if (sessionActive) {
        let answer: Snapshot | null | 'failed' = null;
        if (mode === 'editing') {
          try {
            answer = await ask('heartbeat');
          } catch {
            answer = 'failed';
          }
        }
        const check = beforeSave(mode, own.current, answer);
        if (check.mode !== mode) setMode(check.mode);
        if (!check.fence) {
          await storeSeparateDraft(draft);
          setMessage(check.message ? `${check.message} ${EDIT_MESSAGES.separateSaved}` : EDIT_MESSAGES.separateSaved);
          return;
        }
        fence = editFence(own.current as Lease, { deviceId, staffId: actor?.id ?? '' });
      }
      const saved = await saveChartSession(
        database,
        props.customerId,
        {
          recordId,
          expectedRevision: typeof stored?.revision === 'number' ? stored.revision : 0,
          draft,
          editFence: fence,
        },
        { actor: actor ? { ...actor } : null, deviceId },
      );
      setStored(saved);
      setBaseline(signature(draft));
      setMessage(SAVED_MESSAGE);
      requestCustomerSync(props.customerId);
    } catch (failure) {
      setMessage(failure instanceof ClientError && failure.message ? failure.message : SAVE_ERROR);
    } finally {
      setSaving(false);
    }
  };

  const domain = (DOMAIN_ORDER as readonly string[]).includes(draft.domain) ? (draft.domain as DomainId) : 'body';
  const view = chartView(draft.activeViewId) ?? viewsOf(domain)[0];
  const symptom = SYMPTOMS[domain].find((candidate) => candidate.id === symptomId) ?? SYMPTOMS[domain][0];
  const marks = (draft.annotationsByView[view.id] as Annotation[] | undefined) ?? [];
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

  const heldElsewhere = snapshot?.state === 'held';
  return (
    <div class="qv-detailed">
      {sessionActive && (
        <div class="qv-edit-bar" role="status">
          <span>{editBarText(mode, busy, snapshot)}</span>
          {draftStoredAt && <span> · 별도 초안 기기 보관: {draftStoredAt}</span>}
          {mode === 'editing' && snapshot?.lease?.handoffRequestedBy ? (
            <span> · {EDIT_MESSAGES.handoffRequested}</span>
          ) : null}
          {mode === 'view' && (
            <button type="button" disabled={busy} onClick={() => void acquire()}>
              편집 시작·PC 최신 확인
            </button>
          )}
          {heldElsewhere && mode === 'view' && (
            <button type="button" disabled={busy} onClick={() => void requestHandoff()}>
              이어서 작성 요청
            </button>
          )}
          {mode !== 'local' && (
            <button
              type="button"
              disabled={busy}
              onClick={() => {
                sequence.current++;
                setBusy(false);
                setMode('local');
              }}
            >
              별도 초안 작성
            </button>
          )}
        </div>
      )}
      {sessionActive && keptDraft && mode !== 'local' && (
        <div class="qv-edit-bar">
          <span>
            보관된 별도 초안 {seoulDate(keptDraft.updatedAt)} {seoulTime(keptDraft.updatedAt)} · 자동으로 합치거나
            덮어쓰지 않습니다. PC 최신 기록과 비교한 뒤 적용하세요.
          </span>
          <button
            type="button"
            disabled={busy}
            onClick={() => {
              sequence.current++;
              setBusy(false);
              setMode('local');
              setDraft({ ...keptDraft.draft });
            }}
          >
            초안만 열기
          </button>
        </div>
      )}
      {message && (
        <p class="qv-chart-notice" role="status">
          {message}
        </p>
      )}
      <div class="qv-detailed-body">
        <div class="qv-detailed-drawing">
          <div class="qv-segmented" role="group" aria-label="차팅 분류">
            {DOMAIN_ORDER.map((id) => (
              <button
                key={id}
                type="button"
                aria-pressed={domain === id}
                onClick={() => {
                  setDraft({ ...draft, domain: id, activeViewId: viewsOf(id)[0].id });
                  setSymptomId(SYMPTOMS[id][0].id);
                }}
              >
                {DOMAINS[id].label}
              </button>
            ))}
          </div>
          <div class="qv-segmented" role="group" aria-label="도안">
            {viewsOf(domain).map((candidate) => (
              <button
                key={candidate.id}
                type="button"
                aria-pressed={candidate.id === view.id}
                onClick={() => setDraft({ ...draft, activeViewId: candidate.id })}
              >
                {candidate.label}
              </button>
            ))}
          </div>
          <div class="qv-segmented" role="group" aria-label="그리기 도구">
            {DETAIL_TOOLS.map((candidate) => (
              <button
                key={candidate.id}
                type="button"
                aria-pressed={tool === candidate.id}
                onClick={() => setTool(candidate.id)}
              >
                {candidate.label}
              </button>
            ))}
          </div>
          <p class="qv-hint">{TOOL_HINTS[tool]}</p>
          <div class="qv-symptoms" role="group" aria-label="증상">
            {SYMPTOMS[domain].map((candidate) => (
              <button
                key={candidate.id}
                type="button"
                aria-pressed={symptom.id === candidate.id}
                style={{ '--qv-symptom': candidate.color }}
                onClick={() => setSymptomId(candidate.id)}
              >
                {candidate.label} {marks.filter((mark) => mark.symptom === candidate.id).length}
              </button>
            ))}
          </div>
          <div class="qv-detailed-controls">
            <label>
              강도{' '}
              <input
                type="range"
                min={1}
                max={5}
                value={severity}
                onInput={(e) => setSeverity(Number((e.target as HTMLInputElement).value))}
              />
            </label>
            <label>
              브러시{' '}
              <input
                type="range"
                min={14}
                max={58}
                value={brushSize}
                onInput={(e) => setBrushSize(Number((e.target as HTMLInputElement).value))}
              />
            </label>
            <button type="button" onClick={() => setZoom(Math.max(1, zoom - 0.25))}>
              −
            </button>
            <span>{Math.round(zoom * 100)}%</span>
            <button type="button" onClick={() => setZoom(Math.min(2.25, zoom + 0.25))}>
              +
            </button>
            <button type="button" onClick={() => setZoom(1)}>
              전체 맞춤
            </button>
            <label>
              텍스트{' '}
              <input type="text" value={noteText} onInput={(e) => setNoteText((e.target as HTMLInputElement).value)} />
            </label>
          </div>
          <div class="qv-plane">
            <ChartDrawingCanvas
              view={view}
              annotations={marks}
              width={360 * zoom}
              readOnly={!canEdit}
              tool={tool}
              symptom={symptom}
              severity={severity}
              brushSize={brushSize}
              noteText={noteText}
              onNotePlaced={() => setNoteText('')}
              onChange={(update) =>
                setDraft((current) => {
                  const before = (current.annotationsByView[view.id] as Annotation[] | undefined) ?? [];
                  const after = typeof update === 'function' ? update(before) : update;
                  return { ...current, annotationsByView: { ...current.annotationsByView, [view.id]: after } };
                })
              }
            />
          </div>
          <div class="qv-detailed-controls">
            <button
              type="button"
              disabled={!canEdit || marks.length === 0}
              onClick={() =>
                setDraft({ ...draft, annotationsByView: { ...draft.annotationsByView, [view.id]: marks.slice(0, -1) } })
              }
            >
              실행 취소
            </button>
            <button
              type="button"
              disabled={!canEdit || marks.length === 0}
              onClick={() => setDraft({ ...draft, annotationsByView: { ...draft.annotationsByView, [view.id]: [] } })}
            >
              전체 지우기
            </button>
          </div>
        </div>
        <div class="qv-detailed-side">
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
                if (name && !fields.includes(name)) setDraft({ ...draft, customFields: [...draft.customFields, name] });
                setCustomField('');
              }}
            >
              항목 추가
            </button>
            <button
              type="button"
              onClick={() => {
                const { rows, kept } = measurementRows(draft.records);
                const opened = JSON.stringify(measurementRows(stored ? draftOf(stored, null).records : {}).rows);
                setMeasuring({ rows, kept, opened, problem: null });
              }}
            >
              방문 측정값
            </button>
          </div>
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
          <button type="button" class="qv-primary" disabled={!canEdit || saving} onClick={() => void save()}>
            차팅 저장
          </button>
          <VoiceDock
            customerId={props.customerId}
            customerName={typeof props.customer?.name === 'string' ? props.customer.name : props.customerId}
            visitId={visitId ?? null}
            mainWindow={props.windowLabel === 'main'}
          />
        </div>
      </div>
      {measuring && (
        <dialog open class="qv-dialog" aria-label="방문 측정값">
          <h2>방문 측정값</h2>
          <p class="qv-hint">이 방문의 측정값입니다. 반영 후 ‘차팅 저장’을 눌러주세요.</p>
          {measuring.kept > 0 && (
            <p class="qv-hint">현재 버전에서 편집할 수 없는 측정 항목 {measuring.kept}개는 그대로 보존합니다.</p>
          )}
          {measuring.rows.map((row, index) => {
            const change = (member: Partial<MeasurementRow>) =>
              setMeasuring({
                ...measuring,
                rows: measuring.rows.map((r, i) => (i === index ? { ...r, ...member } : r)),
              });
            return (
              <div key={row.id} class="qv-detailed-controls">
                <select
                  aria-label="측정 위치"
                  value={row.viewId}
                  onChange={(e) => change({ viewId: (e.target as HTMLSelectElement).value })}
                >
                  <option value="">위치</option>
                  {viewsOf('body')
                    .concat(viewsOf('skin'), viewsOf('tmj'))
                    .map((candidate) => (
                      <option key={candidate.id} value={candidate.id}>
                        {candidate.label}
                      </option>
                    ))}
                </select>
                <input
                  aria-label="항목명"
                  maxLength={60}
                  value={row.label}
                  onInput={(e) => change({ label: (e.target as HTMLInputElement).value })}
                />
                <input
                  aria-label="측정값"
                  value={row.value}
                  onInput={(e) => change({ value: (e.target as HTMLInputElement).value })}
                />
                <input
                  aria-label="단위"
                  maxLength={12}
                  value={row.unit}
                  onInput={(e) => change({ unit: (e.target as HTMLInputElement).value })}
                />
              </div>
            );
          })}
          {measuring.problem && (
            <p class="qv-chart-error" role="alert">
              {measuring.problem}
            </p>
          )}
          <button
            type="button"
            onClick={() =>
              setMeasuring({
                ...measuring,
                rows: [
                  ...measuring.rows,
                  {
                    id: `${MEASUREMENT_PREFIX}${crypto.randomUUID()}`,
                    viewId: view.id,
                    label: '',
                    value: '',
                    unit: '',
                  },
                ],
              })
            }
          >
            측정 항목 추가
          </button>
          <button
            type="button"
            class="qv-primary"
            onClick={() => {
              if (!canEdit) {
                setMeasuring({
                  ...measuring,
                  problem: '현재 조회 상태입니다. 입력 내용은 유지됩니다. 편집을 시작한 뒤 반영해주세요.',
                });
                return;
              }
              const now = JSON.stringify(measurementRows(stored ? draftOf(stored, null).records : {}).rows);
              if (now !== measuring.opened) {
                setMeasuring({
                  ...measuring,
                  problem:
                    '다른 기기의 측정값을 받았습니다. 입력 내용은 유지됩니다. 취소 후 다시 열어 최신 값을 확인해주세요.',
                });
                return;
              }
              const applied = applyMeasurements(draft.records, measuring.rows);
              if ('problem' in applied) {
                setMeasuring({ ...measuring, problem: applied.problem });
                return;
              }
              setDraft({ ...draft, records: applied.records });
              setMeasuring(null);
            }}
          >
            차트에 반영
          </button>
          <button type="button" onClick={() => setMeasuring(null)}>
            취소
          </button>
        </dialog>
      )}
      {explaining && (
        <dialog open class="qv-dialog" aria-label="고객 설명 모드">
          <h2>추천 프로그램</h2>
          <ul>
            {programs
              .filter((program) => draft.selectedPrograms.includes(String(program.id)))
              .map((program) => {
                const price = Number(program.price ?? 0);
                const sessions = Number(program.sessions ?? 1) || 1;
                return (
                  <li key={String(program.id)}>
                    {String(program.name)} · {Number(program.duration ?? program.durationMinutes ?? 0)}분 · 권장{' '}
                    {sessions}회 · 합계 {won(price * sessions)}
                  </li>
                );
              })}
          </ul>
          <h2>1회·집중·정기 비교</h2>
          {(() => {
            const first =
              programs.find((program) => draft.selectedPrograms.includes(String(program.id))) ?? programs[0];
            const rows = planComparison(Number(first?.price ?? 0), Number(first?.sessions ?? 1) || 1);
            return (
              <table class="qv-quick">
                <tbody>
                  {rows.map((row) => (
                    <tr key={row.label}>
                      <th>{row.label}</th>
                      <td>{row.sessions}회</td>
                      <td>{won(row.total)}</td>
                      <td>회당 {won(row.perSession)}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            );
          })()}
          <button type="button" onClick={() => setExplaining(false)}>
            닫기
          </button>
        </dialog>
      )}
    </div>
  );
}
