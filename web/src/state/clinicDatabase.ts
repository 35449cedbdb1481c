/**
 * The window's clinic database as the session steps and the shell see it: the
 * shell opens it and writes here; null with the open failure or the
 * invalidation as `error` while it is not usable.
 */
import type { ClinicDatabase } from '../data/clinicDb';
import { createStore } from './store';

export interface ClinicDatabaseState {
  database: ClinicDatabase | null;
  /** Why the database is not usable: the open failure or the invalidation. */
  error: unknown;
}

export const clinicDatabase = createStore<ClinicDatabaseState>({ database: null, error: null });
