/** "혜택 변경 내역": the customer's ledger, newest first, with each row's cancel, restore or correction. */
import { ACTION_LABELS } from '../../data/benefits/model';
import { rowActions } from '../../data/benefits/statement';
import { showDate, showRemaining, showValue } from '../../data/benefits/view';
import { str, type AnyRecord } from '../../data/customers/common';
import { reasonLabel } from './dialogs';
import { LongText } from '../../ui/LongText';

export function LedgerTable(props: {
  entries: AnyRecord[];
  accountName(id: unknown): string;
  /** Whether a row's account may be written on this device now. */
  writable(entry: AnyRecord): boolean;
  onAction(entry: AnyRecord, action: string): void;
}) {
  return (
    <section class="qv-card" aria-label="혜택 변경 내역">
      <h2>혜택 변경 내역</h2>
      {props.entries.length === 0 ? (
        <p class="qv-muted">아직 변경 내역이 없습니다.</p>
      ) : (
        <div class="qv-table-wrap">
          <table class="qv-table" aria-label="혜택 원장">
            <thead>
              <tr>
                <th>일시</th>
                <th>혜택</th>
                <th>구분</th>
                <th>변동</th>
                <th>잔여</th>
                <th>사유·프로그램</th>
                <th>처리</th>
              </tr>
            </thead>
            <tbody>
              {props.entries.map((entry) => {
                const actions = rowActions(entry, props.entries);
                return (
                  <tr key={str(entry.id)}>
                    <td class="qv-wrap">{showDate(entry.occurredAt)}</td>
                    <td>
                      <LongText text={props.accountName(entry.accountId)} max="10em" />
                    </td>
                    <td>{ACTION_LABELS[str(entry.action)] ?? '기록'}</td>
                    <td>{showValue(entry.delta, entry.unit, true)}</td>
                    <td>{showRemaining(entry.balanceAfter, entry.unit)}</td>
                    <td class="qv-wrap">
                      {[reasonLabel(entry.reasonCode), str(entry.programNameSnapshot), str(entry.reasonNote)]
                        .filter(Boolean)
                        .join(' · ')}
                    </td>
                    <td>
                      {actions.length === 0 ? (
                        <span class="qv-muted">게시 완료</span>
                      ) : (
                        actions.map((action) => (
                          <button
                            key={action}
                            type="button"
                            class="qv-ghost"
                            disabled={!props.writable(entry)}
                            aria-label={`${ACTION_LABELS[action]}: ${showDate(entry.occurredAt)} ${props.accountName(entry.accountId)} ${ACTION_LABELS[str(entry.action)] ?? '기록'}`}
                            onClick={() => props.onAction(entry, action)}
                          >
                            {ACTION_LABELS[action]}
                          </button>
                        ))
                      )}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}
