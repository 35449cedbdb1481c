/** One appointment's details: its segments, the operating-hours check, the note and its change history. */
import type { AppointmentRecord } from '../../data/appointments/link';
import { reviewReasons } from '../../data/appointments/save';
import { clock, type AppointmentSettings } from '../../data/appointments/settings';
import { Dialog } from '../work/Dialog';
import type { AnyRecord } from '../work/clinic';
import { dateTitle } from './calendar';

export function AppointmentDetail(props: {
  record: AppointmentRecord;
  settings: AppointmentSettings;
  /** The store's appointment events; those that wrote this appointment form its history. */
  events: AnyRecord[];
  onClose(): void;
  /** Opens the customer's questionnaire and visit record for this appointment. */
  onIntake(): void;
  /** Opens the editor on this appointment. */
  onChange(): void;
}) {
  const { record: detail, settings } = props;
  return (
    <Dialog title={`${detail.customerName} 고객 예약`} onClose={props.onClose}>
      <p>
        {dateTitle(detail.date)} {clock(detail.start)}–{clock(detail.end)} ·{' '}
        {detail.status === 'booked' ? '예약됨' : '취소됨'}
      </p>
      <ul>
        {detail.segments.map((s, i) => (
          <li key={i}>
            {s.programName} · {s.therapistName} · {s.roomName} · {clock(s.start)}–{clock(s.end)}
          </li>
        ))}
      </ul>
      {reviewReasons(detail, settings).length > 0 && (
        <p class="qv-badge qv-badge-warn">운영시간 확인 필요 · {reviewReasons(detail, settings).join(', ')}</p>
      )}
      {detail.note && <p class="qv-muted">{detail.note}</p>}
      <details>
        <summary>변경 이력</summary>
        <ul>
          {props.events
            .filter((e) => ((e.after as AppointmentRecord[]) ?? []).some((r) => r.id === detail.id))
            .map((e) => (
              <li key={String(e.id)}>
                {String(e.occurredAt).slice(0, 16).replace('T', ' ')} · {String(e.actorName)} ·{' '}
                {{ create: '등록', update: '변경', cancel: '취소' }[String(e.action)] ?? '변경'}
                {e.reason ? ` · ${String(e.reason)}` : ''}
              </li>
            ))}
        </ul>
      </details>
      <div class="qv-actions">
        {detail.status === 'booked' && (
          <button type="button" class="qv-ghost" onClick={props.onIntake}>
            문진·방문 기록
          </button>
        )}
        {detail.status === 'booked' && (
          <button type="button" class="qv-button" onClick={props.onChange}>
            예약 변경
          </button>
        )}
      </div>
    </Dialog>
  );
}
