import { describe, expect, it } from 'vitest';
import { openClinicDatabase } from '../../../src/data/clinicDb';
import { customerAck } from '../../../src/data/sync/customerAck';

let counter = 0;
const C = 'QV-SYNTH-11111111-2222-4333-8444-555555555555';
const acked = {
  id: `customer-workspace:${C}`,
  customerId: C,
  lastHubOperationId: 'op-9',
  syncedServerSeq: 12,
  hubRecordRevision: 3,
  lastPayloadHash: 'sha256:x',
};

describe("a customer's acknowledgement", () => {
  it.each([
    ['acknowledged with nothing waiting', [], [], [], acked, true],
    ['no hub operation known', [], [], [], { ...acked, lastHubOperationId: null }, false],
    ['server sequence 0', [], [], [], { ...acked, syncedServerSeq: 0 }, false],
    ['a workspace change not sent yet', [{ id: 'o1', status: 'pending', recordId: C }], [], [], acked, false],
    [
      'a record of the customer not sent yet',
      [{ id: 'o2', status: 'pending', recordId: 'CHART-V', payload: { customerId: C } }],
      [],
      [],
      acked,
      false,
    ],
    [
      'a change already covered by the workspace',
      [{ id: 'o3', status: 'covered_by_workspace', recordId: 'CHART-V', payload: { customerId: C } }],
      [],
      [],
      acked,
      true,
    ],
    ['another customer waiting', [{ id: 'o4', status: 'pending', recordId: 'QV-SYNTH-other' }], [], [], acked, true],
    ['a failed operation', [], [{ operationId: 'p1', status: 'failed', recordId: C }], [], acked, false],
    [
      'a rejected operation resolved since',
      [],
      [{ operationId: 'p2', status: 'rejected', recordId: C, resolvedAt: 'x' }],
      [],
      acked,
      true,
    ],
    ['an open conflict', [], [], [{ id: 'k1', status: 'open', recordId: C }], acked, false],
  ])('%s: ready %s', async (_name, outbox, operations, conflicts, meta, ready) => {
    const db = await openClinicDatabase(`qv-ack-${Date.now()}-${counter++}`, { announce: () => undefined });
    await db.run(['syncOutbox', 'syncOperations', 'syncConflicts', 'syncMeta'], 'readwrite', (tx) => {
      for (const item of outbox) tx.objectStore('syncOutbox').put(item);
      for (const op of operations) tx.objectStore('syncOperations').put(op);
      for (const conflict of conflicts) tx.objectStore('syncConflicts').put(conflict);
      tx.objectStore('syncMeta').put(meta);
    });
    const ack = await customerAck(db, C);
    expect(ack.ready).toBe(ready);
    if (ready) expect(ack).toMatchObject({ acknowledgedOperationId: 'op-9', serverSeq: 12, recordRevision: 3 });
  });
});
