/** "판매·수납 대조": one customer's internal sales against receipts per visit. */
import { useState } from 'preact/hooks';
import { salesAgainstReceipts } from '../../data/cash/compare';
import { type AnyRecord } from '../../data/customers/common';
import { messageOf } from '../work/clinic';
import { PeriodFields } from './PeriodFields';
import { won } from './fields';
import { seoulDate } from '../../data/seoul';

export function CompareSection(props: {
  customerId: string;
  entries: AnyRecord[];
  sales: AnyRecord[];
  visits: AnyRecord[];
}) {
  const [period, setPeriod] = useState({ from: `${seoulDate().slice(0, 8)}01`, to: seoulDate() });
  if (!props.customerId) {
    return (
      <div class="qv-card">
        <h2>판매·수납 대조</h2>
        <p class="qv-muted">고객 한 명을 선택하면 방문별로 판매와 수납을 나란히 봅니다.</p>
      </div>
    );
  }
  let rows: ReturnType<typeof salesAgainstReceipts> = [];
  let problem = '';
  try {
    if (period.from > period.to) problem = '시작 날짜가 종료 날짜보다 늦습니다. 조회 기간을 확인해주세요.';
    else
      rows = salesAgainstReceipts(props.customerId, period.from, period.to, props.sales, props.entries, props.visits);
  } catch (failure) {
    problem = messageOf(failure, '장부 금액·수단을 확인하지 못했습니다. 0원으로 처리하지 않습니다.');
  }
  return (
    <div class="qv-card">
      <h2>판매·수납 대조</h2>
      <div class="qv-toolbar qv-actions">
        <PeriodFields name="대조" period={period} onChange={setPeriod} />
      </div>
      <p class="qv-muted">차이는 미수금이나 남은 이용권이 아닙니다.</p>
      {problem ? (
        <p role="alert" class="qv-error">
          {problem}
        </p>
      ) : rows.length === 0 ? (
        <p class="qv-muted">이 기간의 판매·수납 기록이 없습니다.</p>
      ) : (
        <table class="qv-table" aria-label="방문별 판매·수납">
          <thead>
            <tr>
              <th>방문</th>
              <th>내부 판매</th>
              <th>수납</th>
              <th>환급</th>
              <th>수납 − 환급</th>
              <th>차이</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((row) => (
              <tr key={row.key}>
                <td>{row.label}</td>
                <td>
                  {won(row.sale)} ({row.saleCount}건)
                </td>
                <td>
                  {won(row.receipt)} ({row.receiptCount}건)
                </td>
                <td>
                  {won(row.refund)} ({row.refundCount}건)
                </td>
                <td>{won(row.net)}</td>
                <td>{won(row.difference)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
