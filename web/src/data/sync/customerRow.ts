/**
 * One customer's synchronisation row as the pages show it: whether the customer's records
 * stay on this device only, wait to be sent, failed, conflict, wait for the review of an
 * earlier author's work, or are confirmed by the hub. Read from the sync profile, the
 * customer's eligibility and the customer's acknowledgement.
 */
import type { ClinicDatabase } from '../clinicDb';
import { customerAck, type CustomerAck } from './customerAck';
import { isEligibleCustomer } from './eligibility';
import { readProfile } from './profile';

export type CustomerRowState =
  'local' | 'conflict' | 'author_review' | 'failed' | 'pending' | 'confirmed' | 'unconfirmed';

/** The row's state from what holds the acknowledgement, the most pressing first. */
export function customerRowState(
  ack: CustomerAck,
  scope: { eligible: boolean; configured: boolean },
): CustomerRowState {
  if (!scope.eligible || !scope.configured) return 'local';
  const states = new Set(ack.waiting.map((wait) => wait.state));
  if (states.has('conflict')) return 'conflict';
  if (states.has('rejected') || states.has('authorReview')) return 'author_review';
  if (states.has('failed') || states.has('review')) return 'failed';
  if (states.has('queued') || states.has('blocked')) return 'pending';
  return ack.ready ? 'confirmed' : 'unconfirmed';
}

export interface CustomerSyncRow {
  state: CustomerRowState;
  /** The customer's changes that still wait to reach the hub (0 for a customer kept here only). */
  pendingCount: number;
}

const UNSENT = new Set(['queued', 'blocked', 'failed']);

export async function customerSyncRow(db: ClinicDatabase, customerId: string): Promise<CustomerSyncRow> {
  const [profile, customer] = await db.run(['syncState', 'customers'], 'readonly', (tx) =>
    Promise.all([readProfile(tx), tx.objectStore('customers').get(customerId)]),
  );
  const ack = await customerAck(db, customerId);
  const state = customerRowState(ack, {
    eligible: isEligibleCustomer(customer),
    configured: profile.hubConfigured === true,
  });
  return {
    state,
    pendingCount: state === 'local' ? 0 : ack.waiting.filter((wait) => UNSENT.has(wait.state)).length,
  };
}
