/**
 * The push: the cycle selects the operations that may go (pending or failed,
 * this device and realm, oldest first), fits them into one request under the
 * byte and count limits, rejects the ones too large to go alone, sends the
 * batch and applies the hub's acknowledgements (applied or duplicate: the new
 * hub base; conflict: an open conflict; rejected). An answer that does not
 * match the request is refused whole; a failed push marks the batch failed for
 * a retry, and only a superseded session stops the cycle.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import type { ClinicTransaction } from '../clinicDb';
import { CONTRACT_VERSION, LIMITS, PROGRAMS_STORE, WORKSPACE_STORE, oversizedMessage, syncError } from './constants';
import { openConflict, settleConflict } from './conflicts';
import { settleReviews } from './reviews';
import { APPLY_STORES, markCustomer, safeInt, text, workspaceMetaKey, type AnyRecord, type CycleRun } from './cycleRun';
import { wireOf, type StoredOperation } from './operations';
import type { PushRequest } from './transport';
import { workspaceProblem } from './workspaceRules';

const byteLength = (value: string) => new TextEncoder().encode(value).length;

// -- 6. Select
export async function selectOperations(run: CycleRun): Promise<StoredOperation[]> {
  const scoped = run.scopedCustomer;
  return run.db.run('syncOperations', 'readonly', async (tx) => {
    const index = tx.objectStore('syncOperations').index('status');
    const candidates = [
      ...(run.failedOnly ? [] : ((await index.getAll('pending')) as StoredOperation[])),
      ...((await index.getAll('failed')) as StoredOperation[]),
    ];
    return candidates
      .filter(
        (op) =>
          op.retryable !== false &&
          op.deviceId === run.profile.deviceId &&
          op.realmId === run.profile.realmId &&
          (!scoped || (op.storeName === WORKSPACE_STORE && op.recordId === scoped)),
      )
      .sort((a, b) =>
        String(a.createdAtClient) !== String(b.createdAtClient)
          ? String(a.createdAtClient) < String(b.createdAtClient)
            ? -1
            : 1
          : a.operationId < b.operationId
            ? -1
            : 1,
      )
      .slice(0, run.limits.pushLimit);
  });
}

function pushRequest(run: CycleRun, operations: AnyRecord[]): PushRequest {
  const request: PushRequest = {
    contractVersion: CONTRACT_VERSION,
    realmId: String(run.profile.realmId),
    deviceId: String(run.profile.deviceId),
    lastPulledServerSeq: run.profile.lastPulledServerSeq,
    operations,
  };
  if (run.options.syncRequestId) request.syncRequestId = run.options.syncRequestId;
  return request;
}

// -- 7. Batch
export function batchOperations(
  run: CycleRun,
  selected: StoredOperation[],
): {
  batch: StoredOperation[];
  oversized: { op: StoredOperation; bytes: number }[];
} {
  const budget = run.limits.maxPushRequestBytes - run.limits.pushRequestByteMargin;
  const emptyBytes = byteLength(JSON.stringify(pushRequest(run, [])));
  const batch: StoredOperation[] = [];
  const oversized: { op: StoredOperation; bytes: number }[] = [];
  let total = emptyBytes;
  for (const op of selected) {
    const opBytes = byteLength(JSON.stringify(wireOf(op)));
    const alone = emptyBytes + opBytes;
    if (alone > budget) {
      oversized.push({ op, bytes: alone });
      continue;
    }
    const added = opBytes + (batch.length > 0 ? 1 : 0);
    if (total + added > budget || batch.length >= LIMITS.maxBatchOperations) break;
    batch.push(op);
    total += added;
  }
  return { batch, oversized };
}

// -- 8. Oversized operations never go out
export async function rejectOversized(
  run: CycleRun,
  oversized: { op: StoredOperation; bytes: number }[],
): Promise<void> {
  if (oversized.length === 0) return;
  const budget = run.limits.maxPushRequestBytes - run.limits.pushRequestByteMargin;
  await run.step(['syncOperations', 'syncOutbox'], async (tx) => {
    const at = run.now().toISOString();
    for (const { op, bytes } of oversized) {
      const message = oversizedMessage(bytes, budget);
      await tx.objectStore('syncOperations').put({
        ...op,
        status: 'rejected',
        retryable: false,
        lastErrorCode: 'REQUEST_TOO_LARGE',
        lastErrorMessage: message,
        updatedAtLocal: at,
      });
      const item = op.sourceOutboxId
        ? ((await tx.objectStore('syncOutbox').get(op.sourceOutboxId)) as AnyRecord)
        : null;
      if (item && item.operationId === op.operationId) {
        await tx.objectStore('syncOutbox').put({
          ...item,
          status: 'rejected',
          automaticTransmissionAllowed: false,
          transmissionBlockedReason: 'REQUEST_TOO_LARGE',
          lastErrorCode: 'REQUEST_TOO_LARGE',
          lastErrorMessage: message,
          updatedAt: at,
        });
      }
      run.rejectedCount++;
    }
  });
}

// -- 9-11. Push and acknowledgements
export async function pushBatch(run: CycleRun, batch: StoredOperation[]): Promise<ClientError | null> {
  let answer: unknown;
  try {
    answer = await run.context.transport.push(pushRequest(run, batch.map(wireOf)));
    const acks = await validatePushAnswer(run, answer, batch);
    run.pushedCount = batch.length;
    await applyAcknowledgements(run, batch, acks);
    return null;
  } catch (error) {
    if (error instanceof ClientError && error.code === 'AUTH_SUPERSEDED') throw error;
    const failure = error instanceof ClientError ? error : syncError('HUB_UNREACHABLE', String(error));
    await markPushFailed(run, batch, failure);
    return failure;
  }
}

async function validatePushAnswer(run: CycleRun, answer: unknown, batch: StoredOperation[]): Promise<AnyRecord[]> {
  const invalid = (why: string) => syncError('INVALID_ACK', `push answer invalid: ${why}`);
  if (!isRecord(answer)) throw invalid('not an object');
  if (answer.contractVersion !== CONTRACT_VERSION) throw invalid('contract version');
  if (answer.realmId !== run.profile.realmId) throw invalid('realm');
  if (!Array.isArray(answer.acknowledgements)) throw invalid('acknowledgements');
  const acks = answer.acknowledgements as unknown[];
  if (acks.length !== batch.length) throw invalid('one acknowledgement per operation');
  const submitted = new Map(batch.map((op) => [op.operationId, op]));
  const seen = new Set<string>();
  const redactions: AnyRecord[] = [];
  const read: AnyRecord[] = [];
  for (const answered of acks) {
    if (!isRecord(answered) || typeof answered.operationId !== 'string') throw invalid('acknowledgement');
    const ack = repeatedConflict(answered) ? { ...answered, status: 'conflict' } : answered;
    read.push(ack);
    const operationId = answered.operationId;
    const op = submitted.get(operationId);
    if (!op || seen.has(operationId)) throw invalid('unknown or repeated operation');
    seen.add(operationId);
    if (ack.payloadHash !== op.payloadHash) throw invalid('payload hash');
    switch (ack.status) {
      case 'applied':
      case 'duplicate':
        if (!safeInt(ack.serverSeq, 1) || !safeInt(ack.recordRevision, 1)) throw invalid('sequence and revision');
        break;
      case 'conflict':
        if (!text(ack.conflictId) || !text(ack.conflictType)) throw invalid('conflict members');
        if (op.storeName === WORKSPACE_STORE) {
          const none = ack.currentPayload == null && ack.currentRecordRevision == null && ack.currentServerSeq == null;
          const current = ack.currentPayload as AnyRecord;
          const valid =
            workspaceProblem(current) === null &&
            current.id === op.recordId &&
            current.storeId === (op.payload as AnyRecord).storeId &&
            safeInt(ack.currentRecordRevision, 1) &&
            safeInt(ack.currentServerSeq, 1);
          if (!none && !valid) throw invalid('conflict workspace');
        }
        break;
      case 'rejected':
        if (!text(ack.errorCode)) throw invalid('rejection code');
        break;
      case 'redacted_by_customer_request':
        if (op.storeName !== WORKSPACE_STORE) throw invalid('redaction of a record outside a workspace');
        if (ack.storeName !== undefined && ack.storeName !== op.storeName) throw invalid('redaction store');
        if (ack.recordId !== undefined && ack.recordId !== op.recordId) throw invalid('redaction record');
        redactions.push(op);
        break;
      default:
        throw invalid('status');
    }
  }
  if (redactions.length > 0) {
    // A redaction is accepted only for a customer with a data request of this store on record.
    const requests = (await run.db.readAll<AnyRecord>('customerDataRequests')) as AnyRecord[];
    for (const op of redactions) {
      const storeId = (op.payload as AnyRecord).storeId;
      if (!requests.some((request) => request.customerId === op.recordId && request.storeId === storeId)) {
        throw invalid('redaction without a customer data request');
      }
    }
  }
  return read;
}

/**
 * The hub answers an operation it already answered as a conflict (its answer lost, the operation
 * sent again) with a copy of that conflict marked "duplicate": it holds the conflict's members and
 * no sequence, and is read as the conflict it repeats.
 */
function repeatedConflict(ack: AnyRecord): boolean {
  return ack.status === 'duplicate' && ack.originalStatus === 'conflict';
}

async function applyAcknowledgements(run: CycleRun, batch: StoredOperation[], acks: AnyRecord[]): Promise<void> {
  const byId = new Map(batch.map((op) => [op.operationId, op]));
  await run.step(APPLY_STORES, async (tx) => {
    const at = run.now().toISOString();
    const operations = tx.objectStore('syncOperations');
    const outbox = tx.objectStore('syncOutbox');
    for (const ack of acks) {
      const op = ((await operations.get(String(ack.operationId))) ??
        byId.get(String(ack.operationId))) as StoredOperation;
      const item = op.sourceOutboxId ? ((await outbox.get(op.sourceOutboxId)) as AnyRecord | undefined) : undefined;
      const itemCarries = item && item.operationId === op.operationId && item.payloadHash === op.payloadHash;
      if (ack.status === 'applied' || ack.status === 'duplicate' || ack.status === 'redacted_by_customer_request') {
        const acked = {
          ackStatus: ack.status,
          serverSeq: safeInt(ack.serverSeq) ? ack.serverSeq : null,
          recordRevision: safeInt(ack.recordRevision) ? ack.recordRevision : null,
          acknowledgedAt: at,
        };
        if (op.status !== 'resolved') {
          await operations.put({ ...op, ...acked, status: 'acked', retryable: false, updatedAtLocal: at });
        }
        if (itemCarries) await outbox.put({ ...item, ...acked, status: 'synced', updatedAt: at });
        if (ack.status !== 'redacted_by_customer_request') await recordAcknowledgedBase(run, tx, op, ack, at);
        if (op.resolutionOfConflictId) await settleConflict(tx, String(op.resolutionOfConflictId), at);
        await settleReviews(tx, op, at);
        run.acknowledgedCount++;
      } else if (ack.status === 'conflict') {
        const type = String(ack.conflictType);
        await tx.objectStore('syncConflicts').put(
          openConflict({
            id: text(ack.conflictId) ?? `conflict:${op.operationId}`,
            operationId: op.operationId,
            type,
            source: 'push',
            severity: op.tombstone ? 'high' : 'normal',
            realmId: run.profile.realmId,
            storeName: op.storeName,
            recordId: op.recordId,
            baseRevision: op.baseRevision,
            currentRecordRevision: ack.currentRecordRevision ?? null,
            currentServerSeq: ack.currentServerSeq ?? null,
            proposedPayload: op.payload,
            currentPayload: ack.currentPayload ?? null,
            currentPayloadHash: ack.currentPayloadHash ?? null,
            currentOperationId: ack.currentOperationId ?? null,
            payloadHash: op.payloadHash,
            detectedAtHub: ack.detectedAtHub ?? null,
            at,
          }),
        );
        await operations.put({
          ...op,
          status: 'conflict',
          retryable: false,
          lastErrorCode: type,
          conflictId: text(ack.conflictId) ?? `conflict:${op.operationId}`,
          updatedAtLocal: at,
        });
        run.conflictCount++;
      } else {
        await operations.put({
          ...op,
          status: 'rejected',
          retryable: false,
          lastErrorCode: text(ack.errorCode) ?? 'SYNC_REJECTED',
          lastErrorMessage: typeof ack.message === 'string' ? ack.message : null,
          reviewBoundary: ack.reviewBoundary ?? null,
          updatedAtLocal: at,
        });
        run.rejectedCount++;
      }
    }
    await run.saveProfile(tx, { lastAckAt: at, hubState: 'online' });
  });
}

/** After an acknowledgement: the record's hub marks, and for a workspace its new common base. */
async function recordAcknowledgedBase(
  run: CycleRun,
  tx: ClinicTransaction,
  op: StoredOperation,
  ack: AnyRecord,
  at: string,
): Promise<void> {
  const serverSeq = ack.serverSeq as number;
  const recordRevision = ack.recordRevision as number;
  if (op.storeName === PROGRAMS_STORE) {
    const programs = tx.objectStore('programs');
    const program = (await programs.get(op.recordId)) as AnyRecord | undefined;
    if (!program || (safeInt(program.syncedServerSeq) && program.syncedServerSeq > serverSeq)) return;
    await programs.put({
      ...program,
      hubRecordRevision: recordRevision,
      syncedRecordRevision: recordRevision,
      syncedServerSeq: serverSeq,
      lastSyncedAt: at,
      authorityRecoveryPending: false,
    });
    return;
  }
  const meta = tx.objectStore('syncMeta');
  const key = workspaceMetaKey(op.recordId);
  const current = ((await meta.get(key)) ?? { id: key, customerId: op.recordId }) as AnyRecord;
  const knownSeq = safeInt(current.commonBaseServerSeq) ? current.commonBaseServerSeq : 0;
  if (knownSeq > serverSeq) return;
  if (knownSeq === serverSeq && current.commonBasePayloadHash !== op.payloadHash) {
    throw syncError('INVALID_ACK', 'acknowledged sequence already holds another payload');
  }
  await meta.put({
    ...current,
    storeId: (op.payload as AnyRecord).storeId,
    hubRecordRevision: recordRevision,
    syncedRecordRevision: recordRevision,
    syncedServerSeq: serverSeq,
    lastHubOperationId: op.operationId,
    lastPayloadHash: op.payloadHash,
    commonBasePayload: op.payload,
    commonBaseRealmId: run.profile.realmId,
    commonBaseRecordRevision: recordRevision,
    commonBaseServerSeq: serverSeq,
    commonBasePayloadHash: op.payloadHash,
    commonBaseSource: 'push_ack',
    commonBaseRecordedAt: at,
    authorityRecoveryPending: false,
    lastSyncedAt: at,
  });
  await markCustomer(tx, op.recordId, recordRevision, serverSeq, at);
}

async function markPushFailed(run: CycleRun, batch: StoredOperation[], failure: ClientError): Promise<void> {
  const code = failure.code || 'HUB_UNREACHABLE';
  await run.step(['syncOperations'], async (tx) => {
    const at = run.now().toISOString();
    const operations = tx.objectStore('syncOperations');
    for (const sent of batch) {
      const op = (await operations.get(sent.operationId)) as StoredOperation | undefined;
      if (!op || op.status === 'acked' || op.status === 'conflict' || op.status === 'rejected') continue;
      await operations.put({
        ...op,
        status: 'failed',
        attemptCount: (safeInt(op.attemptCount) ? op.attemptCount : 0) + 1,
        retryable: true,
        nextAttemptAt: null,
        lastAttemptAt: at,
        lastErrorCode: code,
        lastErrorMessage: failure.message,
        updatedAtLocal: at,
      });
      run.failedCount++;
    }
    await run.saveProfile(tx, { hubState: 'offline', lastErrorCode: code });
  });
}
