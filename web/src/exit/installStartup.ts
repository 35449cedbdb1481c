/**
 * After an update install the restarted program asks the main window to report
 * that its clinic database opened. The probe runs once per page, for at most
 * 120 s and 60 probe calls, and gives up silently.
 */
import { isRecord } from '../base/records';
import { windowsInstallStartupProbe, windowsInstallStartupRespond } from '../native/commands/shell';
import { INSTALL_STARTUP_PROBE_MAX_CALLS, INSTALL_STARTUP_PROBE_WINDOW_MS } from '../native/events';
import { clinicDatabaseVersion, clinicState } from '../state/clinicLink';
import { isStartupRequestId } from './requestIds';

export const INSTALL_STARTUP_RETRY_MS = 2_000;

export type InstallStartupOutcome = 'reported' | 'inactive' | 'failed' | 'invalid' | 'timed_out';

export interface ProbeClock {
  /** Monotonic milliseconds. */
  now(): number;
  sleep(ms: number): Promise<void>;
}

const realClock: ProbeClock = {
  now: () => performance.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

function exactly(value: unknown, keys: string[]): value is Record<string, unknown> {
  if (!isRecord(value)) return false;
  const own = Object.keys(value).sort();
  return own.length === keys.length && own.every((key, index) => key === keys[index]);
}

function databaseReady(): number | null {
  const state = clinicState();
  if (!state.ready || state.failed || state.recovering) return null;
  return clinicDatabaseVersion();
}

export async function runInstallStartupProbe(clock: ProbeClock = realClock): Promise<InstallStartupOutcome> {
  const start = clock.now();
  let calls = 0;
  for (;;) {
    calls += 1;
    let answer: unknown;
    try {
      answer = await windowsInstallStartupProbe();
    } catch {
      return 'failed';
    }
    if (exactly(answer, ['active']) && answer.active === false) return 'inactive';
    if (!exactly(answer, ['active', 'requestId']) || answer.active !== true || !isStartupRequestId(answer.requestId)) {
      return 'invalid';
    }
    const version = databaseReady();
    if (version !== null) {
      let reply: unknown;
      try {
        reply = await windowsInstallStartupRespond({ requestId: answer.requestId, clinicDatabaseVersion: version });
      } catch {
        reply = undefined;
      }
      if (reply !== undefined) {
        if (!exactly(reply, ['state'])) return 'invalid';
        if (reply.state === 'reported') return 'reported';
        if (reply.state === 'inactive') return 'inactive';
        if (reply.state !== 'pending') return 'invalid';
      }
    }
    const left = INSTALL_STARTUP_PROBE_WINDOW_MS - (clock.now() - start);
    if (left <= 0 || calls >= INSTALL_STARTUP_PROBE_MAX_CALLS) return 'timed_out';
    await clock.sleep(Math.min(INSTALL_STARTUP_RETRY_MS, left));
    if (clock.now() - start >= INSTALL_STARTUP_PROBE_WINDOW_MS) return 'timed_out';
  }
}

let started = false;

/** Starts the probe once per page. */
export function startInstallStartupProbe(clock?: ProbeClock): Promise<InstallStartupOutcome> | null {
  if (started) return null;
  started = true;
  return runInstallStartupProbe(clock);
}
