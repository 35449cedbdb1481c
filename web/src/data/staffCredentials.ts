/**
 * The staff PIN credentials of the browser preview, where no hub checks a PIN: one record per
 * staff member in `staffCredentials` holds a salted verifier (never the PIN), the wrong PINs in
 * a row and the lock they led to. A sign-in reads and writes the record in one transaction, so
 * two tabs trying PINs at once count every attempt.
 */
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, utf8ToBytes } from '@noble/hashes/utils.js';
import { ClientError } from '../base/errors';
import { isRecord } from '../base/records';
import type { ClinicDatabase } from './clinicDb';
import { isRole, type Role } from './roles';

export const CREDENTIAL_ALGORITHM = 'sha256-salted-prototype';
/** The authorisation source of a preview PIN sign-in. */
export const BROWSER_PIN_SOURCE = 'prototype-pin';
export const DEFAULT_PIN_MAX_ATTEMPTS = 5;
export const DEFAULT_PIN_LOCK_SECONDS = 30;

export const PIN_INVALID_MESSAGE = '선택한 직원 ID가 등록되어 있지 않거나 PIN이 맞지 않습니다.';
export const PIN_LOCKED_MESSAGE = 'PIN 입력이 잠시 제한되었습니다.';
export const STAFF_INACTIVE_MESSAGE = '휴직·퇴사 처리된 직원은 로그인할 수 없습니다.';

/** SHA-256 of salt + ":" + PIN, lower-case hexadecimal (synchronous, so it can run inside a transaction). */
export function pinVerifier(salt: string, pin: string): string {
  return bytesToHex(sha256(utf8ToBytes(`${salt}:${pin}`)));
}

/** The grant of a preview PIN session: "prototype-pin:" + staff id + ":" + store id. */
export function browserPinGrant(staffId: string, storeId: string): string {
  return `${BROWSER_PIN_SOURCE}:${staffId}:${storeId}`;
}

export interface PinLimits {
  maxAttempts: number;
  lockSeconds: number;
}

const positiveInteger = (value: unknown, fallback: number): number =>
  typeof value === 'number' && Number.isSafeInteger(value) && value > 0 ? value : fallback;

/** The shop settings' PIN limits (`security.pinMaxAttempts`, `security.pinLockSeconds`). */
export function pinLimitsOf(security: unknown): PinLimits {
  const values = isRecord(security) ? security : {};
  return {
    maxAttempts: positiveInteger(values.pinMaxAttempts, DEFAULT_PIN_MAX_ATTEMPTS),
    lockSeconds: positiveInteger(values.pinLockSeconds, DEFAULT_PIN_LOCK_SECONDS),
  };
}

/** A staff member who may sign in on this device with a stored PIN. */
export interface CredentialStaff {
  id: string;
  displayName: string;
  role: Role;
  storeId: string;
  employmentState: string;
  defaultDeviceId: string | null;
}

const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');

function staffOf(record: unknown): CredentialStaff | null {
  if (!isRecord(record) || record.deletedAt) return null;
  const id = text(record.id);
  const storeId = text(record.storeId);
  if (id === '' || storeId === '' || !isRole(record.role)) return null;
  return {
    id,
    displayName: text(record.displayName) || id,
    role: record.role,
    storeId,
    employmentState: text(record.employmentState) || 'active',
    defaultDeviceId: text(record.defaultDeviceId) || null,
  };
}

const usable = (credential: unknown): credential is Record<string, unknown> =>
  isRecord(credential) &&
  credential.algorithm === CREDENTIAL_ALGORITHM &&
  typeof credential.salt === 'string' &&
  typeof credential.verifier === 'string';

/** The staff members who have a stored PIN credential. */
export async function credentialStaff(db: ClinicDatabase): Promise<CredentialStaff[]> {
  return db.run(['staffMembers', 'staffCredentials'], 'readonly', async (tx) => {
    const credentials = await tx.objectStore('staffCredentials').getAll();
    const withPin = new Set(credentials.filter(usable).map((credential) => String(credential.staffId)));
    const members = (await tx.objectStore('staffMembers').getAll()).map(staffOf);
    return members.filter((member): member is CredentialStaff => member !== null && withPin.has(member.id));
  });
}

/** Compares two texts in a time that does not depend on where they differ. */
function sameText(a: string, b: string): boolean {
  if (a.length !== b.length) return false;
  let difference = 0;
  for (let i = 0; i < a.length; i++) difference |= a.charCodeAt(i) ^ b.charCodeAt(i);
  return difference === 0;
}

const lockedUntilOf = (value: unknown): number | null => {
  const at = typeof value === 'string' ? Date.parse(value) : Number.NaN;
  return Number.isNaN(at) ? null : at;
};

/**
 * Checks `pin` for `staffId` against the stored verifier and keeps the outcome in the record:
 * a right PIN clears the wrong ones and the lock and stamps `lastAuthenticatedAt`; a wrong one
 * counts, and the last one allowed locks the credential for the lock time. Refusals:
 * `PIN_INVALID` (with `remainingAttempts` for a wrong PIN), `PIN_LOCKED` (with `lockedUntil`),
 * `STAFF_INACTIVE`. A locked credential checks no PIN.
 */
export async function checkStaffPin(
  db: ClinicDatabase,
  staffId: string,
  pin: string,
  limits: PinLimits,
  now: number = Date.now(),
): Promise<CredentialStaff> {
  const outcome = await db.run(['staffMembers', 'staffCredentials'], 'readwrite', async (tx) => {
    const member = staffOf(await tx.objectStore('staffMembers').get(staffId));
    const credentials = tx.objectStore('staffCredentials');
    const credential: unknown = await credentials.get(staffId);
    if (!member || !usable(credential) || credential.staffId !== member.id) {
      return { error: new ClientError('PIN_INVALID', PIN_INVALID_MESSAGE) };
    }
    if (member.employmentState !== 'active') {
      return { error: new ClientError('STAFF_INACTIVE', STAFF_INACTIVE_MESSAGE) };
    }
    const lockedUntil = lockedUntilOf(credential.lockedUntil);
    if (lockedUntil !== null && lockedUntil > now) {
      return { error: new ClientError('PIN_LOCKED', PIN_LOCKED_MESSAGE, { lockedUntil: credential.lockedUntil }) };
    }
    const at = new Date(now).toISOString();
    if (sameText(pinVerifier(String(credential.salt), pin), String(credential.verifier))) {
      await credentials.put({
        ...credential,
        failedAttempts: 0,
        lockedUntil: null,
        lastAuthenticatedAt: at,
        updatedAt: at,
      });
      return { member };
    }
    const before = positiveInteger(credential.failedAttempts, 0);
    // A lock that has passed starts a new count.
    const failed = (lockedUntil !== null ? 0 : before) + 1;
    if (failed >= limits.maxAttempts) {
      const until = new Date(now + limits.lockSeconds * 1000).toISOString();
      await credentials.put({ ...credential, failedAttempts: failed, lockedUntil: until, updatedAt: at });
      return { error: new ClientError('PIN_LOCKED', PIN_LOCKED_MESSAGE, { lockedUntil: until }) };
    }
    await credentials.put({ ...credential, failedAttempts: failed, lockedUntil: null, updatedAt: at });
    return {
      error: new ClientError('PIN_INVALID', PIN_INVALID_MESSAGE, { remainingAttempts: limits.maxAttempts - failed }),
    };
  });
  if ('error' in outcome) throw outcome.error;
  return outcome.member;
}
