/**
 * What a window runs for its session from start to close: the status and resume
 * at start, the session watcher (desktop) or the in-page idle lock (other hosts),
 * and, in the main window, the connection recovery schedule.
 */
import { currentHost } from '../state/host';
import { linkClinicDatabase } from './clinicSession';
import { recoverConnection, startSession } from './controller';
import { startIdleLock, startSessionWatcher } from './watcher';

export const RECOVERY_INTERVAL_MS = 60_000;

export function startWindowSession({ secondary }: { secondary: boolean }): () => void {
  const host = currentHost();
  const desktop = host.native && host.platform === 'windows';
  const stops: Array<() => void> = [];
  let stopped = false;

  stops.push(linkClinicDatabase());
  const started = startSession().catch(() => null);

  if (desktop) stops.push(startSessionWatcher());
  else stops.push(startIdleLock());

  if (!secondary) {
    void started.then((view) => {
      if (stopped) return;
      if (host.native && (host.platform === 'windows' || view?.paired)) {
        void recoverConnection('startup').catch(() => undefined);
      }
    });
    const resume = () => {
      if (document.visibilityState === 'visible') void recoverConnection('resume_or_online').catch(() => undefined);
    };
    const timer = setInterval(resume, RECOVERY_INTERVAL_MS);
    window.addEventListener('online', resume);
    document.addEventListener('visibilitychange', resume);
    stops.push(() => {
      clearInterval(timer);
      window.removeEventListener('online', resume);
      document.removeEventListener('visibilitychange', resume);
    });
  }

  return () => {
    stopped = true;
    for (const stop of stops) stop();
  };
}
