/**
 * The pull: the cycle reads the hub's changes after the saved cursor, page by
 * page under the first page's high watermark, and applies each page in one step
 * with the cursor. A pulled program replaces the local one unless unsent local
 * work (not its own echo) or an authority recovery holds it: then an open
 * conflict is kept. A pulled workspace is compared three ways with the common
 * base: merged automatically when nothing overlaps, else kept as an open
 * conflict; the local record stays untouched until the staff choose.
 */
import { isRecord } from '../../base/records';
import type { ClinicTransaction } from '../clinicDb';
import { canonicalEqual } from './canonical';
import { CONTRACT_VERSION, DEFAULT_STORE, MESSAGES, PROGRAMS_STORE, WORKSPACE_STORE, syncError } from './constants';
import { openConflict, putWorkspaceResolution, type ConflictFacts } from './conflicts';
import {
  APPLY_STORES,
  markCustomer,
  ownerOf,
  safeInt,
  text,
  workspaceMetaKey,
  type AnyRecord,
  type CycleRun,
} from './cycleRun';
import { isEligibleCustomer } from './eligibility';
import { grantOf, outboxId } from './outbox';
import type { PullRequest } from './transport';
import { buildWorkspace, compareWorkspaces, keepCleanedRecords, writeWorkspace, type Workspace } from './workspace';
import { workspaceProblem } from './workspaceRules';

// -- 12. Pull
export async function pullChanges(run: CycleRun): Promise<void> {
  let cursor = run.profile.lastPulledServerSeq;
  let high: number | null = null;
  for (;;) {
    const request: PullRequest = {
      realmId: String(run.profile.realmId),
      cursor: { afterServerSeq: cursor, highWatermarkServerSeq: high },
      limit: run.limits.pullLimit,
      allowStoreNetworkSwitch: run.options.allowStoreNetworkSwitch === true,
    };
    const page = validatePullPage(await run.context.transport.pull(request), String(run.profile.realmId), cursor, high);
    if (high === null) high = page.highWatermarkServerSeq;
    await run.step(APPLY_STORES, async (tx) => {
      for (const change of page.changes) {
        run.pulledCount++;
        if (change.storeName === PROGRAMS_STORE) await applyProgram(run, tx, change);
        else if (change.storeName === WORKSPACE_STORE) await applyWorkspace(run, tx, change);
      }
      const at = run.now().toISOString();
      await run.saveProfile(tx, {
        lastPulledServerSeq: Math.max(run.profile.lastPulledServerSeq, page.nextAfterServerSeq),
        lastPullAt: at,
        hubState: 'online',
      });
    });
    cursor = page.nextAfterServerSeq;
    if (!page.hasMore || cursor >= high) break;
  }
}

/** The open conflict of a pulled change that meets local work; the hub's side is the change. */
function pulledConflict(
  run: CycleRun,
  change: AnyRecord,
  facts: Omit<
    ConflictFacts,
    'operationId' | 'source' | 'realmId' | 'currentPayloadHash' | 'currentOperationId' | 'payloadHash' | 'detectedAtHub'
  >,
): AnyRecord {
  return openConflict({
    ...facts,
    operationId: text(change.operationId),
    source: 'pull',
    realmId: run.profile.realmId,
    currentPayloadHash: change.payloadHash ?? null,
    currentOperationId: change.operationId ?? null,
    payloadHash: change.payloadHash ?? null,
    detectedAtHub: text(change.committedAtHub),
  });
}

async function unsentProgramWork(
  tx: ClinicTransaction,
  recordId: string,
): Promise<{ unsent: boolean; latest: AnyRecord | null }> {
  const item = (await tx.objectStore('syncOutbox').get(outboxId(PROGRAMS_STORE, recordId))) as AnyRecord | undefined;
  const itemUnsent =
    item && ['pending', 'staged', 'blocked_auth', 'blocked_safety', 'rejected'].includes(String(item.status));
  const operations = (
    (await tx.objectStore('syncOperations').index('recordId').getAll(recordId)) as AnyRecord[]
  ).filter((op) => op.storeName === PROGRAMS_STORE);
  const opUnsent = operations.some(
    (op) => ['pending', 'failed', 'conflict', 'rejected'].includes(String(op.status)) && !op.resolvedAt,
  );
  const latest = operations.sort((a, b) => (String(a.createdAtClient) < String(b.createdAtClient) ? 1 : -1))[0] ?? null;
  return { unsent: Boolean(itemUnsent) || opUnsent, latest };
}

async function applyProgram(run: CycleRun, tx: ClinicTransaction, change: AnyRecord): Promise<void> {
  const payload = change.payload;
  if (!isRecord(payload) || payload.synthetic !== true) return;
  const recordId = String(change.recordId);
  const seq = change.serverSeq as number;
  const programs = tx.objectStore('programs');
  const local = (await programs.get(recordId)) as AnyRecord | undefined;
  if (local && safeInt(local.syncedServerSeq) && local.syncedServerSeq >= seq) return;
  const at = run.now().toISOString();
  const committedAt = text(change.committedAtHub);
  const recordRevision = safeInt(change.recordRevision, 1) ? change.recordRevision : 1;
  const incoming: AnyRecord = {
    ...payload,
    id: recordId,
    synthetic: true,
    storeId: text(payload.storeId) ?? DEFAULT_STORE,
    deletedAt: change.tombstone === true ? (committedAt ?? at) : (payload.deletedAt ?? null),
    hubRecordRevision: recordRevision,
    syncedRecordRevision: recordRevision,
    syncedServerSeq: seq,
    lastSyncedAt: committedAt ?? at,
  };
  if (local) {
    const { unsent, latest } = await unsentProgramWork(tx, recordId);
    const echo =
      latest !== null &&
      latest.operationId === change.operationId &&
      latest.payloadHash === change.payloadHash &&
      canonicalEqual(stripMarks(local), stripMarks({ ...(latest.payload as AnyRecord) }));
    if (local.authorityRecoveryPending === true || (unsent && !echo)) {
      const id = `pull-conflict:programs:${recordId}:${seq}`;
      const conflicts = tx.objectStore('syncConflicts');
      const existing = (await conflicts.get(id)) as AnyRecord | undefined;
      if (!existing || existing.currentRecordRevision !== recordRevision) {
        await conflicts.put(
          pulledConflict(run, change, {
            id,
            type: 'remote_changed_while_local_pending',
            severity: change.tombstone === true ? 'high' : 'normal',
            storeName: PROGRAMS_STORE,
            recordId,
            baseRevision: local.hubRecordRevision ?? null,
            currentRecordRevision: recordRevision,
            currentServerSeq: seq,
            proposedPayload: incoming,
            currentPayload: local,
            at,
          }),
        );
      }
      run.conflictCount++;
      return;
    }
  }
  const revision = Math.max(
    1,
    safeInt(local?.revision) ? (local!.revision as number) : 0,
    safeInt(payload.revision) ? payload.revision : 0,
    recordRevision,
  );
  await programs.put({
    ...(local ?? {}),
    ...incoming,
    authorityRecoveryPending: false,
    revision,
    deviceId: text(local?.deviceId) ?? text(change.deviceId),
  });
  run.appliedPullCount++;
}

async function localWorkspaceWork(
  tx: ClinicTransaction,
  customerId: string,
): Promise<{ unsent: boolean; unresolvedOps: boolean }> {
  const outbox = tx.objectStore('syncOutbox');
  const item = (await outbox.get(outboxId(WORKSPACE_STORE, customerId))) as AnyRecord | undefined;
  let unsent = item !== undefined && (item.status === 'pending' || item.status === 'staged');
  if (!unsent) {
    const candidates = [
      ...((await outbox.index('status').getAll('pending')) as AnyRecord[]),
      ...((await outbox.index('status').getAll('blocked_safety')) as AnyRecord[]),
    ];
    unsent = candidates.some((c) => c.storeName !== WORKSPACE_STORE && ownerOf(c) === customerId);
  }
  const ops = ((await tx.objectStore('syncOperations').index('recordId').getAll(customerId)) as AnyRecord[]).filter(
    (op) => op.storeName === WORKSPACE_STORE,
  );
  const unresolvedOps = ops.some((op) => op.status === 'pending' || op.status === 'failed');
  return { unsent: unsent || unresolvedOps, unresolvedOps };
}

async function applyWorkspace(run: CycleRun, tx: ClinicTransaction, change: AnyRecord): Promise<void> {
  const pulled = change.payload as Workspace;
  const customerId = String(change.recordId);
  if (workspaceProblem(pulled) !== null || pulled.id !== customerId) return;
  const seq = change.serverSeq as number;
  const recordRevision = safeInt(change.recordRevision, 1) ? change.recordRevision : 1;
  const metaStore = tx.objectStore('syncMeta');
  const key = workspaceMetaKey(customerId);
  const meta = ((await metaStore.get(key)) ?? { id: key, customerId }) as AnyRecord;
  if (meta.commonBaseRealmId != null && meta.commonBaseRealmId !== run.profile.realmId) {
    throw syncError('AUTH_SUPERSEDED', MESSAGES.profileChanged);
  }
  const baseKnown = meta.commonBaseRealmId === run.profile.realmId && isRecord(meta.commonBasePayload);
  if (
    baseKnown &&
    meta.customerUseRefreshRequired !== true &&
    safeInt(meta.syncedServerSeq) &&
    meta.syncedServerSeq >= seq
  ) {
    return;
  }
  const customer = await tx.objectStore('customers').get(customerId);
  const local = customer ? await buildWorkspace(tx, customerId) : null;
  // What a processed customer data request cleaned here stays cleaned: neither the
  // records, the common base nor a conflict takes it back from an older version.
  const incoming = local ? keepCleanedRecords(local, pulled) : pulled;
  const at = run.now().toISOString();
  const newBase = {
    ...meta,
    storeId: incoming.storeId,
    hubRecordRevision: recordRevision,
    syncedRecordRevision: recordRevision,
    syncedServerSeq: seq,
    lastHubOperationId: change.operationId ?? null,
    lastPayloadHash: change.payloadHash ?? null,
    commonBasePayload: incoming,
    commonBaseRealmId: run.profile.realmId,
    commonBaseRecordRevision: recordRevision,
    commonBaseServerSeq: seq,
    commonBasePayloadHash: change.payloadHash ?? null,
    commonBaseSource: 'pull_before_resolution',
    commonBaseRecordedAt: at,
    authorityRecoveryPending: false,
    lastSyncedAt: at,
  };
  if (local) {
    const eligible = isEligibleCustomer(customer);
    const work = await localWorkspaceWork(tx, customerId);
    const syncedBefore =
      safeInt((customer as AnyRecord).workspaceSyncedServerSeq, 1) || safeInt(meta.syncedServerSeq, 1);
    const needsComparison =
      !eligible ||
      meta.authorityRecoveryPending === true ||
      (!baseKnown && syncedBefore) ||
      (work.unsent && meta.lastPayloadHash !== change.payloadHash);
    if (needsComparison) {
      const base = baseKnown ? (meta.commonBasePayload as Workspace) : null;
      const comparison = compareWorkspaces(base, local, incoming);
      const id = `pull-conflict:customerWorkspaces:${encodeURIComponent(customerId)}:${seq}`;
      const conflicts = tx.objectStore('syncConflicts');
      const existing = (await conflicts.get(id)) as AnyRecord | undefined;
      if (existing && existing.status === 'resolved') return;
      const conflict: AnyRecord = {
        ...pulledConflict(run, change, {
          id,
          type: eligible ? 'remote_changed_while_local_pending' : 'remote_customer_not_enrolled_locally',
          severity: 'normal',
          storeName: WORKSPACE_STORE,
          recordId: customerId,
          baseRevision: meta.hubRecordRevision ?? null,
          currentRecordRevision: recordRevision,
          currentServerSeq: seq,
          proposedPayload: incoming,
          currentPayload: local,
          at,
        }),
        comparedItems: comparison.items.filter((item) => item.outcome === 'conflict').map((item) => item.key),
      };
      const autoMerge =
        eligible &&
        comparison.autoMergeable &&
        comparison.merged !== null &&
        !work.unresolvedOps &&
        grantOf(run.context.actor) !== null;
      if (autoMerge) {
        const merged = comparison.merged!;
        merged.metadata = {
          ...merged.metadata,
          resolutionOfConflictId: id,
          localRevision: Math.max(merged.metadata.localRevision, recordRevision + 1),
        };
        await writeWorkspace(tx, merged);
        await tx.objectStore('syncConflicts').put({
          ...conflict,
          status: 'resolved_pending_ack',
          resolutionState: 'resolved_pending_ack',
          resolutionChoice: 'auto',
          resolutionReason: MESSAGES.autoMergeReason,
          selectedPayload: merged,
          resolvedByStaffId: run.context.actor?.id ?? null,
          resolvedAtLocal: at,
        });
        await putWorkspaceResolution(tx, {
          workspace: merged,
          hubRevision: recordRevision,
          conflictId: id,
          choice: 'auto',
          reason: MESSAGES.autoMergeReason,
          actor: run.context.actor,
          grant: run.grant,
          deviceId: String(run.profile.deviceId),
          now: run.now(),
        });
        await metaStore.put(newBase);
        await markCustomer(tx, customerId, recordRevision, seq, at);
        run.appliedPullCount++;
        return;
      }
      await conflicts.put(conflict);
      run.conflictCount++;
      return;
    }
  }
  await writeWorkspace(tx, incoming);
  await metaStore.put(newBase);
  await markCustomer(tx, customerId, recordRevision, seq, at);
  run.appliedPullCount++;
}

const SYNC_MARKS = [
  'hubRecordRevision',
  'syncedRecordRevision',
  'syncedServerSeq',
  'lastSyncedAt',
  'authorityRecoveryPending',
];
function stripMarks(record: AnyRecord): AnyRecord {
  const copy = { ...record };
  for (const mark of [...SYNC_MARKS, 'revision', 'updatedAt', 'deviceId']) delete copy[mark];
  return copy;
}

export interface PullPage {
  changes: AnyRecord[];
  hasMore: boolean;
  highWatermarkServerSeq: number;
  nextAfterServerSeq: number;
  answer: AnyRecord;
}

/** Checks one pull page against the cursor and the fixed high watermark; `INVALID_ACK` otherwise. */
export function validatePullPage(answer: unknown, realmId: string, after: number, fixedHigh: number | null): PullPage {
  const invalid = (why: string) => syncError('INVALID_ACK', `pull page invalid: ${why}`);
  if (!isRecord(answer)) throw invalid('not an object');
  if (answer.contractVersion !== CONTRACT_VERSION || answer.realmId !== realmId) throw invalid('contract or realm');
  if (!Array.isArray(answer.changes) || typeof answer.hasMore !== 'boolean') throw invalid('changes');
  const high = answer.highWatermarkServerSeq;
  const next = answer.nextAfterServerSeq;
  if (!safeInt(high) || !safeInt(next)) throw invalid('sequences');
  if (!(after <= next && next <= high && high >= after)) throw invalid('cursor order');
  if (fixedHigh !== null && high !== fixedHigh) throw invalid('high watermark moved');
  let last = after;
  for (const change of answer.changes as unknown[]) {
    if (!isRecord(change) || change.realmId !== realmId) throw invalid('change realm');
    if (!safeInt(change.serverSeq) || change.serverSeq <= last || change.serverSeq > high)
      throw invalid('change order');
    last = change.serverSeq;
  }
  if (next !== last) throw invalid('next cursor');
  if (answer.hasMore && (answer.changes.length === 0 || next >= high)) throw invalid('more without progress');
  return {
    changes: answer.changes as AnyRecord[],
    hasMore: answer.hasMore,
    highWatermarkServerSeq: high,
    nextAfterServerSeq: next,
    answer,
  };
}
