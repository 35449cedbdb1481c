/**
 * Workspace locks: named, exclusive Web Locks that serialise multi-step writes of
 * one kind across all windows of the profile. Where the window cannot coordinate
 * (browser preview, a host without Web Locks) the task simply runs.
 */

export type WorkspaceScope =
  'records' | 'das-new-edits' | 'cash-summary' | 'toss-receipts' | 'toss-live-receipt' | `benefits:${string}`;

let coordinationAvailable = false;

/** Set once the window context is known: true when the host and the web view offer coordination. */
export function setWorkspaceCoordination(available: boolean): void {
  coordinationAvailable = available;
}

export function workspaceLockName(database: string, scope: string): string {
  return `qv-workspace:${JSON.stringify([database, scope])}`;
}

/** Runs `task` holding the lock of (database, scope); its result or failure passes through. */
export async function withWorkspaceLock<T>(
  database: string,
  scope: WorkspaceScope,
  task: () => Promise<T> | T,
  available: boolean = coordinationAvailable,
): Promise<T> {
  const locks = typeof navigator === 'undefined' ? undefined : navigator.locks;
  if (!available || !locks) return task();
  return locks.request(workspaceLockName(database, scope), { mode: 'exclusive' }, () => task()) as Promise<T>;
}
