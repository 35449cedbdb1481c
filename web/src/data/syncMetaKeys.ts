/**
 * Record-id families of the `syncMeta` and `syncMigrationState` stores, written
 * once here so that every feature builds and recognises the same keys. Each
 * family lives in exactly one store.
 */

export const SEED_MARKER = 'seed';
export const STAFF_SEED_MARKER = 'staff-seed-v1';

export const SYNC_META_FAMILIES = Object.freeze({
  customerPhone: 'customer-phone:',
  customerWorkspace: 'customer-workspace:',
  authorityRecovery: 'authority-recovery:',
  dasEdit: 'das-edit:',
  cashRejection: 'cash-rejection:',
  settlementRejection: 'settlement-rejection:',
  customerBasicRequest: 'customer-basic-request:',
  customerHeadquartersRequestDraft: 'customer-headquarters-request-draft:',
  customerUseControl: 'customer-use-control:',
  customerLocalNoteUseEvent: 'customer-local-note-use-event:',
  customerDeviceResult: 'customer-device-result:',
  chartNotebook: 'chart-notebook:v1:',
  localEditDraft: 'local-edit-draft:v1:',
  voiceBindIntent: 'voice-bind-intent:',
  employeeDataCase: 'employee-data-case:',
  staffPaymentRecord: 'staff-payment-record:',
  staffSettlement: 'staff-settlement:',
  staffPayStatementFile: 'staff-pay-statement-file:',
  staffInsuranceProfile: 'staff-insurance-profile:',
  dailyClose: 'daily-close:',
  dayCloseRequest: 'day-close-request:',
  hqDirectory: 'hq-directory:',
  hqCatalog: 'hq-catalog:',
  marketAlert: 'market-alert:',
  marketAlertState: 'market-alert-state:',
  marketReportLink: 'market-report-link:',
  marketAudit: 'market-audit:',
  marketPlanDraft: 'market-plan-draft:',
  tossReceiptInbox: 'toss-receipt-inbox:',
  tossLiveHistory: 'toss-live-history:',
  tossLiveReceipt: 'toss-live-receipt:',
  intakeRequest: 'intake-request:',
  pairedStaffDirectory: 'paired-staff-directory:',
});

/** Kept in `syncMigrationState`, not `syncMeta`. */
export const LEGACY_OUTBOX_ITEM_PREFIX = 'legacy-outbox-item:';

export function customerPhoneKey(phoneNormalized: string): string {
  return SYNC_META_FAMILIES.customerPhone + phoneNormalized;
}
