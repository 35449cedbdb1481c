/**
 * The state of one running cycle, shared by its stages (stage, push, pull): the
 * limits in force, the counters of the result, the sync profile as last checked,
 * and `step`, the transaction every stage writes in. A step checks the session
 * and the profile first, so a registration change stops the cycle before its
 * next write. Also the small record helpers the stages share.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import type { ClinicDatabase, ClinicTransaction } from '../clinicDb';
import { LIMITS, WORKSPACE_ARRAYS, WORKSPACE_COVERED_STORES } from './constants';
import type { SyncActor } from './outbox';
import { assertProfile, writeProfile, type SyncProfile } from './profile';
import type { SyncSummary } from './summary';
import type { SyncTransport } from './transport';

export type AnyRecord = Record<string, unknown>;

export interface CycleOptions {
  /** "failed": the device's failed operations only, nothing new staged. */
  scope?: 'customer' | 'current_device' | 'failed';
  customerId?: string | null;
  reason?: string;
  stageLimit?: number;
  workspaceQueueLimit?: number;
  workspaceStageLimit?: number;
  pushLimit?: number;
  pullLimit?: number;
  maxPushRequestBytes?: number;
  pushRequestByteMargin?: number;
  allowStoreNetworkSwitch?: boolean;
  pairedNetworkConnected?: boolean;
  syncRequestId?: string;
}

export interface CycleContext {
  actor: SyncActor | null;
  deviceId: string;
  transport: SyncTransport;
  /** Throws when the session the cycle started under is no longer current. */
  assertCurrentSession?: () => void | Promise<void>;
  now?: () => Date;
}

export interface CycleResult {
  configured: boolean;
  stagedCount: number;
  pushedCount: number;
  acknowledgedCount: number;
  conflictCount: number;
  rejectedCount: number;
  pulledCount: number;
  appliedPullCount: number;
  failedCount: number;
  hubReachable: boolean;
  errorCode?: string;
  lastPulledServerSeq: number;
  summary: SyncSummary;
}

const SYNC_STORES = ['syncState', 'syncOutbox', 'syncOperations', 'syncConflicts', 'syncMeta'];
/** Every store an acknowledgement or a pulled change may write. */
export const APPLY_STORES = [...SYNC_STORES, 'customers', 'programs', ...WORKSPACE_ARRAYS];

export const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);
export const safeInt = (value: unknown, min = 0): value is number =>
  Number.isSafeInteger(value) && (value as number) >= min;
export const workspaceMetaKey = (customerId: string) => `customer-workspace:${customerId}`;
export const codeOf = (error: unknown, fallback: string) =>
  error instanceof ClientError ? error.code : isRecord(error) && typeof error.code === 'string' ? error.code : fallback;

/** The customer whose workspace covers an outbox item, or null for a record outside workspaces. */
export function ownerOf(item: AnyRecord): string | null {
  if (!WORKSPACE_COVERED_STORES.has(String(item.storeName))) return null;
  const payload = isRecord(item.payload) ? item.payload : {};
  return item.storeName === 'customers' ? text(item.recordId) : text(payload.customerId);
}

/** The customer record's marks of its workspace's hub revision. */
export async function markCustomer(
  tx: ClinicTransaction,
  customerId: string,
  revision: number,
  serverSeq: number,
  at: string,
) {
  const customers = tx.objectStore('customers');
  const customer = (await customers.get(customerId)) as AnyRecord | undefined;
  if (!customer) return;
  await customers.put({
    ...customer,
    workspaceHubRecordRevision: revision,
    workspaceSyncedRecordRevision: revision,
    workspaceSyncedServerSeq: serverSeq,
    workspaceLastSyncedAt: at,
  });
}

export class CycleRun {
  readonly limits: Required<
    Pick<
      CycleOptions,
      | 'stageLimit'
      | 'workspaceQueueLimit'
      | 'workspaceStageLimit'
      | 'pushLimit'
      | 'pullLimit'
      | 'maxPushRequestBytes'
      | 'pushRequestByteMargin'
    >
  >;
  readonly grant: string;
  profile!: SyncProfile;
  stagedCount = 0;
  pushedCount = 0;
  acknowledgedCount = 0;
  conflictCount = 0;
  rejectedCount = 0;
  pulledCount = 0;
  appliedPullCount = 0;
  failedCount = 0;

  constructor(
    readonly db: ClinicDatabase,
    readonly options: CycleOptions,
    readonly context: CycleContext,
    grant: string,
  ) {
    this.grant = grant;
    this.limits = {
      stageLimit: options.stageLimit ?? LIMITS.stageLimit,
      workspaceQueueLimit: options.workspaceQueueLimit ?? LIMITS.workspaceQueueLimit,
      workspaceStageLimit: options.workspaceStageLimit ?? LIMITS.workspaceStageLimit,
      pushLimit: Math.min(options.pushLimit ?? LIMITS.pushLimit, LIMITS.pushCap),
      pullLimit: options.pullLimit ?? LIMITS.pullLimit,
      maxPushRequestBytes: options.maxPushRequestBytes ?? LIMITS.maxPushRequestBytes,
      pushRequestByteMargin: options.pushRequestByteMargin ?? LIMITS.pushRequestByteMargin,
    };
  }

  now(): Date {
    return this.context.now?.() ?? new Date();
  }

  get failedOnly(): boolean {
    return this.options.scope === 'failed';
  }

  get scopedCustomer(): string | null {
    return this.options.scope === 'customer' ? (this.options.customerId ?? null) : null;
  }

  /** A transaction of the cycle: the session and the profile are checked first. */
  async step<T>(stores: string[], work: (tx: ClinicTransaction) => Promise<T>): Promise<T> {
    await this.context.assertCurrentSession?.();
    return this.db.run([...new Set(['syncState', ...stores])], 'readwrite', async (tx) => {
      this.profile = await assertProfile(tx, this.profile);
      return work(tx);
    });
  }

  async saveProfile(tx: ClinicTransaction, changes: Partial<SyncProfile>): Promise<void> {
    this.profile = await writeProfile(tx, { ...this.profile, ...changes } as SyncProfile, this.now());
  }
}
