/** "토스 내역 대조": each inbox row against its linked receipt and refunds, read only. */
import { useState } from 'preact/hooks';
import type { ClinicDatabase } from '../../data/clinicDb';
import { COMPARISON_LABELS, tossComparison, TOSS_TEXTS } from '../../data/cash/toss';
import type { AnyRecord, WriteActor } from '../../data/customers/common';
import { Notice, won } from './fields';
import { PaymentCells, PaymentPager, PaymentTable, TOSS_PAGE, useInboxRows } from './tossShared';

export function TossCompareSection(props: { db: ClinicDatabase | null; actor: WriteActor; entries: AnyRecord[] }) {
  const [page, setPage] = useState(0);
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  const [rows] = useInboxRows(props.db, props.actor, setMessage);

  let compared: ReturnType<typeof tossComparison> | null = null;
  let failed = false;
  try {
    compared = rows ? tossComparison(rows, props.entries) : null;
  } catch {
    failed = true;
  }
  const shown = compared?.rows.slice(page * TOSS_PAGE, page * TOSS_PAGE + TOSS_PAGE) ?? [];
  const refunded = (refunds: AnyRecord[]) => refunds.reduce((sum, e) => sum + Number(e.amount), 0);

  return (
    <div class="qv-card">
      <h2>토스 내역 대조</h2>
      <p class="qv-muted">
        토스 수납 도착함의 내역과 연결한 장부 기록을 나란히 봅니다. 취소 금액은 추정하지 않으며, 이 화면은 장부를 바꾸지
        않습니다.
      </p>
      <Notice message={message} />
      {failed && (
        <p role="alert" class="qv-error">
          {TOSS_TEXTS.unknownAmount}
        </p>
      )}
      {compared && (
        <dl class="qv-pairs" aria-label="토스 대조 합계">
          <dt>대조한 내역</dt>
          <dd>{compared.totals.rows}건</dd>
          <dt>승인 금액 일치</dt>
          <dd>{compared.totals.matched}건</dd>
          <dt>연결한 수납</dt>
          <dd>{compared.totals.linkedReceipts}건</dd>
          <dt>연결한 환급</dt>
          <dd>{compared.totals.linkedRefunds}건</dd>
          <dt>토스 연결 없는 같은 날 수납</dt>
          <dd>{compared.totals.unlinkedReceipts}건</dd>
        </dl>
      )}
      {compared && compared.rows.length === 0 && <p class="qv-muted">{TOSS_TEXTS.empty}</p>}
      {shown.length > 0 && (
        <PaymentTable label="토스 장부 대조" columns={['장부 기록', '대조 결과']}>
          {shown.map((c) => (
            <tr key={c.row.key}>
              <PaymentCells payment={c.row.payment} />
              <td>
                {c.receipt ? `수납 ${won(Number(c.receipt.amount))}` : '-'}
                {c.refunds.length > 0 ? ` · 환급 ${won(refunded(c.refunds))}` : ''}
              </td>
              <td>{COMPARISON_LABELS[c.status]}</td>
            </tr>
          ))}
        </PaymentTable>
      )}
      {compared && <PaymentPager page={page} total={compared.rows.length} onPage={setPage} />}
    </div>
  );
}
