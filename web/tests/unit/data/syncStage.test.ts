import { beforeEach, describe, expect, it } from 'vitest';
import { storeOperation } from '../../../src/data/sync/operations';
import { payloadHashOf } from '../../../src/data/sync/envelope';
import { TestHub } from '../../support/syncHub';
import {
  DEVICE,
  REALM,
  all,
  director,
  one,
  pairedDatabase,
  program,
  save,
  type AnyRecord,
} from '../../support/syncEngine';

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

/** A signed-off operation of this device on program P1, its payload hash filled in. */
function operationEnvelope(operationId: string, payload: AnyRecord): AnyRecord {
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
    payload,
    payloadHash: '',
    operationSignature: null,
    createdAtClient: new Date().toISOString(),
  };
  op.payloadHash = payloadHashOf(op as Parameters<typeof payloadHashOf>[0]);
  return op;
}

/** Stores one operation in its own transaction of `db`. */
function storeIn(db: Awaited<ReturnType<typeof pairedDatabase>>) {
  return (value: AnyRecord) =>
    db.run('syncOperations', 'readwrite', (tx) => storeOperation(tx, value, { sourceOutboxId: null, now: new Date() }));
}

describe('operations', () => {
  it('stores an operation once: the same content again is a duplicate, another hash under its id is refused', async () => {
    const db = await pairedDatabase();
    const op = operationEnvelope(crypto.randomUUID(), program('P1'));
    const store = storeIn(db);
    expect((await store(op)).duplicate).toBe(false);
    expect((await store({ ...op })).duplicate).toBe(true);
    const other: AnyRecord = { ...op, payload: program('P1', { price: 1 }) };
    other.payloadHash = payloadHashOf(other as Parameters<typeof payloadHashOf>[0]);
    await expect(store(other)).rejects.toMatchObject({ code: 'OPERATION_ID_REUSED' });
    await expect(store({ ...op, deviceSeq: 2 })).rejects.toMatchObject({ code: 'OPERATION_IMMUTABLE_MISMATCH' });
    db.close();
  });

  it('refuses a new operation naming reviewed operations that are not stored', async () => {
    const db = await pairedDatabase();
    const store = storeIn(db);
    const original = crypto.randomUUID();
    const decision = { version: 1, confirmed: true, reviewer: 'A', reason: '확인', reviewedAt: '2026-01-01T00:00:00Z' };
    const reviewing = (kind: string) =>
      operationEnvelope(
        crypto.randomUUID(),
        program('P1', { metadata: { [kind]: { operationIds: [original], decision } } }),
      );
    for (const kind of ['authorReviewOf', 'authorityRecoveryOf']) {
      await expect(store(reviewing(kind))).rejects.toMatchObject({
        code: 'OPERATION_NOT_FOUND',
        operationId: original,
      });
    }
    expect(await all(db, 'syncOperations')).toEqual([]);
    await store(operationEnvelope(original, program('P1')));
    for (const kind of ['authorReviewOf', 'authorityRecoveryOf']) {
      expect((await store(reviewing(kind))).duplicate).toBe(false);
    }
    db.close();
  });
});
