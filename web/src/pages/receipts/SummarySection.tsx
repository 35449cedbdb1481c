/** "본사 합계 전달": the day's totals previewed against headquarters' copy and sent on the manager's tick. */
import { useState } from 'preact/hooks';
import type { ClinicDatabase } from '../../data/clinicDb';
import { CASH_METHODS, METHOD_LABELS } from '../../data/cash/ledger';
import { previewCashSummary, sendCashSummary, SUMMARY_MESSAGES, type SummaryPreview } from '../../data/cash/summary';
import { type WriteActor } from '../../data/customers/common';
import { pageExchange } from '../work/business';
import { codeOf, messageOf } from '../work/clinic';
import { Notice, won } from './fields';
import { seoulDate } from '../../data/seoul';

const GENERAL = '연결 상태를 확인하지 못했습니다. 기존 내역은 유지하며, 잠시 후 서버 내역을 다시 확인해주세요.';

function shown(failure: unknown): string {
  const code = codeOf(failure);
  if (code.startsWith('HQ_') || code.startsWith('TOSS_')) return GENERAL;
  return messageOf(failure, GENERAL);
}

export function SummarySection(props: { db: ClinicDatabase | null; actor: WriteActor; onPending(p: boolean): void }) {
  const [date, setDate] = useState(seoulDate());
  const [preview, setPreview] = useState<SummaryPreview | null>(null);
  const [ticked, setTicked] = useState(false);
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const exchange = () => pageExchange(props.actor.id);

  const load = async () => {
    if (!props.db) return;
    setBusy(true);
    setMessage(null);
    setTicked(false);
    try {
      setPreview(await previewCashSummary(props.db, exchange(), props.actor, date));
    } catch (failure) {
      setPreview(null);
      setMessage({ ok: false, text: shown(failure) });
    } finally {
      setBusy(false);
    }
  };

  const send = async () => {
    if (!props.db || !preview) return;
    setBusy(true);
    props.onPending(true);
    try {
      const { revision } = await sendCashSummary(props.db, exchange(), props.actor, preview, ticked);
      setMessage({
        ok: true,
        text: `${preview.businessDate} 합계를 본사에서 받았습니다. 수신 버전 ${revision} · 같은 금액을 더하는 방식이 아닙니다.`,
      });
      setPreview(null);
    } catch (failure) {
      setMessage({ ok: false, text: shown(failure) });
    } finally {
      setBusy(false);
      props.onPending(false);
    }
  };

  const methods = preview?.request.summary.methods;
  return (
    <div class="qv-card">
      <h2>본사에 수납·환급 합계 전달</h2>
      <div class="qv-toolbar qv-actions">
        <label class="qv-field">
          <span>영업일</span>
          <input
            type="date"
            aria-label="전달 영업일"
            value={date}
            max={seoulDate()}
            onInput={(e) => setDate(e.currentTarget.value)}
          />
        </label>
        <button type="button" class="qv-ghost" disabled={busy} onClick={() => void load()}>
          합계 미리보기
        </button>
      </div>
      <Notice message={message} />
      {preview && methods && (
        <>
          {preview.pending && (
            <p class="qv-muted">이전에 보낸 요청의 결과를 확인하지 못했습니다. 같은 요청으로 다시 확인합니다.</p>
          )}
          {preview.localChanged && (
            <p class="qv-error">보낸 이후 장부가 바뀌었습니다. 전송 결과를 확인한 뒤 다시 미리보기 하세요.</p>
          )}
          <table class="qv-table" aria-label="본사 전달 합계">
            <thead>
              <tr>
                <th>수단</th>
                <th>수납</th>
                <th>환급</th>
              </tr>
            </thead>
            <tbody>
              {CASH_METHODS.map((method) => (
                <tr key={method}>
                  <td>{METHOD_LABELS[method]}</td>
                  <td>
                    {won(methods[method].receipt)} ({methods[method].receiptCount}건)
                  </td>
                  <td>
                    {won(methods[method].refund)} ({methods[method].refundCount}건)
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          {preview.unchanged ? (
            <p class="qv-ok">{SUMMARY_MESSAGES.unchanged}</p>
          ) : (
            <>
              {!preview.pending && (
                <label class="qv-field">
                  <span>
                    <input type="checkbox" checked={ticked} onChange={(e) => setTicked(e.currentTarget.checked)} />{' '}
                    {SUMMARY_MESSAGES.tick}
                  </span>
                </label>
              )}
              <button
                type="button"
                class="qv-button"
                disabled={busy || (!ticked && !preview.pending)}
                onClick={() => void send()}
              >
                본사에 전달
              </button>
            </>
          )}
        </>
      )}
    </div>
  );
}
