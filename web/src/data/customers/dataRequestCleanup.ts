/**
 * The clean-up of this device's database after a hub receipt: only admitted
 * targets whose current value still has the admitted hash are cleaned; a changed
 * one stays pending for review, and the device's own copies follow the records.
 */
import type { ClinicTransaction } from '../clinicDb';
import { releaseCustomerPhone } from '../phone';
import { markRetentionDirty } from '../retentionMarks';
import { str, type AnyRecord, type WriteActor } from './common';
import {
  cleanupMarker,
  clearField,
  projectLocalCopies,
  skeleton,
  type CopyContext,
  type CopySummary,
} from './dataRequestCopies';
import {
  LOCAL_CLEANUP_PREFIX,
  SALES_CLEANUP_PREFIX,
  SALES_MEMO_STORES,
  revisionOf,
  readCustomerRecords,
  noteEvents,
  fieldHash,
  recordHash,
  type Target,
} from './dataRequests';

/** The identity of a target in the hub's receipts and in the list of cleaned targets: its record, field and admitted hash. */
export function receiptKey(target: Pick<Target, 'storeName' | 'kind' | 'recordId' | 'field' | 'hash'>): string {
  return JSON.stringify([target.storeName, target.kind, target.recordId, target.field ?? null, target.hash]);
}

/**
 * Cleans the processed targets of `record` in `tx`; idempotent per request. A
 * target whose current hash differs from the admitted one stays pending
 * ("local_changed"); one missing here counts as processed.
 */
export async function cleanLocally(
  tx: ClinicTransaction,
  record: AnyRecord,
  processedTargets: Target[],
  actor: WriteActor,
  deviceId: string,
  now: string,
): Promise<{
  processed: number;
  pending: AnyRecord[];
  areas: Record<string, number>;
  copies: CopySummary;
  sales: AnyRecord | null;
}> {
  const meta = tx.objectStore('syncMeta');
  // The sales memo area: each of its targets ends "applied" or with the reason it stays.
  const sales = new Map<string, AnyRecord>();
  const salesPending = (target: Target, reason: string) => {
    sales.set(receiptKey(target), { ...targetRef(target), state: 'pending', reason });
    pending.push({ ...targetRef(target), reason });
  };
  const doneKey = `${LOCAL_CLEANUP_PREFIX}${str(record.requestId)}`;
  const done = (await meta.get(doneKey)) as AnyRecord | undefined;
  const processedKeys = new Set(processedTargets.map(receiptKey));
  const targets = record.targets as Target[];
  const customerId = str(record.customerId);
  const records = await readCustomerRecords(tx, customerId);
  const cleaned = new Set<string>(Array.isArray(done?.cleaned) ? (done!.cleaned as string[]) : []);
  const pending: AnyRecord[] = [];
  const areas: Record<string, number> = {};
  const copyContext: CopyContext = {
    requestId: str(record.requestId),
    targetHash: str(record.targetHash),
    customerId,
    actorId: actor.id,
    deviceId,
    now,
  };
  for (const target of targets) {
    const key = receiptKey(target);
    const salesArea = SALES_MEMO_STORES.has(target.storeName);
    if (cleaned.has(key)) {
      if (salesArea) sales.set(key, { ...targetRef(target), state: 'applied' });
      continue;
    }
    if (!processedKeys.has(key)) {
      pending.push({ ...targetRef(target), reason: 'pending' });
      continue;
    }
    const store = tx.objectStore(target.storeName);
    const current = (await store.get(target.recordId)) as AnyRecord | undefined;
    // Hashes are compared with the record as it stood before this clean-up wrote
    // anything: several fields of one record are cleaned in one run.
    const before = (records[target.storeName] ?? []).find((r) => r.id === target.recordId);
    if (
      salesArea &&
      current &&
      (str(current.storeId) !== str(record.storeId) || str(current.customerId) !== customerId)
    ) {
      salesPending(target, 'scope_mismatch');
      continue;
    }
    if (!current || !before) {
      // A sales memo that left the ledger is reported, never taken as cleaned.
      if (salesArea) salesPending(target, 'not_in_ledger');
      else cleaned.add(key);
      continue;
    }
    const currentHash =
      target.field === null
        ? recordHash(target.storeName, before, str(record.storeId))
        : fieldHash(target.storeName, before, target.field, records);
    if (currentHash !== target.hash) {
      if (salesArea) salesPending(target, 'target_stale');
      else pending.push({ ...targetRef(target), reason: 'local_changed' });
      continue;
    }
    const mark = cleanupMarker(copyContext, target);
    let next: AnyRecord;
    if (target.field === null) {
      const refs = Array.isArray(current.voiceSummaryRefs) ? (current.voiceSummaryRefs as AnyRecord[]) : [];
      next = {
        ...skeleton(current),
        revision: revisionOf(before) + 1,
        updatedAt: now,
        dataRequestRedacted: true,
        dataRequestRedaction: refs.length
          ? {
              ...mark,
              voiceSummaryRefs: refs.map((r) => ({
                id: r.id ?? null,
                hash: r.hash ?? null,
                actorId: r.actorId ?? null,
              })),
            }
          : mark,
      };
    } else {
      next = clearField(target.storeName, current, target.field);
      next.revision = revisionOf(before) + 1;
      next.updatedAt = now;
      next.dataRequestRedactions = [
        ...(Array.isArray(current.dataRequestRedactions) ? (current.dataRequestRedactions as AnyRecord[]) : []),
        mark,
      ];
      if (target.storeName === 'sharedNotes' && target.field === 'text') {
        const events = tx.objectStore('sharedNoteEvents');
        for (const event of noteEvents(records, target.recordId)) {
          const stored = ((await events.get(event.id as string)) as AnyRecord | undefined) ?? event;
          await events.put({
            ...stored,
            text: null,
            textSnapshot: null,
            categorySnapshot: null,
            dataRequestRedactions: [
              ...(Array.isArray(event.dataRequestRedactions) ? (event.dataRequestRedactions as AnyRecord[]) : []),
              { ...mark, linkedRecordId: event.id },
            ],
          });
        }
      }
      // The phone index entry goes only when it still points at this customer:
      // another customer sharing the phone keeps theirs.
      if (target.storeName === 'customers' && target.field === 'phone') {
        const digits = str(current.phoneNormalized) || str(current.phone).replace(/\D/g, '');
        if (digits) await releaseCustomerPhone(tx, digits, customerId);
      }
    }
    await store.put(next);
    await markRetentionDirty(tx, target.storeName, next);
    cleaned.add(key);
    if (salesArea) sales.set(key, { ...targetRef(target), state: 'applied' });
    else areas[target.storeName] = (areas[target.storeName] ?? 0) + 1;
  }
  // The device's own copies follow the records: every target cleaned so far, in
  // this run or an earlier one, is projected out of them.
  const { summary: copies, changed } = await projectLocalCopies(
    tx,
    targets.filter((t) => cleaned.has(receiptKey(t))),
    copyContext,
  );
  // A copy holding a later version of a sales memo keeps it: the target stays
  // pending for review until a run finds every copy as admitted.
  for (const target of changed) salesPending(target, 'copy_changed');
  await meta.put({
    id: doneKey,
    kind: 'customer-data-request-local-cleanup',
    requestId: record.requestId,
    customerId,
    cleaned: [...cleaned].sort(),
    updatedAt: now,
  });
  let salesResult: AnyRecord | null = null;
  if (sales.size > 0) {
    const results = [...sales.values()];
    salesResult = {
      id: `${SALES_CLEANUP_PREFIX}${str(record.requestId)}`,
      kind: 'customer-data-request-sales-cleanup',
      requestId: record.requestId,
      customerId,
      state: results.every((r) => r.state === 'applied') ? 'applied' : 'partial',
      appliedCount: results.filter((r) => r.state === 'applied').length,
      pendingCount: results.filter((r) => r.state !== 'applied').length,
      targets: results,
      processedAt: now,
    };
    await meta.put(salesResult);
  }
  return { processed: targets.length - pending.length, pending, areas, copies, sales: salesResult };
}

function targetRef(target: Target): AnyRecord {
  return { storeName: target.storeName, kind: target.kind, recordId: target.recordId, field: target.field };
}
