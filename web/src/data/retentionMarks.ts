/**
 * The dirty mark of a customer's record retention links: every write of a record the
 * retention calculation reads (the customer, visits, care cycles, the originals, pass
 * accounts and ledger entries, bundle purchases) marks the customer's retention
 * record in the same transaction, so the next load recalculates from what changed.
 * The write's transaction must include `syncMeta`; one that does not is refused
 * rather than leaving the mark behind.
 */
import { ClientError } from '../base/errors';
import { isRecord } from '../base/records';
import type { ClinicTransaction } from './clinicDb';

type AnyRecord = Record<string, unknown>;

export const RETENTION_PREFIX = 'customer-retention-links:';
export const RETENTION_SCHEMA = 'customer-retention-link-local-v1';

export function retentionLinkKey(storeId: string, customerId: string): string {
  return `${RETENTION_PREFIX}${JSON.stringify([storeId, customerId])}`;
}

/** Stores whose records the retention calculation reads. */
export const RETENTION_RELATED_STORES: ReadonlySet<string> = new Set([
  'customers',
  'visits',
  'careEpisodes',
  'careEpisodeEvents',
  'intakes',
  'returnCheckIns',
  'careRecords',
  'chartSessions',
  'sharedNotes',
  'benefitAccounts',
  'benefitLedgerEntries',
  'bundlePurchases',
  'salesProposals',
  'salesLedgerEntries',
]);

function ownerOf(storeName: string, record: AnyRecord): string | null {
  const id = storeName === 'customers' ? record.id : (record.customerId ?? record.activeCustomerId);
  return typeof id === 'string' && id !== '' ? id : null;
}

function keyParts(id: string): [unknown, unknown] {
  try {
    const parts = JSON.parse(id.slice(RETENTION_PREFIX.length)) as unknown;
    return Array.isArray(parts) ? [parts[0], parts[1]] : [null, null];
  } catch {
    return [null, null];
  }
}

/**
 * Marks the retention record of the customer that `record` belongs to, when one
 * exists. Records of other stores are ignored.
 */
export async function markRetentionDirty(tx: ClinicTransaction, storeName: string, record: unknown): Promise<void> {
  await markRetentionDirtyAll(tx, storeName, [record]);
}

/**
 * The marks of many records of one store written in one transaction: the link keys
 * are read once for all of them, and only the links of their customers are read
 * and marked.
 */
export async function markRetentionDirtyAll(
  tx: ClinicTransaction,
  storeName: string,
  records: readonly unknown[],
): Promise<void> {
  if (!RETENTION_RELATED_STORES.has(storeName)) return;
  const owned = records.filter(isRecord).flatMap((record) => {
    const customerId = ownerOf(storeName, record);
    return customerId ? [{ record, customerId }] : [];
  });
  if (owned.length === 0) return;
  if (!tx.objectStoreNames.contains('syncMeta')) {
    throw new ClientError(
      'RETENTION_MARK_UNAVAILABLE',
      '기록 보관기간 확인 표시를 남기지 못했습니다. 다시 시도해주세요.',
    );
  }
  const meta = tx.objectStore('syncMeta');
  // The key names the store too; a record without its store id still finds its customer's.
  const range = IDBKeyRange.bound(RETENTION_PREFIX, `${RETENTION_PREFIX}\uffff`);
  const byOwner = new Map<unknown, Array<{ key: string; storeId: unknown }>>();
  for (const key of await meta.getAllKeys(range)) {
    const [storeId, owner] = keyParts(String(key));
    byOwner.set(owner, [...(byOwner.get(owner) ?? []), { key: String(key), storeId }]);
  }
  const marks: Array<Promise<unknown>> = [];
  for (const { record, customerId } of owned) {
    for (const { key, storeId } of byOwner.get(customerId) ?? []) {
      if (typeof record.storeId === 'string' && record.storeId !== '' && storeId !== record.storeId) continue;
      marks.push(
        meta.get(key).then((link) => {
          if (!isRecord(link) || link.schema !== RETENTION_SCHEMA) return undefined;
          return meta.put({ ...link, dirty: true, lastChange: { storeName, recordId: record.id ?? null } });
        }),
      );
    }
  }
  await Promise.all(marks);
}
