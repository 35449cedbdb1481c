/**
 * One synchronisation cycle of the main window: queue the changed customer
 * workspaces, stage pending changes into operations, push them in bounded
 * batches, apply the hub's acknowledgements, then pull the hub's changes after the
 * saved cursor and merge them. Every step is its own transaction and re-checks the
 * sync profile, so a registration change stops the cycle before its next write.
 * Nothing is dropped on a failure: operations stay and are retried first.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import type { ClinicDatabase, ClinicTransaction } from '../clinicDb';
import { canonicalEqual } from './canonical';
import {
  CONTRACT_VERSION,
  DEFAULT_STORE,
  LIMITS,
  MESSAGES,
  OUTBOX_MODE_WORKSPACE,
  OUTBOX_MODE_WORKSPACE_RESOLUTION,
  OUTBOX_VERSION,
  PROGRAMS_STORE,
  REALM_PREFIX,
  TRANSPORT_NATIVE,
  WORKSPACE_ARRAYS,
  WORKSPACE_COVERED_STORES,
  WORKSPACE_STORE,
  oversizedMessage,
  syncError,
} from './constants';
import { isEligibleCustomer } from './eligibility';
import { payloadHashOf, validateEnvelope } from './envelope';
import { storeOperation, wireOf, type StoredOperation } from './operations';
import { grantOf, outboxId, type SyncActor } from './outbox';
import { assertProfile, readProfile, writeProfile, type SyncProfile } from './profile';
import { syncSummary, type SyncSummary } from './summary';
import type { PullRequest, PushRequest, SyncTransport } from './transport';
import { buildWorkspace, compareWorkspaces, writeWorkspace, type Workspace } from './workspace';
import { workspaceProblem } from './workspaceRules';

type AnyRecord = Record<string, unknown>;

export interface CycleOptions {
  scope?: 'customer' | 'current_device';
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
const APPLY_STORES = [...SYNC_STORES, 'customers', 'programs', ...WORKSPACE_ARRAYS];

const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);
const safeInt = (value: unknown, min = 0): value is number => Number.isSafeInteger(value) && (value as number) >= min;
const workspaceMetaKey = (customerId: string) => `customer-workspace:${customerId}`;
const byteLength = (value: string) => new TextEncoder().encode(value).length;
const codeOf = (error: unknown, fallback: string) =>
  error instanceof ClientError ? error.code : isRecord(error) && typeof error.code === 'string' ? error.code : fallback;

function ownerOf(item: AnyRecord): string | null {
  if (!WORKSPACE_COVERED_STORES.has(String(item.storeName))) return null;
  const payload = isRecord(item.payload) ? item.payload : {};
  return item.storeName === 'customers' ? text(item.recordId) : text(payload.customerId);
}

// ---- Single flight -------------------------------------------------------------

interface Running {
  promise: Promise<CycleResult>;
  allowSwitch: boolean;
}
const running = new WeakMap<ClinicDatabase, Running>();

/**
 * Runs a cycle; one at a time per database. A second device-wide call joins the
 * running cycle; a customer-scoped call, or one asking for a store-network switch
 * the running one did not allow, waits for it and then runs again.
 */
export async function runSyncCycle(
  db: ClinicDatabase,
  options: CycleOptions,
  context: CycleContext,
): Promise<CycleResult> {
  for (;;) {
    const current = running.get(db);
    if (!current) break;
    const waitThenRun = options.scope === 'customer' || (options.allowStoreNetworkSwitch && !current.allowSwitch);
    if (!waitThenRun) return current.promise;
    await current.promise.catch(() => undefined);
  }
  const promise = cycle(db, options, context);
  const entry = { promise, allowSwitch: options.allowStoreNetworkSwitch === true };
  running.set(db, entry);
  try {
    return await promise;
  } finally {
    if (running.get(db) === entry) running.delete(db);
  }
}

// ---- The cycle -----------------------------------------------------------------

class Cycle {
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

  // -- 3. Queue workspaces
  async queueWorkspaces(): Promise<void> {
    await this.step(['syncOutbox', 'syncMeta', 'customers', ...WORKSPACE_ARRAYS], async (tx) => {
      const outbox = tx.objectStore('syncOutbox');
      const index = outbox.index('status');
      const items = [
        ...((await index.getAll('pending')) as AnyRecord[]),
        ...((await index.getAll('blocked_safety')) as AnyRecord[]),
      ].filter((item) => item.outboxVersion === OUTBOX_VERSION && item.storeName !== WORKSPACE_STORE);
      const wanted: string[] = [];
      for (const item of items) {
        const owner = ownerOf(item);
        if (owner && !wanted.includes(owner)) wanted.push(owner);
      }
      const scoped = this.scopedCustomer;
      if (scoped && !wanted.includes(scoped)) wanted.push(scoped);
      const at = this.now().toISOString();
      let queued = 0;
      for (const customerId of wanted) {
        if (queued >= this.limits.workspaceQueueLimit) break;
        if (scoped && customerId !== scoped) continue;
        const customer = await tx.objectStore('customers').get(customerId);
        if (!isEligibleCustomer(customer)) continue;
        const meta = ((await tx.objectStore('syncMeta').get(workspaceMetaKey(customerId))) ?? {}) as AnyRecord;
        if (meta.authorityRecoveryPending === true) continue;
        const id = outboxId(WORKSPACE_STORE, customerId);
        const existing = (await outbox.get(id)) as AnyRecord | undefined;
        const keepResolution =
          existing?.status === 'pending' && existing.resolutionOfConflictId && !existing.operationId;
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
            actorId: this.context.actor?.id ?? null,
            deviceId: this.profile.deviceId,
            actorAuthenticated: true,
            authorizationSource: this.context.actor?.authorizationSource ?? null,
            authGrantId: this.grant,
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
  async supersede(tx: ClinicTransaction, storeName: string, recordId: string, operationId: string): Promise<void> {
    const store = tx.objectStore('syncOperations');
    const older = (await store.index('recordId').getAll(recordId)) as AnyRecord[];
    const at = this.now().toISOString();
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

  async stageItem(
    tx: ClinicTransaction,
    item: AnyRecord,
    operation: 'upsert' | 'delete',
    baseRevision: number,
  ): Promise<void> {
    const outbox = tx.objectStore('syncOutbox');
    const now = this.now();
    const operationId = crypto.randomUUID();
    const deviceSeq = this.profile.lastDeviceSeq + 1;
    const record = isRecord(item.payload) ? item.payload : {};
    const payload = {
      ...record,
      id: item.recordId,
      storeId: record.storeId ?? item.storeId ?? DEFAULT_STORE,
      synthetic: true,
    };
    const envelope: AnyRecord = {
      contractVersion: CONTRACT_VERSION,
      realmId: this.profile.realmId,
      operationId,
      deviceId: this.profile.deviceId,
      deviceSeq,
      actorId: text(item.actorId) ?? this.context.actor?.id ?? null,
      authGrantId: text(item.authGrantId) ?? this.grant,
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
      this.rejectedCount++;
      return;
    }
    await this.supersede(tx, String(item.storeName), String(item.recordId), operationId);
    this.profile = { ...this.profile, lastDeviceSeq: deviceSeq };
    await outbox.put({
      ...item,
      status: 'staged',
      operationId,
      payloadHash: envelope.payloadHash,
      stagedAt: now.toISOString(),
      deviceSeq,
      updatedAt: now.toISOString(),
    });
    this.stagedCount++;
  }

  // -- 4. Stage programs (device-wide cycles only)
  async stagePrograms(): Promise<void> {
    await this.step(['syncOutbox', 'syncOperations', 'programs'], async (tx) => {
      const outbox = tx.objectStore('syncOutbox');
      const pending = ((await outbox.index('status').getAll('pending')) as AnyRecord[]).filter(
        (item) => item.outboxVersion === OUTBOX_VERSION,
      );
      const isProgram = (item: AnyRecord) =>
        item.storeName === PROGRAMS_STORE &&
        item.automaticTransmissionAllowed === true &&
        isRecord(item.payload) &&
        item.payload.synthetic === true;
      const at = this.now().toISOString();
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
        .filter((item) => isProgram(item) && !item.operationId && item.deviceId === this.profile.deviceId)
        .sort((a, b) => compareBy(a, b, 'createdAt'))
        .slice(0, this.limits.stageLimit);
      const before = this.stagedCount;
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
        await this.stageItem(tx, item, item.operation === 'delete' ? 'delete' : 'upsert', base ?? 0);
      }
      if (this.stagedCount > before) await this.saveProfile(tx, { lastWriteAt: at });
      else await this.saveProfile(tx, {});
    });
  }

  // -- 5. Stage workspaces
  async stageWorkspaces(): Promise<void> {
    await this.step(['syncOutbox', 'syncOperations'], async (tx) => {
      const outbox = tx.objectStore('syncOutbox');
      const scoped = this.scopedCustomer;
      const items = ((await outbox.index('status').getAll('pending')) as AnyRecord[])
        .filter(
          (item) =>
            item.outboxVersion === OUTBOX_VERSION &&
            item.storeName === WORKSPACE_STORE &&
            item.automaticTransmissionAllowed === true &&
            !item.operationId &&
            item.deviceId === this.profile.deviceId &&
            (!scoped || item.recordId === scoped),
        )
        .sort((a, b) => compareBy(a, b, 'updatedAt'))
        .slice(0, this.limits.workspaceStageLimit);
      const before = this.stagedCount;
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
          this.rejectedCount++;
          continue;
        }
        await this.stageItem(tx, item, 'upsert', safeInt(item.baseRevision) ? item.baseRevision : 0);
      }
      if (this.stagedCount > before) await this.saveProfile(tx, { lastWriteAt: this.now().toISOString() });
      else await this.saveProfile(tx, {});
    });
  }

  // -- 6. Select
  async select(): Promise<StoredOperation[]> {
    const scoped = this.scopedCustomer;
    return this.db.run('syncOperations', 'readonly', async (tx) => {
      const index = tx.objectStore('syncOperations').index('status');
      const candidates = [
        ...((await index.getAll('pending')) as StoredOperation[]),
        ...((await index.getAll('failed')) as StoredOperation[]),
      ];
      return candidates
        .filter(
          (op) =>
            op.retryable !== false &&
            op.deviceId === this.profile.deviceId &&
            op.realmId === this.profile.realmId &&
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
        .slice(0, this.limits.pushLimit);
    });
  }

  pushRequest(operations: AnyRecord[]): PushRequest {
    const request: PushRequest = {
      contractVersion: CONTRACT_VERSION,
      realmId: String(this.profile.realmId),
      deviceId: String(this.profile.deviceId),
      lastPulledServerSeq: this.profile.lastPulledServerSeq,
      operations,
    };
    if (this.options.syncRequestId) request.syncRequestId = this.options.syncRequestId;
    return request;
  }

  // -- 7. Batch
  batch(selected: StoredOperation[]): {
    batch: StoredOperation[];
    oversized: { op: StoredOperation; bytes: number }[];
  } {
    const budget = this.limits.maxPushRequestBytes - this.limits.pushRequestByteMargin;
    const emptyBytes = byteLength(JSON.stringify(this.pushRequest([])));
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
  async rejectOversized(oversized: { op: StoredOperation; bytes: number }[]): Promise<void> {
    if (oversized.length === 0) return;
    const budget = this.limits.maxPushRequestBytes - this.limits.pushRequestByteMargin;
    await this.step(['syncOperations', 'syncOutbox'], async (tx) => {
      const at = this.now().toISOString();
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
        this.rejectedCount++;
      }
    });
  }

  // -- 9-11. Push and acknowledgements
  async push(batch: StoredOperation[]): Promise<ClientError | null> {
    let answer: unknown;
    try {
      answer = await this.context.transport.push(this.pushRequest(batch.map(wireOf)));
      const acks = await this.validatePushAnswer(answer, batch);
      this.pushedCount = batch.length;
      await this.applyAcknowledgements(batch, acks);
      return null;
    } catch (error) {
      if (error instanceof ClientError && error.code === 'AUTH_SUPERSEDED') throw error;
      const failure = error instanceof ClientError ? error : syncError('HUB_UNREACHABLE', String(error));
      await this.markPushFailed(batch, failure);
      return failure;
    }
  }

  async validatePushAnswer(answer: unknown, batch: StoredOperation[]): Promise<AnyRecord[]> {
    const invalid = (why: string) => syncError('INVALID_ACK', `push answer invalid: ${why}`);
    if (!isRecord(answer)) throw invalid('not an object');
    if (answer.contractVersion !== CONTRACT_VERSION) throw invalid('contract version');
    if (answer.realmId !== this.profile.realmId) throw invalid('realm');
    if (!Array.isArray(answer.acknowledgements)) throw invalid('acknowledgements');
    const acks = answer.acknowledgements as unknown[];
    if (acks.length !== batch.length) throw invalid('one acknowledgement per operation');
    const submitted = new Map(batch.map((op) => [op.operationId, op]));
    const seen = new Set<string>();
    const redactions: AnyRecord[] = [];
    for (const ack of acks) {
      if (!isRecord(ack) || typeof ack.operationId !== 'string') throw invalid('acknowledgement');
      const op = submitted.get(ack.operationId);
      if (!op || seen.has(ack.operationId)) throw invalid('unknown or repeated operation');
      seen.add(ack.operationId);
      if (ack.payloadHash !== op.payloadHash) throw invalid('payload hash');
      switch (ack.status) {
        case 'applied':
        case 'duplicate':
          if (!safeInt(ack.serverSeq, 1) || !safeInt(ack.recordRevision, 1)) throw invalid('sequence and revision');
          break;
        case 'conflict':
          if (!text(ack.conflictId) || !text(ack.conflictType)) throw invalid('conflict members');
          if (op.storeName === WORKSPACE_STORE) {
            const none =
              ack.currentPayload == null && ack.currentRecordRevision == null && ack.currentServerSeq == null;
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
      const requests = (await this.db.readAll<AnyRecord>('customerDataRequests')) as AnyRecord[];
      for (const op of redactions) {
        const storeId = (op.payload as AnyRecord).storeId;
        if (!requests.some((request) => request.customerId === op.recordId && request.storeId === storeId)) {
          throw invalid('redaction without a customer data request');
        }
      }
    }
    return acks as AnyRecord[];
  }

  async applyAcknowledgements(batch: StoredOperation[], acks: AnyRecord[]): Promise<void> {
    const byId = new Map(batch.map((op) => [op.operationId, op]));
    await this.step(APPLY_STORES, async (tx) => {
      const at = this.now().toISOString();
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
          if (ack.status !== 'redacted_by_customer_request') await this.recordAcknowledgedBase(tx, op, ack, at);
          if (op.resolutionOfConflictId) await this.settleConflict(tx, String(op.resolutionOfConflictId), at);
          this.acknowledgedCount++;
        } else if (ack.status === 'conflict') {
          const type = String(ack.conflictType);
          await tx.objectStore('syncConflicts').put({
            id: text(ack.conflictId) ?? `conflict:${op.operationId}`,
            operationId: op.operationId,
            type,
            source: 'push',
            severity: op.tombstone ? 'high' : 'normal',
            status: 'open',
            realmId: this.profile.realmId,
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
            receivedAtLocal: at,
            updatedAtLocal: at,
          });
          await operations.put({
            ...op,
            status: 'conflict',
            retryable: false,
            lastErrorCode: type,
            conflictId: text(ack.conflictId) ?? `conflict:${op.operationId}`,
            updatedAtLocal: at,
          });
          this.conflictCount++;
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
          this.rejectedCount++;
        }
      }
      await this.saveProfile(tx, { lastAckAt: at, hubState: 'online' });
    });
  }

  /** After an acknowledgement: the record's hub marks, and for a workspace its new common base. */
  async recordAcknowledgedBase(tx: ClinicTransaction, op: StoredOperation, ack: AnyRecord, at: string): Promise<void> {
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
      commonBaseRealmId: this.profile.realmId,
      commonBaseRecordRevision: recordRevision,
      commonBaseServerSeq: serverSeq,
      commonBasePayloadHash: op.payloadHash,
      commonBaseSource: 'push_ack',
      commonBaseRecordedAt: at,
      authorityRecoveryPending: false,
      lastSyncedAt: at,
    });
    await this.markCustomer(tx, op.recordId, recordRevision, serverSeq, at);
  }

  async markCustomer(tx: ClinicTransaction, customerId: string, revision: number, serverSeq: number, at: string) {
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

  async settleConflict(tx: ClinicTransaction, conflictId: string, at: string): Promise<void> {
    const conflicts = tx.objectStore('syncConflicts');
    const conflict = (await conflicts.get(conflictId)) as AnyRecord | undefined;
    if (conflict && conflict.status === 'resolved_pending_ack') {
      await conflicts.put({ ...conflict, status: 'resolved', acknowledgedAtLocal: at, updatedAtLocal: at });
    }
  }

  async markPushFailed(batch: StoredOperation[], failure: ClientError): Promise<void> {
    const code = failure.code || 'HUB_UNREACHABLE';
    await this.step(['syncOperations'], async (tx) => {
      const at = this.now().toISOString();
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
        this.failedCount++;
      }
      await this.saveProfile(tx, { hubState: 'offline', lastErrorCode: code });
    });
  }

  // -- 12. Pull
  async pull(): Promise<void> {
    let cursor = this.profile.lastPulledServerSeq;
    let high: number | null = null;
    for (;;) {
      const request: PullRequest = {
        realmId: String(this.profile.realmId),
        cursor: { afterServerSeq: cursor, highWatermarkServerSeq: high },
        limit: this.limits.pullLimit,
        allowStoreNetworkSwitch: this.options.allowStoreNetworkSwitch === true,
      };
      const page = validatePullPage(
        await this.context.transport.pull(request),
        String(this.profile.realmId),
        cursor,
        high,
      );
      if (high === null) high = page.highWatermarkServerSeq;
      await this.step(APPLY_STORES, async (tx) => {
        for (const change of page.changes) {
          this.pulledCount++;
          if (change.storeName === PROGRAMS_STORE) await this.applyProgram(tx, change);
          else if (change.storeName === WORKSPACE_STORE) await this.applyWorkspace(tx, change);
        }
        const at = this.now().toISOString();
        await this.saveProfile(tx, {
          lastPulledServerSeq: Math.max(this.profile.lastPulledServerSeq, page.nextAfterServerSeq),
          lastPullAt: at,
          hubState: 'online',
        });
      });
      cursor = page.nextAfterServerSeq;
      if (!page.hasMore || cursor >= high) break;
    }
  }

  async unsentProgramWork(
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
    const latest =
      operations.sort((a, b) => (String(a.createdAtClient) < String(b.createdAtClient) ? 1 : -1))[0] ?? null;
    return { unsent: Boolean(itemUnsent) || opUnsent, latest };
  }

  async applyProgram(tx: ClinicTransaction, change: AnyRecord): Promise<void> {
    const payload = change.payload;
    if (!isRecord(payload) || payload.synthetic !== true) return;
    const recordId = String(change.recordId);
    const seq = change.serverSeq as number;
    const programs = tx.objectStore('programs');
    const local = (await programs.get(recordId)) as AnyRecord | undefined;
    if (local && safeInt(local.syncedServerSeq) && local.syncedServerSeq >= seq) return;
    const at = this.now().toISOString();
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
      const { unsent, latest } = await this.unsentProgramWork(tx, recordId);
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
          await conflicts.put({
            id,
            operationId: text(change.operationId),
            type: 'remote_changed_while_local_pending',
            source: 'pull',
            severity: change.tombstone === true ? 'high' : 'normal',
            status: 'open',
            realmId: this.profile.realmId,
            storeName: PROGRAMS_STORE,
            recordId,
            baseRevision: local.hubRecordRevision ?? null,
            currentRecordRevision: recordRevision,
            currentServerSeq: seq,
            proposedPayload: incoming,
            currentPayload: local,
            currentPayloadHash: change.payloadHash ?? null,
            currentOperationId: change.operationId ?? null,
            payloadHash: change.payloadHash ?? null,
            detectedAtHub: committedAt,
            receivedAtLocal: at,
            updatedAtLocal: at,
          });
        }
        this.conflictCount++;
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
    this.appliedPullCount++;
  }

  async localWorkspaceWork(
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

  async applyWorkspace(tx: ClinicTransaction, change: AnyRecord): Promise<void> {
    const incoming = change.payload as Workspace;
    const customerId = String(change.recordId);
    if (workspaceProblem(incoming) !== null || incoming.id !== customerId) return;
    const seq = change.serverSeq as number;
    const recordRevision = safeInt(change.recordRevision, 1) ? change.recordRevision : 1;
    const metaStore = tx.objectStore('syncMeta');
    const key = workspaceMetaKey(customerId);
    const meta = ((await metaStore.get(key)) ?? { id: key, customerId }) as AnyRecord;
    if (meta.commonBaseRealmId != null && meta.commonBaseRealmId !== this.profile.realmId) {
      throw syncError('AUTH_SUPERSEDED', MESSAGES.profileChanged);
    }
    const baseKnown = meta.commonBaseRealmId === this.profile.realmId && isRecord(meta.commonBasePayload);
    if (
      baseKnown &&
      meta.customerUseRefreshRequired !== true &&
      safeInt(meta.syncedServerSeq) &&
      meta.syncedServerSeq >= seq
    ) {
      return;
    }
    const at = this.now().toISOString();
    const newBase = {
      ...meta,
      storeId: incoming.storeId,
      hubRecordRevision: recordRevision,
      syncedRecordRevision: recordRevision,
      syncedServerSeq: seq,
      lastHubOperationId: change.operationId ?? null,
      lastPayloadHash: change.payloadHash ?? null,
      commonBasePayload: incoming,
      commonBaseRealmId: this.profile.realmId,
      commonBaseRecordRevision: recordRevision,
      commonBaseServerSeq: seq,
      commonBasePayloadHash: change.payloadHash ?? null,
      commonBaseSource: 'pull_before_resolution',
      commonBaseRecordedAt: at,
      authorityRecoveryPending: false,
      lastSyncedAt: at,
    };
    const customer = await tx.objectStore('customers').get(customerId);
    const local = customer ? await buildWorkspace(tx, customerId) : null;
    if (local) {
      const eligible = isEligibleCustomer(customer);
      const work = await this.localWorkspaceWork(tx, customerId);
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
          id,
          operationId: text(change.operationId),
          type: eligible ? 'remote_changed_while_local_pending' : 'remote_customer_not_enrolled_locally',
          source: 'pull',
          severity: 'normal',
          status: 'open',
          realmId: this.profile.realmId,
          storeName: WORKSPACE_STORE,
          recordId: customerId,
          baseRevision: meta.hubRecordRevision ?? null,
          currentRecordRevision: recordRevision,
          currentServerSeq: seq,
          proposedPayload: incoming,
          currentPayload: local,
          currentPayloadHash: change.payloadHash ?? null,
          currentOperationId: change.operationId ?? null,
          payloadHash: change.payloadHash ?? null,
          detectedAtHub: text(change.committedAtHub),
          receivedAtLocal: at,
          updatedAtLocal: at,
          comparedItems: comparison.items.filter((item) => item.outcome === 'conflict').map((item) => item.key),
        };
        const autoMerge =
          eligible &&
          comparison.autoMergeable &&
          comparison.merged !== null &&
          !work.unresolvedOps &&
          grantOf(this.context.actor) !== null;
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
            resolvedByStaffId: this.context.actor?.id ?? null,
            resolvedAtLocal: at,
          });
          await this.queueResolution(tx, merged, recordRevision, id, 'auto', MESSAGES.autoMergeReason);
          await metaStore.put(newBase);
          await this.markCustomer(tx, customerId, recordRevision, seq, at);
          this.appliedPullCount++;
          return;
        }
        await conflicts.put(conflict);
        this.conflictCount++;
        return;
      }
    }
    await writeWorkspace(tx, incoming);
    await metaStore.put(newBase);
    await this.markCustomer(tx, customerId, recordRevision, seq, at);
    this.appliedPullCount++;
  }

  async queueResolution(
    tx: ClinicTransaction,
    workspace: Workspace,
    hubRevision: number,
    conflictId: string,
    choice: string,
    reason: string,
  ): Promise<void> {
    await putWorkspaceResolution(tx, {
      workspace,
      hubRevision,
      conflictId,
      choice,
      reason,
      actor: this.context.actor,
      grant: this.grant,
      deviceId: String(this.profile.deviceId),
      now: this.now(),
    });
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

function compareBy(a: AnyRecord, b: AnyRecord, first: 'createdAt' | 'updatedAt'): number {
  const ta = String(a[first] ?? a.createdAt ?? '');
  const tb = String(b[first] ?? b.createdAt ?? '');
  if (ta !== tb) return ta < tb ? -1 : 1;
  return String(a.id) < String(b.id) ? -1 : String(a.id) > String(b.id) ? 1 : 0;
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

async function cycle(db: ClinicDatabase, options: CycleOptions, context: CycleContext): Promise<CycleResult> {
  const grant = grantOf(context.actor);
  if (!grant) throw syncError('AUTH_REQUIRED', MESSAGES.authRequired);
  if (options.scope === 'customer' && !text(options.customerId)) {
    throw syncError('INVALID_PAYLOAD', MESSAGES.customerRequired);
  }
  const run = new Cycle(db, options, context, grant);
  run.profile = await db.run('syncState', 'readonly', (tx) => readProfile(tx));
  const result = (extra: Partial<CycleResult>): Promise<CycleResult> =>
    syncSummary(db, run.now()).then((summary) => ({
      configured: run.profile.hubConfigured,
      stagedCount: run.stagedCount,
      pushedCount: run.pushedCount,
      acknowledgedCount: run.acknowledgedCount,
      conflictCount: run.conflictCount,
      rejectedCount: run.rejectedCount,
      pulledCount: run.pulledCount,
      appliedPullCount: run.appliedPullCount,
      failedCount: run.failedCount,
      hubReachable: false,
      lastPulledServerSeq: run.profile.lastPulledServerSeq,
      summary,
      ...extra,
    }));
  if (!run.profile.hubConfigured) return result({ configured: false });
  if (!text(run.profile.realmId)?.startsWith(REALM_PREFIX)) throw syncError('INVALID_REALM', 'realm must begin demo-');
  const nativeProfile = run.profile.transport === TRANSPORT_NATIVE;
  if ((context.transport.kind === 'native') !== nativeProfile) {
    throw syncError('TRANSPORT_REQUIRED', 'the profile needs another transport');
  }
  if (nativeProfile) await repairSerialisation(run);
  await run.step([], async (tx) => run.saveProfile(tx, { lastAttemptAt: run.now().toISOString() }));

  await run.queueWorkspaces();
  if (options.scope !== 'customer') await run.stagePrograms();
  await run.stageWorkspaces();
  const selected = await run.select();
  const { batch, oversized } = run.batch(selected);
  await run.rejectOversized(oversized);
  const pushError = await run.push(batch);
  if (pushError) run.pushedCount = 0;
  try {
    await run.pull();
  } catch (error) {
    if (error instanceof ClientError && error.code === 'AUTH_SUPERSEDED') throw error;
    const code = codeOf(error, 'HUB_PULL_FAILED');
    await run.step([], async (tx) => run.saveProfile(tx, { hubState: 'offline', lastErrorCode: code }));
    return result({ errorCode: code, hubReachable: pushError === null });
  }
  const at = run.now().toISOString();
  await run.step([], async (tx) =>
    run.saveProfile(tx, {
      hubState: 'online',
      lastErrorCode: pushError?.code ?? null,
      ...(pushError === null && options.scope !== 'customer' ? { lastCompletedCycleAt: at } : {}),
    }),
  );
  return result({ hubReachable: true, ...(pushError ? { errorCode: pushError.code } : {}) });
}

/** Operations once refused for a hash mismatch that validate now (the same fingerprint) go out again. */
async function repairSerialisation(run: Cycle): Promise<void> {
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
