/**
 * The main window's automatic voice hand-over while the program runs, whichever page is
 * open: the transfer of pending segments at once, every 30 seconds and when the window
 * becomes visible, while the signed-in member's session may synchronise; and once per
 * session the binding of the member's saved intake recordings. Work windows never run it.
 */
import { currentHost } from '../state/host';
import { clinicDatabase } from '../state/clinicDatabase';
import { session, type Actor } from '../state/session';
import { bindIntakeRecordings, transferVoiceSegments } from '../state/voiceTransfer';
import { hubView } from '../session/view';
import { pairedSessionAllows } from './sync';

export const VOICE_TRANSFER_MS = 30_000;

/** The session the hand-over belongs to; a new one binds again. */
const sessionKey = (actor: Actor | null) =>
  actor ? JSON.stringify([actor.storeId ?? null, actor.id, actor.role ?? null, actor.authGrantId ?? null]) : null;

export function startVoiceTransfer({ secondary }: { secondary: boolean }): () => void {
  if (secondary || !currentHost().native) return () => undefined;
  let boundFor: string | null = null;
  const allowed = () => {
    const actor = session.get().actor;
    return actor !== null && actor.authenticated === true && pairedSessionAllows(actor) ? actor : null;
  };
  const transfer = () => {
    if (allowed()) void transferVoiceSegments();
  };
  const bind = () => {
    const actor = allowed();
    const database = clinicDatabase.get().database;
    const key = sessionKey(actor);
    if (!actor || !database || key === null || boundFor === key) return;
    boundFor = key;
    void bindIntakeRecordings(database, actor, () => sessionKey(session.get().actor) === key);
  };
  const onVisibility = () => {
    if (document.visibilityState === 'visible') transfer();
  };
  const step = () => {
    bind();
    transfer();
  };
  const timer = setInterval(step, VOICE_TRANSFER_MS);
  document.addEventListener('visibilitychange', onVisibility);
  const stops = [session.subscribe(step), clinicDatabase.subscribe(bind), hubView.subscribe(bind)];
  step();
  return () => {
    clearInterval(timer);
    document.removeEventListener('visibilitychange', onVisibility);
    for (const stop of stops) stop();
  };
}
