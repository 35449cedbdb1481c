/**
 * Calendar dates and clock times of the shop's time zone, Asia/Seoul. Seoul keeps UTC+9 all year
 * (no daylight saving since 1988), so every value here is arithmetic on the instant: it never
 * depends on the process's time zone, its locale or the engine's date formats (a WebKit engine
 * with an older ICU writes the "en-CA" short date month-first, for one). Every date the client
 * stores, compares or reads back, and every date or time it shows, comes from here (the date in a
 * dated id is the UTC date, see `datedId`).
 *
 * A function given an instant that is not one (an unparsable text, NaN) throws a RangeError, as
 * `Date.prototype.toISOString` does; `businessDay` answers '' instead.
 */

export const SEOUL_OFFSET_MS = 9 * 3_600_000;
const DAY_MS = 86_400_000;

/** An instant: a Date, milliseconds since the epoch, or a text `Date` parses (ISO 8601 with a zone). */
export type Instant = Date | number | string;

export interface SeoulParts {
  year: number;
  /** 1..12 */
  month: number;
  /** 1..31 */
  day: number;
  hour: number;
  minute: number;
  second: number;
  /** 0 for Sunday .. 6 for Saturday. */
  weekday: number;
}

const pad = (value: number, width = 2) => String(value).padStart(width, '0');

const UNZONED = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?$/;

/**
 * Milliseconds of an instant, or NaN; a date-time text without a zone (a `datetime-local` field's
 * value) is a Seoul wall-clock time, whatever the time zone the client runs in.
 */
export function instantMs(when: Instant): number {
  if (when instanceof Date) return when.getTime();
  if (typeof when === 'number') return when;
  return Date.parse(UNZONED.test(when) ? `${when}+09:00` : when);
}

function shifted(when: Instant): Date {
  const ms = instantMs(when);
  if (!Number.isFinite(ms)) throw new RangeError('Invalid time value');
  return new Date(ms + SEOUL_OFFSET_MS);
}

/** The wall-clock fields of `when` in Seoul. */
export function seoulParts(when: Instant = new Date()): SeoulParts {
  const d = shifted(when);
  return {
    year: d.getUTCFullYear(),
    month: d.getUTCMonth() + 1,
    day: d.getUTCDate(),
    hour: d.getUTCHours(),
    minute: d.getUTCMinutes(),
    second: d.getUTCSeconds(),
    weekday: d.getUTCDay(),
  };
}

/** The Seoul calendar date of `when`, "YYYY-MM-DD". */
export function seoulDate(when: Instant = new Date()): string {
  const p = seoulParts(when);
  return `${pad(p.year, 4)}-${pad(p.month)}-${pad(p.day)}`;
}

/** The Seoul month of `when`, "YYYY-MM". */
export function seoulMonth(when: Instant = new Date()): string {
  return seoulDate(when).slice(0, 7);
}

/** The Seoul 24-hour time of `when`, "HH:mm". */
export function seoulTime(when: Instant = new Date()): string {
  const p = seoulParts(when);
  return `${pad(p.hour)}:${pad(p.minute)}`;
}

/** The Seoul date and 24-hour time of `when`, "YYYY-MM-DD HH:mm". */
export function seoulDateTime(when: Instant = new Date()): string {
  return `${seoulDate(when)} ${seoulTime(when)}`;
}

/** The instant of a Seoul wall-clock time: "YYYY-MM-DD" and optionally "HH:mm"; NaN for no such day. */
export function seoulInstant(date: string, time = '00:00'): number {
  const d = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  const t = /^(\d{2}):(\d{2})$/.exec(time);
  if (!d || !t || !isCalendarDate(date) || Number(t[1]) > 23 || Number(t[2]) > 59) return Number.NaN;
  return Date.UTC(Number(d[1]), Number(d[2]) - 1, Number(d[3]), Number(t[1]), Number(t[2])) - SEOUL_OFFSET_MS;
}

/** Whether `value` is a real day of the Gregorian calendar written "YYYY-MM-DD". */
export function isCalendarDate(value: unknown): value is string {
  if (typeof value !== 'string') return false;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  if (!m) return false;
  const [y, month, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  if (month < 1 || month > 12 || d < 1) return false;
  // setUTCFullYear, not Date.UTC: Date.UTC reads the years 0..99 as 1900..1999.
  const date = new Date(0);
  date.setUTCFullYear(y, month - 1, d);
  return date.getUTCFullYear() === y && date.getUTCMonth() === month - 1 && date.getUTCDate() === d;
}

/**
 * The business day of a stored value: a "YYYY-MM-DD" date stays as it is, a time stamp becomes its
 * Seoul date; '' for anything else. Never the first ten characters of a UTC time stamp.
 */
export function businessDay(value: unknown): string {
  if (typeof value !== 'string' || value === '') return '';
  if (/^\d{4}-\d{2}-\d{2}$/.test(value)) return value;
  const ms = instantMs(value);
  return Number.isFinite(ms) ? seoulDate(ms) : '';
}

/** The calendar date `days` after "YYYY-MM-DD" (before, when negative). */
export function addDays(date: string, days: number): string {
  const ms = Date.parse(`${date}T00:00:00Z`);
  if (!Number.isFinite(ms)) throw new RangeError('Invalid date');
  return new Date(ms + days * DAY_MS).toISOString().slice(0, 10);
}

// ---- Shown to staff ----------------------------------------------------------

/** A date "YYYY-MM-DD" as "YYYY. MM. DD."; the text unchanged when it is not such a date. */
export function shopDate(date: string): string {
  return /^\d{4}-\d{2}-\d{2}$/.test(date) ? `${date.slice(0, 4)}. ${date.slice(5, 7)}. ${date.slice(8, 10)}.` : date;
}

/** An instant as its Seoul date and time, "YYYY. MM. DD. HH:mm". */
export function shopDateTime(when: Instant): string {
  return `${shopDate(seoulDate(when))} ${seoulTime(when)}`;
}

/** Like `shopDateTime`, with `fallback` for a value that is not an instant. */
export function shopDateTimeOr(value: unknown, fallback: string): string {
  if (typeof value !== 'string' && typeof value !== 'number' && !(value instanceof Date)) return fallback;
  return Number.isFinite(instantMs(value)) ? shopDateTime(value) : fallback;
}

/** The Seoul time of `when` on the 12-hour clock the pages write: "오전 9:05", "오후 12:30", "오전 12:10". */
export function koreanTime(when: Instant): string {
  const { hour, minute } = seoulParts(when);
  return `${hour < 12 ? '오전' : '오후'} ${hour % 12 || 12}:${pad(minute)}`;
}

/** An instant as its Seoul date and 12-hour time, "YYYY. MM. DD. 오후 3:07"; `fallback` for a value that is not one. */
export function koreanDateTime(value: unknown, fallback = ''): string {
  if (typeof value !== 'string' && typeof value !== 'number' && !(value instanceof Date)) return fallback;
  if (!Number.isFinite(instantMs(value))) return fallback;
  return `${shopDate(seoulDate(value))} ${koreanTime(value)}`;
}

/** A date "YYYY-MM-DD" as "YYYY.MM.DD", the form of chart headings and care cycles. */
export const dottedDate = (date: string): string => date.replaceAll('-', '.');
