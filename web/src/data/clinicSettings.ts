/** The clinic settings record and its defaults, merged member by member on read. */

export const CLINIC_SETTINGS_ID = 'clinic-settings';

export const CLINIC_SETTINGS_DEFAULTS = Object.freeze({
  id: CLINIC_SETTINGS_ID,
  chartLayout: 'detail',
  historyLayout: 'split',
  consultationMode: 'assisted',
  proposalDisplay: 'dry-comparison',
  voiceCapture: { enabled: true, chunkMinutes: 5, sttMode: 'background' },
  returnCycles: { longAbsenceDays: 90 },
  benefits: { mixedDeductionEnabled: true },
  salesAnalytics: { reRegistrationWindowDays: 90, minimumSampleSize: 10 },
  security: { pinMaxAttempts: 5, pinLockSeconds: 30, idleLockMinutes: 10, centralSessionHours: 8 },
  care: { multiTherapistCareEnabled: false },
  updatedAt: null,
  revision: 0,
  deletedAt: null,
});

export type ClinicSettings = typeof CLINIC_SETTINGS_DEFAULTS & Record<string, unknown>;

const isGroup = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** The stored settings (or none) with every missing member, nested groups included, taken from the defaults. */
export function withSettingsDefaults(stored: Record<string, unknown> | null | undefined): ClinicSettings {
  const merged: Record<string, unknown> = structuredClone(CLINIC_SETTINGS_DEFAULTS) as Record<string, unknown>;
  for (const [key, value] of Object.entries(stored ?? {})) {
    if (value === undefined) continue;
    const base = merged[key];
    merged[key] = isGroup(base) && isGroup(value) ? { ...base, ...value } : value;
  }
  return merged as ClinicSettings;
}
