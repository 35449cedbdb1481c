/**
 * Record kinds and id prefixes of the business workspace (store
 * `businessOperations`), written once here. Daily closes and staff re-check
 * requests live in that store only; their digests are the canonical digest of
 * the sync layer ("sha256:" + unpadded URL-safe Base64).
 */
export const BUSINESS_STORE = 'businessOperations';

export const BUSINESS_KINDS = Object.freeze({
  connection: 'connection',
  dailyClose: 'daily-close',
  dailyCloseRequest: 'daily-close-request',
  dailyCloseReview: 'daily-close-review',
});

export const BUSINESS_ID_PREFIXES = Object.freeze({
  dailyClose: 'day-close:',
  dailyCloseRequest: 'day-close-request:',
  closeReview: 'close-review:',
  connection: 'connection:',
});

export const SCHEMAS = Object.freeze({
  snapshot: 'QV-DAILY-CLOSE-SNAPSHOT-1',
  close: 'QV-HQ-DAILY-CLOSE-1',
  closeRequest: 'QV-CLOSE-REQUEST-1',
  cashSummary: 'QV-CASH-SUMMARY-1',
});
