/**
 * "고객정보 요청 처리": a director admits a customer's data request from a preview
 * of the exact records and values it covers, processes it on the store PC through
 * the hub, and stops or resumes the use of health records.
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  ADMISSION_NOTE,
  loadDataRequests,
  previewDataRequest,
  submitDataRequest,
  type LoadAnswer,
  type Preview,
  type RequestSummary,
  type Scope,
} from '../../data/customers/dataRequests';
import { reviewExecution, runDataRequest } from '../../data/customers/dataRequestProcessing';
import {
  checkConfirmation,
  CONFIRMATION_METHODS,
  CONFIRMATION_PERSONS,
  selectionFromPreview,
  useExchange,
  USE_NONE,
  USE_OFFLINE,
  type UseView,
} from '../../data/customers/useControls';
import { Dialog } from '../work/Dialog';
import { announceLocalChange, codeOf, messageOf, useClinic, writeDeviceId, type AnyRecord } from '../work/clinic';
import { currentView } from '../../session/view';
import { exchangeDeps, processingAllowed } from './dataRequestDeps';

const FAILED = '결과를 확인하지 못했습니다. 선택한 내용은 유지됩니다. 다시 확인해주세요.';
const PROCESS_UNKNOWN =
  '응답을 확인하지 못해 이번 처리가 어디까지 진행됐는지 알 수 없습니다. 기존 결과와 같은 요청부터 확인합니다.';

/** Korean texts of the hub's and the bridge's codes that carry no Korean message. */
const CODE_TEXTS: Record<string, string> = {
  CUSTOMER_DATA_REQUEST_PC_MANAGER_REQUIRED: '매장 PC의 현재 매장관리자로 자료 정리를 확인해주세요.',
  CUSTOMER_DATA_REQUEST_REUSED: '같은 요청 ID로 다른 고객정보 요청을 접수할 수 없습니다.',
  INVALID_CUSTOMER_DATA_REQUEST: '정리할 요청과 현재 매장을 다시 확인해주세요.',
  CUSTOMER_DATA_USE_CONTROL_CHANGED: '다른 화면에서 활용 상태가 바뀌었습니다. 현재 활용 상태를 다시 확인해주세요.',
  CUSTOMER_DATA_USE_TARGET_NOT_ALLOWED:
    '판매·혜택 메모는 활용 중단 대상에 포함되지 않습니다. 건강 기록과 공통 메모만 선택해주세요.',
};

function errorText(error: unknown): string {
  return CODE_TEXTS[codeOf(error)] ?? messageOf(error, FAILED);
}

const KIND_LABELS: Record<string, string> = {
  visit: '방문',
  intake: '문진',
  careRecord: '관리 기록',
  returnCheckIn: '재방문 확인',
  chartSession: '차트',
};

function scopeLabel(scope: Scope): string {
  switch (scope.kind) {
    case 'all_general':
      return '일반정보 전체';
    case 'selected_general':
      return `일반정보 ${scope.fields.length}개 항목`;
    case 'all_health':
      return '문진·관리·차트 전체';
    default:
      return `방문 ${scope.visitIds.length}개 · 독립 차트 ${scope.chartSessionIds.length}개 · 메모 ${scope.memoTargets.length}개`;
  }
}

function stateLabel(request: RequestSummary): string {
  const local = request.result.localCleanup as AnyRecord | undefined;
  if (!local) return '접수됨 · 자료 정리 미완료';
  return local.state === 'applied' ? '자료 정리 확인 · 기기 확인 필요' : '일부 정리 · 남은 항목 확인 필요';
}

function when(iso: string): string {
  return iso ? iso.slice(0, 16).replace('T', ' ') : '-';
}

function stateWord(state: unknown): string {
  return state === 'applied' || state === 'processed' ? '처리 확인' : state === 'partial' ? '일부 확인' : '미확인';
}

function Result(props: { request: RequestSummary }) {
  const result = props.request.result;
  const local = result.localCleanup as AnyRecord | undefined;
  const receipt = result.pcHubReceipt as AnyRecord | undefined;
  if (!local || !receipt) return null;
  const total = Number(local.processedCount) + Number(local.pendingCount);
  const copies = result.managedEditCopies as AnyRecord | undefined;
  const devices = (result.managedDevices as AnyRecord | null)?.devices as AnyRecord[] | undefined;
  return (
    <div class="qv-card" aria-label="처리 결과">
      <strong>
        요청 항목 {total}개 중 {String(local.processedCount)}개 처리 확인
      </strong>
      {Number(local.pendingCount) > 0 && (
        <p class="qv-muted">남은 항목 {String(local.pendingCount)}개는 확인이 필요합니다.</p>
      )}
      <dl>
        <dt>PC 연결 서비스</dt>
        <dd>{stateWord(receipt.status)}</dd>
        <dt>현재 PC의 앱 저장본</dt>
        <dd>{stateWord(local.state)}</dd>
        <dt>PC의 사본 탐색 기록</dt>
        <dd>
          {!copies || copies.state === 'not_applicable'
            ? '외부 저장소를 사용하지 않아 해당 없음'
            : `${stateWord(copies.state)} · 찾은 사본 ${(copies.items as unknown[]).length}개`}
        </dd>
        <dt>확인된 관리 기기</dt>
        <dd>{devices && devices.length > 0 ? `${devices.length}대 · 미확인` : '확인된 관리 기기 없음'}</dd>
      </dl>
      <p class="qv-muted">
        여기 표시한 앱 자료와 관리 사본의 결과입니다. 별도 PC·DAS·휴대폰 백업 등 표시 범위 밖 사본의 전체 완료를 뜻하지
        않습니다.
      </p>
    </div>
  );
}

export function DataRequestDialog(props: { customerId: string; customerName: string; onClose(): void }) {
  const { db, actor } = useClinic();
  const context = { actor, deviceId: writeDeviceId() };
  const [lists, setLists] = useState<LoadAnswer | null>(null);
  const [loadError, setLoadError] = useState(false);
  const [info, setInfo] = useState<'health' | 'general'>('health');
  const [healthMode, setHealthMode] = useState<'selected' | 'all'>('selected');
  const [generalMode, setGeneralMode] = useState<'selected' | 'all'>('selected');
  const [visits, setVisits] = useState<string[]>([]);
  const [charts, setCharts] = useState<string[]>([]);
  const [memos, setMemos] = useState<string[]>([]);
  const [fields, setFields] = useState<string[]>([]);
  const [preview, setPreview] = useState<Preview | null>(null);
  const [requestId, setRequestId] = useState(() => crypto.randomUUID());
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  const [review, setReview] = useState<RequestSummary | null>(null);
  const [use, setUse] = useState<UseView | null>(null);
  const [resumeFor, setResumeFor] = useState<AnyRecord | null>(null);
  const [confirmation, setConfirmation] = useState({ confirmedAt: '', method: '', person: '', reference: '' });
  const [reviewed, setReviewed] = useState<AnyRecord | null>(null);
  const shownMemos = useRef(new Map<string, string>());
  const canProcess = processingAllowed(currentView(), actor?.id ?? null);
  const deps = exchangeDeps(actor?.id ?? null);

  /** `afterCleanup`: memos cleaned by this dialog's own processing leave the selection without a notice. */
  const load = async (afterCleanup = false) => {
    if (!db) return;
    setLoadError(false);
    try {
      const answer = await loadDataRequests(db, props.customerId, context);
      const hashes = new Map(answer.memoCandidates.map((m) => [m.key, m.hash]));
      const kept = memos.filter((key) => hashes.get(key) === shownMemos.current.get(key));
      if (kept.length !== memos.length) {
        setMemos(kept);
        setPreview(null);
      }
      if (kept.length !== memos.length && !afterCleanup) {
        setMessage({
          text: '변경되었거나 찾을 수 없는 메모의 선택을 해제했습니다. 최신 내용을 확인한 뒤 필요한 메모를 다시 선택해주세요.',
          error: true,
        });
      }
      shownMemos.current = hashes;
      setLists(answer);
    } catch {
      setLoadError(true);
    }
  };
  useEffect(() => void load(), [db, props.customerId]);

  const changed = (apply: () => void) => {
    apply();
    setPreview(null);
    setRequestId(crypto.randomUUID());
  };
  const toggle = (list: string[], set: (v: string[]) => void, id: string) =>
    changed(() => set(list.includes(id) ? list.filter((x) => x !== id) : [...list, id].sort()));

  const scope = (): Scope =>
    info === 'general'
      ? generalMode === 'all'
        ? { kind: 'all_general' }
        : { kind: 'selected_general', fields: [...fields].sort() }
      : healthMode === 'all'
        ? { kind: 'all_health', memoTargets: [...memos].sort() }
        : { kind: 'selected', visitIds: visits, chartSessionIds: charts, memoTargets: [...memos].sort() };

  const act = async (work: () => Promise<void>) => {
    if (busy || !db) return;
    setBusy(true);
    try {
      await work();
    } catch (error) {
      setMessage({ text: errorText(error), error: true });
    } finally {
      setBusy(false);
    }
  };

  const confirmTargets = () =>
    act(async () => {
      setPreview(await previewDataRequest(db!, { customerId: props.customerId, scope: scope() }, context));
      setMessage(null);
    });

  const submit = () =>
    act(async () => {
      await submitDataRequest(db!, { requestId, preview: preview! }, context);
      setMessage({
        text:
          preview!.kind === 'general_information_delete'
            ? '일반정보 정리 요청을 접수했습니다'
            : '삭제 요청을 접수했습니다',
        error: false,
      });
      await load();
    });

  const status = (id: string) =>
    act(async () => {
      await runDataRequest(db!, deps, { customerId: props.customerId, requestId: id }, 'status', context);
      setMessage({ text: '같은 요청의 현재 결과를 확인했습니다.', error: false });
      await load();
    });

  const process = (summary: RequestSummary) =>
    act(async () => {
      try {
        await runDataRequest(
          db!,
          deps,
          { customerId: props.customerId, requestId: summary.requestId, confirmedTargetHash: summary.targetHash },
          'process',
          context,
        );
        setReview(null);
        setMessage({ text: '선택 자료 정리 결과를 확인했습니다.', error: false });
      } catch (error) {
        setMessage({ text: `${errorText(error)} ${PROCESS_UNKNOWN}`, error: true });
      } finally {
        announceLocalChange();
        await load(true);
      }
    });

  const useAction = (request: AnyRecord) =>
    act(async () => {
      const view = await useExchange(db!, deps, lists!.storeId, props.customerId, request);
      setUse(view);
      if (view.review) setReviewed(view.review);
      announceLocalChange();
    });

  const restrict = () =>
    act(async () => {
      const id = crypto.randomUUID();
      const selection = selectionFromPreview(preview!, id);
      const view = await useExchange(db!, deps, lists!.storeId, props.customerId, {
        action: 'use-restrict',
        requestId: id,
        selection,
      });
      setUse(view);
      setMessage({ text: view.confirmed ? '처리 확인' : '처리 미확인', error: !view.confirmed });
      announceLocalChange();
    });

  const resume = () => {
    const checked = checkConfirmation(confirmation);
    if (typeof checked === 'string') {
      setMessage({ text: checked, error: true });
      return;
    }
    void useAction({
      action: 'use-resume',
      requestId: resumeFor!.requestId,
      expectedRevision: resumeFor!.revision,
      authorityHash: resumeFor!.authorityHash,
      actionId: crypto.randomUUID(),
      confirmation: checked,
    }).then(() => setResumeFor(null));
  };

  const close = () => {
    if (busy) return;
    props.onClose();
  };

  const generalCount = (field: string) => lists?.generalFields.find((f) => f.field === field)?.targetCount ?? 0;

  return (
    <Dialog title={`고객정보 요청 처리 · ${props.customerName}`} eyebrow="매장관리자" onClose={close} wide>
      <p class="qv-muted">{ADMISSION_NOTE}</p>
      {!lists && !loadError && <p role="status">기록과 접수 현황을 확인하고 있습니다.</p>}
      {loadError && (
        <p role="alert" class="qv-error">
          기록 목록을 확인해주세요.{' '}
          <button type="button" class="qv-ghost" onClick={() => void load()}>
            목록 다시 확인
          </button>
        </p>
      )}
      {lists && (
        <>
          <fieldset class="qv-card">
            <legend>요청할 정보</legend>
            <div class="qv-chips">
              <button
                type="button"
                class="qv-chip"
                aria-pressed={info === 'health'}
                onClick={() => changed(() => setInfo('health'))}
              >
                건강기록 <span class="qv-muted">문진·관리·차트와 선택한 메모</span>
              </button>
              <button
                type="button"
                class="qv-chip"
                aria-pressed={info === 'general'}
                onClick={() => changed(() => setInfo('general'))}
              >
                일반정보 <span class="qv-muted">이름·생년월일·연락처·직업군·방문 경로</span>
              </button>
            </div>
          </fieldset>
          {info === 'health' ? (
            <fieldset class="qv-card">
              <legend>건강기록 요청의 범위</legend>
              <div class="qv-chips">
                <button
                  type="button"
                  class="qv-chip"
                  aria-pressed={healthMode === 'selected'}
                  onClick={() => changed(() => setHealthMode('selected'))}
                >
                  특정 방문·독립 차트 선택
                </button>
                <button
                  type="button"
                  class="qv-chip"
                  aria-pressed={healthMode === 'all'}
                  onClick={() => changed(() => setHealthMode('all'))}
                >
                  문진·관리·차트 전체
                </button>
              </div>
              {healthMode === 'all' ? (
                <p class="qv-muted">
                  전체는 지금 확인한 기록을 대상으로 합니다. 공통·거래 메모는 아래에서 따로 선택하며, 이후 새로 작성한
                  기록은 이 요청에 자동으로 포함하지 않습니다.
                </p>
              ) : (
                <>
                  <h3>방문</h3>
                  {lists.visits.length === 0 && <p class="qv-muted">방문 기록이 없습니다.</p>}
                  {lists.visits.map((v) => (
                    <label key={v.id} class="qv-check">
                      <input
                        type="checkbox"
                        checked={visits.includes(v.id)}
                        onChange={() => toggle(visits, setVisits, v.id)}
                      />
                      {v.date || '날짜 미상'} 방문{v.hidden ? ' · 숨김' : ''}
                    </label>
                  ))}
                  <h3>독립 차트</h3>
                  {lists.standaloneCharts.length === 0 && <p class="qv-muted">독립 차트가 없습니다.</p>}
                  {lists.standaloneCharts.map((c) => (
                    <label key={c.id} class="qv-check">
                      <input
                        type="checkbox"
                        checked={charts.includes(c.id)}
                        onChange={() => toggle(charts, setCharts, c.id)}
                      />
                      {c.date || '날짜 미상'} 독립 차트{c.hidden ? ' · 숨김' : ''}
                    </label>
                  ))}
                </>
              )}
              <h3>내용을 확인할 공통·거래 메모</h3>
              {lists.memoCandidates.length === 0 && <p class="qv-muted">선택할 메모가 없습니다.</p>}
              {lists.memoCandidates.map((m) => (
                <label key={m.key} class="qv-check">
                  <input
                    type="checkbox"
                    checked={memos.includes(m.key)}
                    onChange={() => toggle(memos, setMemos, m.key)}
                  />
                  {m.date || '날짜 미상'} · {m.label}
                  <details>
                    <summary>메모 내용 보기</summary>
                    <p class="qv-wrap">{m.text}</p>
                  </details>
                </label>
              ))}
            </fieldset>
          ) : (
            <fieldset class="qv-card">
              <legend>일반정보 요청의 범위</legend>
              <div class="qv-chips">
                <button
                  type="button"
                  class="qv-chip"
                  aria-pressed={generalMode === 'selected'}
                  onClick={() => changed(() => setGeneralMode('selected'))}
                >
                  항목별 선택
                </button>
                <button
                  type="button"
                  class="qv-chip"
                  aria-pressed={generalMode === 'all'}
                  onClick={() => changed(() => setGeneralMode('all'))}
                >
                  일반정보 전체
                </button>
              </div>
              {lists.generalFields.map((f) => (
                <label key={f.field} class="qv-check">
                  <input
                    type="checkbox"
                    disabled={generalMode === 'all' || f.targetCount === 0}
                    checked={generalMode === 'all' ? f.targetCount > 0 : fields.includes(f.field)}
                    onChange={() => toggle(fields, setFields, f.field)}
                  />
                  {f.label} · {generalCount(f.field) > 0 ? `저장된 항목 ${generalCount(f.field)}개` : '저장된 값 없음'}
                </label>
              ))}
            </fieldset>
          )}
          <div class="qv-actions">
            <button type="button" class="qv-ghost" disabled={busy} onClick={() => void confirmTargets()}>
              요청 대상 확인
            </button>
          </div>
          {preview && (
            <section class="qv-card" aria-label="접수할 대상 확인">
              <h3>접수할 대상 확인</h3>
              <p>
                {preview.kind === 'general_information_delete'
                  ? '선택한 일반정보만 정리합니다. 건강기록·계약·결제·예약·이용권은 보존합니다.'
                  : '기본정보·계약·결제 증빙은 이번 건강기록 요청과 구분합니다.'}
              </p>
              <ul class="qv-list">
                {preview.targets.map((t) => (
                  <li key={`${t.storeName}/${t.recordId}/${t.field ?? ''}`}>
                    {t.field ? t.label : KIND_LABELS[t.kind]}
                    {t.visitDate ? ` · ${t.visitDate}` : ''}
                  </li>
                ))}
              </ul>
              <p class="qv-muted"> {ADMISSION_NOTE}</p>
              <div class="qv-actions">
                <button type="button" class="qv-button" disabled={busy} onClick={() => void submit()}>
                  {preview.kind === 'general_information_delete' ? '일반정보 정리 요청 접수' : '삭제 요청 접수'}
                </button>
              </div>
            </section>
          )}
          {message && (
            <p role={message.error ? 'alert' : 'status'} class={message.error ? 'qv-error' : 'qv-ok'}>
              {message.text}
            </p>
          )}
          <section class="qv-card" aria-label="이 고객의 접수 현황">
            <h3>이 고객의 접수 현황</h3>
            {!canProcess && (
              <p class="qv-muted">
                자료 정리와 결과 확인은 연결된 매장 PC의 매장관리자로 진행해주세요. 이 화면에서는 접수한 내용을 확인할
                수 있습니다.
              </p>
            )}
            {lists.requests.length === 0 && <p class="qv-muted">접수한 요청이 없습니다.</p>}
            <ul class="qv-list">
              {lists.requests.map((r) => (
                <li key={r.requestId}>
                  <p>
                    {when(r.createdAt)} · {scopeLabel(r.scope)} · {stateLabel(r)}
                  </p>
                  {canProcess && (
                    <div class="qv-row-actions">
                      <button type="button" class="qv-ghost" disabled={busy} onClick={() => void status(r.requestId)}>
                        같은 요청 결과 확인
                      </button>
                      <button
                        type="button"
                        class="qv-ghost"
                        disabled={busy}
                        onClick={() =>
                          void act(async () =>
                            setReview(
                              await reviewExecution(
                                db!,
                                { customerId: props.customerId, requestId: r.requestId },
                                context,
                              ),
                            ),
                          )
                        }
                      >
                        실행 전 대상 확인
                      </button>
                    </div>
                  )}
                  <Result request={r} />
                </li>
              ))}
            </ul>
          </section>
          {review && (
            <section class="qv-card" aria-label="선택 자료 정리 전 확인">
              <h3>선택 자료 정리 전 확인</h3>
              <h4>자료 정리의 영향</h4>
              <ul class="qv-list">
                {(review.targets ?? []).map((t) => (
                  <li key={`${t.storeName}/${t.recordId}/${t.field ?? ''}`}>
                    {t.field ? t.label : KIND_LABELS[t.kind]}
                    {t.visitDate ? ` · ${t.visitDate}` : ''}
                  </li>
                ))}
              </ul>
              <h4>그대로 보존</h4>
              <p class="qv-muted">
                {review.kind === 'general_information_delete'
                  ? '건강기록·계약·결제·예약·이용권'
                  : '기본정보·계약·결제 증빙·예약·이용권'}
              </p>
              <p class="qv-muted">
                고객 목록에서 숨기는 기능과 다릅니다. 미전송 자료와 연결되지 않은 기기는 확인 결과가 들어오기 전까지
                미완료로 남습니다.
              </p>
              <div class="qv-actions">
                <button type="button" class="qv-ghost" disabled={busy} onClick={() => setReview(null)}>
                  취소
                </button>
                <button type="button" class="qv-button" disabled={busy} onClick={() => void process(review)}>
                  선택 자료 정리
                </button>
              </div>
            </section>
          )}
          {info === 'health' && (
            <section class="qv-card" aria-label="기록·문의 글 활용 중단·재개">
              <h3>기록·문의 글 활용 중단·재개</h3>
              <p class="qv-muted">
                중단한 기록은 관리자도 일반 상담·차팅에서 보지 않습니다. 원문 삭제와 다르며, 이 고객의 새 관리는 계속할
                수 있습니다.
              </p>
              <div class="qv-actions">
                <button
                  type="button"
                  class="qv-ghost"
                  disabled={busy || !canProcess}
                  onClick={() => void useAction({ action: 'use-list' })}
                >
                  현재 활용 상태 확인
                </button>
                {preview && preview.kind === 'health_record_delete' && (
                  <button type="button" class="qv-ghost" disabled={busy || !canProcess} onClick={() => void restrict()}>
                    위에서 확인한 기록 활용 중단 · 선택 기록 활용 중단 확정
                  </button>
                )}
              </div>
              {use && !use.confirmed && <p class="qv-muted">{USE_OFFLINE}</p>}
              {use && use.controls.length === 0 && <p class="qv-muted">{USE_NONE}</p>}
              <ul class="qv-list">
                {(use?.controls ?? []).map((c) => (
                  <li key={String(c.requestId)}>
                    <p>
                      PC 기록 · {c.state === 'restricted' ? '일반 활용 중단' : '고객 새 확인 후 재개'} ·{' '}
                      {((c.selection as AnyRecord)?.targets as unknown[])?.length ?? 0}건 · {when(String(c.updatedAt))}
                    </p>
                    {c.state === 'restricted' && (
                      <div class="qv-row-actions">
                        <button
                          type="button"
                          class="qv-ghost"
                          disabled={busy}
                          onClick={() =>
                            void useAction({
                              action: 'use-review',
                              requestId: c.requestId,
                              expectedRevision: c.revision,
                              authorityHash: c.authorityHash,
                              purpose: 'request_handling',
                            })
                          }
                        >
                          이 목적의 관리자 별도 열람 (고객 요청 처리)
                        </button>
                        <button type="button" class="qv-ghost" disabled={busy} onClick={() => setResumeFor(c)}>
                          고객 새 확인 후 재개 준비
                        </button>
                      </div>
                    )}
                  </li>
                ))}
              </ul>
              {reviewed && (
                <div class="qv-card" aria-label="관리자 별도 열람">
                  <p class="qv-muted">이 열람은 상담용 재개가 아닙니다. 창을 닫으면 이 화면의 열람 내용을 비웁니다.</p>
                  <ul class="qv-list">
                    {((reviewed.targets as AnyRecord[]) ?? []).map((t) => (
                      <li key={`${String(t.storeName)}/${String(t.recordId)}/${String(t.field ?? '')}`}>
                        {t.field ? String(t.label) : KIND_LABELS[String(t.kind)]}
                        {t.visitDate ? ` · ${String(t.visitDate)}` : ''}
                      </li>
                    ))}
                  </ul>
                </div>
              )}
              {resumeFor && (
                <fieldset class="qv-card">
                  <legend>재개할 새 고객 확인 근거</legend>
                  <label class="qv-field">
                    <span>확인 시각</span>
                    <input
                      type="datetime-local"
                      value={confirmation.confirmedAt}
                      onInput={(e) => setConfirmation({ ...confirmation, confirmedAt: e.currentTarget.value })}
                    />
                  </label>
                  <label class="qv-field">
                    <span>확인 방법</span>
                    <select
                      value={confirmation.method}
                      onChange={(e) => setConfirmation({ ...confirmation, method: e.currentTarget.value })}
                    >
                      <option value="">선택</option>
                      {CONFIRMATION_METHODS.map(([id, label]) => (
                        <option key={id} value={id}>
                          {label}
                        </option>
                      ))}
                    </select>
                  </label>
                  <label class="qv-field">
                    <span>확인한 사람</span>
                    <select
                      value={confirmation.person}
                      onChange={(e) => setConfirmation({ ...confirmation, person: e.currentTarget.value })}
                    >
                      <option value="">선택</option>
                      {CONFIRMATION_PERSONS.map(([id, label]) => (
                        <option key={id} value={id}>
                          {label}
                        </option>
                      ))}
                    </select>
                  </label>
                  <label class="qv-field">
                    <span>문서 번호 (선택)</span>
                    <input
                      maxLength={80}
                      value={confirmation.reference}
                      onInput={(e) => setConfirmation({ ...confirmation, reference: e.currentTarget.value })}
                    />
                  </label>
                  <div class="qv-actions">
                    <button type="button" class="qv-button" disabled={busy} onClick={resume}>
                      새 확인 근거를 남기고 명시 재개
                    </button>
                  </div>
                </fieldset>
              )}
            </section>
          )}
        </>
      )}
      <div class="qv-actions">
        <button type="button" class="qv-ghost" disabled={busy} onClick={close}>
          닫기
        </button>
      </div>
    </Dialog>
  );
}
