import { beforeEach, describe, expect, it } from 'vitest';
import { payloadHashOf } from '../../../src/data/sync/envelope';
import { syncSummary } from '../../../src/data/sync/summary';
import { ClientError } from '../../../src/base/errors';
import { TestHub } from '../../support/syncHub';
import {
  DEVICE,
  REALM,
  all,
  cycle,
  edited,
  one,
  pairedDatabase,
  profileOf,
  program,
  save,
  type AnyRecord,
} from '../../support/syncEngine';

let hub: TestHub;
beforeEach(() => {
  hub = new TestHub(REALM);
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

  it('a retry of failed work sends only the failed operations and stages nothing new', async () => {
    const db = await pairedDatabase();
    await save(db, 'programs', program('P1'));
    hub.failPush = new ClientError('DESKTOP_BRIDGE_UNAVAILABLE', 'hub down');
    await cycle(db, hub);
    hub.failPush = null;
    const [failed] = await all(db, 'syncOperations');
    expect(failed).toMatchObject({ status: 'failed' });
    await save(db, 'programs', program('P2'));
    const retry = await cycle(db, hub, { scope: 'failed', reason: 'failed_retry' });
    expect(retry).toMatchObject({ acknowledgedCount: 1 });
    expect(hub.pushes.at(-1)!.operations.map((op) => op.operationId)).toEqual([failed.operationId]);
    // P2 waits unstaged for the next ordinary run.
    expect(await one(db, 'syncOutbox', 'sync:programs:P2')).toMatchObject({ status: 'pending' });
    await cycle(db, hub);
    expect(hub.pushes.at(-1)!.operations).toHaveLength(1);
    db.close();
  });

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
