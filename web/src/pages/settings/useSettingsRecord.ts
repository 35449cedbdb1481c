/** The clinic settings record as the settings page edits it: read with its defaults, saved through the settings save. */
import { CLINIC_SETTINGS_ID, withSettingsDefaults, type ClinicSettings } from '../../data/clinicSettings';
import { saveClinicSettings } from '../../data/settings/save';
import { currentHost } from '../../state/host';
import { announceLocalChange, useClinic, useRecords, writeDeviceId } from '../work/clinic';

export interface SettingsRecord {
  settings: ClinicSettings | null;
  /** Saves one change; throws the save's error (a Korean message) when it is refused or fails. */
  save(update: Record<string, unknown>): Promise<void>;
}

export function useSettingsRecord(): SettingsRecord {
  const { db, actor } = useClinic();
  const { stores, loading, reload } = useRecords(db, ['settings']);
  const stored = (stores.settings ?? []).find((record) => record.id === CLINIC_SETTINGS_ID) ?? null;
  return {
    settings: loading && !stores.settings ? null : withSettingsDefaults(stored),
    async save(update) {
      if (!db || !actor) throw new Error('화면 설정을 저장하지 못했습니다.');
      await saveClinicSettings(db, update, {
        actor: { ...actor, authenticated: actor.authenticated === true },
        native: currentHost().native,
        deviceId: writeDeviceId(),
      });
      reload();
      announceLocalChange();
    },
  };
}
