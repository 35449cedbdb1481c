/**
 * The conflicts a cycle keeps and the resolutions it queues. Every conflict
 * record is built by `openConflict`, from a push acknowledgement or a pulled
 * change. A resolution (an automatic merge or the staff's choice) is queued as
 * the workspace's next outbox item; its acknowledgement settles the conflict.
 */
import type { ClinicTransaction } from '../clinicDb';
import { OUTBOX_MODE_WORKSPACE_RESOLUTION, OUTBOX_VERSION, WORKSPACE_STORE } from './constants';
import { ownerOf, type AnyRecord } from './cycleRun';
import { outboxId, type SyncActor } from './outbox';
import type { Workspace } from './workspace';

export interface ConflictFacts {
  id: string;
  operationId: unknown;
  type: string;
  source: 'push' | 'pull';
  severity: 'high' | 'normal';
  realmId: unknown;
  storeName: unknown;
  recordId: unknown;
  baseRevision: unknown;
  currentRecordRevision: unknown;
  currentServerSeq: unknown;
  proposedPayload: unknown;
  currentPayload: unknown;
  currentPayloadHash: unknown;
  currentOperationId: unknown;
  payloadHash: unknown;
  detectedAtHub: unknown;
  /** When this device saw it. */
  at: string;
}

/** An open conflict record. */
export function openConflict(facts: ConflictFacts): AnyRecord {
  return {
    id: facts.id,
    operationId: facts.operationId,
    type: facts.type,
    source: facts.source,
    severity: facts.severity,
    status: 'open',
    realmId: facts.realmId,
    storeName: facts.storeName,
    recordId: facts.recordId,
    baseRevision: facts.baseRevision,
    currentRecordRevision: facts.currentRecordRevision,
    currentServerSeq: facts.currentServerSeq,
    proposedPayload: facts.proposedPayload,
    currentPayload: facts.currentPayload,
    currentPayloadHash: facts.currentPayloadHash,
    currentOperationId: facts.currentOperationId,
    payloadHash: facts.payloadHash,
    detectedAtHub: facts.detectedAtHub,
    receivedAtLocal: facts.at,
    updatedAtLocal: facts.at,
  };
}

/** A resolution's acknowledgement: its conflict is resolved. */
export async function settleConflict(tx: ClinicTransaction, conflictId: string, at: string): Promise<void> {
  const conflicts = tx.objectStore('syncConflicts');
  const conflict = (await conflicts.get(conflictId)) as AnyRecord | undefined;
  if (conflict && conflict.status === 'resolved_pending_ack') {
    await conflicts.put({ ...conflict, status: 'resolved', acknowledgedAtLocal: at, updatedAtLocal: at });
  }
}

/**
 * Queues a merged or chosen workspace as the resolution of a conflict: the
 * customer's single-record items become covered and its unresolved workspace
 * operations resolved by it.
 */
export async function putWorkspaceResolution(
  tx: ClinicTransaction,
  input: {
    workspace: Workspace;
    hubRevision: number;
    conflictId: string;
    choice: string;
    reason: string;
    actor: SyncActor | null;
    grant: string | null;
    deviceId: string;
    now: Date;
  },
): Promise<void> {
  const at = input.now.toISOString();
  const customerId = input.workspace.id;
  const id = outboxId(WORKSPACE_STORE, customerId);
  const outbox = tx.objectStore('syncOutbox');
  await outbox.put({
    id,
    outboxVersion: OUTBOX_VERSION,
    syncMode: OUTBOX_MODE_WORKSPACE_RESOLUTION,
    storeId: input.workspace.storeId,
    storeName: WORKSPACE_STORE,
    recordId: customerId,
    operation: 'update',
    revision: input.workspace.metadata.localRevision,
    baseRevision: input.hubRevision,
    actorId: input.actor?.id ?? null,
    deviceId: input.deviceId,
    actorAuthenticated: true,
    authorizationSource: input.actor?.authorizationSource ?? null,
    authGrantId: input.grant,
    automaticTransmissionAllowed: true,
    transmissionBlockedReason: null,
    createdAt: at,
    updatedAt: at,
    status: 'pending',
    payload: input.workspace,
    resolutionOfConflictId: input.conflictId,
    resolutionChoice: input.choice,
    resolutionReason: input.reason,
    resolvedByStaffId: input.actor?.id ?? null,
    resolvedAtLocal: at,
  });
  const pending = [
    ...((await outbox.index('status').getAll('pending')) as AnyRecord[]),
    ...((await outbox.index('status').getAll('blocked_safety')) as AnyRecord[]),
  ];
  for (const item of pending) {
    if (item.storeName === WORKSPACE_STORE || ownerOf(item) !== customerId) continue;
    await outbox.put({
      ...item,
      status: 'covered_by_workspace',
      coveredByStoreName: WORKSPACE_STORE,
      coveredByOutboxId: id,
      updatedAt: at,
    });
  }
  // Other open conflicts of the workspace are settled by the same resolution.
  const conflicts = tx.objectStore('syncConflicts');
  for (const conflict of (await conflicts.index('recordId').getAll(customerId)) as AnyRecord[]) {
    if (conflict.storeName !== WORKSPACE_STORE || conflict.status !== 'open' || conflict.id === input.conflictId)
      continue;
    await conflicts.put({
      ...conflict,
      status: 'resolved',
      resolvedByConflictId: input.conflictId,
      resolvedAtLocal: at,
      updatedAtLocal: at,
    });
  }
  const operations = tx.objectStore('syncOperations');
  for (const op of (await operations.index('recordId').getAll(customerId)) as AnyRecord[]) {
    if (op.storeName !== WORKSPACE_STORE || !['pending', 'failed', 'conflict'].includes(String(op.status))) continue;
    await operations.put({
      ...op,
      status: 'resolved',
      retryable: false,
      resolvedAt: at,
      resolvedByConflictId: input.conflictId,
      updatedAtLocal: at,
    });
  }
}
