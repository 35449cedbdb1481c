/**
 * How a page asks for a customer's synchronisation after a save: the shell registers
 * the window's scheduler here; until then (and in tests) a request goes nowhere.
 */
import { createStore } from './store';

export type SyncRequester = (customerId?: string | null) => boolean;

export const syncRequester = createStore<SyncRequester | null>(null);

export function requestCustomerSync(customerId?: string | null): boolean {
  return syncRequester.get()?.(customerId) ?? false;
}
