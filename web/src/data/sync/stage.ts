/**
 * Staging: the cycle turns pending changes into operations. Changed customer
 * workspaces are queued (their single-record items become covered by the
 * workspace), then synthetic programs (device-wide cycles only) and workspaces
 * are staged, each operation under the next device sequence and superseding the
 * record's older unsent ones. An item that cannot become an operation is
 * rejected, never dropped. Operations once refused for a hash mismatch that
 * validate now are let out again.
 */
import { isRecord } from '../../base/records';
import type { ClinicTransaction } from '../clinicDb';
import {
  CONTRACT_VERSION,
  DEFAULT_STORE,
  LIMITS,
  OUTBOX_MODE_WORKSPACE,
  OUTBOX_VERSION,
  PROGRAMS_STORE,
  WORKSPACE_ARRAYS,
  WORKSPACE_STORE,
} from './constants';
import { codeOf, ownerOf, safeInt, text, workspaceMetaKey, type AnyRecord, type CycleRun } from './cycleRun';
import { isEligibleCustomer } from './eligibility';
import { payloadHashOf, validateEnvelope } from './envelope';
import { storeOperation, wireOf, type StoredOperation } from './operations';
import { isSendableOutboxItem, outboxId } from './outbox';
import { buildWorkspace } from './workspace';
import { workspaceProblem } from './workspaceRules';

// -- 3. Queue workspaces
export async function queueWorkspaces(run: CycleRun): Promise<void> {
  await run.step(['syncOutbox', 'syncMeta', 'customers', ...WORKSPACE_ARRAYS], async (tx) => {
    const outbox = tx.objectStore('syncOutbox');
    const index = outbox.index('status');
    const items = [
      ...((await index.getAll('pending')) as AnyRecord[]),
      ...((await index.getAll('blocked_safety')) as AnyRecord[]),
    ].filter((item) => isSendableOutboxItem(item) && item.storeName !== WORKSPACE_STORE);
    const wanted: string[] = [];
    for (const item of items) {
      const owner = ownerOf(item);
      if (owner && !wanted.includes(owner)) wanted.push(owner);
    }
    const scoped = run.scopedCustomer;
    if (scoped && !wanted.includes(scoped)) wanted.push(scoped);
    const at = run.now().toISOString();
    let queued = 0;
    for (const customerId of wanted) {
      if (queued >= run.limits.workspaceQueueLimit) break;
      if (scoped && customerId !== scoped) continue;
      const customer = await tx.objectStore('customers').get(customerId);
      if (!isEligibleCustomer(customer)) continue;
      const meta = ((await tx.objectStore('syncMeta').get(workspaceMetaKey(customerId))) ?? {}) as AnyRecord;
      if (meta.authorityRecoveryPending === true) continue;
      const id = outboxId(WORKSPACE_STORE, customerId);
      const existing = (await outbox.get(id)) as AnyRecord | undefined;
      const keepResolution = existing?.status === 'pending' && existing.resolutionOfConflictId && !existing.operationId;
      if (!keepResolution) {
        const workspace = await buildWorkspace(tx, customerId);
        if (!workspace) continue;
        await outbox.put({
          id,
          outboxVersion: OUTBOX_VERSION,
          syncMode: OUTBOX_MODE_WORKSPACE,
          storeId: workspace.storeId,
          storeName: WORKSPACE_STORE,
          recordId: customerId,
          operation: 'update',
          revision: workspace.metadata.localRevision,
          baseRevision: safeInt(meta.hubRecordRevision) ? meta.hubRecordRevision : 0,
          actorId: run.context.actor?.id ?? null,
          deviceId: run.profile.deviceId,
          actorAuthenticated: true,
          authorizationSource: run.context.actor?.authorizationSource ?? null,
          authGrantId: run.grant,
          automaticTransmissionAllowed: true,
          transmissionBlockedReason: null,
          createdAt: text(meta.lastQueuedAt) ?? at,
          updatedAt: at,
          status: 'pending',
          payload: workspace,
        });
        await tx.objectStore('syncMeta').put({
          ...meta,
          id: workspaceMetaKey(customerId),
          customerId,
          storeId: workspace.storeId,
          lastQueuedAt: at,
          localWorkspaceRevision: workspace.metadata.localRevision,
        });
      }
      for (const item of items) {
        if (ownerOf(item) !== customerId) continue;
        await outbox.put({
          ...item,
          status: 'covered_by_workspace',
          coveredByStoreName: WORKSPACE_STORE,
          coveredByOutboxId: id,
          updatedAt: at,
        });
      }
      queued++;
    }
  });
}

/** Marks older unsent operations of a record as replaced by the new one, which carries the whole record. */
async function supersede(
  run: CycleRun,
  tx: ClinicTransaction,
  storeName: string,
  recordId: string,
  operationId: string,
): Promise<void> {
  const store = tx.objectStore('syncOperations');
  const older = (await store.index('recordId').getAll(recordId)) as AnyRecord[];
  const at = run.now().toISOString();
  for (const op of older) {
    if (op.storeName !== storeName || op.operationId === operationId) continue;
    if (op.status !== 'pending' && op.status !== 'failed') continue;
    await store.put({
      ...op,
      status: 'resolved',
      retryable: false,
      resolvedAt: at,
      supersededByOperationId: operationId,
      updatedAtLocal: at,
    });
  }
}

async function stageItem(
  run: CycleRun,
  tx: ClinicTransaction,
  item: AnyRecord,
  operation: 'upsert' | 'delete',
  baseRevision: number,
): Promise<void> {
  const outbox = tx.objectStore('syncOutbox');
  const now = run.now();
  const operationId = crypto.randomUUID();
  const deviceSeq = run.profile.lastDeviceSeq + 1;
  const record = isRecord(item.payload) ? item.payload : {};
  const payload = {
    ...record,
    id: item.recordId,
    storeId: record.storeId ?? item.storeId ?? DEFAULT_STORE,
    synthetic: true,
  };
  const envelope: AnyRecord = {
    contractVersion: CONTRACT_VERSION,
    realmId: run.profile.realmId,
    operationId,
    deviceId: run.profile.deviceId,
    deviceSeq,
    actorId: text(item.actorId) ?? run.context.actor?.id ?? null,
    authGrantId: text(item.authGrantId) ?? run.grant,
    transactionId: operationId,
    transactionIndex: 0,
    transactionSize: 1,
    storeName: item.storeName,
    recordId: item.recordId,
    operation,
    baseRevision,
    clientRevision: Math.max(1, safeInt(item.revision) ? item.revision : 1),
    serverSeq: null,
    tombstone: operation === 'delete',
    payload,
    payloadHash: '',
    operationSignature: null,
    createdAtClient: text(item.createdAt) ?? now.toISOString(),
  };
  try {
    envelope.payloadHash = payloadHashOf(envelope as Parameters<typeof payloadHashOf>[0]);
    const resolution: AnyRecord = {};
    for (const key of ['resolutionOfConflictId', 'resolutionChoice', 'resolutionReason']) {
      if (item[key] !== undefined) resolution[key] = item[key];
    }
    await storeOperation(tx, envelope, { sourceOutboxId: String(item.id), now, ...resolution });
  } catch (error) {
    await outbox.put({
      ...item,
      status: 'rejected',
      automaticTransmissionAllowed: false,
      transmissionBlockedReason: null,
      lastErrorCode: codeOf(error, 'INVALID_PAYLOAD'),
      lastErrorMessage: error instanceof Error ? error.message : String(error),
      updatedAt: now.toISOString(),
    });
    run.rejectedCount++;
    return;
  }
  await supersede(run, tx, String(item.storeName), String(item.recordId), operationId);
  run.profile = { ...run.profile, lastDeviceSeq: deviceSeq };
  await outbox.put({
    ...item,
    status: 'staged',
    operationId,
    payloadHash: envelope.payloadHash,
    stagedAt: now.toISOString(),
    deviceSeq,
    updatedAt: now.toISOString(),
  });
  run.stagedCount++;
}

// -- 4. Stage programs (device-wide cycles only)
export async function stagePrograms(run: CycleRun): Promise<void> {
  await run.step(['syncOutbox', 'syncOperations', 'programs'], async (tx) => {
    const outbox = tx.objectStore('syncOutbox');
    const pending = ((await outbox.index('status').getAll('pending')) as AnyRecord[]).filter(isSendableOutboxItem);
    const isProgram = (item: AnyRecord) =>
      item.storeName === PROGRAMS_STORE &&
      item.automaticTransmissionAllowed === true &&
      isRecord(item.payload) &&
      item.payload.synthetic === true;
    const at = run.now().toISOString();
    let blocked = 0;
    for (const item of pending) {
      if (blocked >= LIMITS.blockLimit) break;
      if (isProgram(item) || (item.storeName === WORKSPACE_STORE && item.automaticTransmissionAllowed === true))
        continue;
      const auth = item.transmissionBlockedReason === 'auth_required';
      await outbox.put({
        ...item,
        status: auth ? 'blocked_auth' : 'blocked_safety',
        transmissionBlockedReason: auth ? 'auth_required' : 'not_synthetic_sync_scope',
        updatedAt: at,
      });
      blocked++;
    }
    const programs = pending
      .filter((item) => isProgram(item) && !item.operationId && item.deviceId === run.profile.deviceId)
      .sort((a, b) => compareBy(a, b, 'createdAt'))
      .slice(0, run.limits.stageLimit);
    const before = run.stagedCount;
    for (const item of programs) {
      const current = (await tx.objectStore('programs').get(String(item.recordId))) as AnyRecord | undefined;
      const payload = item.payload as AnyRecord;
      if (
        (current?.authorityRecoveryPending === true || payload.authorityRecoveryPending === true) &&
        !item.resolutionOfConflictId
      ) {
        continue;
      }
      // The current record's hub marks are newer than the snapshot when an acknowledgement came in since.
      const marks = isRecord(current) ? current : payload;
      const base = [
        marks.hubRecordRevision,
        marks.syncedRecordRevision,
        payload.hubRecordRevision,
        item.baseRevision,
      ].find((value) => safeInt(value)) as number | undefined;
      await stageItem(run, tx, item, item.operation === 'delete' ? 'delete' : 'upsert', base ?? 0);
    }
    if (run.stagedCount > before) await run.saveProfile(tx, { lastWriteAt: at });
    else await run.saveProfile(tx, {});
  });
}

// -- 5. Stage workspaces
export async function stageWorkspaces(run: CycleRun): Promise<void> {
  await run.step(['syncOutbox', 'syncOperations'], async (tx) => {
    const outbox = tx.objectStore('syncOutbox');
    const scoped = run.scopedCustomer;
    const items = ((await outbox.index('status').getAll('pending')) as AnyRecord[])
      .filter(
        (item) =>
          isSendableOutboxItem(item) &&
          item.storeName === WORKSPACE_STORE &&
          item.automaticTransmissionAllowed === true &&
          !item.operationId &&
          item.deviceId === run.profile.deviceId &&
          (!scoped || item.recordId === scoped),
      )
      .sort((a, b) => compareBy(a, b, 'updatedAt'))
      .slice(0, run.limits.workspaceStageLimit);
    const before = run.stagedCount;
    for (const item of items) {
      const problem = workspaceProblem(item.payload);
      if (problem) {
        await outbox.put({
          ...item,
          status: 'rejected',
          automaticTransmissionAllowed: false,
          lastErrorCode: 'INVALID_PAYLOAD',
          lastErrorMessage: problem,
        });
        run.rejectedCount++;
        continue;
      }
      await stageItem(run, tx, item, 'upsert', safeInt(item.baseRevision) ? item.baseRevision : 0);
    }
    if (run.stagedCount > before) await run.saveProfile(tx, { lastWriteAt: run.now().toISOString() });
    else await run.saveProfile(tx, {});
  });
}

/** Operations once refused for a hash mismatch that validate now (the same fingerprint) go out again. */
export async function repairSerialisation(run: CycleRun): Promise<void> {
  await run.step(['syncOperations'], async (tx) => {
    const store = tx.objectStore('syncOperations');
    const rejected = ((await store.index('status').getAll('rejected')) as StoredOperation[])
      .filter(
        (op) =>
          op.lastErrorCode === 'PAYLOAD_HASH_MISMATCH' &&
          op.realmId === run.profile.realmId &&
          op.deviceId === run.profile.deviceId &&
          !op.resolvedAt &&
          !op.serializationRepairVersion,
      )
      .slice(0, LIMITS.repairLimit);
    const at = run.now().toISOString();
    for (const op of rejected) {
      try {
        validateEnvelope(wireOf(op));
      } catch {
        continue;
      }
      await store.put({
        ...op,
        status: 'failed',
        retryable: true,
        serializationRepairVersion: 1,
        serializationRecoveredAt: at,
      });
    }
  });
}

function compareBy(a: AnyRecord, b: AnyRecord, first: 'createdAt' | 'updatedAt'): number {
  const ta = String(a[first] ?? a.createdAt ?? '');
  const tb = String(b[first] ?? b.createdAt ?? '');
  if (ta !== tb) return ta < tb ? -1 : 1;
  return String(a.id) < String(b.id) ? -1 : String(a.id) > String(b.id) ? 1 : 0;
}
