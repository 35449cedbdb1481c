/**
 * The pending sign-out marker: a sign-out that still has to reach the hub. It
 * survives a restart so the next start completes it. Storage failures are
 * ignored: the marker then reads as absent.
 */
export const LOGOUT_PENDING_KEY = 'qv:paired-hub:logout-pending:v1';

export const LOGOUT_REASONS = ['idle_lock', 'explicit_logout'] as const;
export type LogoutReason = (typeof LOGOUT_REASONS)[number];

export function isLogoutReason(value: unknown): value is LogoutReason {
  return value === 'idle_lock' || value === 'explicit_logout';
}

/** The marker's reason, or null when no sign-out is pending. */
export function readLogoutMarker(): LogoutReason | null {
  let raw: string | null;
  try {
    raw = localStorage.getItem(LOGOUT_PENDING_KEY);
  } catch {
    return null;
  }
  if (raw === null) return null;
  try {
    const parsed: unknown = JSON.parse(raw);
    if (typeof parsed === 'object' && parsed !== null && isLogoutReason((parsed as { reason?: unknown }).reason)) {
      return (parsed as { reason: LogoutReason }).reason;
    }
  } catch {
    // Unreadable: an explicit sign-out is the safe reading.
  }
  return 'explicit_logout';
}

export function writeLogoutMarker(reason: LogoutReason): void {
  try {
    localStorage.setItem(LOGOUT_PENDING_KEY, JSON.stringify({ version: 1, reason }));
  } catch {
    // A marker that cannot be written leaves the hub's own logoutPending as the record.
  }
}

/** Clears the marker; with a reason, only when it still holds that reason. */
export function clearLogoutMarker(onlyReason?: LogoutReason): void {
  if (onlyReason !== undefined && readLogoutMarker() !== onlyReason) return;
  try {
    localStorage.removeItem(LOGOUT_PENDING_KEY);
  } catch {
    // Ignored as above.
  }
}
