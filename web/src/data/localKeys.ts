/**
 * Device-local values in localStorage, shared by every window of the web-view
 * profile. Reads and writes never throw: a storage that refuses counts as "not set".
 */

export const DEVICE_ID_KEY = 'quorvane.deviceId';

export function readLocal(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeLocal(key: string, value: string): boolean {
  try {
    globalThis.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

function newDeviceId(): string {
  try {
    return globalThis.crypto.randomUUID();
  } catch {
    return `device-${Date.now()}-${Math.random().toString(36).slice(2)}`;
  }
}

/**
 * This device's identifier: the native host's paired device id when there is one,
 * else the one kept in localStorage, made on first need and never changed.
 */
export function deviceId(pairedDeviceId?: string | null): string {
  if (pairedDeviceId) return pairedDeviceId;
  const kept = readLocal(DEVICE_ID_KEY);
  if (kept) return kept;
  const made = newDeviceId();
  writeLocal(DEVICE_ID_KEY, made);
  return made;
}
