import { beforeEach, describe, expect, it } from 'vitest';
import { resolveProgramConflict, resolveWorkspaceConflict } from '../../../src/data/sync/resolve';
import { syncSummary } from '../../../src/data/sync/summary';
import { ClientError } from '../../../src/base/errors';
import { TestHub } from '../../support/syncHub';
import {
  DEVICE,
  REALM,
  all,
  cycle,
  director,
  edited,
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

describe('conflicts', () => {
  it('a conflict whose answer was lost is kept when the hub repeats it for the same operation sent again', async () => {
    const db = await pairedDatabase();
    hub.commit('programs', 'P1', program('P1'));
    await cycle(db, hub);
    await save(db, 'programs', await edited(db, 'programs', 'P1', { price: 1 }));
    hub.commit('programs', 'P1', program('P1', { price: 2 }));
    // The hub keeps the conflict, but its answer never reaches this PC.
    hub.rewritePush = () => {
      throw new ClientError('DESKTOP_BRIDGE_READ_FAILED', 'answer lost');
    };
    await cycle(db, hub);
    hub.rewritePush = null;
    const [lost] = await all(db, 'syncOperations');
    expect(lost).toMatchObject({ status: 'failed', retryable: true });

    // Sent again, the operation is answered with a copy of the kept conflict (a "duplicate" of it).
    const retry = await cycle(db, hub);
    expect(hub.pushes.at(-1)!.operations.map((op) => op.operationId)).toEqual([lost.operationId]);
    expect(retry.errorCode).toBeUndefined();
    expect(await one(db, 'syncOperations', String(lost.operationId))).toMatchObject({
      status: 'conflict',
      retryable: false,
    });
    const pushConflicts = (await all(db, 'syncConflicts')).filter((c) => c.source === 'push');
    expect(pushConflicts.map((c) => [c.status, c.type, c.currentRecordRevision])).toEqual([
      ['open', 'same_base_revision', 2],
    ]);
    // Nothing is sent again once the conflict is known.
    const pushes = hub.pushes.length;
    await cycle(db, hub);
    expect(hub.pushes.at(-1)!.operations).toHaveLength(0);
    expect(hub.pushes.length).toBe(pushes + 1);
    db.close();
  });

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

  it("settles the author reviews of the workspace with the resolver's decision, superseding them on acknowledgement", async () => {
    const a = await pairedDatabase();
    await save(a, 'customers', customer());
    await cycle(a, hub);
    const base = hub.current('customerWorkspaces', CUSTOMER)!.payload as AnyRecord;
    hub.commit('customerWorkspaces', CUSTOMER, {
      ...base,
      customer: { ...(base.customer as AnyRecord), phone: '010-9999-9999' },
    });
    await save(a, 'customers', await edited(a, 'customers', CUSTOMER, { phone: '010-5555-5555' }));
    const down = async () => {
      throw new ClientError('HUB_UNREACHABLE', 'down');
    };
    await cycle(a, hub, {}, { transport: { ...hub.transport(), push: down } });
    const [conflict] = await all(a, 'syncConflicts');
    // Originals waiting for review: one the hub rejected, one an authority recovery set aside;
    // one already superseded and another customer's rejection are not this resolution's.
    const [acked] = (await all(a, 'syncOperations')).filter((op) => op.status === 'acked');
    const original = (operationId: string, changes: AnyRecord) => ({
      ...acked,
      operationId,
      sourceOutboxId: `sync:customerWorkspaces:${operationId}`,
      createdAtClient: '2026-01-01T00:00:00.000Z',
      ...changes,
    });
    const originals = [
      original('op-rejected', { status: 'rejected', retryable: false, lastErrorCode: 'AUTHOR_GRANT_REVOKED' }),
      original('op-recovery', {
        status: 'failed',
        retryable: true,
        lastErrorCode: 'AUTHORITY_RECOVERY_REVIEW_REQUIRED',
        previousAuthorityRegistrationId: 'registration-1',
      }),
      original('op-settled', {
        status: 'rejected',
        resolvedAt: '2026-01-01T00:00:00.000Z',
        supersededByOperationId: 'x',
      }),
      original('op-other', { status: 'rejected', recordId: 'QV-SYNTH-other' }),
    ];
    await a.run(['syncOperations', 'syncOutbox'], 'readwrite', async (tx) => {
      for (const op of originals) await tx.objectStore('syncOperations').put(op);
      await tx.objectStore('syncOutbox').put({
        id: 'sync:customerWorkspaces:op-rejected',
        status: 'rejected',
        operationId: 'op-rejected',
        storeName: 'customerWorkspaces',
        recordId: CUSTOMER,
      });
    });

    const input = { conflictId: String(conflict.id), choices: { 'customer:field:phone': 'keepHub' as const } };
    const context = { actor: director, deviceId: DEVICE, now: new Date('2026-02-03T04:05:06.000Z') };
    await expect(resolveWorkspaceConflict(a, input, context)).rejects.toMatchObject({ code: 'INVALID_PAYLOAD' });
    expect((await one(a, 'syncConflicts', String(conflict.id)))!.status).toBe('open');

    const merged = await resolveWorkspaceConflict(a, { ...input, reason: '원작성자 확인' }, context);
    const decision = {
      version: 1,
      confirmed: true,
      reviewer: director.id,
      reason: '원작성자 확인',
      reviewedAt: '2026-02-03T04:05:06.000Z',
    };
    expect(merged.metadata).toMatchObject({
      resolutionOfConflictId: conflict.id,
      authorReviewOf: { operationIds: ['op-rejected'], decision },
      authorityRecoveryOf: { operationIds: ['op-recovery'], decision },
    });

    const after = await cycle(a, hub);
    expect(after.errorCode).toBeUndefined();
    expect((hub.current('customerWorkspaces', CUSTOMER)!.payload as AnyRecord).metadata).toMatchObject({
      authorReviewOf: { operationIds: ['op-rejected'], decision },
      authorityRecoveryOf: { operationIds: ['op-recovery'], decision },
    });
    const resolution = (await all(a, 'syncOperations')).find(
      (op) => (op.payload as AnyRecord).metadata && ((op.payload as AnyRecord).metadata as AnyRecord).authorReviewOf,
    )!;
    expect(resolution.status).toBe('acked');
    const superseded = async (id: string) => (await one(a, 'syncOperations', id))!.supersededByOperationId;
    expect(await superseded('op-rejected')).toBe(resolution.operationId);
    expect(await superseded('op-recovery')).toBe(resolution.operationId);
    expect(await superseded('op-settled')).toBe('x');
    expect(await superseded('op-other')).toBeNull();
    expect(await one(a, 'syncOutbox', 'sync:customerWorkspaces:op-rejected')).toMatchObject({
      status: 'resolved_by_author_review',
      supersededByOperationId: resolution.operationId,
    });
    a.close();
  });
});
