// The browser preview's PIN sign-in: no host checks the PIN, so the window checks it against the
// salted verifier stored in the clinic database and keeps the wrong attempts and the lock in the
// credential record; the session it makes carries the preview's grant.
import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { openClinicDatabase, type ClinicDatabase } from '../../src/data/clinicDb';
import { DEMO_STAFF_PINS, runFirstRunSeed } from '../../src/data/clinicSeed';
import { CLINIC_SETTINGS_ID } from '../../src/data/clinicSettings';
import { checkStaffPin, credentialStaff, pinLimitsOf } from '../../src/data/staffCredentials';
import { grantOf } from '../../src/data/sync/outbox';
import { linkClinicDatabase } from '../../src/session/clinicSession';
import { refreshStaffList, resetSessionController, signInWithPin, signOut } from '../../src/session/controller';
import { currentView, staffList } from '../../src/session/view';
import { clinicDatabase } from '../../src/state/clinicDatabase';
import { clinicLink } from '../../src/state/clinicLink';
import { session } from '../../src/state/session';

vi.mock('../../src/state/host', async (original) => ({
  ...(await original<typeof import('../../src/state/host')>()),
  currentHost: () => ({ packaged: false, native: false, platform: 'browser', deviceKind: 'desktop_client', pc: true }),
}));

const DIRECTOR = 'STAFF-DEMO-DIRECTOR';
const THERAPIST = 'STAFF-DEMO-THERAPIST';
const RIGHT = DEMO_STAFF_PINS[DIRECTOR];
const WRONG = '000000';
const NOW = Date.parse('2026-12-16T05:00:00.000Z');
const LIMITS = { maxAttempts: 5, lockSeconds: 30 };
const MAIN = { mainWindow: true, headquarters: false, recoveryActive: false, customerDataProtected: false };

let db: ClinicDatabase;
let names = 0;

const credential = async (staffId: string) =>
  (await db.readOne<Record<string, unknown>>('staffCredentials', staffId)) as Record<string, unknown>;
const refusal = (promise: Promise<unknown>) =>
  promise.then(
    () => null,
    (error) => ({ code: error.code, remainingAttempts: error.remainingAttempts, lockedUntil: error.lockedUntil }),
  );

beforeEach(async () => {
  db = await openClinicDatabase(`preview-signin-${++names}`, { announce: () => undefined });
  await runFirstRunSeed(db, MAIN, 'dev-1');
});

afterEach(() => {
  db.close();
});

describe('the stored PIN credential', () => {
  it('counts wrong PINs, locks at the limit, checks no PIN while locked, and starts a new count after the lock', async () => {
    const steps: Array<[string, number, unknown]> = [];
    const attempt = async (pin: string, at: number) => {
      steps.push([pin, at - NOW, await refusal(checkStaffPin(db, DIRECTOR, pin, LIMITS, at))]);
      const stored = await credential(DIRECTOR);
      return { failedAttempts: stored.failedAttempts, lockedUntil: stored.lockedUntil };
    };
    const lockedUntil = new Date(NOW + 4_000 + 30_000).toISOString();
    expect(await attempt(WRONG, NOW)).toEqual({ failedAttempts: 1, lockedUntil: null });
    for (let i = 1; i < 4; i++) await attempt(WRONG, NOW + i * 1_000);
    expect(await attempt(WRONG, NOW + 4_000)).toEqual({ failedAttempts: 5, lockedUntil });
    // Locked: even the right PIN is refused, and the record does not change.
    expect(await attempt(RIGHT, NOW + 10_000)).toEqual({ failedAttempts: 5, lockedUntil });
    // The lock has passed: a wrong PIN is the first of a new count.
    expect(await attempt(WRONG, NOW + 40_000)).toEqual({ failedAttempts: 1, lockedUntil: null });
    expect(steps.map(([pin, at, outcome]) => [pin === RIGHT ? 'right' : 'wrong', at, outcome])).toEqual([
      ['wrong', 0, { code: 'PIN_INVALID', remainingAttempts: 4, lockedUntil: undefined }],
      ['wrong', 1_000, { code: 'PIN_INVALID', remainingAttempts: 3, lockedUntil: undefined }],
      ['wrong', 2_000, { code: 'PIN_INVALID', remainingAttempts: 2, lockedUntil: undefined }],
      ['wrong', 3_000, { code: 'PIN_INVALID', remainingAttempts: 1, lockedUntil: undefined }],
      ['wrong', 4_000, { code: 'PIN_LOCKED', remainingAttempts: undefined, lockedUntil }],
      ['right', 10_000, { code: 'PIN_LOCKED', remainingAttempts: undefined, lockedUntil }],
      ['wrong', 40_000, { code: 'PIN_INVALID', remainingAttempts: 4, lockedUntil: undefined }],
    ]);

    const member = await checkStaffPin(db, DIRECTOR, RIGHT, LIMITS, NOW + 41_000);
    expect(member).toMatchObject({ id: DIRECTOR, role: 'director', storeId: 'STORE-DEFAULT' });
    const stored = await credential(DIRECTOR);
    expect(stored).toMatchObject({
      failedAttempts: 0,
      lockedUntil: null,
      lastAuthenticatedAt: new Date(NOW + 41_000).toISOString(),
      algorithm: 'sha256-salted-prototype',
    });
    // The PIN itself is stored nowhere: the verifier is SHA-256 of salt + ":" + PIN.
    expect(stored.verifier).toBe(createHash('sha256').update(`${stored.salt}:${RIGHT}`).digest('hex'));
    expect(JSON.stringify(await db.readAll('staffCredentials'))).not.toMatch(/111111|222222|333333/);
    // Another member's record is untouched.
    expect(await credential(THERAPIST)).toMatchObject({
      failedAttempts: 0,
      lockedUntil: null,
      lastAuthenticatedAt: null,
    });
  });

  it.each([
    ['the shop settings', { pinMaxAttempts: 2, pinLockSeconds: 60 }, { maxAttempts: 2, lockSeconds: 60 }],
    ['the defaults for no settings', undefined, { maxAttempts: 5, lockSeconds: 30 }],
    [
      'the defaults for unusable values',
      { pinMaxAttempts: 0, pinLockSeconds: '60' },
      { maxAttempts: 5, lockSeconds: 30 },
    ],
  ])('takes the limits from %s', (_, security, limits) => {
    expect(pinLimitsOf(security)).toEqual(limits);
  });

  it.each([
    ['an unknown staff member', 'STAFF-NOBODY', async () => undefined, 'PIN_INVALID'],
    [
      'a member on leave',
      THERAPIST,
      async () => {
        const member = await db.readOne<Record<string, unknown>>('staffMembers', THERAPIST);
        await db.run('staffMembers', 'readwrite', (tx) =>
          tx.objectStore('staffMembers').put({ ...member, employmentState: 'leave' }),
        );
      },
      'STAFF_INACTIVE',
    ],
    [
      'a credential of another algorithm',
      THERAPIST,
      async () => {
        const stored = await credential(THERAPIST);
        await db.run('staffCredentials', 'readwrite', (tx) =>
          tx.objectStore('staffCredentials').put({ ...stored, algorithm: 'plain' }),
        );
      },
      'PIN_INVALID',
    ],
  ])('refuses %s whatever the PIN', async (_, staffId, prepare, code) => {
    await prepare();
    const pin = DEMO_STAFF_PINS[staffId] ?? RIGHT;
    expect(await refusal(checkStaffPin(db, staffId, pin, LIMITS, NOW))).toEqual({
      code,
      remainingAttempts: undefined,
      lockedUntil: undefined,
    });
  });

  it('lists only the staff who have a stored PIN', async () => {
    await db.run('staffMembers', 'readwrite', (tx) =>
      tx
        .objectStore('staffMembers')
        .put({ id: 'STAFF-NO-PIN', displayName: '새 직원', role: 'therapist', storeId: 'STORE-DEFAULT' }),
    );
    expect((await credentialStaff(db)).map((member) => member.id).sort()).toEqual(Object.keys(DEMO_STAFF_PINS).sort());
  });
});

describe('signing in in the browser preview', () => {
  let unlink: () => void;

  beforeEach(() => {
    resetSessionController();
    session.set({ actor: null, lastActor: null, lockReason: 'startup', pendingSwitch: null });
    clinicDatabase.set({ database: db, error: null });
    unlink = linkClinicDatabase();
  });

  afterEach(() => {
    unlink();
    clinicDatabase.set({ database: null, error: null });
  });

  it('lists the stored staff and signs one in with the preview grant, with the shop settings as limits', async () => {
    const settings = await db.readOne<Record<string, unknown>>('settings', CLINIC_SETTINGS_ID);
    await db.run('settings', 'readwrite', (tx) =>
      tx.objectStore('settings').put({ ...settings, security: { pinMaxAttempts: 2, pinLockSeconds: 60 } }),
    );
    await refreshStaffList();
    expect(staffList.get().error).toBeNull();
    expect(
      staffList
        .get()
        .directory?.members.map((member) => member.id)
        .sort(),
    ).toEqual(Object.keys(DEMO_STAFF_PINS).sort());

    // The settings are read again as the window reloads its data; then the second wrong PIN locks.
    await clinicLink.get()!.reload();
    expect(await refusal(signInWithPin(THERAPIST, WRONG))).toMatchObject({ code: 'PIN_INVALID', remainingAttempts: 1 });
    expect(await refusal(signInWithPin(THERAPIST, WRONG))).toMatchObject({ code: 'PIN_LOCKED' });
    expect(session.get().actor).toBeNull();

    const actor = await signInWithPin(DIRECTOR, RIGHT);
    expect(actor).toMatchObject({
      id: DIRECTOR,
      displayName: '데모 실장',
      role: 'director',
      storeId: 'STORE-DEFAULT',
      authenticated: true,
      authorizationSource: 'prototype-pin',
      authGrantId: 'prototype-pin:STAFF-DEMO-DIRECTOR:STORE-DEFAULT',
    });
    expect(grantOf(actor)).toBe('prototype-pin:STAFF-DEMO-DIRECTOR:STORE-DEFAULT');
    // No hub claims: the preview is neither paired nor connected.
    expect(currentView()).toMatchObject({ paired: false, networkConnected: false, actorId: DIRECTOR });

    await signOut('explicit_logout');
    expect(currentView()).toMatchObject({ actorId: null, logoutPending: false });
  });
});
