/**
 * Which customers may travel between devices: synthetic customers ("QV-SYNTH-" and
 * a version-4 UUID) and test customers that staff explicitly enrolled. The same
 * identifier and enrolment rules are checked again by the desktop program before a
 * push, so a record the client lets through is never refused there for its scope.
 */
import { isRecord } from '../../base/records';
import { SYNTHETIC_ID_PREFIX, WORKSPACE_STORE } from './constants';

const UUID_V4 = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-4[0-9a-fA-F]{3}-[89abAB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}$/;
const ENROLLED_ID = /^QV-[0-9]{6}-[A-Za-z0-9-]{1,80}$/;
const ENROLMENT_MEMBERS = ['actorId', 'confirmedAt', 'deviceId', 'kind', 'sourceCustomerId', 'version'];

export function isUuidV4(value: unknown): value is string {
  return typeof value === 'string' && UUID_V4.test(value);
}

/** "QV-SYNTH-" followed by a version-4 UUID (hexadecimal digits of either case). */
export function isSyntheticCustomerId(value: unknown): value is string {
  return (
    typeof value === 'string' &&
    value.length === 45 &&
    value.startsWith(SYNTHETIC_ID_PREFIX) &&
    UUID_V4.test(value.slice(9))
  );
}

/** "QV-", six digits, "-", then 1 to 80 letters, digits or hyphens. */
export function isEnrolledDemoId(value: unknown): value is string {
  return typeof value === 'string' && ENROLLED_ID.test(value);
}

function daysInMonth(year: number, month: number): number {
  if (month === 2) return year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0) ? 29 : 28;
  return [4, 6, 9, 11].includes(month) ? 30 : 31;
}

/** An RFC 3339 date-time with seconds and a zone ("Z" or ±hh:mm), an optional 1-3 digit fraction. */
export function isValidTimestamp(value: unknown): value is string {
  if (typeof value !== 'string' || value.length < 20 || value.length > 29 || !/^[\x00-\x7f]*$/.test(value))
    return false;
  const match = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d{1,3})?(Z|[+-](\d{2}):(\d{2}))$/.exec(value);
  if (!match) return false;
  const [year, month, day, hour, minute, second] = match.slice(1, 7).map(Number);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return false;
  if (hour > 23 || minute > 59 || second > 59) return false;
  if (match[8] !== 'Z' && (Number(match[9]) > 23 || Number(match[10]) > 59)) return false;
  return true;
}

/** Non-empty, at most 128 UTF-16 code units, no white space at either end. */
function isEnrolmentName(value: unknown): boolean {
  return typeof value === 'string' && value !== '' && value.length <= 128 && !/^\s|\s$/u.test(value);
}

/** The enrolment record of an enrolled demo customer, exactly as the desktop program accepts it. */
export function isValidEnrolment(enrolment: unknown, customerId: string): boolean {
  if (!isRecord(enrolment)) return false;
  const keys = Object.keys(enrolment).sort();
  if (keys.length !== ENROLMENT_MEMBERS.length || keys.some((key, i) => key !== ENROLMENT_MEMBERS[i])) return false;
  return (
    enrolment.kind === 'confirmed-demo' &&
    enrolment.version === 1 &&
    enrolment.sourceCustomerId === customerId &&
    isEnrolmentName(enrolment.actorId) &&
    isEnrolmentName(enrolment.deviceId) &&
    isValidTimestamp(enrolment.confirmedAt)
  );
}

/** A customer whose workspace may be synchronised. */
export function isEligibleCustomer(customer: unknown): boolean {
  if (!isRecord(customer) || customer.synthetic !== true) return false;
  if (customer.deletedAt !== undefined && customer.deletedAt !== null && customer.deletedAt !== '') return false;
  if (isSyntheticCustomerId(customer.id)) return true;
  return (
    isEnrolledDemoId(customer.id) &&
    customer.syncScope === WORKSPACE_STORE &&
    isValidEnrolment(customer.syncEnrollment, customer.id)
  );
}
