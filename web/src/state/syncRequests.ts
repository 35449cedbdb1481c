/**
 * How a page asks for a customer's synchronisation after a save: the shell registers
 * the window's scheduler here; until then (and in tests) a request goes nowhere. The
 * shell also keeps here what its scheduler last did, for pages that show it.
 */
import type { SyncActivity } from '../data/sync/scheduler';
import { createStore } from './store';

/** The window scheduler's latest run (running or finished), or null before the first. */
export const syncActivity = createStore<SyncActivity | null>(null);

export type SyncRequester = (customerId?: string | null, options?: { failedOnly?: boolean }) => boolean;

export const syncRequester = createStore<SyncRequester | null>(null);

export function requestCustomerSync(customerId?: string | null): boolean {
  return syncRequester.get()?.(customerId) ?? false;
}

/** A retry of this device's failed work only. */
export function requestFailedSync(): boolean {
  return syncRequester.get()?.(null, { failedOnly: true }) ?? false;
}
