/**
 * The exit protocols a window takes part in: the main window confirms the full
 * exit and runs the install-startup probe (shop edition); every window, the main
 * one included, answers the exit probe, since the native side asks every
 * application window and waits for each one's reply before it ends the program.
 */
import { BUILD_EDITION } from '../data/build';
import { currentHost } from '../state/host';
import { listenHostExit } from './hostExit';
import { startInstallStartupProbe } from './installStartup';
import { listenWorkExit } from './workExit';

export function startExitCoordination({ secondary }: { secondary: boolean }): () => void {
  const host = currentHost();
  if (!host.native) return () => undefined;
  let stop: (() => void) | null = null;
  let stopped = false;
  const removers = [listenWorkExit()];
  if (!secondary) {
    removers.push(
      listenHostExit().then(
        (unlisten) => () => void unlisten().catch(() => undefined),
        () => () => undefined,
      ),
    );
  }
  const installed = Promise.all(removers).then((stops) => () => {
    for (const remove of stops) remove();
  });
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
