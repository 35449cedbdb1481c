// What a demo shop's hub answers to the questions pages ask as they open, for the services this
// stand-in does not run: no tablet has sent a recording yet (the recorder is idle, the list is
// empty, the retention policy can be read and set), and no director's device has been designated
// to approve while the PC is away. Every other step of these services stays refused.
import { HubError, isObject } from './hub-error.mjs';

export const DEFAULT_VOICE_POLICY = Object.freeze({ version: 1, mode: 'after_confirmation', days: null });
const VOICE_ENGINE = Object.freeze({ state: 'engine_required' });
const POLICY_MODES = new Set(['off', 'after_confirmation', 'days_after_confirmation']);

/** The retention policy in `payload.policy`, checked, or a refusal. */
function readPolicy(policy) {
  const keys = isObject(policy) ? Object.keys(policy).sort().join(',') : '';
  const days = isObject(policy) ? policy.days : undefined;
  const daysMode = isObject(policy) && policy.mode === 'days_after_confirmation';
  if (keys !== 'days,mode,version' || policy.version !== 1 || !POLICY_MODES.has(policy.mode)
    || (daysMode ? !(Number.isSafeInteger(days) && days > 0) : days !== null)) {
    throw new HubError('INVALID_AUDIO_REQUEST', 400, 'invalid retention policy');
  }
  return { version: 1, mode: policy.mode, days };
}

/** Handlers of the opening questions over the hub's staff store. */
export function demoOpeningAnswers({ security }) {
  let policy = { ...DEFAULT_VOICE_POLICY };
  return {
    'voice-status'() {
      return { recording: null, elapsed: 0, inputSilenced: false, storedCount: 0, pendingCount: 0, engine: { ...VOICE_ENGINE } };
    },
    'voice-list'() {
      return { recordings: [], segments: [], nextCursor: null, policy: { ...policy }, engine: { ...VOICE_ENGINE } };
    },
    // Nothing waits for transfer: the request is taken and finds nothing.
    'voice-sync'() {
      return { requested: true };
    },
    'voice-policy'(payload) {
      if (isObject(payload) && payload.policy !== undefined) {
        security.requireManager();
        policy = readPolicy(payload.policy);
      }
      return { policy: { ...policy } };
    },
    'emergency-manage'(payload) {
      if (!isObject(payload) || payload.action !== 'status') throw new HubError('ENGINE_REQUIRED', 501, 'ENGINE_REQUIRED');
      const directors = security.directory().staffMembers
        .filter((member) => member.role === 'director' && member.employmentState === 'active')
        .map((member) => ({ id: member.staffId ?? member.id, displayName: member.displayName, role: member.role }));
      return { designated: false, approver: null, staff: directors, devices: [] };
    },
  };
}
