/**
 * A work window's answer to the native exit probe: freeze at once, reply whether
 * it holds unsaved work (keeping drafts first on a full exit), and stay frozen
 * until released or until the window context says the probe is over.
 */
import { isRecord } from '../base/records';
import { desktopWorkWindowContext, desktopWorkWindowExitReply, type WorkExitReply } from '../native/commands/shell';
import { EXIT_FROZEN_POLL_MS, onWorkExitProbe, onWorkExitRelease } from '../native/events';
import { clinicDatabaseVersion } from '../state/clinicLink';
import { modalOpen, windowWork } from '../state/windowWork';
import { flushTyping } from '../ui/typing';
import { freezeWindow, unfreezeWindow, windowFrozen } from './freeze';
import { isExitRequestId } from './requestIds';

export type ExitProbeReason = 'full_exit' | 'update_install';

let pollTimer: ReturnType<typeof setTimeout> | null = null;

function stopPolling(): void {
  if (pollTimer !== null) clearTimeout(pollTimer);
  pollTimer = null;
}

function pollWhileFrozen(): void {
  stopPolling();
  pollTimer = setTimeout(async () => {
    pollTimer = null;
    if (!windowFrozen.get()) return;
    let stillFrozen = true;
    try {
      const context = await desktopWorkWindowContext();
      stillFrozen = !(isRecord(context) && context.exitFrozen === false);
    } catch {
      stillFrozen = true;
    }
    if (!windowFrozen.get()) return;
    if (stillFrozen) pollWhileFrozen();
    else unfreezeWindow();
  }, EXIT_FROZEN_POLL_MS);
}

export function releaseWorkWindow(): void {
  stopPolling();
  unfreezeWindow();
}

function readProbe(payload: unknown): { requestId: string; reason: ExitProbeReason } | null {
  if (!isRecord(payload) || !isExitRequestId(payload.requestId)) return null;
  if (payload.reason !== 'full_exit' && payload.reason !== 'update_install') return null;
  return { requestId: payload.requestId, reason: payload.reason };
}

/** Runs the open page's exit saver; only a page without an open dialog can keep its draft. */
async function keepDrafts(): Promise<boolean> {
  const saver = windowWork.get().exitSaver;
  if (!saver || modalOpen()) return false;
  try {
    return (await saver()) === true;
  } catch {
    return false;
  }
}

/** The reply to one probe (built, not sent). */
export async function exitProbeReply(requestId: string, reason: ExitProbeReason): Promise<WorkExitReply> {
  // Keys typed just before are unsaved work of their page: the page gets them before it is asked.
  flushTyping();
  const take = () => {
    const work = windowWork.get();
    return { requestId, dirty: work.dirty, recording: work.recording };
  };
  if (reason === 'update_install') {
    return { ...take(), clinicDatabaseVersion: clinicDatabaseVersion(), draftsPreserved: null };
  }
  const before = take();
  let preserved = before.dirty ? await keepDrafts() : true;
  // Input still in flight (a render, an event being handled) lands before the values are taken again.
  await new Promise((resolve) => setTimeout(resolve, 0));
  const after = take();
  if (!before.dirty && after.dirty) preserved = false;
  return { ...after, clinicDatabaseVersion: null, draftsPreserved: preserved };
}

/** Answers one "desktop-work-exit-probe" event; a malformed payload is ignored. */
export async function handleWorkExitProbe(payload: unknown): Promise<WorkExitReply | null> {
  const probe = readProbe(payload);
  if (!probe) return null;
  freezeWindow();
  pollWhileFrozen();
  const reply = await exitProbeReply(probe.requestId, probe.reason);
  // The native side decides by its own time limit when the reply cannot be sent.
  await desktopWorkWindowExitReply(reply).catch(() => undefined);
  return reply;
}

/** Installs both listeners of a work window; resolves with the function that removes them. */
export async function listenWorkExit(): Promise<() => void> {
  const stops: Array<() => Promise<void>> = [];
  try {
    stops.push(await onWorkExitProbe((event) => void handleWorkExitProbe(event.payload)));
    stops.push(await onWorkExitRelease(() => releaseWorkWindow()));
  } catch {
    for (const stop of stops) void stop().catch(() => undefined);
    return () => undefined;
  }
  return () => {
    for (const stop of stops) void stop().catch(() => undefined);
    stopPolling();
  };
}
