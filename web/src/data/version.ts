import type { Platform } from './host';

/** What the version label shows, read once per window. */
export type VersionSnapshot =
  | { source: 'loading'; version: null; buildVersion: string; platform: 'native' }
  | { source: 'web_build'; version: string; platform: 'browser' }
  | { source: 'native'; version: string; platform: 'windows' | 'android'; versionCode?: number }
  | { source: 'unavailable'; version: null; platform: 'native' | Platform };

export const VERSION_PATTERN = /^\d+\.\d+\.\d+(?:[-+][0-9A-Za-z.-]+)?$/;

/** How long the client waits for the native build information. */
export const BUILD_INFO_TIMEOUT_MS = 5000;

export function initialVersionSnapshot(native: boolean, buildVersion: string): VersionSnapshot {
  return native
    ? { source: 'loading', version: null, buildVersion, platform: 'native' }
    : { source: 'web_build', version: buildVersion, platform: 'browser' };
}

/** Accepts a build-information answer only in its documented shape. */
export function versionFromBuildInfo(answer: unknown): VersionSnapshot {
  const unavailable: VersionSnapshot = { source: 'unavailable', version: null, platform: 'native' };
  if (!answer || typeof answer !== 'object') return unavailable;
  const { version, platform, versionCode } = answer as Record<string, unknown>;
  if (typeof version !== 'string' || !VERSION_PATTERN.test(version)) return unavailable;
  if (platform === 'windows') return { source: 'native', version, platform };
  if (platform === 'android') {
    if (typeof versionCode !== 'number' || !Number.isSafeInteger(versionCode) || versionCode < 1) return unavailable;
    return { source: 'native', version, platform, versionCode };
  }
  return unavailable;
}

const HOST_NAMES: Record<string, string> = {
  windows: 'PC',
  android: 'Android',
  browser: '웹 미리보기',
  native: '설치 앱',
};

export function versionLabel(snapshot: VersionSnapshot): string {
  const host = HOST_NAMES[snapshot.platform] ?? HOST_NAMES.native;
  let version: string;
  if (snapshot.source === 'loading') version = '버전 확인 중';
  else if (snapshot.source === 'unavailable') version = '버전 확인 필요';
  else version = snapshot.version;
  return `${host} · ${version}`;
}
