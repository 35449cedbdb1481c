/** "원본·변경 이력" of an internal sale: its chain of entries, each with what it changed. */
import { str, type AnyRecord } from '../../data/customers/common';
import { BROKEN_CHAIN, CANCEL_NOTE, saleHistory } from '../../data/sales/history';
import { Dialog } from '../work/Dialog';
import { won } from './saleForms';
import { koreanDateTime } from '../../data/seoul';

const amount = (value: number | null) => (value === null ? '미기록' : `${won.format(value)}원`);

export function SaleHistory(props: {
  sale: AnyRecord;
  entries: AnyRecord[];
  staffName(id: unknown): string;
  programName(id: unknown, fallback: unknown): string;
  onClose(): void;
}) {
  const history = saleHistory(props.sale, props.entries, props.programName);
  return (
    <Dialog title="원본·변경 이력" onClose={props.onClose} wide>
      <div class="qv-stack">
        <p class="qv-muted">
          {history.events.length}건 · 최초 판매일 {history.firstSaleDate || '미기록'} · 원본은 수정하지 않습니다.
        </p>
        {history.broken && <p class="qv-muted">{BROKEN_CHAIN}</p>}
        <ol class="qv-list" aria-label="내부 판매 이력">
          {history.events.map((event) => {
            const at = str(event.entry.createdAt) || str(event.entry.occurredAt);
            const time = koreanDateTime(at);
            return (
              <li key={str(event.entry.id)} class="qv-card">
                <strong>{event.label}</strong>
                {event.headMark && <span class="qv-badge"> {event.headMark}</span>}
                <br />
                <span class="qv-muted">
                  {time} · {props.staffName(event.entry.actorId)}
                </span>
                <br />
                <span>
                  {event.program.before ? `${event.program.before} → ${event.program.after}` : event.program.after}
                </span>
                <ul class="qv-pairs-inline">
                  {event.amounts.map((change) => (
                    <li key={change.label}>
                      {change.label}{' '}
                      {change.changed ? `${amount(change.before)} → ${amount(change.after)}` : amount(change.after)}
                    </li>
                  ))}
                </ul>
                {event.cancelled && <p class="qv-muted">{CANCEL_NOTE}</p>}
              </li>
            );
          })}
        </ol>
      </div>
    </Dialog>
  );
}
