/**
 * The recovery state the desktop program reports at start (`hub_recovery_boot`): which client
 * database the window opens while the hub runs on a recovery data set, and whether a trial of
 * such a set is running (no synchronisation then) or a restart is due.
 */
import { ClientError } from '../base/errors';
import { isRecord } from '../base/records';
import { RECOVERY_DB_PREFIX } from '../data/clinicDb';
import { verifyRecoveryWorkspace } from '../data/workspaceCopy';
import { hubRecoveryBoot, hubRecoveryVerify } from '../native/commands/shell';
import { createStore } from '../state/store';

export const RECOVERY_RESTART_MESSAGE = '자료 전환을 준비했습니다. 모든 창에서 프로그램을 종료한 뒤 다시 시작해주세요.';
export const RECOVERY_FAILED_MESSAGE =
  '복구 전환을 마치지 못했습니다. 기존 자료는 보존되어 있습니다. 원래 자료로 돌아가거나 지원을 요청해주세요.';

export interface RecoveryAtStart {
  phase: 'original' | 'active' | 'trial';
  trialId: string;
  restartRequired: boolean;
  /** The recovery copy of the clinic database named by the selection, if any. */
  database: string | null;
  /** The selection the program names: its archive time, store, client digest and record counts. */
  selection: {
    id: string;
    createdAt: string;
    storeId: string;
    digest: string;
    counts: Record<string, number>;
  } | null;
  /** The client digest must be proven, not only the copy's existence. */
  verifyClient: boolean;
  /** Why the start-up check of the copy failed (the window then opens no database). */
  verifyError: unknown;
}

/** Null until asked, and where the host has no recovery (browser preview, no recovery run). */
export const recoveryAtStart = createStore<RecoveryAtStart | null>(null);

/** A trial of a recovery set runs (or one just ended and a restart is due): no sync. */
export function recoveryHoldsSync(): boolean {
  const state = recoveryAtStart.get();
  return state !== null && (state.phase === 'trial' || state.restartRequired);
}

export function recoveryRestartError(): ClientError {
  return new ClientError('RECOVERY_RESTART_REQUIRED', RECOVERY_RESTART_MESSAGE);
}

/** Reads the program's answer; anything it does not answer counts as the original data. */
export function readRecoveryState(answer: unknown): RecoveryAtStart | null {
  if (!isRecord(answer)) return null;
  const phase = answer.phase === 'trial' || answer.phase === 'active' ? answer.phase : 'original';
  const selection = isRecord(answer.selection) ? answer.selection : null;
  const client = selection && isRecord(selection.client) ? selection.client : null;
  const name = client && typeof client.name === 'string' ? client.name : '';
  const text = (value: unknown) => (typeof value === 'string' ? value : '');
  const counts: Record<string, number> = {};
  if (client && isRecord(client.counts)) {
    for (const [store, count] of Object.entries(client.counts)) {
      if (typeof count === 'number' && Number.isSafeInteger(count) && count >= 0) counts[store] = count;
    }
  }
  return {
    phase,
    trialId: text(answer.trialId),
    restartRequired: answer.restartRequired === true,
    database: name.startsWith(RECOVERY_DB_PREFIX) && name.length > RECOVERY_DB_PREFIX.length ? name : null,
    selection: selection
      ? {
          id: text(selection.id),
          createdAt: text(selection.createdAt),
          storeId: text(selection.storeId),
          digest: text(client?.digest).toLowerCase(),
          counts,
        }
      : null,
    verifyClient: answer.verifyClient === true,
    verifyError: null,
  };
}

/**
 * The start-up check of the selected copy: it exists and, when the program asks for it, still
 * has the selection's digest; during a trial the program is then told, and its answer is the new
 * state. A failure is kept in the state (the window opens no database).
 */
export async function verifyRecoveryAtStart(state: RecoveryAtStart): Promise<RecoveryAtStart> {
  if (!state.database || (!state.selection && state.phase !== 'trial')) return state;
  const digest = state.selection?.digest ?? '';
  let next: RecoveryAtStart;
  try {
    await verifyRecoveryWorkspace(state.database, state.verifyClient ? digest : null);
    next = state;
    if (state.phase === 'trial') {
      const answered = readRecoveryState(await hubRecoveryVerify(state.trialId, digest));
      if (answered) next = { ...answered, database: answered.database ?? state.database };
    }
  } catch (error) {
    next = { ...state, verifyError: error ?? new ClientError('RECOVERY_VERIFY_FAILED', RECOVERY_FAILED_MESSAGE) };
  }
  recoveryAtStart.set(next);
  return next;
}

/** Marks the start's state as due for a restart (after the trial was completed or cancelled). */
export function recoveryRestartDue(): void {
  const state = recoveryAtStart.get();
  if (state) recoveryAtStart.set({ ...state, restartRequired: true });
}

/**
 * Asks the program once per window start. A refusal (the program holds no recovery run, as while
 * its storage cannot be proven) leaves the window on its usual database.
 */
export async function askRecoveryAtStart(): Promise<RecoveryAtStart | null> {
  let answer: unknown = null;
  try {
    answer = await hubRecoveryBoot();
  } catch {
    answer = null;
  }
  const state = readRecoveryState(answer);
  recoveryAtStart.set(state);
  return state;
}
