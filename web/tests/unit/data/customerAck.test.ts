import { describe, expect, it } from 'vitest';
import { openClinicDatabase } from '../../../src/data/clinicDb';
import { OUTBOX_VERSION } from '../../../src/data/sync/constants';
import { ackWaitLine, customerAck, type AckWait } from '../../../src/data/sync/customerAck';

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

type Stored = Record<string, unknown>;
type Row = [name: string, outbox: Stored[], operations: Stored[], conflicts: Stored[], meta: Stored, ready: boolean];

describe("a customer's acknowledgement", () => {
  it.each<Row>([
    ['acknowledged with nothing waiting', [], [], [], acked, true],
    ['no hub operation known', [], [], [], { ...acked, lastHubOperationId: null }, false],
    ['server sequence 0', [], [], [], { ...acked, syncedServerSeq: 0 }, false],
    [
      'a workspace change not sent yet',
      [{ id: 'o1', status: 'pending', storeName: 'customerWorkspaces', recordId: C }],
      [],
      [],
      acked,
      false,
    ],
    [
      'a workspace change staged but not pushed',
      [{ id: 'o1', status: 'staged', storeName: 'customerWorkspaces', recordId: C }],
      [],
      [],
      acked,
      false,
    ],
    [
      'a record of the customer not sent yet',
      [{ id: 'o2', status: 'pending', storeName: 'chartSessions', recordId: 'CHART-V', payload: { customerId: C } }],
      [],
      [],
      acked,
      false,
    ],
    [
      'a record of the workspace blocked before the workspace took it',
      [
        {
          id: 'o2',
          status: 'blocked_safety',
          transmissionBlockedReason: 'not_synthetic_sync_scope',
          storeName: 'careRecords',
          recordId: 'CARE-V',
          payload: { customerId: C },
        },
      ],
      [],
      [],
      acked,
      false,
    ],
    [
      'a change already covered by the workspace',
      [
        {
          id: 'o3',
          status: 'covered_by_workspace',
          storeName: 'chartSessions',
          recordId: 'CHART-V',
          payload: { customerId: C },
        },
      ],
      [],
      [],
      acked,
      true,
    ],
    // Sales proposals, the ledger and benefits never leave the device: blocked or not yet
    // blocked, they are no change the hub could ever acknowledge.
    ...['pending', 'blocked_safety'].map((status): Row => [
      `a sales proposal of the customer, ${status}`,
      [
        {
          id: 'o5',
          status,
          transmissionBlockedReason: 'not_synthetic_sync_scope',
          storeName: 'salesProposals',
          recordId: 'PROPOSAL-1',
          payload: { customerId: C },
        },
      ],
      [],
      [],
      acked,
      true,
    ]),
    [
      'a benefit ledger entry of the customer',
      [
        {
          id: 'o6',
          status: 'blocked_safety',
          storeName: 'benefitLedgerEntries',
          recordId: 'BL-1',
          payload: { customerId: C },
        },
      ],
      [],
      [],
      acked,
      true,
    ],
    [
      'another customer waiting',
      [{ id: 'o4', status: 'pending', storeName: 'customerWorkspaces', recordId: 'QV-SYNTH-other' }],
      [],
      [],
      acked,
      true,
    ],
    // An older version's item is never sent (the sync leaves it where it is), so the hub can
    // never acknowledge it: it must not hold the customer's acknowledgement for ever.
    ...['pending', 'staged', 'blocked_safety'].map((status): Row => [
      `a workspace item an older outbox version wrote, ${status}`,
      [{ id: 'o7', outboxVersion: OUTBOX_VERSION - 1, status, storeName: 'customerWorkspaces', recordId: C }],
      [],
      [],
      acked,
      true,
    ]),
    [
      'a record of the customer an older outbox version wrote, without a version',
      [
        {
          id: 'o8',
          outboxVersion: undefined,
          status: 'pending',
          storeName: 'careRecords',
          recordId: 'CARE-V',
          payload: { customerId: C },
        },
      ],
      [],
      [],
      acked,
      true,
    ],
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
  ])('%s', async (_name, outbox, operations, conflicts, meta, ready) => {
    const db = await openClinicDatabase(`qv-ack-${Date.now()}-${counter++}`, { announce: () => undefined });
    await db.run(['syncOutbox', 'syncOperations', 'syncConflicts', 'syncMeta'], 'readwrite', (tx) => {
      // Items are of the current outbox version unless the case says otherwise.
      for (const item of outbox) tx.objectStore('syncOutbox').put({ outboxVersion: OUTBOX_VERSION, ...item });
      for (const op of operations) tx.objectStore('syncOperations').put(op);
      for (const conflict of conflicts) tx.objectStore('syncConflicts').put(conflict);
      tx.objectStore('syncMeta').put(meta);
    });
    const ack = await customerAck(db, C);
    expect(ack.ready).toBe(ready);
    if (ready) expect(ack).toMatchObject({ acknowledgedOperationId: 'op-9', serverSeq: 12, recordRevision: 3 });
  });
});

describe('the line naming what holds the acknowledgement', () => {
  it.each([
    ['nothing', [], null],
    [
      'counts per record kind and state, in the order first seen',
      [
        { storeName: 'careRecords', state: 'queued' },
        { storeName: 'customerWorkspaces', state: 'conflict' },
        { storeName: 'careRecords', state: 'queued' },
        { storeName: 'chartSessions', state: 'blocked' },
      ],
      'PC 반영을 기다리는 내역: 관리 기록 전송 대기 2건 · 고객 기록 묶음 겹친 내용 확인 필요 1건 · 차팅 전송 보류 1건',
    ],
    [
      'a failed and a refused operation',
      [
        { storeName: 'customerWorkspaces', state: 'failed' },
        { storeName: 'customerWorkspaces', state: 'rejected' },
      ],
      'PC 반영을 기다리는 내역: 고객 기록 묶음 전달 실패 · 다시 시도 대기 1건 · 고객 기록 묶음 PC가 받지 않음 · 확인 필요 1건',
    ],
  ] as const)('%s', (_name, waiting, line) => {
    expect(ackWaitLine(waiting as readonly AckWait[])).toBe(line);
  });
});
