/**
 * How the shell learns whether the selected customer exists: the clinic database
 * registers its lookup once it is open; until then every selection stands.
 */
import { createStore } from '../state/store';

export type CustomerLookup = (customerId: string) => Promise<boolean>;

export const customerLookup = createStore<CustomerLookup | null>(null);
