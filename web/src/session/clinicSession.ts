/**
 * Links the window's clinic database to the session steps: whether it is open,
 * its version, and the shop's session settings (read when it opens and again
 * when the window reloads its data).
 */
import { ClientError } from '../base/errors';
import { CLINIC_SETTINGS_ID, withSettingsDefaults } from '../data/clinicSettings';
import { clinicDatabase } from '../state/clinicDatabase';
import { clinicLink, type ClinicLink } from '../state/clinicLink';

export function linkClinicDatabase(): () => void {
  let security: unknown = withSettingsDefaults(null).security;
  const readSettings = async () => {
    const database = clinicDatabase.get().database;
    if (!database) return;
    try {
      security = withSettingsDefaults(await database.readOne('settings', CLINIC_SETTINGS_ID)).security;
    } catch {
      // The last settings read stay in force.
    }
  };
  const link: ClinicLink = {
    state() {
      const { database, error } = clinicDatabase.get();
      return {
        ready: database !== null && database.invalidation === null,
        failed: error !== null && error !== undefined,
        failureMessage: error instanceof ClientError ? error.message : null,
        recovering: false,
        version: database?.version ?? null,
      };
    },
    security: () => security,
    // The sync profile belongs to the sync engine, which records it once it runs in this window.
    recordSyncProfile: async () => undefined,
    reload: readSettings,
  };
  clinicLink.set(link);
  void readSettings();
  const unsubscribe = clinicDatabase.subscribe(() => void readSettings());
  return () => {
    unsubscribe();
    if (clinicLink.get() === link) clinicLink.set(null);
  };
}
