/** The version label's snapshot, read once per window. */
import { withTimeout } from '../base/async';
import { BUILD_VERSION } from '../data/build';
import {
  BUILD_INFO_TIMEOUT_MS,
  initialVersionSnapshot,
  versionFromBuildInfo,
  type VersionSnapshot,
} from '../data/version';
import { appBuildInfo } from '../native/commands/shell';
import { createStore } from './store';

export const versionSnapshot = createStore<VersionSnapshot>(initialVersionSnapshot(false, BUILD_VERSION));

/** Asks the native build information; gives up after the time limit. A later call retries. */
export async function loadVersion(native: boolean, timeoutMs = BUILD_INFO_TIMEOUT_MS): Promise<VersionSnapshot> {
  versionSnapshot.set(initialVersionSnapshot(native, BUILD_VERSION));
  if (!native) return versionSnapshot.get();
  let next: VersionSnapshot;
  try {
    next = versionFromBuildInfo(await withTimeout(appBuildInfo(), timeoutMs, () => new Error('timeout')));
  } catch {
    next = { source: 'unavailable', version: null, platform: 'native' };
  }
  versionSnapshot.set(next);
  return next;
}
