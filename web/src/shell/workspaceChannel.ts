/**
 * The broadcast channel on which the windows of the program tell one another of
 * local changes. Messages are {kind, database}; anything else is ignored. Without
 * BroadcastChannel announcements are dropped silently.
 */
export const WORKSPACE_CHANNEL = 'qv-local-workspaces-v1';

export type WorkspaceMessageKind = 'data' | 'sync' | 'auth';

export interface WorkspaceMessage {
  kind: WorkspaceMessageKind;
  database: string | null;
}

let channel: BroadcastChannel | null | undefined;
const listeners = new Set<(message: WorkspaceMessage) => void>();

export function readWorkspaceMessage(data: unknown): WorkspaceMessage | null {
  if (typeof data !== 'object' || data === null) return null;
  const { kind, database } = data as Record<string, unknown>;
  if (kind !== 'data' && kind !== 'sync' && kind !== 'auth') return null;
  if (database !== null && typeof database !== 'string') return null;
  return { kind, database };
}

function openChannel(): BroadcastChannel | null {
  if (channel !== undefined) return channel;
  if (typeof BroadcastChannel !== 'function') return (channel = null);
  try {
    channel = new BroadcastChannel(WORKSPACE_CHANNEL);
    channel.onmessage = (event: MessageEvent) => {
      const message = readWorkspaceMessage(event.data);
      if (!message) return;
      for (const listener of [...listeners]) {
        try {
          listener(message);
        } catch {
          // One listener's failure never stops the others.
        }
      }
    };
  } catch {
    channel = null;
  }
  return channel;
}

export function announce(kind: WorkspaceMessageKind, database: string | null = null): void {
  try {
    openChannel()?.postMessage({ kind, database });
  } catch {
    // Announcements are best effort.
  }
}

/** The listener receives every valid message posted by other windows. */
export function subscribeWorkspace(listener: (message: WorkspaceMessage) => void): () => void {
  openChannel();
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Closes the channel (tests; a page keeps it for its lifetime). */
export function closeWorkspaceChannel(): void {
  channel?.close();
  channel = undefined;
  listeners.clear();
}
