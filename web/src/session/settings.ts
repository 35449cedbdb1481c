/**
 * Session settings, read from the shop settings' `security` object (stored in the
 * clinic database, edited on the settings page).
 */
export const DEFAULT_CENTRAL_SESSION_HOURS = 8;
export const DEFAULT_IDLE_LOCK_MINUTES = 10;

export interface SessionSettings {
  centralSessionHours: number;
  idleLockMinutes: number;
}

const record = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

/** An integer 8 to 24; anything else means 8. */
export function centralSessionHoursOf(value: unknown): number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 8 && value <= 24
    ? value
    : DEFAULT_CENTRAL_SESSION_HOURS;
}

/** 5 to 30 minutes, rounded; anything else means 10. */
export function idleLockMinutesOf(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return DEFAULT_IDLE_LOCK_MINUTES;
  const minutes = Math.round(value);
  return minutes >= 5 && minutes <= 30 ? minutes : DEFAULT_IDLE_LOCK_MINUTES;
}

export function sessionSettingsOf(security: unknown): SessionSettings {
  const values = record(security);
  return {
    centralSessionHours: centralSessionHoursOf(values.centralSessionHours),
    idleLockMinutes: idleLockMinutesOf(values.idleLockMinutes),
  };
}
