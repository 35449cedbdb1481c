/** "고객용 수납·환급 내역서": a printable statement of one customer's receipts and refunds in a period. */
import { useState } from 'preact/hooks';
import type { ClinicDatabase } from '../../data/clinicDb';
import { customerStatement, STATEMENT_FOOTNOTE, type CustomerStatement } from '../../data/cash/compare';
import { METHOD_LABELS } from '../../data/cash/ledger';
import { type AnyRecord, type WriteActor } from '../../data/customers/common';
import { canonicalEqual } from '../../data/sync/canonical';
import { messageOf } from '../work/clinic';
import { PeriodFields } from './PeriodFields';
import { Notice, won } from './fields';
import { seoulDate } from '../../data/seoul';

const LOAD_FAILED = '현재 관리자 권한 또는 수납 기록을 확인하지 못했습니다. 다시 확인한 뒤 내역서를 준비해주세요.';

export function StatementSection(props: { db: ClinicDatabase | null; actor: WriteActor; customerId: string }) {
  const [period, setPeriod] = useState({ from: `${seoulDate().slice(0, 8)}01`, to: seoulDate() });
  const [statement, setStatement] = useState<CustomerStatement | null>(null);
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);

  /** Reads the customer and the ledger again; a customer of another store, deleted or archived, is refused. */
  const prepare = async (): Promise<CustomerStatement | null> => {
    if (!props.db) return null;
    try {
      const [customer, entries] = await Promise.all([
        props.db.readOne<AnyRecord>('customers', props.customerId),
        props.db.readAll<AnyRecord>('cashLedgerEntries'),
      ]);
      if (!customer || customer.storeId !== props.actor.storeId || customer.deletedAt || customer.archivedAt) {
        setMessage({ ok: false, text: '현재 매장의 고객 한 명을 선택해주세요.' });
        return null;
      }
      return customerStatement(customer, entries, period.from, period.to, '');
    } catch (failure) {
      setMessage({ ok: false, text: messageOf(failure, LOAD_FAILED) });
      return null;
    }
  };

  const show = async () => {
    setMessage(null);
    setStatement(await prepare());
  };

  const print = async () => {
    const fresh = await prepare();
    if (!fresh) return;
    if (!canonicalEqual(fresh, statement)) {
      setStatement(fresh);
      setMessage({
        ok: false,
        text: '기록 또는 고객 정보가 바뀌어 내역서를 갱신했습니다. 내용을 확인하고 다시 인쇄해주세요.',
      });
      return;
    }
    window.print();
    setMessage({
      ok: true,
      text: '인쇄 창을 열었습니다. PDF 저장은 인쇄 대상에서 선택해주세요. 저장·전달 완료로 기록하지는 않습니다.',
    });
  };

  if (!props.customerId) {
    return (
      <div class="qv-card">
        <h2>고객용 수납·환급 내역서</h2>
        <p class="qv-muted">현재 매장의 고객 한 명을 선택해주세요.</p>
      </div>
    );
  }
  return (
    <div class="qv-card">
      <h2>고객용 수납·환급 내역서</h2>
      <div class="qv-toolbar qv-actions">
        <PeriodFields name="내역서" period={period} onChange={setPeriod} />
        <button type="button" class="qv-ghost" onClick={() => void show()}>
          내역서 준비
        </button>
        <button type="button" class="qv-button" disabled={!statement} onClick={() => void print()}>
          인쇄·PDF 저장
        </button>
      </div>
      <Notice message={message} />
      {statement && (
        <article class="qv-stack" aria-label="수납·환급 내역서">
          <h3>수납·환급 내역서</h3>
          <p>
            {statement.storeName} · {statement.customerLine}
          </p>
          <p class="qv-muted">{statement.periodLine}</p>
          {statement.rows.length === 0 ? (
            <p class="qv-muted">이 기간의 수납·환급 기록이 없습니다.</p>
          ) : (
            <table class="qv-table" aria-label="내역서 기록">
              <thead>
                <tr>
                  <th>날짜</th>
                  <th>구분</th>
                  <th>수단</th>
                  <th>금액</th>
                  <th>상태</th>
                </tr>
              </thead>
              <tbody>
                {statement.rows.map((row) => (
                  <tr key={row.id}>
                    <td>{row.date}</td>
                    <td>{row.kind}</td>
                    <td>{METHOD_LABELS[row.method as 'card'] ?? ''}</td>
                    <td>{won(row.amount)}</td>
                    <td>{row.cancelled ? '기록 취소 · 합계 제외' : '유효 기록'}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
          <dl class="qv-pairs">
            <dt>수납</dt>
            <dd>{won(statement.receipts)}</dd>
            <dt>환급</dt>
            <dd>{won(statement.refunds)}</dd>
            <dt>수납 − 환급</dt>
            <dd>{won(statement.net)}</dd>
          </dl>
          <p class="qv-muted">{STATEMENT_FOOTNOTE}</p>
        </article>
      )}
    </div>
  );
}
