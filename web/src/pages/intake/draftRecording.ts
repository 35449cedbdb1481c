/**
 * Whether a consultation was recorded in a questionnaire's draft scope: only then does saving the
 * questionnaire leave a link for the recording to be moved to the saved visit. The recorder's
 * current recording and its first page of recordings are asked; a device that cannot record (the
 * shop PC, a browser) has none.
 */
import { codeOf } from '../work/clinic';
import { isRecord } from '../../base/records';
import { checkListPage } from '../../data/voiceRecords';
import { voiceList, voiceStatus } from '../../native/commands/devices';

/** Codes of a device whose recorder does not exist: nothing was recorded there. */
const NO_RECORDER = new Set(['VOICE_NATIVE_REQUIRED', 'VOICE_ANDROID_REQUIRED']);

const inDraft = (scope: unknown, draftId: string) =>
  isRecord(scope) && scope.kind === 'intake_draft' && scope.intakeDraftId === draftId;

/**
 * The draft id to save the questionnaire with: `draftId` when a recording of its scope is known,
 * else null. When the recorder cannot be asked, the id is kept so that a recording is never left
 * without its link.
 */
export async function recordedDraftId(draftId: string): Promise<string | null> {
  try {
    const [status, list] = await Promise.all([voiceStatus(), voiceList({ limit: 50 })]);
    const current = isRecord(status) && isRecord(status.recording) ? status.recording.scope : null;
    if (inDraft(current, draftId)) return draftId;
    return checkListPage(list).recordings.some((recording) => inDraft(recording.scope, draftId)) ? draftId : null;
  } catch (failure) {
    return NO_RECORDER.has(codeOf(failure)) ? null : draftId;
  }
}
