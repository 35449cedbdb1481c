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
import { Dialog } from '../work/Dialog';
import { useReportWork, type WorkReport } from '../work/pageWork';
import { announceLocalChange, useClinic, writeDeviceId } from '../work/clinic';
import { currentView } from '../../session/view';
import { exchangeDeps, processingAllowed } from './dataRequestDeps';
import { KIND_LABELS, PROCESS_UNKNOWN, Result, errorText, scopeLabel, stateLabel, when } from './DataRequestResult';
import { UseRestrictionSection } from './UseRestrictionSection';

export function DataRequestDialog(props: {
  customerId: string;
  customerName: string;
  onClose(): void;
  /** Told while the dialog holds choices not yet admitted or runs an action. */
  onWork?: WorkReport;
}) {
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
  /** The request id whose choices were admitted: they stay shown, but nothing is left unsaved. */
  const [admitted, setAdmitted] = useState<string | null>(null);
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

  const chosen =
    info === 'general'
      ? generalMode === 'all' || fields.length > 0
      : healthMode === 'all' || visits.length > 0 || charts.length > 0 || memos.length > 0;
  useReportWork(props.onWork, busy || (chosen && admitted !== requestId));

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
      setAdmitted(requestId);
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

  const close = () => {
    if (busy) return;
    props.onClose();
  };

  const generalCount = (field: string) => lists?.generalFields.find((f) => f.field === field)?.targetCount ?? 0;

  return (
    <Dialog
      title={`고객정보 요청 처리 · ${props.customerName}`}
      eyebrow="매장관리자"
      onClose={close}
      closeDisabled={busy}
      wide
    >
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
            <UseRestrictionSection
              db={db!}
              deps={deps}
              storeId={lists.storeId}
              customerId={props.customerId}
              preview={preview}
              busy={busy}
              canProcess={canProcess}
              act={act}
              say={setMessage}
              onChanged={() => void load()}
            />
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
