import { beforeEach, describe, expect, it } from 'vitest';
import { openClinicDatabase, putRecord, type ClinicDatabase } from '../../../src/data/clinicDb';
import { runSyncCycle, type CycleContext, type CycleOptions } from '../../../src/data/sync/cycle';
import { storeOperation } from '../../../src/data/sync/operations';
import { recordChange, type SyncActor } from '../../../src/data/sync/outbox';
import { payloadHashOf } from '../../../src/data/sync/envelope';
import { readProfile, setSyncProfile } from '../../../src/data/sync/profile';
import { resolveProgramConflict, resolveWorkspaceConflict } from '../../../src/data/sync/resolve';
import { syncSummary } from '../../../src/data/sync/summary';
import { ClientError } from '../../../src/base/errors';
import { TestHub } from '../../support/syncHub';

type AnyRecord = Record<string, unknown>;

let counter = 0;
const quiet = { announce: () => undefined };
const REALM = 'demo-test-realm';
const DEVICE = 'device-A';

const director: SyncActor = {
  id: 'STAFF-DEMO-DIRECTOR',
  storeId: 'STORE-DEFAULT',
  role: 'director',
  authenticated: true,
  authorizationSource: 'paired-native-pin',
  authGrantId: 'grant-1',
};

async function pairedDatabase(deviceId = DEVICE): Promise<ClinicDatabase> {
  const db = await openClinicDatabase(`qv-sync-${Date.now()}-${counter++}`, quiet);
  await setSyncProfile(db, { realmId: REALM, deviceId, transport: 'paired_synthetic_tls' });
  return db;
}

function program(id: string, changes: AnyRecord = {}): AnyRecord & { id: string } {
  return { id, name: `프로그램 ${id}`, price: 50000, durationMinutes: 40, tags: [], synthetic: true, ...changes };
}

/** A page write: the record and its outbox item in one transaction. */
async function save(
  db: ClinicDatabase,
  store: string,
  record: AnyRecord & { id: string },
  actor: SyncActor | null = director,
  deviceId = DEVICE,
) {
  return db.run([store, 'syncOutbox', 'syncMeta'], 'readwrite', async (tx) => {
    const stamped = await putRecord(tx, store, record, { deviceId });
    await recordChange(tx, store, stamped, 'update', actor, deviceId);
    return stamped;
  });
}

const context = (hub: TestHub, extra: Partial<CycleContext> = {}): CycleContext => ({
  actor: director,
  deviceId: DEVICE,
  transport: hub.transport(),
  ...extra,
});
const cycle = (db: ClinicDatabase, hub: TestHub, options: CycleOptions = {}, extra: Partial<CycleContext> = {}) =>
  runSyncCycle(db, options, context(hub, extra));

const all = (db: ClinicDatabase, store: string) =>
  db.run(store, 'readonly', (tx) => tx.objectStore(store).getAll()) as Promise<AnyRecord[]>;
const one = (db: ClinicDatabase, store: string, id: string) =>
  db.run(store, 'readonly', (tx) => tx.objectStore(store).get(id)) as Promise<AnyRecord | undefined>;
const edited = async (db: ClinicDatabase, store: string, id: string, changes: AnyRecord) =>
  ({ ...(await one(db, store, id))!, ...changes }) as AnyRecord & { id: string };
const profileOf = (db: ClinicDatabase) => db.run('syncState', 'readonly', (tx) => readProfile(tx));

let hub: TestHub;
beforeEach(() => {
  hub = new TestHub(REALM);
});

describe('recording a change', () => {
  it('lets only synthetic programs of a granted sign-in travel', async () => {
    const db = await pairedDatabase();
    await save(db, 'programs', program('P1'));
    await save(db, 'programs', program('P2'), { ...director, authGrantId: null });
    await save(db, 'programs', program('P3', { synthetic: false }));
    await save(db, 'visits', { id: 'V1', customerId: 'C1' });
    await save(db, 'localAppointments', { id: 'A1' });
    const items = Object.fromEntries((await all(db, 'syncOutbox')).map((item) => [item.id, item]));
    expect(Object.keys(items).sort()).toEqual([
      'sync:programs:P1',
      'sync:programs:P2',
      'sync:programs:P3',
      'sync:visits:V1',
    ]);
    expect(items['sync:programs:P1']).toMatchObject({
      automaticTransmissionAllowed: true,
      transmissionBlockedReason: null,
      authGrantId: 'grant-1',
      status: 'pending',
      outboxVersion: 7,
    });
    expect(items['sync:programs:P2']).toMatchObject({
      automaticTransmissionAllowed: false,
      transmissionBlockedReason: 'auth_required',
    });
    expect(items['sync:programs:P3'].transmissionBlockedReason).toBe('not_synthetic_sync_scope');
    expect(items['sync:visits:V1'].transmissionBlockedReason).toBe('not_synthetic_sync_scope');
    db.close();
  });

  it('marks the customer retention link dirty before queueing', async () => {
    const db = await pairedDatabase();
    const key = `customer-retention-links:${JSON.stringify(['STORE-DEFAULT', 'C1'])}`;
    await db.run('syncMeta', 'readwrite', (tx) =>
      tx.objectStore('syncMeta').put({ id: key, schema: 'customer-retention-link-local-v1', dirty: false }),
    );
    await save(db, 'visits', { id: 'V1', customerId: 'C1', storeId: 'STORE-DEFAULT' });
    expect(await one(db, 'syncMeta', key)).toMatchObject({
      dirty: true,
      lastChange: { storeName: 'visits', recordId: 'V1' },
    });
    db.close();
  });
});

describe('push and pull of programs', () => {
  it('pushes a program, records the acknowledgement, and a fresh profile pulls it', async () => {
    const db = await pairedDatabase();
    await save(db, 'programs', program('P1'));
    const result = await cycle(db, hub);
    expect(result).toMatchObject({
      configured: true,
      stagedCount: 1,
      pushedCount: 1,
      acknowledgedCount: 1,
      hubReachable: true,
      lastPulledServerSeq: 1,
    });
    expect(result.errorCode).toBeUndefined();
    expect(hub.pushes[0]).toMatchObject({
      contractVersion: 1,
      realmId: REALM,
      deviceId: DEVICE,
      lastPulledServerSeq: 0,
    });
    const sent = hub.pushes[0].operations[0];
    expect(Object.keys(sent).sort()).toHaveLength(21);
    expect(sent).toMatchObject({
      storeName: 'programs',
      recordId: 'P1',
      operation: 'upsert',
      baseRevision: 0,
      deviceSeq: 1,
      serverSeq: null,
      tombstone: false,
      operationSignature: null,
    });
    expect(sent.payloadHash).toBe(payloadHashOf(sent as Parameters<typeof payloadHashOf>[0]));
    const [op] = await all(db, 'syncOperations');
    expect(op).toMatchObject({
      status: 'acked',
      ackStatus: 'applied',
      serverSeq: 1,
      recordRevision: 1,
      retryable: false,
    });
    expect(await one(db, 'syncOutbox', 'sync:programs:P1')).toMatchObject({ status: 'synced', serverSeq: 1 });
    expect(await one(db, 'programs', 'P1')).toMatchObject({ hubRecordRevision: 1, syncedServerSeq: 1 });
    expect(await profileOf(db)).toMatchObject({ lastDeviceSeq: 1, lastPulledServerSeq: 1, hubState: 'online' });
    expect((await syncSummary(db)).overallState).toBe('synced');

    // A second change goes out on top of the acknowledged revision.
    await save(db, 'programs', await edited(db, 'programs', 'P1', { price: 60000 }));
    const second = await cycle(db, hub);
    expect(second).toMatchObject({ acknowledgedCount: 1, conflictCount: 0 });
    expect(hub.pushes[1].operations[0]).toMatchObject({ baseRevision: 1, deviceSeq: 2 });

    const fresh = await pairedDatabase('device-B');
    const pulled = await cycle(fresh, hub, {}, { deviceId: 'device-B' });
    expect(pulled).toMatchObject({ pulledCount: 1, appliedPullCount: 1, lastPulledServerSeq: 2 });
    expect(await one(fresh, 'programs', 'P1')).toMatchObject({
      name: '프로그램 P1',
      price: 60000,
      synthetic: true,
      hubRecordRevision: 2,
      syncedServerSeq: 2,
    });
    expect(await all(fresh, 'syncOutbox')).toEqual([]);
    db.close();
    fresh.close();
  });

  it('sends 101 pending operations as 100 and then 1', async () => {
    const db = await pairedDatabase();
    for (let i = 0; i < 101; i++) await save(db, 'programs', program(`P${String(i).padStart(3, '0')}`));
    const first = await cycle(db, hub, { stageLimit: 200 });
    expect(first.pushedCount).toBe(100);
    expect(hub.pushes[0].operations).toHaveLength(100);
    const second = await cycle(db, hub);
    expect(second.pushedCount).toBe(1);
    expect((await all(db, 'syncOperations')).every((op) => op.status === 'acked')).toBe(true);
    db.close();
  });

  it('still sends an empty push and then pulls', async () => {
    const db = await pairedDatabase();
    hub.commit('programs', 'P9', program('P9'));
    const result = await cycle(db, hub);
    expect(hub.pushes).toEqual([expect.objectContaining({ operations: [] })]);
    expect(result).toMatchObject({ pushedCount: 0, pulledCount: 1, appliedPullCount: 1 });
    db.close();
  });

  it('rejects an operation too large on its own and sends the rest', async () => {
    const db = await pairedDatabase();
    await save(db, 'programs', program('BIG', { note: 'x'.repeat(1_000_000) }));
    await save(db, 'programs', program('SMALL'));
    const result = await cycle(db, hub);
    expect(result).toMatchObject({ rejectedCount: 1, pushedCount: 1 });
    expect(hub.pushes[0].operations.map((op) => op.recordId)).toEqual(['SMALL']);
    const big = (await all(db, 'syncOperations')).find((op) => op.recordId === 'BIG')!;
    expect(big).toMatchObject({ status: 'rejected', retryable: false, lastErrorCode: 'REQUEST_TOO_LARGE' });
    expect(big.lastErrorMessage).toMatch(
      /^동기화 요청이 1 MiB 한도를 넘습니다\. operation 단독 \d+ bytes, 안전 한도 983040 bytes\.$/,
    );
    expect(await one(db, 'syncOutbox', 'sync:programs:BIG')).toMatchObject({
      status: 'rejected',
      transmissionBlockedReason: 'REQUEST_TOO_LARGE',
    });
    await cycle(db, hub);
    expect(hub.pushes[1].operations).toEqual([]);
    db.close();
  });
});

describe('answers that do not match', () => {
  it.each([
    [
      'a different payload hash',
      (answer: AnyRecord) => ({
        ...answer,
        acknowledgements: (answer.acknowledgements as AnyRecord[]).map((a) => ({
          ...a,
          payloadHash: `sha256:${'B'.repeat(43)}`,
        })),
      }),
    ],
    ['a missing acknowledgement', (answer: AnyRecord) => ({ ...answer, acknowledgements: [] })],
    ['another realm', (answer: AnyRecord) => ({ ...answer, realmId: 'demo-other' })],
    [
      'an applied ack without sequence',
      (answer: AnyRecord) => ({
        ...answer,
        acknowledgements: (answer.acknowledgements as AnyRecord[]).map((a) => ({ ...a, serverSeq: 0 })),
      }),
    ],
    [
      'a conflict without type',
      (answer: AnyRecord) => ({
        ...answer,
        acknowledgements: (answer.acknowledgements as AnyRecord[]).map((a) => ({
          ...a,
          status: 'conflict',
          conflictId: 'c1',
        })),
      }),
    ],
  ])(
    'a push answer with %s fails the push as INVALID_ACK and keeps the batch for the next cycle',
    async (_name, rewrite) => {
      const db = await pairedDatabase();
      await save(db, 'programs', program('P1'));
      hub.rewritePush = rewrite;
      const result = await cycle(db, hub);
      expect(result).toMatchObject({ errorCode: 'INVALID_ACK', pushedCount: 0, failedCount: 1 });
      const [op] = await all(db, 'syncOperations');
      expect(op).toMatchObject({ status: 'failed', retryable: true, attemptCount: 1, lastErrorCode: 'INVALID_ACK' });
      expect(await one(db, 'syncOutbox', 'sync:programs:P1')).toMatchObject({ status: 'staged' });
      expect((await profileOf(db)).lastCompletedCycleAt).toBeNull();
      hub.rewritePush = null;
      const retry = await cycle(db, hub);
      expect(retry).toMatchObject({ acknowledgedCount: 1 });
      expect(hub.pushes[1].operations[0].operationId).toBe(op.operationId);
      db.close();
    },
  );

  it('keeps everything on a transport failure and still pulls', async () => {
    const db = await pairedDatabase();
    await save(db, 'programs', program('P1'));
    hub.failPush = new ClientError('DESKTOP_BRIDGE_UNAVAILABLE', 'hub down');
    hub.commit('programs', 'P2', program('P2'));
    const result = await cycle(db, hub);
    expect(result).toMatchObject({ errorCode: 'DESKTOP_BRIDGE_UNAVAILABLE', appliedPullCount: 1, hubReachable: true });
    expect(await all(db, 'syncOperations')).toEqual([
      expect.objectContaining({ status: 'failed', retryable: true, lastErrorCode: 'DESKTOP_BRIDGE_UNAVAILABLE' }),
    ]);
    expect((await profileOf(db)).lastErrorCode).toBe('DESKTOP_BRIDGE_UNAVAILABLE');
    db.close();
  });

  const page =
    (changes: AnyRecord[], members: AnyRecord = {}) =>
    () => ({
      contractVersion: 1,
      realmId: REALM,
      changes,
      hasMore: false,
      highWatermarkServerSeq: 5,
      nextAfterServerSeq: changes.length ? changes[changes.length - 1].serverSeq : 0,
      ...members,
    });
  const change = (serverSeq: number, members: AnyRecord = {}) => ({
    realmId: REALM,
    serverSeq,
    storeName: 'programs',
    recordId: `P${serverSeq}`,
    payload: program(`P${serverSeq}`),
    recordRevision: 1,
    ...members,
  });

  it.each([
    ['a next cursor other than the last change', page([change(2)], { nextAfterServerSeq: 3 })],
    ['sequences not increasing', page([change(3), change(2)])],
    ['a change above the high watermark', page([change(6)])],
    ['a change of another realm', page([change(2, { realmId: 'demo-x' })])],
    ['more without changes', page([], { hasMore: true })],
    ['a next cursor above the watermark', page([], { nextAfterServerSeq: 6 })],
  ])('a pull page with %s fails with INVALID_ACK and leaves the cursor', async (_name, rewrite) => {
    const db = await pairedDatabase();
    hub.rewritePull = rewrite;
    const result = await cycle(db, hub);
    expect(result.errorCode).toBe('INVALID_ACK');
    expect(await profileOf(db)).toMatchObject({ lastPulledServerSeq: 0, hubState: 'offline' });
    expect(await all(db, 'programs')).toEqual([]);
    db.close();
  });

  it('pages a pull under the first page high watermark', async () => {
    const db = await pairedDatabase();
    for (let i = 1; i <= 5; i++) hub.commit('programs', `P${i}`, program(`P${i}`));
    const result = await cycle(db, hub, { pullLimit: 2 });
    expect(result).toMatchObject({ pulledCount: 5, appliedPullCount: 5, lastPulledServerSeq: 5 });
    expect(hub.pulls.map((p) => p.cursor)).toEqual([
      { afterServerSeq: 0, highWatermarkServerSeq: null },
      { afterServerSeq: 2, highWatermarkServerSeq: 5 },
      { afterServerSeq: 4, highWatermarkServerSeq: 5 },
    ]);
    db.close();
  });
});

describe('conflicts', () => {
  it('keeps a pulled change to a program with unsent work as an open conflict, the local record untouched', async () => {
    const db = await pairedDatabase();
    hub.commit('programs', 'P1', program('P1'));
    await cycle(db, hub);
    const before = await save(db, 'programs', await edited(db, 'programs', 'P1', { price: 1 }));
    hub.commit('programs', 'P1', program('P1', { price: 2 }));
    // The push goes first and meets the newer hub revision: a push conflict; the pull then keeps one too.
    const result = await cycle(db, hub);
    expect(result.conflictCount).toBe(2);
    expect(await one(db, 'programs', 'P1')).toEqual(before);
    const conflicts = await all(db, 'syncConflicts');
    expect(conflicts.map((c) => [c.source, c.status, c.type]).sort()).toEqual([
      ['pull', 'open', 'remote_changed_while_local_pending'],
      ['push', 'open', 'same_base_revision'],
    ]);
    expect(conflicts.find((c) => c.source === 'pull')!.id).toBe('pull-conflict:programs:P1:2');
    expect((await syncSummary(db)).overallState).toBe('conflict');

    // A director keeps the hub's price; the choice goes out on top of the hub's revision.
    const resolved = await resolveProgramConflict(
      db,
      {
        conflictId: 'pull-conflict:programs:P1:2',
        choice: 'keepHub',
        reason: '본사 가격',
        seenLocalRevision: before.revision,
      },
      { actor: director, deviceId: DEVICE },
    );
    expect(resolved).toMatchObject({ price: 2, hubRecordRevision: 2, revision: before.revision + 1 });
    expect((await all(db, 'syncConflicts')).every((c) => c.status === 'resolved')).toBe(true);
    const after = await cycle(db, hub);
    expect(after).toMatchObject({ acknowledgedCount: 1, conflictCount: 0 });
    expect(hub.current('programs', 'P1')).toMatchObject({ recordRevision: 3 });
    db.close();
  });

  it('refuses a resolution against a program changed since it was shown, and from a therapist', async () => {
    const db = await pairedDatabase();
    hub.commit('programs', 'P1', program('P1'));
    await cycle(db, hub);
    const local = await save(db, 'programs', await edited(db, 'programs', 'P1', { price: 1 }));
    hub.commit('programs', 'P1', program('P1', { price: 2 }));
    await cycle(db, hub);
    const input = {
      conflictId: 'pull-conflict:programs:P1:2',
      choice: 'keepLocal' as const,
      reason: '확인',
      seenLocalRevision: local.revision - 1,
    };
    await expect(resolveProgramConflict(db, input, { actor: director, deviceId: DEVICE })).rejects.toMatchObject({
      code: 'INVALID_REVISION',
    });
    await expect(
      resolveProgramConflict(
        db,
        { ...input, seenLocalRevision: local.revision },
        { actor: { ...director, role: 'therapist' }, deviceId: DEVICE },
      ),
    ).rejects.toMatchObject({ code: 'ROLE_NOT_ALLOWED' });
    db.close();
  });
});

describe('operations', () => {
  it('stores an operation once: the same content again is a duplicate, another hash under its id is refused', async () => {
    const db = await pairedDatabase();
    const operationId = crypto.randomUUID();
    const op: AnyRecord = {
      contractVersion: 1,
      realmId: REALM,
      operationId,
      deviceId: DEVICE,
      deviceSeq: 1,
      actorId: 'A',
      authGrantId: 'G',
      transactionId: operationId,
      transactionIndex: 0,
      transactionSize: 1,
      storeName: 'programs',
      recordId: 'P1',
      operation: 'upsert',
      baseRevision: 0,
      clientRevision: 1,
      serverSeq: null,
      tombstone: false,
      payload: program('P1'),
      payloadHash: '',
      operationSignature: null,
      createdAtClient: new Date().toISOString(),
    };
    op.payloadHash = payloadHashOf(op as Parameters<typeof payloadHashOf>[0]);
    const store = (value: AnyRecord) =>
      db.run('syncOperations', 'readwrite', (tx) =>
        storeOperation(tx, value, { sourceOutboxId: null, now: new Date() }),
      );
    expect((await store(op)).duplicate).toBe(false);
    expect((await store({ ...op })).duplicate).toBe(true);
    const other: AnyRecord = { ...op, payload: program('P1', { price: 1 }) };
    other.payloadHash = payloadHashOf(other as Parameters<typeof payloadHashOf>[0]);
    await expect(store(other)).rejects.toMatchObject({ code: 'OPERATION_ID_REUSED' });
    await expect(store({ ...op, deviceSeq: 2 })).rejects.toMatchObject({ code: 'OPERATION_IMMUTABLE_MISMATCH' });
    db.close();
  });
});

describe('cycle preconditions', () => {
  it('needs a granted actor and answers an unconfigured profile without calling the hub', async () => {
    const db = await openClinicDatabase(`qv-sync-${Date.now()}-${counter++}`, quiet);
    await expect(cycle(db, hub, {}, { actor: { ...director, authGrantId: null } })).rejects.toMatchObject({
      code: 'AUTH_REQUIRED',
    });
    await expect(cycle(db, hub, { scope: 'customer' })).rejects.toMatchObject({ code: 'INVALID_PAYLOAD' });
    const result = await cycle(db, hub);
    expect(result).toMatchObject({ configured: false, stagedCount: 0, pushedCount: 0 });
    expect(result.summary.overallState).toBe('unpaired');
    expect(hub.pushes).toEqual([]);
    db.close();
  });

  it('stops with AUTH_SUPERSEDED when the registration changes during the cycle', async () => {
    const db = await pairedDatabase();
    await save(db, 'programs', program('P1'));
    const transport = hub.transport();
    const result = runSyncCycle(
      db,
      {},
      {
        ...context(hub),
        transport: {
          ...transport,
          push: async (request) => {
            await setSyncProfile(db, { realmId: 'demo-other', deviceId: DEVICE, transport: 'paired_synthetic_tls' });
            return transport.push(request);
          },
        },
      },
    );
    await expect(result).rejects.toMatchObject({ code: 'AUTH_SUPERSEDED' });
    expect((await all(db, 'syncOperations'))[0].status).toBe('pending');
    db.close();
  });

  it('joins a running device-wide cycle', async () => {
    const db = await pairedDatabase();
    const [a, b] = await Promise.all([cycle(db, hub), cycle(db, hub)]);
    expect(a).toBe(b);
    expect(hub.pushes).toHaveLength(1);
    db.close();
  });
});

describe('sync profile', () => {
  it('keeps the cursor for the same registration and starts over for another', async () => {
    const db = await pairedDatabase();
    hub.commit('programs', 'P1', program('P1'));
    await cycle(db, hub);
    const kept = await setSyncProfile(db, { realmId: REALM, deviceId: DEVICE, transport: 'paired_synthetic_tls' });
    expect(kept.lastPulledServerSeq).toBe(1);
    const other = await setSyncProfile(db, {
      realmId: 'demo-next',
      deviceId: DEVICE,
      transport: 'paired_synthetic_tls',
    });
    expect(other).toMatchObject({ lastPulledServerSeq: 0, realmId: 'demo-next' });
    expect(other.profileChangedAt).not.toBeNull();
    await expect(setSyncProfile(db, { realmId: 'prod', deviceId: DEVICE, transport: null })).rejects.toMatchObject({
      code: 'INVALID_REALM',
    });
    db.close();
  });

  it('recovers the authority of a new registration: archive, review marks, cursor 0', async () => {
    const db = await pairedDatabase();
    await setSyncProfile(db, {
      realmId: REALM,
      deviceId: DEVICE,
      transport: 'paired_synthetic_tls',
      authorityInstanceId: 'inst-1',
      recoveryRegistrationId: 'reg-1',
    });
    await save(db, 'programs', program('P1'));
    await cycle(db, hub);
    await expect(
      setSyncProfile(db, {
        realmId: REALM,
        deviceId: DEVICE,
        transport: 'paired_synthetic_tls',
        authorityInstanceId: 'inst-2',
      }),
    ).rejects.toMatchObject({
      code: 'DEVICE_RECOVERY_CONFIRMATION_REQUIRED',
      message: 'PC 등록 복구를 먼저 확인해주세요. 기존 기록은 유지됩니다.',
    });
    await expect(
      setSyncProfile(db, {
        realmId: REALM,
        deviceId: DEVICE,
        transport: 'paired_synthetic_tls',
        recoveryRegistrationId: 'reg-2',
      }),
    ).rejects.toMatchObject({ code: 'RECOVERY_PROFILE_INVALID', message: '새 PC의 등록 확인이 완전하지 않습니다.' });
    const recovered = await setSyncProfile(db, {
      realmId: REALM,
      deviceId: DEVICE,
      transport: 'paired_synthetic_tls',
      authorityInstanceId: 'inst-2',
      recoveryRegistrationId: 'reg-2',
    });
    expect(recovered).toMatchObject({
      lastPulledServerSeq: 0,
      lastDeviceSeq: 1,
      recoveryArchiveId: 'authority-recovery:reg-2',
    });
    expect(await one(db, 'syncMeta', 'authority-recovery:reg-2')).toMatchObject({ version: 1 });
    expect((await all(db, 'syncOperations'))[0]).toMatchObject({
      status: 'failed',
      lastErrorCode: 'AUTHORITY_RECOVERY_REVIEW_REQUIRED',
      retryable: true,
    });
    expect(await one(db, 'programs', 'P1')).toMatchObject({ authorityRecoveryPending: true });
    const again = await setSyncProfile(db, {
      realmId: REALM,
      deviceId: DEVICE,
      transport: 'paired_synthetic_tls',
      authorityInstanceId: 'inst-2',
      recoveryRegistrationId: 'reg-2',
    });
    expect(again.updatedAt).toBe(recovered.updatedAt);
    db.close();
  });
});

// ---- Customer workspaces ---------------------------------------------------------

const CUSTOMER = 'QV-SYNTH-0f8fad5b-d9cb-469f-a165-70867728950e';
const customer = (changes: AnyRecord = {}) => ({
  id: CUSTOMER,
  name: '합성 고객',
  phone: '010-0000-0000',
  synthetic: true,
  syncScope: 'customerWorkspaces',
  storeId: 'STORE-DEFAULT',
  ...changes,
});

describe('customer workspaces', () => {
  it('travels as one workspace, and merges changes to different items three ways', async () => {
    const a = await pairedDatabase();
    await save(a, 'customers', customer());
    await save(a, 'visits', { id: 'V1', customerId: CUSTOMER, storeId: 'STORE-DEFAULT', date: '2026-01-01' });
    await save(a, 'customers', { id: 'C-real', name: '실고객', storeId: 'STORE-DEFAULT' });
    const pushed = await cycle(a, hub);
    expect(pushed).toMatchObject({ stagedCount: 1, acknowledgedCount: 1 });
    const sent = hub.pushes[0].operations[0];
    expect(sent).toMatchObject({
      storeName: 'customerWorkspaces',
      recordId: CUSTOMER,
      operation: 'upsert',
      baseRevision: 0,
    });
    expect((sent.payload as AnyRecord).visits).toEqual([expect.objectContaining({ id: 'V1' })]);
    expect(await one(a, 'syncOutbox', 'sync:visits:V1')).toMatchObject({ status: 'covered_by_workspace' });
    expect(await one(a, 'syncOutbox', 'sync:customers:C-real')).toMatchObject({ status: 'blocked_safety' });
    expect(hub.current('customers', 'C-real')).toBeUndefined();
    expect(await one(a, 'syncMeta', `customer-workspace:${CUSTOMER}`)).toMatchObject({
      commonBaseSource: 'push_ack',
      hubRecordRevision: 1,
    });

    const b = await pairedDatabase('device-B');
    await cycle(b, hub, {}, { deviceId: 'device-B' });
    expect(await one(b, 'visits', 'V1')).toMatchObject({ date: '2026-01-01' });
    expect(await one(b, 'customers', CUSTOMER)).toMatchObject({ name: '합성 고객', workspaceSyncedServerSeq: 1 });

    // B changes the phone and pushes; A meanwhile changes the visit date (unsent) and then pulls.
    await save(
      b,
      'customers',
      await edited(b, 'customers', CUSTOMER, { phone: '010-1111-2222' }),
      director,
      'device-B',
    );
    await cycle(b, hub, {}, { deviceId: 'device-B' });
    await save(a, 'visits', await edited(a, 'visits', 'V1', { date: '2026-01-02' }));
    const merged = await cycle(a, hub);
    expect(merged.conflictCount).toBe(1);
    // The push met the newer hub revision (kept as a conflict); the pull then merged both changes.
    expect(await one(a, 'customers', CUSTOMER)).toMatchObject({ phone: '010-1111-2222' });
    expect(await one(a, 'visits', 'V1')).toMatchObject({ date: '2026-01-02' });
    const conflicts = await all(a, 'syncConflicts');
    expect(conflicts.map((c) => [c.source, c.status]).sort()).toEqual([
      ['pull', 'resolved_pending_ack'],
      ['push', 'resolved'],
    ]);
    // The merge goes out on top of the hub's revision and settles the conflict.
    const settled = await cycle(a, hub);
    expect(settled).toMatchObject({ acknowledgedCount: 1, conflictCount: 0 });
    expect(hub.current('customerWorkspaces', CUSTOMER)!.payload).toMatchObject({
      customer: { phone: '010-1111-2222' },
      visits: [expect.objectContaining({ date: '2026-01-02' })],
    });
    expect((await syncSummary(a)).overallState).toBe('synced');
    await cycle(b, hub, {}, { deviceId: 'device-B' });
    expect(await one(b, 'visits', 'V1')).toMatchObject({ date: '2026-01-02' });
    a.close();
    b.close();
  });

  it('keeps a conflicting change of the same field open until the staff choose, the local record untouched', async () => {
    const a = await pairedDatabase();
    await save(a, 'customers', customer());
    await cycle(a, hub);
    const base = hub.current('customerWorkspaces', CUSTOMER)!;
    const hubPayload = {
      ...(base.payload as AnyRecord),
      customer: { ...((base.payload as AnyRecord).customer as AnyRecord), phone: '010-9999-9999' },
    };
    hub.commit('customerWorkspaces', CUSTOMER, hubPayload);
    // A local change that is not yet staged (a work window's save): the pull meets it.
    const local = await save(a, 'customers', await edited(a, 'customers', CUSTOMER, { phone: '010-5555-5555' }));
    const result = await cycle(
      a,
      hub,
      {},
      {
        transport: {
          ...hub.transport(),
          push: async () => {
            throw new ClientError('HUB_UNREACHABLE', 'down');
          },
        },
      },
    );
    expect(result.conflictCount).toBe(1);
    const [conflict] = await all(a, 'syncConflicts');
    expect(conflict).toMatchObject({
      status: 'open',
      source: 'pull',
      type: 'remote_changed_while_local_pending',
      comparedItems: ['customer:field:phone'],
    });
    expect((await one(a, 'customers', CUSTOMER))!.phone).toBe(local.phone);

    await expect(
      resolveWorkspaceConflict(
        a,
        { conflictId: String(conflict.id), choices: {} },
        { actor: director, deviceId: DEVICE },
      ),
    ).rejects.toMatchObject({
      code: 'CUSTOMER_WORKSPACE_RESOLUTION_REQUIRED',
    });
    await resolveWorkspaceConflict(
      a,
      { conflictId: String(conflict.id), choices: { 'customer:field:phone': 'keepHub' } },
      { actor: director, deviceId: DEVICE },
    );
    expect((await one(a, 'customers', CUSTOMER))!.phone).toBe('010-9999-9999');
    expect((await one(a, 'syncConflicts', String(conflict.id)))!.status).toBe('resolved_pending_ack');
    const after = await cycle(a, hub);
    expect(after.errorCode).toBeUndefined();
    expect((await one(a, 'syncConflicts', String(conflict.id)))!.status).toBe('resolved');
    expect(hub.current('customerWorkspaces', CUSTOMER)!.payload).toMatchObject({
      customer: { phone: '010-9999-9999' },
    });
    a.close();
  });
});
