/**
 * The window's hand-over of consultation recordings with the hub, whichever page is open:
 * the transfer of pending segments to the PC and the binding of recordings made during a
 * questionnaire to the visit the questionnaire saved. The main window's shell runs them on
 * its timers; the voice dock runs the same steps by hand and holds them back while one of its
 * own actions runs. Each step runs once at a time however often it is asked for.
 */
import type { ClinicDatabase } from '../data/clinicDb';
import { checkBindAnswer, completeBindIntent, pendingBindIntents, type BindIntent } from '../data/voiceActions';
import { voiceBind, voiceSync } from '../native/commands/devices';
import { createStore } from './store';

/** True while one of the voice dock's actions runs: the automatic transfer waits for it. */
export const voiceDockBusy = createStore(false);
/** True when the last binding of the signed-in member's intake recordings left one unbound. */
export const voiceBindPending = createStore(false);

let transferring: Promise<void> | null = null;
let binding: Promise<boolean> | null = null;

/** Asks the hub for the transfer of pending segments, unless the dock is busy; the running request when one runs. */
export function transferVoiceSegments(): Promise<void> {
  if (transferring) return transferring;
  if (voiceDockBusy.get()) return Promise.resolve();
  transferring = voiceSync()
    .then(
      () => undefined,
      () => undefined,
    )
    .finally(() => {
      transferring = null;
    });
  return transferring;
}

/** Binds one intent's recordings to its saved visit and marks the intent complete. */
export async function bindIntakeRecording(
  database: ClinicDatabase,
  intent: BindIntent,
  stillCurrent: () => boolean,
): Promise<void> {
  checkBindAnswer(await voiceBind(intent.draftId, intent.customerId, intent.visitId), intent);
  if (!stillCurrent()) throw new Error('the session changed while binding');
  await completeBindIntent(database, intent);
}

/**
 * Binds every pending intake recording of `actor`; true when all were bound. The outcome
 * is kept in `voiceBindPending` for the dock's notice. A call while one runs joins it.
 */
export function bindIntakeRecordings(
  database: ClinicDatabase,
  actor: { id: string; storeId: string },
  stillCurrent: () => boolean,
): Promise<boolean> {
  if (binding) return binding;
  binding = (async () => {
    let bound = true;
    for (const intent of await pendingBindIntents(database, actor).catch(() => [])) {
      if (!stillCurrent()) return bound;
      await bindIntakeRecording(database, intent, stillCurrent).catch(() => (bound = false));
    }
    if (stillCurrent()) voiceBindPending.set(!bound);
    return bound;
  })().finally(() => {
    binding = null;
  });
  return binding;
}
