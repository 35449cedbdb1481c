/**
 * The three native events the client listens to, and the client's own limits on
 * the polling around them. The exit and install-startup screens use these.
 */
import { hasNativeBridge, listen, type EventHandler, type Unlisten } from './bridge';

export const HOST_EXIT_REQUESTED = 'desktop-host-exit-requested';
export const WORK_EXIT_PROBE = 'desktop-work-exit-probe';
export const WORK_EXIT_RELEASE = 'desktop-work-exit-release';

export interface HostExitRequested {
  contractVersion: number;
  requestId: string;
}

export interface WorkExitProbe {
  requestId: string;
  reason: 'full_exit' | 'update_install';
}

/** `desktop_work_window_context` is asked this often while an exit probe freezes the window. */
export const EXIT_FROZEN_POLL_MS = 1000;
/** `windows_install_startup_probe`: at most this many calls within the window below. */
export const INSTALL_STARTUP_PROBE_MAX_CALLS = 60;
export const INSTALL_STARTUP_PROBE_WINDOW_MS = 120_000;

const noop: Unlisten = async () => undefined;

async function listenIfNative<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  return hasNativeBridge() ? listen<T>(event, handler) : noop;
}

/** Main window only: the tray or a second launch asked the program to exit. */
export const onHostExitRequested = (handler: EventHandler<HostExitRequested>) =>
  listenIfNative(HOST_EXIT_REQUESTED, handler);
export const onWorkExitProbe = (handler: EventHandler<WorkExitProbe>) => listenIfNative(WORK_EXIT_PROBE, handler);
export const onWorkExitRelease = (handler: EventHandler<unknown>) => listenIfNative(WORK_EXIT_RELEASE, handler);
