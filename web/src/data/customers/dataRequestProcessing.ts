/**
 * Processing of an admitted customer data request: the exchanges with the hub, the
 * checked receipt, and storing it together with the clean-up of this device's
 * database that follows it (`dataRequestCleanup.ts`).
 */
import { isRecord } from '../../base/records';
import type { ClinicDatabase } from '../clinicDb';
import { canonicalJson, DIGEST_PATTERN } from '../sync/canonical';
import { SYNC_META_FAMILIES } from '../syncMetaKeys';
import { str, type AnyRecord, type WriteActor } from './common';
import {
  checkAcknowledgement,
  checkManagedDevices,
  deviceReport,
  devicesConfirmed,
  owedReports,
} from './dataRequestDevices';
import { COPY_STORES } from './dataRequestCopies';
import { cleanLocally, receiptKey } from './dataRequestCleanup';
import {
  PROCESSED_NOTE,
  MESSAGES,
  REQUEST_STORES,
  fail,
  at,
  submitTokenOf,
  requireDirector,
  summaryOf,
  checkPreview,
  type RequestKind,
  type Target,
  type Preview,
  type RequestContext,
  type RequestSummary,
} from './dataRequests';

/** The session identity a hub exchange carries. */
export interface Expected {
  realmId: string;
  storeId: string;
  deviceId: string;
  actorId: string;
  authorizationId: string;
  generation: number;
}

export interface ExchangeDeps {
  /** The current identity of a hub-signed-in director on the store PC; throws otherwise. */
  identity(): Promise<Expected>;
  /** `hub_customer_data_request_exchange`. */
  call(input: { expected: Expected; request: AnyRecord }): Promise<unknown>;
  /** `desktop_storage_edit` "customer-cleanup-managed-copies"; absent outside the desktop program. */
  managedCopies?(input: AnyRecord): Promise<unknown>;
}

const EXCHANGE_LIMIT = 1024 * 1024;

/** One checked exchange: the identity before and after, the size, and the answer's realm, store, request and customer. */
export async function exchangeRequest(
  deps: ExchangeDeps,
  request: AnyRecord,
): Promise<{ data: AnyRecord; expected: Expected }> {
  const expected = await deps.identity();
  if (request.storeId !== expected.storeId) throw fail('INVALID_CUSTOMER_DATA_REQUEST', MESSAGES.invalidRequest);
  const input = { expected, request };
  if (new TextEncoder().encode(JSON.stringify(input)).length > EXCHANGE_LIMIT) {
    throw fail('CUSTOMER_DATA_REQUEST_TOO_LARGE', MESSAGES.tooLarge);
  }
  const answer = await deps.call(input);
  let after: Expected | null = null;
  try {
    after = await deps.identity();
  } catch {
    after = null;
  }
  if (!after || canonicalJson(after) !== canonicalJson(expected)) {
    throw fail('BENEFIT_SESSION_CHANGED', MESSAGES.sessionChanged);
  }
  if (
    !isRecord(answer) ||
    answer.ok !== true ||
    answer.contractVersion !== 1 ||
    answer.realmId !== expected.realmId ||
    answer.storeId !== expected.storeId ||
    answer.syntheticDataOnly !== true ||
    answer.realCustomerDataAllowed !== false ||
    !isRecord(answer.data) ||
    answer.data.storeId !== expected.storeId ||
    answer.data.customerId !== request.customerId ||
    (request.requestId !== undefined && answer.data.requestId !== request.requestId)
  ) {
    throw fail('CUSTOMER_DATA_REQUEST_RECEIPT_INVALID', MESSAGES.receiptInvalid);
  }
  return { data: answer.data, expected };
}

const isPositiveSafe = (value: unknown) => Number.isSafeInteger(value) && (value as number) > 0;

/** Checks a hub receipt against its request; the receipt as stored. */
export function checkReceipt(receipt: unknown, request: AnyRecord): AnyRecord {
  const invalid = () => fail('CUSTOMER_DATA_REQUEST_RECEIPT_INVALID', MESSAGES.receiptInvalid);
  if (!isRecord(receipt)) throw invalid();
  const summary = receipt.summary;
  if (
    receipt.requestId !== request.requestId ||
    receipt.storeId !== request.storeId ||
    receipt.customerId !== request.customerId ||
    receipt.targetHash !== request.targetHash ||
    (receipt.status !== 'processed' && receipt.status !== 'partial') ||
    typeof receipt.operationId !== 'string' ||
    !isPositiveSafe(receipt.recordRevision) ||
    !isPositiveSafe(receipt.serverSeq) ||
    typeof receipt.payloadHash !== 'string' ||
    !DIGEST_PATTERN.test(receipt.payloadHash) ||
    typeof receipt.processedAtHub !== 'string' ||
    !isRecord(summary) ||
    summary.requestId !== request.requestId ||
    summary.storeId !== request.storeId ||
    summary.customerId !== request.customerId ||
    summary.targetHash !== request.targetHash ||
    !Array.isArray(summary.processedTargets) ||
    !Array.isArray(summary.pendingTargets) ||
    summary.processedCount !== summary.processedTargets.length ||
    summary.pendingCount !== summary.pendingTargets.length
  ) {
    throw invalid();
  }
  const admitted = new Set((request.targets as Target[]).map(receiptKey));
  const seen = new Set<string>();
  for (const entry of [...summary.processedTargets, ...summary.pendingTargets] as unknown[]) {
    const key = isRecord(entry) ? receiptKey(entry as unknown as Target) : '';
    if (!admitted.has(key) || seen.has(key)) {
      throw fail('CUSTOMER_DATA_REQUEST_RECEIPT_INVALID', MESSAGES.receiptTargets);
    }
    seen.add(key);
  }
  for (const entry of summary.pendingTargets as AnyRecord[]) {
    if (entry.reason !== 'not_in_workspace' && entry.reason !== 'pending') {
      throw fail('CUSTOMER_DATA_REQUEST_RECEIPT_INVALID', MESSAGES.receiptTargets);
    }
  }
  return receipt;
}

/**
 * The hub's per-area receipts beside the main receipt: only the benefit-ledger
 * area may answer, only for a request that admitted benefit-ledger targets, and
 * its receipt must name this request, store, customer and target hash. Anything
 * else refuses the whole answer. Returns the area receipts to keep, or null.
 */
export function checkAreaReceipts(areaReceipts: unknown, request: AnyRecord): AnyRecord | null {
  if (areaReceipts === undefined || areaReceipts === null) return null;
  const invalid = () => fail('CUSTOMER_DATA_REQUEST_RECEIPT_INVALID', MESSAGES.receiptInvalid);
  const outOfScope = () => fail('CUSTOMER_DATA_REQUEST_RECEIPT_INVALID', MESSAGES.receiptTargets);
  if (!isRecord(areaReceipts)) throw invalid();
  const areas = Object.keys(areaReceipts);
  if (areas.some((area) => area !== 'benefitLedger')) throw outOfScope();
  if (areas.length === 0) return null;
  const targets = Array.isArray(request.targets) ? (request.targets as Target[]) : [];
  if (!targets.some((target) => target.storeName === 'benefitLedgerEntries')) throw outOfScope();
  const receipt = areaReceipts.benefitLedger;
  if (
    !isRecord(receipt) ||
    receipt.requestId !== request.requestId ||
    receipt.storeId !== request.storeId ||
    receipt.customerId !== request.customerId ||
    receipt.targetHash !== request.targetHash
  ) {
    throw invalid();
  }
  return { benefitLedger: receipt };
}

/** Loads a stored request of the customer in the actor's store, its preview members checked again. */
async function storedRequest(
  db: ClinicDatabase,
  customerId: string,
  requestId: string,
  actor: WriteActor,
  deviceId: string,
): Promise<AnyRecord> {
  const record = await db.readOne<AnyRecord>('customerDataRequests', requestId);
  if (!record || record.customerId !== customerId || record.storeId !== actor.storeId) {
    throw fail('NOT_FOUND', MESSAGES.requestMissing);
  }
  checkPreview(
    {
      schema: record.schema,
      kind: record.kind,
      storeId: record.storeId,
      customerId: record.customerId,
      scope: record.scope,
      targets: record.targets,
      targetHash: record.targetHash,
      counts: record.counts,
      previewedAt: record.createdAt,
      submitToken: submitTokenOf(
        record.kind as RequestKind,
        str(record.storeId),
        str(record.customerId),
        str(record.targetHash),
      ),
      requestedBy: { ...(record.requestedBy as AnyRecord), actorId: actor.id },
      deviceId,
    } as Preview,
    actor,
    deviceId,
  );
  return record;
}

/** The request summary with its targets, for the check before processing. */
export async function reviewExecution(
  db: ClinicDatabase,
  input: { customerId: string; requestId: string },
  context: RequestContext,
): Promise<RequestSummary> {
  const actor = requireDirector(context);
  return summaryOf(await storedRequest(db, input.customerId, input.requestId, actor, context.deviceId), true);
}

/** Processes an admitted request ("process") or reads the hub's current answer ("status"). */
export async function runDataRequest(
  db: ClinicDatabase,
  deps: ExchangeDeps,
  input: { customerId: string; requestId: string; confirmedTargetHash?: string },
  mode: 'process' | 'status',
  context: RequestContext,
): Promise<RequestSummary> {
  const actor = requireDirector(context);
  const record = await storedRequest(db, input.customerId, input.requestId, actor, context.deviceId);
  if (mode === 'process' && input.confirmedTargetHash !== record.targetHash) {
    throw fail('CUSTOMER_DATA_REQUEST_CONFIRMATION_REQUIRED', MESSAGES.confirmation);
  }
  const request =
    mode === 'process'
      ? {
          action: 'process',
          requestId: record.requestId,
          kind: record.kind,
          storeId: record.storeId,
          customerId: record.customerId,
          scope: record.scope,
          targets: record.targets,
          targetHash: record.targetHash,
          requestHash: record.requestHash,
          requestedBy: record.requestedBy,
          deviceId: record.deviceId,
        }
      : { action: 'status', requestId: record.requestId, storeId: record.storeId, customerId: record.customerId };
  const { data, expected } = await exchangeRequest(deps, request);
  if (record.executionRealmId && record.executionRealmId !== expected.realmId) {
    throw fail('NOT_FOUND', MESSAGES.requestMissing);
  }
  if (data.receipt === null || data.receipt === undefined) {
    if (mode === 'process') throw fail('CUSTOMER_DATA_REQUEST_RECEIPT_MISSING', MESSAGES.receiptMissing);
    return summaryOf(record);
  }
  const receipt = checkReceipt(data.receipt, record);
  const areaReceipts = checkAreaReceipts(data.areaReceipts, record);
  const managedDevices = checkManagedDevices(data.managedDevices);
  const now = (context.now ?? new Date()).toISOString();
  const processed = await applyReceipt(
    db,
    record.requestId as string,
    receipt,
    managedDevices,
    expected,
    actor,
    context,
    now,
  );
  if (areaReceipts) await updateResult(db, str(record.requestId), { areaReceipts });

  // The journal copies: a failure here is reported after the remaining steps.
  let copiesFailure: unknown = null;
  if (deps.managedCopies) {
    try {
      const answer = await deps.managedCopies({
        action: 'customer-cleanup-managed-copies',
        expected,
        request: {
          action: 'status',
          requestId: record.requestId,
          customerId: record.customerId,
          storeId: record.storeId,
        },
        database: db.name,
        targetHash: record.targetHash,
      });
      await updateResult(db, str(record.requestId), { managedEditCopies: managedCopiesResult(answer) });
    } catch (error) {
      copiesFailure = error;
    }
  } else {
    await updateResult(db, str(record.requestId), { managedEditCopies: { state: 'not_applicable' } });
  }
  // Reports owed for this device's binding go one by one; else a final status read
  // brings the hub's current word on the managed devices.
  let devices = managedDevices;
  let deviceFailure: unknown = null;
  try {
    const owed = owedReports(data.deviceReportsOwed, expected.deviceId);
    const reports: AnyRecord[] = [];
    for (const binding of owed) {
      const current = (await db.readOne<AnyRecord>('customerDataRequests', processed)) as AnyRecord;
      const report = deviceReport(current, binding, binding.areas, now);
      const { data: acknowledged } = await exchangeRequest(deps, {
        action: 'report',
        requestId: record.requestId,
        storeId: record.storeId,
        customerId: record.customerId,
        report,
      });
      checkAcknowledgement(acknowledged, binding);
      devices = checkManagedDevices(acknowledged.managedDevices) ?? devices;
      reports.push({
        deviceId: binding.deviceId,
        bindingHash: binding.bindingHash,
        areas: report.areas,
        reportedAt: now,
      });
    }
    if (owed.length === 0) {
      const { data: latest } = await exchangeRequest(deps, {
        action: 'status',
        requestId: record.requestId,
        storeId: record.storeId,
        customerId: record.customerId,
      });
      devices = checkManagedDevices(latest.managedDevices) ?? devices;
    }
    await updateResult(db, str(record.requestId), {
      managedDevices: devices ?? null,
      connectedDeviceState: devicesConfirmed(devices) ? 'confirmed' : 'unverified',
      ...(reports.length ? { deviceReports: reports } : {}),
    });
  } catch (error) {
    deviceFailure = error;
  }
  const stored = (await db.readOne<AnyRecord>('customerDataRequests', processed)) as AnyRecord;
  if (copiesFailure) throw copiesFailure;
  if (deviceFailure) throw deviceFailure;
  return summaryOf(stored);
}

function managedCopiesResult(answer: unknown): AnyRecord {
  if (!isRecord(answer) || answer.enabled === false) return { state: 'not_applicable' };
  const items = Array.isArray(answer.items) ? (answer.items as AnyRecord[]) : [];
  const perArea: Record<string, { candidates: number; cleaned: number }> = {};
  for (const item of items) {
    const area = str(item.area);
    perArea[area] ??= { candidates: 0, cleaned: 0 };
    perArea[area].candidates += 1;
    if (item.cleanupState === 'applied') perArea[area].cleaned += 1;
  }
  return {
    state:
      items.every((i) => i.cleanupState === 'applied') && answer.inspectionComplete === true ? 'applied' : 'partial',
    workspaceId: answer.workspaceId ?? null,
    inspectionComplete: answer.inspectionComplete === true,
    unresolvedCount: typeof answer.unresolvedCount === 'number' ? answer.unresolvedCount : 0,
    items,
    areas: perArea,
  };
}

async function updateResult(db: ClinicDatabase, requestId: string, change: AnyRecord): Promise<void> {
  await db.run('customerDataRequests', 'readwrite', async (tx) => {
    const store = tx.objectStore('customerDataRequests');
    const record = (await store.get(requestId)) as AnyRecord;
    await store.put({ ...record, result: { ...(record.result as AnyRecord), ...change } });
  });
}

/** Stores the receipt and cleans this device's copy, in one transaction. */
async function applyReceipt(
  db: ClinicDatabase,
  requestId: string,
  receipt: AnyRecord,
  managedDevices: AnyRecord | null,
  expected: Expected,
  actor: WriteActor,
  context: RequestContext,
  now: string,
): Promise<string> {
  const stores = [...REQUEST_STORES, 'syncMeta', ...COPY_STORES];
  await db.run(stores, 'readwrite', async (tx) => {
    const requests = tx.objectStore('customerDataRequests');
    const record = (await requests.get(requestId)) as AnyRecord;
    const previous = isRecord(record.result) ? (record.result.pcHubReceipt as AnyRecord | undefined) : undefined;
    if (previous && canonicalJson(previous) !== canonicalJson(receipt)) {
      throw fail('CUSTOMER_DATA_REQUEST_RECEIPT_CHANGED', MESSAGES.receiptChanged);
    }
    const summary = receipt.summary as AnyRecord;
    const local = await cleanLocally(tx, record, summary.processedTargets as Target[], actor, context.deviceId, now);
    const processedCount = local.processed;
    const pendingCount = (record.targets as Target[]).length - processedCount;
    await requests.put({
      ...record,
      state: 'pending',
      updatedAt: now,
      executionRealmId: record.executionRealmId ?? expected.realmId,
      result: {
        ...(record.result as AnyRecord),
        state: pendingCount === 0 && receipt.status === 'processed' ? 'processed' : 'partial',
        pcHubReceipt: receipt,
        pcAreaSummary: {
          state: receipt.status,
          processedCount: summary.processedCount,
          pendingCount: summary.pendingCount,
        },
        localStoreState: 'pending',
        connectedDeviceState: 'unverified',
        indexedDbState: pendingCount === 0 ? 'applied' : 'partial',
        indexedDbAreaSummary: local.areas,
        localCleanup: {
          state: pendingCount === 0 ? 'applied' : 'partial',
          processedAt: now,
          processedCount,
          pendingCount,
          requiresRecheck: pendingCount > 0,
          pendingTargets: local.pending,
        },
        localCopies: local.copies,
        localSalesCleanup: local.sales
          ? {
              state: local.sales.state,
              processedAt: now,
              appliedCount: local.sales.appliedCount,
              pendingCount: local.sales.pendingCount,
              targets: local.sales.targets,
            }
          : null,
        managedDevices: managedDevices ?? null,
        note: PROCESSED_NOTE,
      },
    });
  });
  return requestId;
}

/** The key of the customer's last known use-restriction state. */
export function useControlKey(storeId: string, customerId: string): string {
  return `${SYNC_META_FAMILIES.customerUseControl}${JSON.stringify([storeId, customerId])}`;
}
