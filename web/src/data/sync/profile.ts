/**
 * The device sync profile (`syncState` "device-sync-state"): which realm, device
 * and transport this database synchronises with, the pull cursor and the last
 * device sequence. Changing the registration of the PC either keeps the profile
 * (same realm, device and transport), starts a fresh one, or runs an authority
 * recovery that archives what the old registration left and marks it for review.
 */
import { isRecord } from '../../base/records';
import type { ClinicDatabase, ClinicTransaction } from '../clinicDb';
import {
  AUTHORITY_RECOVERY_REVIEW_CODE,
  MESSAGES,
  PROFILE_ID,
  PROGRAMS_STORE,
  REALM_PREFIX,
  SAFETY_BOUNDARY,
  WORKSPACE_STORE,
  syncError,
} from './constants';

type AnyRecord = Record<string, unknown>;

export interface SyncProfile extends AnyRecord {
  id: typeof PROFILE_ID;
  hubConfigured: boolean;
  hubState: 'unconfigured' | 'offline' | 'online';
  realmId: string | null;
  deviceId: string | null;
  endpoint: string | null;
  transport: string | null;
  authorityInstanceId: string | null;
  recoveryRegistrationId: string | null;
  profileChangedAt: string | null;
  lastAttemptAt: string | null;
  lastAckAt: string | null;
  lastPullAt: string | null;
  lastCompletedCycleAt: string | null;
  lastSuccessfulSyncAt: string | null;
  lastWriteAt: string | null;
  lastPulledServerSeq: number;
  lastDeviceSeq: number;
  lastErrorCode: string | null;
  updatedAt: string | null;
}

export function unconfiguredProfile(): SyncProfile {
  return {
    id: PROFILE_ID,
    hubConfigured: false,
    hubState: 'unconfigured',
    realmId: null,
    deviceId: null,
    endpoint: null,
    transport: null,
    nativeTransportRequired: false,
    managedTransportRequired: false,
    authorityInstanceId: null,
    recoveryRegistrationId: null,
    profileChangedAt: null,
    lastAttemptAt: null,
    lastAckAt: null,
    lastPullAt: null,
    lastCompletedCycleAt: null,
    lastSuccessfulSyncAt: null,
    lastWriteAt: null,
    lastPulledServerSeq: 0,
    lastDeviceSeq: 0,
    automaticNetworkSyncEnabled: false,
    safetyMode: SAFETY_BOUNDARY.mode,
    syntheticDataOnly: true,
    realCustomerDataAllowed: false,
    pendingSyncRequests: [],
    recoveryArchiveId: null,
    lastErrorCode: null,
    updatedAt: null,
  };
}

export async function readProfile(tx: ClinicTransaction): Promise<SyncProfile> {
  const stored = (await tx.objectStore('syncState').get(PROFILE_ID)) as AnyRecord | undefined;
  return isRecord(stored) ? ({ ...unconfiguredProfile(), ...stored } as SyncProfile) : unconfiguredProfile();
}

export async function writeProfile(tx: ClinicTransaction, profile: SyncProfile, now: Date): Promise<SyncProfile> {
  const next = {
    ...profile,
    lastSuccessfulSyncAt: profile.lastCompletedCycleAt,
    updatedAt: now.toISOString(),
  } as SyncProfile;
  await tx.objectStore('syncState').put(next);
  return next;
}

/** The members that say which registration a cycle works for; any change stops the cycle. */
const IDENTITY = [
  'realmId',
  'deviceId',
  'transport',
  'authorityInstanceId',
  'recoveryRegistrationId',
  'profileChangedAt',
];

export function sameRegistration(a: AnyRecord, b: AnyRecord): boolean {
  return IDENTITY.every((key) => (a[key] ?? null) === (b[key] ?? null));
}

/** Re-reads the profile in `tx`; throws `AUTH_SUPERSEDED` when the registration changed since `seen`. */
export async function assertProfile(tx: ClinicTransaction, seen: SyncProfile): Promise<SyncProfile> {
  const current = await readProfile(tx);
  if (!current.hubConfigured || !sameRegistration(current, seen)) {
    throw syncError('AUTH_SUPERSEDED', MESSAGES.profileChanged);
  }
  return current;
}

export interface ProfileInput {
  realmId: string;
  deviceId: string;
  transport: string | null;
  endpoint?: string | null;
  authorityInstanceId?: string | null;
  recoveryRegistrationId?: string | null;
}

const RECOVERY_STORES = [
  'syncState',
  'syncMeta',
  'syncOperations',
  'syncConflicts',
  'syncOutbox',
  'customers',
  'programs',
];

/**
 * Sets the profile for a (possibly new) registration of this PC. The same realm,
 * device and transport keep cursor, counters and times; anything else starts at
 * cursor 0. A new recovery registration runs the authority recovery.
 */
export async function setSyncProfile(
  db: ClinicDatabase,
  input: ProfileInput,
  now: Date = new Date(),
): Promise<SyncProfile> {
  if (typeof input.realmId !== 'string' || !input.realmId.startsWith(REALM_PREFIX)) {
    throw syncError('INVALID_REALM', 'realm must begin demo-');
  }
  if (typeof input.deviceId !== 'string' || input.deviceId === '') throw syncError('INVALID_DEVICE', 'device required');
  return db.run(RECOVERY_STORES, 'readwrite', async (tx) => {
    const current = await readProfile(tx);
    const instance = input.authorityInstanceId ?? null;
    const registration = input.recoveryRegistrationId ?? null;
    const newRegistration = registration !== null && registration !== current.recoveryRegistrationId;
    if (current.hubConfigured && newRegistration) {
      return authorityRecovery(tx, current, input, now);
    }
    if (current.hubConfigured && registration !== null && registration === current.recoveryRegistrationId) {
      if (
        instance !== current.authorityInstanceId ||
        input.realmId !== current.realmId ||
        input.deviceId !== current.deviceId
      ) {
        throw syncError('RECOVERY_PROFILE_INVALID', MESSAGES.recoveryOtherDevice);
      }
    }
    if (current.hubConfigured && current.authorityInstanceId && instance && instance !== current.authorityInstanceId) {
      throw syncError('DEVICE_RECOVERY_CONFIRMATION_REQUIRED', MESSAGES.recoveryConfirmation);
    }
    const at = now.toISOString();
    const kept =
      current.hubConfigured &&
      current.realmId === input.realmId &&
      current.deviceId === input.deviceId &&
      current.transport === input.transport;
    const base: SyncProfile = kept
      ? current
      : { ...unconfiguredProfile(), lastDeviceSeq: current.lastDeviceSeq, profileChangedAt: at };
    if (
      kept &&
      base.authorityInstanceId === (instance ?? base.authorityInstanceId) &&
      base.endpoint === (input.endpoint ?? null)
    ) {
      if (current.recoveryRegistrationId === (registration ?? current.recoveryRegistrationId)) return current;
    }
    return writeProfile(
      tx,
      {
        ...base,
        hubConfigured: true,
        hubState: kept ? base.hubState : 'offline',
        realmId: input.realmId,
        deviceId: input.deviceId,
        transport: input.transport,
        endpoint: input.endpoint ?? null,
        nativeTransportRequired: input.transport === 'paired_synthetic_tls',
        authorityInstanceId: instance ?? base.authorityInstanceId,
        recoveryRegistrationId: registration ?? base.recoveryRegistrationId,
      },
      now,
    );
  });
}

const UNRESOLVED_OPERATION: ReadonlySet<string> = new Set(['pending', 'failed', 'conflict', 'rejected']);

async function authorityRecovery(
  tx: ClinicTransaction,
  current: SyncProfile,
  input: ProfileInput,
  now: Date,
): Promise<SyncProfile> {
  const registration = input.recoveryRegistrationId ?? null;
  const instance = input.authorityInstanceId ?? null;
  if (!registration || !instance) throw syncError('RECOVERY_PROFILE_INVALID', MESSAGES.recoveryIncomplete);
  if (input.realmId !== current.realmId || input.deviceId !== current.deviceId) {
    throw syncError('RECOVERY_PROFILE_INVALID', MESSAGES.recoveryOtherDevice);
  }
  const at = now.toISOString();
  const archiveId = `authority-recovery:${registration}`;
  const meta = tx.objectStore('syncMeta');
  const [metaKeys, conflicts, operations, outbox, customers, programs] = await Promise.all([
    meta.getAllKeys(),
    tx.objectStore('syncConflicts').getAll(),
    tx.objectStore('syncOperations').getAll(),
    tx.objectStore('syncOutbox').getAll(),
    tx.objectStore('customers').getAll(),
    tx.objectStore('programs').getAll(),
  ]);
  const workspaceKeys = (metaKeys as string[]).filter((key) => String(key).startsWith('customer-workspace:'));
  const workspaceMeta = (await Promise.all(workspaceKeys.map((key) => meta.get(key)))) as AnyRecord[];
  const realmConflicts = (conflicts as AnyRecord[]).filter((c) => c.realmId === current.realmId);
  const deviceOperations = (operations as AnyRecord[]).filter((op) => op.deviceId === current.deviceId);
  const nextProfile: SyncProfile = {
    ...unconfiguredProfile(),
    hubConfigured: true,
    hubState: 'offline',
    realmId: input.realmId,
    deviceId: input.deviceId,
    transport: input.transport,
    endpoint: input.endpoint ?? null,
    nativeTransportRequired: input.transport === 'paired_synthetic_tls',
    authorityInstanceId: instance,
    recoveryRegistrationId: registration,
    profileChangedAt: at,
    lastDeviceSeq: Math.max(
      current.lastDeviceSeq,
      ...(operations as AnyRecord[]).map((op) => (Number.isSafeInteger(op.deviceSeq) ? (op.deviceSeq as number) : 0)),
    ),
    recoveryArchiveId: archiveId,
  };
  const writes: Promise<unknown>[] = [
    meta.put({
      id: archiveId,
      version: 1,
      archivedAt: at,
      targetProfile: nextProfile,
      previousProfile: current,
      workspaceMetadata: workspaceMeta,
      conflicts: realmConflicts,
      operations: deviceOperations,
      outbox,
      customers,
      programs,
    }),
  ];
  for (const conflict of realmConflicts) writes.push(tx.objectStore('syncConflicts').delete(conflict.id as string));
  const latest = new Map<string, AnyRecord>();
  for (const op of operations as AnyRecord[]) {
    const key = `${op.storeName}:${op.recordId}`;
    const seen = latest.get(key);
    if (!seen || String(op.createdAtClient) >= String(seen.createdAtClient)) latest.set(key, op);
  }
  const latestIds = new Set([...latest.values()].map((op) => op.operationId));
  for (const op of operations as AnyRecord[]) {
    const next: AnyRecord = { ...op, previousAuthorityRegistrationId: current.recoveryRegistrationId ?? null };
    if (latestIds.has(op.operationId) || UNRESOLVED_OPERATION.has(String(op.status))) {
      const shared = op.storeName === WORKSPACE_STORE || op.storeName === PROGRAMS_STORE;
      Object.assign(next, {
        status: 'failed',
        lastErrorCode: AUTHORITY_RECOVERY_REVIEW_CODE,
        retryable: shared,
        authorityRevalidationRequired: shared,
        updatedAtLocal: at,
      });
    }
    writes.push(tx.objectStore('syncOperations').put(next));
  }
  for (const record of workspaceMeta) {
    if (!isRecord(record)) continue;
    writes.push(
      meta.put({
        ...record,
        hubRecordRevision: 0,
        syncedRecordRevision: 0,
        syncedServerSeq: 0,
        commonBasePayload: null,
        commonBaseRealmId: null,
        commonBaseRecordRevision: null,
        commonBaseServerSeq: null,
        commonBasePayloadHash: null,
        commonBaseSource: null,
        commonBaseRecordedAt: null,
        authorityRecoveryPending: true,
      }),
    );
  }
  for (const customer of customers as AnyRecord[]) {
    if (customer.workspaceHubRecordRevision === undefined && customer.workspaceSyncedServerSeq === undefined) continue;
    const copy = { ...customer };
    delete copy.workspaceHubRecordRevision;
    delete copy.workspaceSyncedRecordRevision;
    delete copy.workspaceSyncedServerSeq;
    delete copy.workspaceLastSyncedAt;
    writes.push(tx.objectStore('customers').put(copy));
  }
  for (const program of programs as AnyRecord[]) {
    if (program.synthetic !== true) continue;
    writes.push(
      tx.objectStore('programs').put({
        ...program,
        hubRecordRevision: null,
        syncedRecordRevision: null,
        syncedServerSeq: null,
        authorityRecoveryPending: true,
      }),
    );
  }
  await Promise.all(writes);
  return writeProfile(tx, nextProfile, now);
}
