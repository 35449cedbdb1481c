/** The shop privacy state, refreshed once at start on native hosts. */
import { isRecord } from '../base/records';
import { hubPrivacy } from '../native/commands/hub';
import { createStore } from '../state/store';

export interface PrivacyState {
  available: boolean;
  mode: string;
  protected: boolean;
}

export const NO_PRIVACY_STATE: PrivacyState = Object.freeze({
  available: false,
  mode: 'not_applicable',
  protected: false,
});
export const FAILED_PRIVACY_STATE: PrivacyState = Object.freeze({
  available: false,
  mode: 'unavailable',
  protected: true,
});

export const privacyState = createStore<PrivacyState>(NO_PRIVACY_STATE);

/** Never fails: a failed refresh marks the state protected and unavailable. */
export async function refreshPrivacyState(native: boolean): Promise<PrivacyState> {
  let next: PrivacyState = NO_PRIVACY_STATE;
  if (native) {
    try {
      const answer = await hubPrivacy({ action: 'status' });
      const record = isRecord(answer) ? answer : {};
      next = {
        available: record.available === true,
        mode: typeof record.mode === 'string' ? record.mode : 'not_applicable',
        protected: record.protected === true,
      };
    } catch {
      next = FAILED_PRIVACY_STATE;
    }
  }
  privacyState.set(next);
  return next;
}
