/** Calendar arithmetic of the appointment page: weeks from Monday, month grids, lanes of overlapping blocks. */
import { addDays } from '../../data/seoul';
import { weekdayOf, type AppointmentSettings } from '../../data/appointments/settings';
import type { AppointmentRecord } from '../../data/appointments/link';

export type View = 'day' | 'week' | 'month';

export function mondayOf(date: string): string {
  return addDays(date, -((weekdayOf(date) + 6) % 7));
}

export function weekDates(date: string): string[] {
  const monday = mondayOf(date);
  return Array.from({ length: 7 }, (_, i) => addDays(monday, i));
}

/** The weeks (Monday first) holding the month's days. */
export function monthWeeks(date: string): string[][] {
  const first = `${date.slice(0, 7)}-01`;
  const weeks: string[][] = [];
  let monday = mondayOf(first);
  while (weeks.length < 6 && (weeks.length === 0 || monday.slice(0, 7) <= date.slice(0, 7))) {
    weeks.push(Array.from({ length: 7 }, (_, i) => addDays(monday, i)));
    monday = addDays(monday, 7);
    if (monday.slice(0, 7) > date.slice(0, 7)) break;
  }
  return weeks;
}

export function moveDate(date: string, view: View, direction: 1 | -1): string {
  if (view === 'day') return addDays(date, direction);
  if (view === 'week') return addDays(date, 7 * direction);
  const [y, m] = date.split('-').map(Number);
  const next = new Date(Date.UTC(y, m - 1 + direction, 1));
  return next.toISOString().slice(0, 10);
}

/** The grid's range: earliest opening (or appointment) to latest closing (or appointment) of the days. */
export function gridRange(
  dates: string[],
  settings: AppointmentSettings,
  records: AppointmentRecord[],
): [number, number] {
  let from = 1440;
  let to = 0;
  for (const date of dates) {
    const day = settings.week[weekdayOf(date)];
    if (day && !day.closed) {
      from = Math.min(from, day.open);
      to = Math.max(to, day.close);
    }
  }
  for (const record of records) {
    if (!dates.includes(record.date)) continue;
    from = Math.min(from, record.start);
    to = Math.max(to, record.end);
  }
  if (from >= to) return [540, 1080];
  const slot = settings.slotMinutes;
  return [Math.floor(from / slot) * slot, Math.ceil(to / slot) * slot];
}

/** Lane index and lane count of each block so overlapping blocks share a column. */
export function lanes<T extends { start: number; end: number }>(
  blocks: T[],
): Array<{ block: T; lane: number; count: number }> {
  const sorted = [...blocks].sort((a, b) => a.start - b.start || a.end - b.end);
  const placed: Array<{ block: T; lane: number; count: number }> = [];
  let group: typeof placed = [];
  let groupEnd = -1;
  const close = () => {
    const count = Math.max(1, ...group.map((p) => p.lane + 1));
    for (const p of group) p.count = count;
    group = [];
  };
  for (const block of sorted) {
    if (block.start >= groupEnd) {
      close();
      groupEnd = block.end;
    }
    const used = new Set(group.filter((p) => p.block.end > block.start).map((p) => p.lane));
    let lane = 0;
    while (used.has(lane)) lane += 1;
    const entry = { block, lane, count: 1 };
    group.push(entry);
    placed.push(entry);
    groupEnd = Math.max(groupEnd, block.end);
  }
  close();
  return placed;
}

export const WEEKDAY_NAMES = ['일', '월', '화', '수', '목', '금', '토'];

export function dateTitle(date: string): string {
  const [, m, d] = date.split('-').map(Number);
  return `${m}월 ${d}일 (${WEEKDAY_NAMES[weekdayOf(date)]})`;
}

/** The time grid's scale: "크게 보기" draws each slot tall, "한눈에 보기" fits the day at a glance. */
export type Scale = 'large' | 'overview';
export const SCALES: ReadonlyArray<[Scale, string]> = [
  ['large', '크게 보기'],
  ['overview', '한눈에 보기'],
];
/** Height of one slot of the time grid in pixels. */
export const SLOT_HEIGHTS: Record<Scale, number> = { large: 22, overview: 11 };

/** A limit of the grid to one therapist or one room. */
export interface ResourceFilter {
  kind: 'therapist' | 'room';
  id: string;
}

/** The filter's value in the page's select, and back; an unknown value filters nothing. */
export const filterValue = (filter: ResourceFilter | null) => (filter ? `${filter.kind}:${filter.id}` : '');
export function filterOf(value: string, settings: AppointmentSettings): ResourceFilter | null {
  const at = value.indexOf(':');
  const kind = value.slice(0, at);
  const id = value.slice(at + 1);
  if (kind === 'therapist' && settings.therapists.some((t) => t.id === id)) return { kind, id };
  if (kind === 'room' && settings.rooms.some((r) => r.id === id)) return { kind, id };
  return null;
}

/** The appointments with a program on the filtered therapist or room (all without a filter). */
export function filterRecords(records: AppointmentRecord[], filter: ResourceFilter | null): AppointmentRecord[] {
  if (!filter) return records;
  return records.filter((r) =>
    r.segments.some((s) => (filter.kind === 'therapist' ? s.therapistId : s.roomId) === filter.id),
  );
}

/**
 * The day view's columns: the active therapists or rooms and any used that day;
 * with a filter, the filtered one alone (also when it is no longer active).
 */
export function dayColumns(
  settings: AppointmentSettings,
  records: AppointmentRecord[],
  date: string,
  group: 'therapist' | 'room',
  filter: ResourceFilter | null,
): Array<{ id: string; name: string }> {
  const kind = filter ? filter.kind : group;
  const list = kind === 'therapist' ? settings.therapists : settings.rooms;
  if (filter) return list.filter((e) => e.id === filter.id).map((e) => ({ id: e.id, name: e.name }));
  return list
    .filter(
      (e) =>
        e.active ||
        records.some(
          (r) => r.date === date && r.segments.some((s) => (kind === 'therapist' ? s.therapistId : s.roomId) === e.id),
        ),
    )
    .map((e) => ({ id: e.id, name: e.name }));
}
