/**
 * The offer to switch to a staff member who signed in from another window while
 * this one holds someone else's unsaved work; refused while a recording runs.
 */
import { useState } from 'preact/hooks';
import { SWITCH_FAILED_MESSAGE, acceptPendingSwitch } from '../../session/controller';
import type { Actor } from '../../state/session';
import { useStore } from '../../state/store';
import { windowWork } from '../../state/windowWork';
import { SWITCH_BUTTON_TEXT, SWITCH_OFFER_TEXT, SWITCH_RECORDING_TEXT, readableMessage } from './messages';

export function PendingSwitch({ candidate }: { candidate: Actor }) {
  const work = useStore(windowWork);
  const [error, setError] = useState<string | null>(null);
  const run = async () => {
    if (work.recording) {
      setError(SWITCH_RECORDING_TEXT);
      return;
    }
    try {
      await acceptPendingSwitch();
    } catch (failure) {
      setError(readableMessage(failure) ?? SWITCH_FAILED_MESSAGE);
    }
  };
  return (
    <section class="qv-signin-panel qv-signin-switch" role="alert">
      <p>{SWITCH_OFFER_TEXT}</p>
      <button type="button" class="qv-button" onClick={() => void run()}>
        {SWITCH_BUTTON_TEXT}
      </button>
      <span class="qv-sr-only">{candidate.displayName}</span>
      {error && <p class="qv-signin-error">{error}</p>}
    </section>
  );
}
