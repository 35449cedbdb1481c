/** The calendar's grids: the day and week time grid with the appointments' blocks, and the month grid. */
import type { AppointmentRecord } from '../../data/appointments/link';
import { reviewReasons } from '../../data/appointments/save';
import { clock, entryColor, isClosedDay, weekdayOf, type AppointmentSettings } from '../../data/appointments/settings';
import type { EditorStart } from './AppointmentEditor';
import {
  SLOT_HEIGHTS,
  dateTitle,
  dayColumns,
  gridRange,
  lanes,
  monthWeeks,
  type ResourceFilter,
  type Scale,
} from './calendar';
import { LongText } from '../../ui/LongText';

function lighten(hex: string): string {
  const n = parseInt(hex.slice(1), 16);
  const mix = (c: number) => Math.round(c + (255 - c) * 0.9);
  return `rgb(${mix((n >> 16) & 255)}, ${mix((n >> 8) & 255)}, ${mix(n & 255)})`;
}

/** The day view (one column per therapist or room) or the week view (one column per day) of `shown`. */
export function TimeGrid(props: {
  view: 'day' | 'week';
  date: string;
  /** The days shown: the day, or the week's seven. */
  dates: string[];
  settings: AppointmentSettings;
  shown: AppointmentRecord[];
  group: 'therapist' | 'room';
  filter: ResourceFilter | null;
  scale: Scale;
  onNew(start: EditorStart): void;
  onOpen(record: AppointmentRecord): void;
}) {
  const { view, date, dates, settings, shown, group, filter } = props;
  // The day view groups by the filtered kind of resource.
  const grouping = filter ? filter.kind : group;
  const SLOT_HEIGHT = SLOT_HEIGHTS[props.scale];
  const [from, to] = gridRange(dates, settings, shown);
  const slots: number[] = [];
  for (let m = from; m < to; m += settings.slotMinutes) slots.push(m);

  const columns =
    view === 'day'
      ? dayColumns(settings, shown, date, group, filter).map((e) => ({
          key: e.id,
          title: e.name,
          date,
          resource: e.id,
        }))
      : dates.map((d) => ({ key: d, title: dateTitle(d), date: d, resource: null as string | null }));

  const slotOpen = (d: string, minute: number, resource: string | null) => {
    if (isClosedDay(settings, d)) return false;
    const day = settings.week[weekdayOf(d)];
    if (minute < day.open || minute >= day.close) return false;
    if (day.breakStart !== null && day.breakEnd !== null && minute >= day.breakStart && minute < day.breakEnd)
      return false;
    if (resource && grouping === 'therapist') {
      const t = settings.therapists.find((x) => x.id === resource);
      if (t && (!t.days.includes(weekdayOf(d)) || minute < t.from || minute >= t.to)) return false;
    }
    return true;
  };

  const blocksOf = (column: (typeof columns)[number]) => {
    const items = shown
      .filter((r) => r.date === column.date)
      .flatMap((r) =>
        view === 'day'
          ? r.segments
              .filter((s) => (grouping === 'therapist' ? s.therapistId : s.roomId) === column.resource)
              .map((s) => ({ record: r, start: s.start, end: s.end, segment: s }))
          : [{ record: r, start: r.start, end: r.end, segment: r.segments[0] }],
      );
    return lanes(items);
  };

  return (
    <div class="qv-calendar">
      <div
        class="qv-grid"
        style={`grid-template-columns: 56px repeat(${columns.length}, minmax(${view === 'week' ? 80 : 120}px, 1fr))`}
      >
        <div class="qv-grid-head" />
        {columns.map((c) => (
          <div class="qv-grid-head" key={c.key}>
            {c.title}
            {isClosedDay(settings, c.date) && view === 'week' ? ' · 휴무' : ''}
          </div>
        ))}
        {slots.map((minute) => (
          <>
            <div class="qv-grid-time" style={`height:${SLOT_HEIGHT}px`} key={`t${minute}`}>
              {minute % 60 === 0 ? clock(minute) : ''}
            </div>
            {columns.map((c) => (
              <button
                type="button"
                key={`${c.key}-${minute}`}
                class="qv-slot"
                style={`height:${SLOT_HEIGHT}px`}
                aria-label={`${c.title} ${clock(minute)} 새 예약`}
                disabled={!slotOpen(c.date, minute, c.resource) || !settings.configured}
                onClick={() =>
                  props.onNew({
                    date: c.date,
                    start: minute,
                    ...(c.resource
                      ? grouping === 'therapist'
                        ? { therapistId: c.resource }
                        : { roomId: c.resource }
                      : {}),
                  })
                }
              />
            ))}
          </>
        ))}
        {columns.map((c, columnIndex) =>
          blocksOf(c).map(({ block, lane, count }) => {
            const therapist = settings.therapists.find((t) => t.id === block.segment?.therapistId);
            const room = settings.rooms.find((r) => r.id === block.segment?.roomId);
            const color = therapist ? entryColor('therapists', therapist) : '#475569';
            const reasons = reviewReasons(block.record, settings);
            const top = ((block.start - from) / settings.slotMinutes) * SLOT_HEIGHT;
            const height = Math.max(SLOT_HEIGHT, ((block.end - block.start) / settings.slotMinutes) * SLOT_HEIGHT - 2);
            return (
              <button
                type="button"
                key={`${block.record.id}-${block.start}`}
                class={`qv-appointments-block${block.record.status === 'cancelled' ? ' qv-appointments-block-cancelled' : ''}`}
                style={`top:calc(var(--qv-grid-head-height) + ${top}px);height:${height}px;left:calc(56px + (100% - 56px) * ${columnIndex} / ${columns.length} + (100% - 56px) / ${columns.length} * ${lane} / ${count} + 2px);width:calc((100% - 56px) / ${columns.length} / ${count} - 4px);background:${lighten(color)};border-color:${room ? entryColor('rooms', room) : color};color:#123456`}
                onClick={() => props.onOpen(block.record)}
              >
                <strong>
                  <LongText text={block.record.customerName} max="100%" />
                </strong>{' '}
                {clock(block.start)}–{clock(block.end)}
                <br />
                {block.segment?.programName}
                {reasons.length > 0 && <span class="qv-badge qv-badge-warn">운영 확인</span>}
              </button>
            );
          }),
        )}
      </div>
    </div>
  );
}

/** The weeks of `date`'s month with each day's booked appointments; a day opens its day view. */
export function MonthGrid(props: {
  date: string;
  /** The appointments the filter keeps, cancelled ones included. */
  records: AppointmentRecord[];
  settings: AppointmentSettings;
  onDay(date: string): void;
}) {
  const { date, settings } = props;
  return (
    <div class="qv-calendar">
      <div class="qv-month">
        {['월', '화', '수', '목', '금', '토', '일'].map((d) => (
          <div class="qv-grid-head" key={d}>
            {d}
          </div>
        ))}
        {monthWeeks(date)
          .flat()
          .map((d) => {
            const day = props.records.filter((r) => r.date === d);
            const booked = day.filter((r) => r.status === 'booked');
            const cancelled = day.length - booked.length;
            return (
              <div key={d} class={d.slice(0, 7) === date.slice(0, 7) ? '' : 'qv-out'}>
                <button type="button" class="qv-ghost" onClick={() => props.onDay(d)}>
                  {Number(d.slice(8))}
                </button>{' '}
                {isClosedDay(settings, d) && <span class="qv-badge">휴무</span>}
                {booked.length > 0 && (
                  <span class="qv-badge">
                    {booked.length}건{cancelled > 0 ? '·취소' : ''}
                  </span>
                )}
                {booked.slice(0, 3).map((r) => (
                  <div key={r.id}>
                    <LongText text={`${clock(r.start)} ${r.customerName}`} max="100%" />
                  </div>
                ))}
                {booked.length > 3 && <div>+{booked.length - 3}건</div>}
              </div>
            );
          })}
      </div>
    </div>
  );
}
