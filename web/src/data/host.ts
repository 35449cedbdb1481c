/**
 * Host classification: which of the three hosts (desktop program, Android app,
 * plain browser preview) runs this window, decided once per page from facts the
 * caller reads off the page.
 */

/** Host name of the program's application origin. */
export const APP_ORIGIN_HOST = 'app.localhost';

export type Platform = 'windows' | 'android' | 'browser';
export type DeviceKind = 'desktop_client' | 'windows_tablet' | 'android_tablet' | 'android_foldable';

export interface HostFacts {
  hostname: string;
  bridgePresent: boolean;
  userAgent: string;
  coarsePointer: boolean;
  maxTouchPoints: number;
}

export interface HostClass {
  packaged: boolean;
  native: boolean;
  platform: Platform;
  deviceKind: DeviceKind;
  pc: boolean;
}

export function isPackaged(facts: Pick<HostFacts, 'hostname' | 'bridgePresent'>): boolean {
  return facts.hostname === APP_ORIGIN_HOST || facts.bridgePresent;
}

export function platformOf(facts: Pick<HostFacts, 'bridgePresent' | 'userAgent'>): Platform {
  if (!facts.bridgePresent) return 'browser';
  return /windows/i.test(facts.userAgent) ? 'windows' : 'android';
}

export function deviceKindOf(facts: Pick<HostFacts, 'userAgent' | 'coarsePointer' | 'maxTouchPoints'>): DeviceKind {
  const agent = facts.userAgent.toLowerCase();
  if (agent.includes('android')) {
    return /SM-F9\d{2}/i.test(facts.userAgent) ? 'android_foldable' : 'android_tablet';
  }
  if (facts.coarsePointer || facts.maxTouchPoints >= 1) return 'windows_tablet';
  return 'desktop_client';
}

/** The device kinds that count as a PC. */
export function isPcDevice(kind: DeviceKind): boolean {
  return kind === 'desktop_client' || kind === 'windows_tablet';
}

export function classifyHost(facts: HostFacts): HostClass {
  const deviceKind = deviceKindOf(facts);
  return {
    packaged: isPackaged(facts),
    native: facts.bridgePresent,
    platform: platformOf(facts),
    deviceKind,
    pc: isPcDevice(deviceKind),
  };
}
