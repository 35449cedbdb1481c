/**
 * What the session and exit steps need of the clinic database. The database
 * registers its link once it starts opening; without a link (a build or a test
 * without the database) the steps treat the database as open with no version.
 */
import { createStore } from './store';

export interface ClinicDatabaseState {
  /** Opened and usable. */
  ready: boolean;
  /** Opening failed. */
  failed: boolean;
  /** The user's words for why, when the failure gave them. */
  failureMessage?: string | null;
  /** An identity or data recovery holds the database. */
  recovering: boolean;
  /** The opened database version. */
  version: number | null;
}

export interface ClinicLink {
  state(): ClinicDatabaseState;
  /** The shop settings' `security` object. */
  security(): unknown;
  /** Records the paired realm and device in the sync profile with the hub state. */
  recordSyncProfile(realmId: string | null, deviceId: string | null, hubState: 'online' | 'offline'): Promise<void>;
  /** Reloads the window's data after a change of the signed-in staff member. */
  reload(): Promise<void>;
}

export const clinicLink = createStore<ClinicLink | null>(null);

const UNLINKED: ClinicDatabaseState = { ready: true, failed: false, recovering: false, version: null };

export function clinicState(): ClinicDatabaseState {
  const link = clinicLink.get();
  if (!link) return UNLINKED;
  try {
    return link.state();
  } catch {
    return { ready: false, failed: true, recovering: false, version: null };
  }
}

/** The opened version when it is a positive safe integer, else null. */
export function clinicDatabaseVersion(): number | null {
  const version = clinicState().version;
  return typeof version === 'number' && Number.isSafeInteger(version) && version > 0 ? version : null;
}
