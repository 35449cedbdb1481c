import { describe, expect, it } from 'vitest';
import { openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import { CLINIC_STORE_NAMES } from '../../../src/data/clinicSchema';
import { hubStatusView } from '../../../src/data/hubStatus';
import { registerAccount } from '../../../src/data/benefits/ledger';
import {
  checkRequest,
  expectedIdentity,
  pullCustomer,
  sessionStatusOf,
  pushTransaction,
  type ExchangeDeps,
  type SessionStatus,
} from '../../../src/data/benefits/exchange';

const STATUS: SessionStatus = {
  available: true,
  paired: true,
  realmId: 'REALM-1',
  storeId: 'STORE-1',
  deviceId: 'DEV-1',
  actorId: 'STAFF-D',
  attributionGrantId: 'GRANT-1',
  benefitGeneration: 3,
};
const director = { id: 'STAFF-D', role: 'director', storeId: 'STORE-1', authenticated: true };
let counter = 0;

async function dump(db: ClinicDatabase): Promise<string> {
  return db.run([...CLINIC_STORE_NAMES], 'readonly', async (tx) => {
    const out: Record<string, unknown[]> = {};
    for (const name of CLINIC_STORE_NAMES) out[name] = await tx.objectStore(name).getAll();
    return JSON.stringify(out);
  });
}

async function shop(): Promise<ClinicDatabase> {
  const db = await openClinicDatabase(`qv-benefit-exchange-${Date.now()}-${counter++}`, { announce: () => undefined });
  await db.run('customers', 'readwrite', (tx) =>
    tx.objectStore('customers').put({ id: 'C1', storeId: 'STORE-1', name: '정다온', synthetic: true, revision: 1 }),
  );
  return db;
}

const answer = (data: Record<string, unknown>, overrides: Record<string, unknown> = {}) => ({
  ok: true,
  contractVersion: 1,
  realmId: 'REALM-1',
  storeId: 'STORE-1',
  customerId: 'C1',
  syntheticDataOnly: true,
  realCustomerDataAllowed: false,
  data,
  ...overrides,
});

/** A hub that answers each call from `answers` in turn; the session becomes `during` while a call waits. */
function hub(answers: unknown[], during: SessionStatus | null = null, status: SessionStatus = STATUS) {
  const sent: { action: string; request: Record<string, unknown>; expected: unknown }[] = [];
  let current = status;
  const deps: ExchangeDeps = {
    status: async () => current,
    call: async (input) => {
      sent.push(input);
      if (during) current = during;
      return answers.shift();
    },
  };
  return { deps, sent };
}

const page = (after: number, next: number, extra: Record<string, unknown> = {}) =>
  answer({ nextCursor: next, highWater: next, hasMore: false, changes: [], ...extra });

describe('benefit exchange', () => {
  it('pulls from the stored cursor and moves it forward', async () => {
    const db = await shop();
    const { deps, sent } = hub([page(0, 2, { changes: [{ seq: 1 }, { seq: 2 }] }), page(2, 2)]);
    expect(await pullCustomer(db, deps, 'C1')).toMatchObject({ cursor: 2, highWater: 2, complete: true });
    await pullCustomer(db, deps, 'C1');
    expect(sent.map((s) => s.request.after)).toEqual([0, 2]);
    expect(sent[0].expected).toEqual({
      realmId: 'REALM-1',
      storeId: 'STORE-1',
      deviceId: 'DEV-1',
      actorId: 'STAFF-D',
      authorizationId: 'GRANT-1',
      generation: 3,
    });
    expect((await db.readAll('benefitSyncEvents')).length).toBe(2);
  });

  it.each([
    [
      'an answer for another store',
      () => hub([answer({ nextCursor: 1, highWater: 1, hasMore: false }, { storeId: 'STORE-2' })]),
      'BENEFIT_RESPONSE_INVALID',
    ],
    [
      'an answer with an extra member',
      () => hub([answer({ nextCursor: 1, highWater: 1, hasMore: false }, { realCustomerData: [] })]),
      'BENEFIT_RESPONSE_INVALID',
    ],
    [
      'the actor signing out mid-call',
      () => hub([page(0, 1)], { ...STATUS, actorId: null }),
      'BENEFIT_SESSION_CHANGED',
    ],
    ['another actor mid-call', () => hub([page(0, 1)], { ...STATUS, actorId: 'STAFF-T' }), 'BENEFIT_SESSION_CHANGED'],
    [
      'a new benefit generation mid-call',
      () => hub([page(0, 1)], { ...STATUS, benefitGeneration: 4 }),
      'BENEFIT_SESSION_CHANGED',
    ],
    [
      'a change at or below the cursor never seen',
      () => hub([page(5, 6, { changes: [{ seq: 5 }] })]),
      'BENEFIT_CHANGE_HISTORY_MISSING',
    ],
    [
      'a change sequence reused with other content',
      () => hub([page(5, 6, { changes: [{ seq: 3, other: true }] })]),
      'BENEFIT_CHANGE_SEQUENCE_REUSED',
    ],
    [
      'a lower high water at the cursor',
      () => hub([answer({ nextCursor: 5, highWater: 4, hasMore: false })]),
      'BENEFIT_CURSOR_RESET_REQUIRED',
    ],
  ])('refuses %s and leaves the database as it was', async (_name, make, code) => {
    const db = await shop();
    // A stored feed at cursor 5 with change 3.
    await pullCustomer(db, hub([page(0, 5, { changes: [{ seq: 3 }] })]).deps, 'C1');
    const before = await dump(db);
    const { deps } = make();
    await expect(pullCustomer(db, deps, 'C1')).rejects.toMatchObject({ code });
    expect(await dump(db)).toBe(before);
  });

  it('refuses a page for a cursor past the stored one and writes nothing', async () => {
    const db = await shop();
    await pullCustomer(db, hub([page(0, 20)]).deps, 'C1');
    const before = await dump(db);
    // The stored cursor is 20; a page answering `after` 40 cannot be applied.
    const { acceptPull } = await import('../../../src/data/benefits/exchange');
    await expect(
      acceptPull(db, expectedIdentity(STATUS), 'C1', 40, page(40, 45, { changes: [{ seq: 41 }] })),
    ).rejects.toMatchObject({ code: 'BENEFIT_CURSOR_GAP' });
    await expect(acceptPull(db, expectedIdentity(STATUS), 'C1', 10, page(10, 25))).rejects.toMatchObject({
      code: 'BENEFIT_CURSOR_CHANGED',
    });
    expect(await dump(db)).toBe(before);
  });

  it('pushes a local transaction and keeps its receipt only moving forward', async () => {
    const db = await shop();
    const written = await registerAccount(
      db,
      { customerId: 'C1', intentId: 'register-benefit-X', type: 'pass', name: '이용권', initialValue: 3 },
      { actor: director, deviceId: 'DEV-1' },
    );
    const id = String(written.transaction!.id);
    const waiting = { status: 'waiting', decisionSeq: 1, receivedSeq: 7, projections: [] };
    const confirmed = {
      status: 'confirmed',
      decisionSeq: 2,
      receivedSeq: 7,
      projections: [{ accountId: 'BENEFIT-register-benefit-X', serverRevision: 1, currentValue: 3 }],
    };
    await pushTransaction(db, hub([answer({ receipt: waiting })]).deps, 'C1', id);
    await pushTransaction(db, hub([answer({ receipt: confirmed })]).deps, 'C1', id);
    expect((await db.readAll('benefitSyncHeads'))[0]).toMatchObject({ serverRevision: 1, currentValue: 3 });
    const before = await dump(db);
    for (const receipt of [
      waiting,
      { ...confirmed, status: 'review' },
      { ...confirmed, decisionSeq: 3, receivedSeq: 8 },
    ]) {
      await expect(pushTransaction(db, hub([answer({ receipt })]).deps, 'C1', id)).rejects.toMatchObject({
        code: 'BENEFIT_RECEIPT_CHANGED',
      });
    }
    expect(await dump(db)).toBe(before);
    await expect(
      pushTransaction(db, hub([answer({ receipt: confirmed })], null, { ...STATUS, deviceId: 'DEV-2' }).deps, 'C1', id),
    ).rejects.toMatchObject({ code: 'BENEFIT_LOCAL_ORIGINAL_REQUIRED' });
  });

  it.each([
    ['not paired', { ...STATUS, paired: false }, 'BENEFIT_CURRENT_SESSION_REQUIRED'],
    ['a pending logout', { ...STATUS, pendingLogout: true }, 'BENEFIT_CURRENT_SESSION_REQUIRED'],
    ['no actor', { ...STATUS, actorId: null }, 'BENEFIT_CURRENT_SESSION_REQUIRED'],
    ['an authority review', { ...STATUS, authorityReviewRequired: true }, 'BENEFIT_AUTHORITY_REVIEW_REQUIRED'],
    ['no generation', { ...STATUS, benefitGeneration: undefined }, 'BENEFIT_NATIVE_UPGRADE_REQUIRED'],
  ])('the session identity refuses %s', (_name, status, code) => {
    expect(() => expectedIdentity(status)).toThrow(expect.objectContaining({ code }));
  });

  it('takes the local sign-in before the session actor', () => {
    expect(expectedIdentity({ ...STATUS, localActorId: 'STAFF-L', localAuthorizationId: 'AUTH-L' })).toMatchObject({
      actorId: 'STAFF-L',
      authorizationId: 'AUTH-L',
    });
  });

  it.each([
    ['pull', { customerId: 'C1', after: -1, limit: 20 }],
    ['pull', { customerId: 'C1', after: 0, limit: 51 }],
    ['pull', { customerId: ' C1', after: 0, limit: 20 }],
    ['push', { customerId: 'C1', transaction: [] }],
    ['push', { customerId: 'C1', transaction: {}, extra: 1 }],
    ['delete', { customerId: 'C1' }],
  ])('the request rules refuse %s %j', (action, request) => {
    expect(() => checkRequest(action, request)).toThrow(expect.objectContaining({ code: 'INVALID_BENEFIT_REQUEST' }));
  });
});

describe('the exchange reading of the hub status', () => {
  const signedIn = {
    paired: true,
    authenticated: true,
    realmId: 'REALM-1',
    storeId: 'STORE-1',
    deviceId: 'DEV-1',
    actorId: 'STAFF-D',
    attributionAuthGrantId: 'GRANT-1',
    benefitSessionGeneration: 3,
  };
  const identity = (answer: Record<string, unknown>, native = true) =>
    expectedIdentity(sessionStatusOf(hubStatusView(answer, native, true)));

  it('carries the session actor and grant, or the local sign-in when the PC is signed in locally', () => {
    expect(identity(signedIn)).toEqual({
      realmId: 'REALM-1',
      storeId: 'STORE-1',
      deviceId: 'DEV-1',
      actorId: 'STAFF-D',
      authorizationId: 'GRANT-1',
      generation: 3,
    });
    const local = {
      ...signedIn,
      authenticated: false,
      actorId: null,
      authMode: 'local',
      localAuthenticated: true,
      localActorId: 'STAFF-L',
      localAuthorizationId: 'AUTH-L',
    };
    expect(identity(local)).toMatchObject({ actorId: 'STAFF-L', authorizationId: 'AUTH-L' });
  });

  it.each([
    ['outside the program', signedIn, false, 'BENEFIT_CURRENT_SESSION_REQUIRED'],
    ['signed out', { ...signedIn, authenticated: false }, true, 'BENEFIT_CURRENT_SESSION_REQUIRED'],
    ['a pending logout', { ...signedIn, logoutPending: true }, true, 'BENEFIT_CURRENT_SESSION_REQUIRED'],
    [
      'a status error',
      { ...signedIn, statusError: { code: 'STATUS_FAILED' } },
      true,
      'BENEFIT_CURRENT_SESSION_REQUIRED',
    ],
    [
      "the previous PC's authority under review",
      { ...signedIn, authorityRecoveryState: 'review_required' },
      true,
      'BENEFIT_AUTHORITY_REVIEW_REQUIRED',
    ],
    ['no benefit generation', { ...signedIn, benefitSessionGeneration: null }, true, 'BENEFIT_NATIVE_UPGRADE_REQUIRED'],
  ])('refuses %s', (_name, answer, native, code) => {
    expect(() => identity(answer, native)).toThrow(expect.objectContaining({ code }));
  });

  it('accepts an authority review once the current authority is verified', () => {
    const verified = { ...signedIn, authorityRecoveryState: 'review_required', benefitCurrentAuthorityVerified: true };
    expect(identity(verified).actorId).toBe('STAFF-D');
  });
});
