/** "일일 수납 대조": one date's ledger against totals typed from elsewhere; typed values never change the ledger. */
import { useState } from 'preact/hooks';
import { COMPARISON_LABELS, dailyComparison, differenceText, METHOD_LABELS } from '../../data/cash/ledger';
import { type AnyRecord } from '../../data/customers/common';
import { messageOf } from '../work/clinic';
import { won } from './fields';
import { seoulDate } from '../../data/seoul';

export function DailySection(props: { entries: AnyRecord[] }) {
  const [date, setDate] = useState(seoulDate());
  // Held per date while the page is open.
  const [typed, setTyped] = useState<Record<string, Record<string, string>>>({});
  const values = typed[date] ?? {};
  let result: ReturnType<typeof dailyComparison> | null = null;
  let problem = '';
  try {
    result = dailyComparison(props.entries, date, values);
  } catch (failure) {
    problem = messageOf(failure, '장부 금액·수단을 확인하지 못했습니다. 0원으로 처리하지 않습니다.');
  }
  return (
    <div class="qv-card">
      <h2>일일 수납 대조</h2>
      <label class="qv-field" style="max-width: 220px">
        <span>대조 날짜</span>
        <input type="date" aria-label="대조 날짜" value={date} onInput={(e) => setDate(e.currentTarget.value)} />
      </label>
      {problem && (
        <p role="alert" class="qv-error">
          {problem}
        </p>
      )}
      {result && (
        <>
          <p role="status" class={result.status === 'MATCHED' ? 'qv-ok' : 'qv-muted'}>
            {COMPARISON_LABELS[result.status]}
          </p>
          <table class="qv-table" aria-label="일일 수납 대조">
            <thead>
              <tr>
                <th>수단</th>
                <th>구분</th>
                <th>장부</th>
                <th>확인 금액</th>
                <th>차이</th>
              </tr>
            </thead>
            <tbody>
              {result.rows.map((row) => {
                const key = `${row.method}:${row.kind}`;
                return (
                  <tr key={key}>
                    <td>{METHOD_LABELS[row.method]}</td>
                    <td>{row.kind === 'receipt' ? '수납' : '환급'}</td>
                    <td>
                      {won(row.ledger)} ({row.count}건)
                    </td>
                    <td>
                      <input
                        aria-label={`${METHOD_LABELS[row.method]} ${row.kind === 'receipt' ? '수납' : '환급'} 확인 금액`}
                        inputMode="numeric"
                        value={values[key] ?? ''}
                        onInput={(e) => setTyped({ ...typed, [date]: { ...values, [key]: e.currentTarget.value } })}
                      />
                    </td>
                    <td>{differenceText(row)}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </>
      )}
    </div>
  );
}
