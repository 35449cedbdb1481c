/**
 * What the customer features share: birth dates,
 * the staff member a write is made for, and the record identifiers.
 */
import { ClientError } from '../../base/errors';
import { datedId, utcDateDigits } from '../clinicDb';

/** The signed-in staff member as the customer writes need it. */
export interface WriteActor {
  id: string;
  role: string;
  storeId: string;
  authenticated?: boolean;
  authorizationSource?: string | null;
  authGrantId?: string | null;
  displayName?: string;
}

/** Sign-ins whose customers are synchronised with the hub (synthetic workspace ids). */
const HUB_SOURCES: ReadonlySet<string> = new Set([
  'paired-native-pin',
  'paired-native-master-pin',
  'paired-native-local-pin',
  'headquarters-master',
]);

export const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

/** Whether y-m-d names a day of the Gregorian calendar. */
export function isRealDate(year: number, month: number, day: number): boolean {
  if (!Number.isInteger(year) || !Number.isInteger(month) || !Number.isInteger(day)) return false;
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  const date = new Date(Date.UTC(year, month - 1, day));
  return date.getUTCFullYear() === year && date.getUTCMonth() === month - 1 && date.getUTCDate() === day;
}

/** "YYYY-MM-DD" from eight digits or a hyphenated date; null when not a real date. */
export function birthFromDigits(value: string): string | null {
  const digits = value.replace(/-/g, '');
  if (!/^\d{8}$/.test(digits)) return null;
  const [year, month, day] = [Number(digits.slice(0, 4)), Number(digits.slice(4, 6)), Number(digits.slice(6))];
  if (!isRealDate(year, month, day)) return null;
  return `${digits.slice(0, 4)}-${digits.slice(4, 6)}-${digits.slice(6)}`;
}

/** Full years from `birth` ("YYYY-MM-DD") to `today`; null for a birth after today. */
export function ageOn(birth: string, today: string): number | null {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(birth) || birth > today) return null;
  const [by, bm, bd] = birth.split('-').map(Number);
  const [ty, tm, td] = today.split('-').map(Number);
  let age = ty - by;
  if (tm < bm || (tm === bm && td < bd)) age -= 1;
  return age;
}

/** Whole days from `from` to `to` (both read as "YYYY-MM-DD" at the start); null when either is not a date. */
export function daysBetween(from: string, to: string): number | null {
  const read = (text: string) => {
    const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(text ?? '');
    if (!match) return null;
    const [y, m, d] = [Number(match[1]), Number(match[2]), Number(match[3])];
    return isRealDate(y, m, d) ? Date.UTC(y, m - 1, d) : null;
  };
  const a = read(from);
  const b = read(to);
  if (a === null || b === null) return null;
  return Math.round((b - a) / 86_400_000);
}

/** Whether customers this actor creates are synchronised with the hub. */
export function createsSyntheticCustomers(actor: WriteActor): boolean {
  return actor.authenticated === true && HUB_SOURCES.has(actor.authorizationSource ?? '');
}

/**
 * A new customer id: "QV-SYNTH-" + UUID for synchronised customers, else "QV-yymmdd-XXXXXX".
 * Customers read from an imported list are never synchronised, whoever imports them.
 */
export function newCustomerId(
  actor: WriteActor,
  now: Date = new Date(),
  imported = false,
): { id: string; synthetic: boolean } {
  if (!imported && createsSyntheticCustomers(actor)) return { id: `QV-SYNTH-${crypto.randomUUID()}`, synthetic: true };
  return { id: datedId('QV', now), synthetic: false };
}

/** The dated customer ids that `newCustomerId` can draw on `now`'s date (ids of other kinds fall outside). */
export function datedCustomerIds(now: Date): IDBKeyRange {
  const day = `QV-${utcDateDigits(now)}-`;
  return IDBKeyRange.bound(day, `${day}\uffff`);
}

/** Business roles that may register customers and save questionnaires. */
export const STAFF_ROLES: ReadonlySet<string> = new Set(['therapist', 'director']);

export function requireActor(actor: WriteActor | null | undefined, code: string, message: string): WriteActor {
  if (!actor || actor.authenticated !== true || !actor.id || !actor.storeId) throw new ClientError(code, message);
  return actor;
}

/** Whether `text` holds a control character (line breaks included). */
export function hasControl(text: string): boolean {
  // eslint-disable-next-line no-control-regex
  return /[\u0000-\u001f\u007f]/.test(text);
}

/** Korean collation for names; ties keep their order. */
export const koCollator = new Intl.Collator('ko');

export type AnyRecord = Record<string, unknown>;

export const str = (value: unknown): string => (typeof value === 'string' ? value : '');
export const live = (record: unknown): boolean => {
  if (typeof record !== 'object' || record === null) return false;
  const deletedAt = (record as { deletedAt?: unknown }).deletedAt;
  return deletedAt === undefined || deletedAt === null || deletedAt === '';
};
