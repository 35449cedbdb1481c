/**
 * What the benefit exchange keeps for one customer, read in one transaction: the
 * local benefit records, this device's transactions, baseline reviews and stored
 * resolutions, and the hub's receipts, heads, cursor and the last comparison of
 * device sources.
 */
import { isRecord } from '../../base/records';
import type { ClinicDatabase } from '../clinicDb';
import { str, type AnyRecord } from '../customers/common';
import { canonicalJson } from '../sync/canonical';
import { cursorId, scopeKey, type Expected } from './exchange';

export const RESOLUTION_INTENT = 'benefit-resolution-intent';
export const RUN_KIND = 'benefit-run';

export const sourcesId = (expected: Expected, customerId: string) =>
  `benefit-sources:${canonicalJson([expected.realmId, expected.storeId, expected.deviceId, customerId])}`;
export const runId = (scope: string) => `benefit-run:${scope}`;
export const resolutionIntentId = (scope: string, transactionId: string) =>
  `${RESOLUTION_INTENT}:${scope}:${transactionId}`;

export interface CustomerExchange {
  scope: string;
  accounts: AnyRecord[];
  entries: AnyRecord[];
  /** This device's transactions for the customer, oldest first. */
  transactions: AnyRecord[];
  baselineReviews: AnyRecord[];
  /** Receipts by the record id the hub named (transaction or baseline review). */
  receipts: Map<string, AnyRecord>;
  heads: Map<string, AnyRecord>;
  cursor: AnyRecord | null;
  comparison: AnyRecord | null;
  intents: AnyRecord[];
  run: AnyRecord | null;
}

const READ_STORES = [
  'benefitAccounts',
  'benefitLedgerEntries',
  'benefitTransactions',
  'benefitBaselineReviews',
  'benefitSyncReceipts',
  'benefitSyncHeads',
  'benefitSyncState',
];

const oldestFirst = (a: AnyRecord, b: AnyRecord) =>
  str(a.createdAt) < str(b.createdAt) ? -1 : str(a.createdAt) > str(b.createdAt) ? 1 : str(a.id) < str(b.id) ? -1 : 1;

export async function readCustomerExchange(
  db: ClinicDatabase,
  expected: Expected,
  customerId: string,
): Promise<CustomerExchange> {
  const scope = scopeKey(expected, customerId);
  return db.run(READ_STORES, 'readonly', async (tx) => {
    const byCustomer = async (store: string) =>
      ((await tx.objectStore(store).index('customerId').getAll(customerId)) as AnyRecord[]).filter(
        (record) => !record.deletedAt,
      );
    const byScope = async (store: string) =>
      (await tx.objectStore(store).index('scopeKey').getAll(scope)) as AnyRecord[];
    const own = (record: AnyRecord) => record.storeId === expected.storeId && record.deviceId === expected.deviceId;
    const state = await byScope('benefitSyncState');
    const receipts = await byScope('benefitSyncReceipts');
    const heads = await byScope('benefitSyncHeads');
    const comparison = (await tx.objectStore('benefitSyncState').get(sourcesId(expected, customerId))) as
      AnyRecord | undefined;
    return {
      scope,
      accounts: await byCustomer('benefitAccounts'),
      entries: await byCustomer('benefitLedgerEntries'),
      transactions: (await byCustomer('benefitTransactions')).filter(own).sort(oldestFirst),
      baselineReviews: (await byCustomer('benefitBaselineReviews')).filter(own).sort(oldestFirst),
      receipts: new Map(receipts.map((r) => [str(r.recordKey), r])),
      heads: new Map(heads.map((h) => [str(h.accountId), h])),
      cursor: state.find((s) => s.id === cursorId(scope)) ?? null,
      comparison: comparison && isRecord(comparison.input) ? comparison : null,
      intents: state.filter((s) => s.kind === RESOLUTION_INTENT),
      run: state.find((s) => s.kind === RUN_KIND) ?? null,
    };
  });
}

/** The hub's receipt status of a record, or null before any. */
export function receiptStatus(data: CustomerExchange, id: string): string | null {
  const receipt = data.receipts.get(id)?.receipt;
  return isRecord(receipt) ? str(receipt.status) : null;
}

/** Transactions the hub has neither confirmed, resolved nor holds for review. */
export function unsentTransactions(data: CustomerExchange): AnyRecord[] {
  return data.transactions.filter((transaction) => {
    const status = receiptStatus(data, str(transaction.id));
    return status === null || status === 'waiting';
  });
}
