/**
 * When the main window exchanges appointments with the hub: every 60 seconds,
 * when the window goes online or becomes visible, when a page of this window
 * asks (after a save), and 120 ms after the last change notice of another
 * window or the window's focus. Work windows never exchange: they hand the
 * request to the main window with a "sync" notice on the shared channel.
 */
import { announce, createRefreshWatcher, subscribe } from '../data/broadcast';
import { EXCHANGE_REQUEST_EVENT, runExchangePass } from '../pages/appointments/exchangePass';
import { clinicDatabase } from '../state/clinicDatabase';
import { session } from '../state/session';

export const EXCHANGE_INTERVAL_MS = 60_000;

export function startAppointmentExchange({ secondary }: { secondary: boolean }): () => void {
  if (secondary) {
    const handOn = () => announce('sync', clinicDatabase.get().database?.name ?? null);
    window.addEventListener(EXCHANGE_REQUEST_EVENT, handOn);
    return () => window.removeEventListener(EXCHANGE_REQUEST_EVENT, handOn);
  }
  const run = () => {
    const db = clinicDatabase.get().database;
    if (!db || !session.get().actor) return;
    void runExchangePass(db);
  };
  const watchers = new Map<string, ReturnType<typeof createRefreshWatcher>>();
  const watcher = () => {
    const name = clinicDatabase.get().database?.name;
    if (!name) return null;
    let found = watchers.get(name);
    if (!found) {
      found = createRefreshWatcher(name, { onAuth: () => undefined, onRefresh: run });
      watchers.set(name, found);
    }
    return found;
  };
  const visible = () => {
    if (document.visibilityState === 'visible') run();
  };
  const focus = () => watcher()?.poke();
  const unsubscribe = subscribe((message) => watcher()?.receive(message));
  const timer = setInterval(run, EXCHANGE_INTERVAL_MS);
  window.addEventListener(EXCHANGE_REQUEST_EVENT, run);
  window.addEventListener('online', run);
  window.addEventListener('focus', focus);
  document.addEventListener('visibilitychange', visible);
  return () => {
    unsubscribe();
    clearInterval(timer);
    for (const w of watchers.values()) w.stop();
    window.removeEventListener(EXCHANGE_REQUEST_EVENT, run);
    window.removeEventListener('online', run);
    window.removeEventListener('focus', focus);
    document.removeEventListener('visibilitychange', visible);
  };
}
