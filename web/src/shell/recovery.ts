/**
 * The recovery state the desktop program reports at start (`hub_recovery_boot`): which client
 * database the window opens while the hub runs on a recovery data set, and whether a trial of
 * such a set is running (no synchronisation then) or a restart is due.
 */
import { ClientError } from '../base/errors';
import { isRecord } from '../base/records';
import { RECOVERY_DB_PREFIX } from '../data/clinicDb';
import { hubRecoveryBoot } from '../native/commands/shell';
import { createStore } from '../state/store';

export const RECOVERY_RESTART_MESSAGE = '자료 전환을 준비했습니다. 모든 창에서 프로그램을 종료한 뒤 다시 시작해주세요.';

export interface RecoveryAtStart {
  phase: 'original' | 'active' | 'trial';
  trialId: string;
  restartRequired: boolean;
  /** The recovery copy of the clinic database named by the selection, if any. */
  database: string | null;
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
  return {
    phase,
    trialId: typeof answer.trialId === 'string' ? answer.trialId : '',
    restartRequired: answer.restartRequired === true,
    database: name.startsWith(RECOVERY_DB_PREFIX) && name.length > RECOVERY_DB_PREFIX.length ? name : null,
  };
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
