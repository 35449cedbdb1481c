/**
 * The clinic database's schema: every object store with its key path and indexes,
 * and the one upgrade step that brings a database of any older version to the
 * current one. The upgrade only adds: stores, indexes and missing store stamps;
 * nothing is deleted, renamed or changed in place.
 */

export const CLINIC_DB_VERSION = 16;
export const DEFAULT_STORE_ID = 'STORE-DEFAULT';

export interface IndexSpec {
  name: string;
  keyPath: string | string[];
  unique?: boolean;
}

export interface StoreSpec {
  name: string;
  keyPath: string;
  indexes: IndexSpec[];
  /** Carries the per-shop "storeId" index and stamp, back-filled on upgrade. */
  storeScoped: boolean;
}

function store(name: string, indexes: (string | IndexSpec)[], storeScoped = false, keyPath = 'id'): StoreSpec {
  return {
    name,
    keyPath,
    storeScoped,
    indexes: indexes.map((index) => (typeof index === 'string' ? { name: index, keyPath: index } : index)),
  };
}

const unique = (name: string, keyPath: string | string[] = name): IndexSpec => ({ name, keyPath, unique: true });
const on = (name: string, keyPath: string | string[]): IndexSpec => ({ name, keyPath });

/** The stores in their logical order; creation and upgrade walk them in this order. */
export const CLINIC_STORES: readonly StoreSpec[] = Object.freeze([
  store('customers', ['phoneNormalized', 'updatedAt'], true),
  store('visits', ['customerId', 'date', 'updatedAt'], true),
  store('intakes', ['customerId', 'visitId', 'updatedAt'], true),
  store('chartSessions', ['customerId', 'updatedAt'], true),
  store('careRecords', ['customerId', unique('visitId'), 'updatedAt'], true),
  store('careEpisodes', ['customerId', unique('activeCustomerId'), 'status', 'updatedAt'], true),
  store('careEpisodeEvents', ['customerId', 'episodeId', 'visitId', 'intentId', 'occurredAt'], true),
  store('returnCheckIns', ['customerId', unique('visitId'), 'episodeId', 'updatedAt'], true),
  store('sharedNotes', ['customerId', 'status', 'pinned', 'updatedAt'], true),
  store('sharedNoteEvents', ['customerId', 'noteId', unique('intentId'), 'occurredAt'], true),
  store('benefitAccounts', ['customerId', 'type', 'status', 'updatedAt'], true),
  store(
    'benefitLedgerEntries',
    ['customerId', 'accountId', 'visitId', 'originalEntryId', 'intentId', 'occurredAt'],
    true,
  ),
  store('benefitTransactions', ['storeId', 'customerId', 'intentId', 'createdAt']),
  store('benefitBaselineReviews', ['storeId', 'customerId', 'createdAt']),
  store('benefitSyncReceipts', ['scopeKey', 'recordKey']),
  store('benefitSyncHeads', ['scopeKey']),
  store('benefitSyncEvents', ['scopeKey']),
  store('benefitSyncState', ['scopeKey']),
  store('salesProposals', ['customerId', 'visitId', 'programId', 'status', 'proposedAt', 'updatedAt'], true),
  store(
    'salesLedgerEntries',
    [
      'customerId',
      'visitId',
      'proposalId',
      'programId',
      'salesStaffId',
      'careStaffId',
      'originalEntryId',
      'occurredAt',
      'updatedAt',
    ],
    true,
  ),
  store('programs', ['category', 'updatedAt'], true),
  store('programBundles', ['storeId']),
  store('bundlePurchases', ['storeId', 'customerId']),
  store('bundleEvents', ['storeId']),
  store('cashLedgerEntries', ['storeId', 'customerId']),
  store('customerSettlementEntries', ['storeId', 'customerId']),
  store('localAppointments', ['storeId']),
  store('localAppointmentEvents', ['storeId']),
  store('localAppointmentSettings', ['storeId']),
  store('appointmentTransactions', ['storeId']),
  store('appointmentReplicaState', ['storeId']),
  store('businessOperations', ['storeId', 'kind']),
  store('staffMembers', ['storeId', 'role', 'employmentState', 'updatedAt'], true),
  store('staffCredentials', ['storeId', unique('staffId'), 'updatedAt']),
  store('staffAuthAudits', ['staffId', 'storeId', 'action', 'occurredAt']),
  store('settings', ['updatedAt'], true),
  store('customerDataRequests', ['storeId', 'customerId', 'state', 'createdAt']),
  store('marketInsightPackages', [
    'disposition',
    on('reportGeneratedAt', 'status.reportGeneratedAt'),
    on('periodEnd', 'report.periodEnd'),
    'contentDigest',
    'importedAt',
  ]),
  store('marketInsightAlerts', [unique('fingerprint'), 'latestPackageId', 'category', 'importance', 'checkedAt']),
  store('marketInsightAlertStates', [unique('fingerprint'), 'decisionState', 'deferredUntil', 'updatedAt']),
  store('marketInsightAlertVersions', ['packageId', 'fingerprint', on('checkedAt', 'content.checkedAt')]),
  store('marketInsightReportLinks', ['latestPackageId', 'connectionStatus', 'updatedAt']),
  store('marketInsightAudits', [unique('intentId'), 'action', 'packageId', 'fingerprint', 'occurredAt']),
  store('marketInsightRuntime', ['updatedAt']),
  store('syncOutbox', ['status', 'createdAt']),
  store(
    'syncOperations',
    ['status', 'nextAttemptAt', 'storeName', 'recordId', 'transactionId', 'createdAtClient'],
    false,
    'operationId',
  ),
  store('syncConflicts', ['status', 'operationId', 'storeName', 'recordId', 'receivedAtLocal']),
  store('syncState', ['realmId', 'updatedAt']),
  store('syncMigrationState', ['kind', 'status', 'updatedAt']),
  store('syncMeta', []),
]);

export type ClinicStoreName = (typeof CLINIC_STORES)[number]['name'];

export const CLINIC_STORE_NAMES: readonly string[] = Object.freeze(CLINIC_STORES.map((spec) => spec.name));

/**
 * Stores whose writes are refused while the desktop program reports the shop's
 * customer data as protected. ("customerWorkspaces" is a sync aggregate, not a store.)
 */
export const SHIELDED_STORES: ReadonlySet<string> = new Set([
  'customers',
  'visits',
  'intakes',
  'careRecords',
  'chartSessions',
  'careEpisodes',
  'sharedNotes',
  'careEpisodeEvents',
  'returnCheckIns',
  'sharedNoteEvents',
  'benefitAccounts',
  'benefitLedgerEntries',
  'benefitTransactions',
  'benefitBaselineReviews',
  'benefitSyncHeads',
  'benefitSyncEvents',
  'salesProposals',
  'salesLedgerEntries',
  'localAppointments',
  'localAppointmentEvents',
  'appointmentTransactions',
  'bundlePurchases',
  'bundleEvents',
  'businessOperations',
]);

/**
 * The schema step of every version change, whatever the old version. Runs inside
 * the version-change transaction; the back-fill walks use only that transaction,
 * so the upgrade commits or aborts as a whole.
 */
export function upgradeClinicSchema(database: IDBDatabase, transaction: IDBTransaction): void {
  for (const spec of CLINIC_STORES) {
    if (!database.objectStoreNames.contains(spec.name)) {
      database.createObjectStore(spec.name, { keyPath: spec.keyPath });
    }
  }
  for (const spec of CLINIC_STORES) {
    const objectStore = transaction.objectStore(spec.name);
    for (const index of spec.indexes) {
      if (!objectStore.indexNames.contains(index.name)) {
        objectStore.createIndex(index.name, index.keyPath, { unique: index.unique === true, multiEntry: false });
      }
    }
  }
  for (const spec of CLINIC_STORES) {
    if (!spec.storeScoped) continue;
    const objectStore = transaction.objectStore(spec.name);
    if (!objectStore.indexNames.contains('storeId')) objectStore.createIndex('storeId', 'storeId');
    const walk = objectStore.openCursor();
    walk.onsuccess = () => {
      const cursor = walk.result;
      if (!cursor) return;
      const value = cursor.value as Record<string, unknown> | null;
      if (value && typeof value === 'object' && (value.storeId === undefined || value.storeId === null)) {
        cursor.update({ ...value, storeId: DEFAULT_STORE_ID });
      }
      cursor.continue();
    };
  }
}
