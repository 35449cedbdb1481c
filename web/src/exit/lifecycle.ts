/**
 * The exit protocols a window takes part in: the main window confirms the full
 * exit and runs the install-startup probe (shop edition); every work window
 * answers the exit probe.
 */
import { BUILD_EDITION } from '../data/build';
import { currentHost } from '../shell/host';
import { listenHostExit } from './hostExit';
import { startInstallStartupProbe } from './installStartup';
import { listenWorkExit } from './workExit';

export function startExitCoordination({ secondary }: { secondary: boolean }): () => void {
  const host = currentHost();
  if (!host.native) return () => undefined;
  let stop: (() => void) | null = null;
  let stopped = false;
  const installed = secondary
    ? listenWorkExit()
    : listenHostExit().then(
        (unlisten) => () => void unlisten().catch(() => undefined),
        () => () => undefined,
      );
  void installed.then((remove) => {
    if (stopped) remove();
    else stop = remove;
  });
  if (!secondary && BUILD_EDITION === 'store' && host.platform === 'windows') {
    void startInstallStartupProbe()?.catch(() => undefined);
  }
  return () => {
    stopped = true;
    stop?.();
  };
}
