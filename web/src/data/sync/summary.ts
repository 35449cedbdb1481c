/** What the staff see of synchronisation: one overall state and the counts behind it. */
import type { ClinicDatabase } from '../clinicDb';
import { SAFETY_BOUNDARY } from './constants';
import { isSendableOutboxItem } from './outbox';
import { readProfile, type SyncProfile } from './profile';

type AnyRecord = Record<string, unknown>;

export type OverallState =
  | 'preparing'
  | 'local_error'
  | 'conflict'
  | 'failed'
  | 'legacy_blocked'
  | 'pending'
  | 'unpaired'
  | 'hub_offline'
  | 'synced';

export interface SyncSummary {
  overallState: OverallState;
  localStorageState: 'preparing' | 'ready' | 'error';
  localSaveState: 'saved' | 'error';
  hubState: SyncProfile['hubState'];
  hubConfigured: boolean;
  lastSuccessfulSyncAt: string | null;
  lastWriteAt: string | null;
  pendingCount: number;
  failedCount: number;
  conflictCount: number;
  legacyBlockedCount: number;
  legacyState: 'clear' | 'blocked_legacy';
  synced: boolean;
  backupAttentionRequired: false;
  capturedAt: string;
  safetyBoundary: typeof SAFETY_BOUNDARY;
}

const unresolved = (record: AnyRecord) => record.resolvedAt === undefined || record.resolvedAt === null;

/** The summary from the records themselves (pure; the caller reads them). */
export function summarise(
  profile: SyncProfile,
  operations: AnyRecord[],
  outbox: AnyRecord[],
  conflicts: AnyRecord[],
  now: Date,
  storage: 'preparing' | 'ready' | 'error' = 'ready',
): SyncSummary {
  const current = outbox.filter(isSendableOutboxItem);
  const legacyBlockedCount = outbox.length - current.length;
  const conflictCount = conflicts.filter((c) => c.status === 'open').length;
  const failedOperations = operations.filter(
    (op) => (op.status === 'failed' || op.status === 'rejected') && unresolved(op),
  ).length;
  const blocked = current.filter(
    (item) =>
      (item.status === 'blocked_auth' || item.status === 'blocked_safety') &&
      item.transmissionBlockedReason !== 'not_synthetic_sync_scope',
  ).length;
  const failedCount = failedOperations + blocked;
  const pendingCount =
    operations.filter((op) => op.status === 'pending').length +
    current.filter(
      (item) => item.status === 'pending' && item.automaticTransmissionAllowed === true && !item.operationId,
    ).length;
  const configured = profile.hubConfigured === true;
  let overallState: OverallState;
  if (storage === 'preparing') overallState = 'preparing';
  else if (storage === 'error') overallState = 'local_error';
  else if (conflictCount > 0) overallState = 'conflict';
  else if (failedCount > 0) overallState = 'failed';
  else if (legacyBlockedCount > 0) overallState = 'legacy_blocked';
  else if (pendingCount > 0) overallState = 'pending';
  else if (!configured) overallState = 'unpaired';
  else if (profile.hubState !== 'online') overallState = 'hub_offline';
  else if (profile.lastCompletedCycleAt) overallState = 'synced';
  else overallState = 'pending';
  return {
    overallState,
    localStorageState: storage,
    localSaveState: storage === 'error' ? 'error' : 'saved',
    hubState: profile.hubState,
    hubConfigured: configured,
    lastSuccessfulSyncAt: profile.lastCompletedCycleAt ?? null,
    lastWriteAt: profile.lastWriteAt ?? null,
    pendingCount,
    failedCount,
    conflictCount,
    legacyBlockedCount,
    legacyState: legacyBlockedCount > 0 ? 'blocked_legacy' : 'clear',
    synced:
      configured &&
      profile.hubState === 'online' &&
      Boolean(profile.lastCompletedCycleAt) &&
      pendingCount + failedCount + conflictCount + legacyBlockedCount === 0,
    backupAttentionRequired: false,
    capturedAt: now.toISOString(),
    safetyBoundary: SAFETY_BOUNDARY,
  };
}

export async function syncSummary(db: ClinicDatabase, now: Date = new Date()): Promise<SyncSummary> {
  const stores = ['syncState', 'syncOperations', 'syncOutbox', 'syncConflicts'];
  const [profile, operations, outbox, conflicts] = await db.run(stores, 'readonly', async (tx) =>
    Promise.all([
      readProfile(tx),
      tx.objectStore('syncOperations').getAll(),
      tx.objectStore('syncOutbox').getAll(),
      tx.objectStore('syncConflicts').getAll(),
    ]),
  );
  return summarise(profile, operations as AnyRecord[], outbox as AnyRecord[], conflicts as AnyRecord[], now);
}
