/**
 * Cross-window change notices. Each window of the profile runs its own client on
 * the same clinic database; after a local change it tells the others on one
 * broadcast channel, and they reload. Posting never fails the caller.
 */

export const WORKSPACE_CHANNEL = 'qv-local-workspaces-v1';
export const REFRESH_DEBOUNCE_MS = 120;

export type BroadcastKind = 'data' | 'sync' | 'auth';

export interface WorkspaceMessage {
  kind: BroadcastKind;
  database: string | null;
}

const KINDS: ReadonlySet<string> = new Set(['data', 'sync', 'auth']);

/** The message, or null when it is not one of ours (other kind, or a database that is neither text nor null). */
export function parseWorkspaceMessage(value: unknown): WorkspaceMessage | null {
  if (typeof value !== 'object' || value === null) return null;
  const { kind, database } = value as Record<string, unknown>;
  if (typeof kind !== 'string' || !KINDS.has(kind)) return null;
  if (database !== null && typeof database !== 'string') return null;
  return { kind: kind as BroadcastKind, database };
}

type Listener = (message: WorkspaceMessage) => void;

let channel: BroadcastChannel | null = null;
const listeners = new Set<Listener>();

function openChannel(): BroadcastChannel | null {
  if (channel) return channel;
  if (typeof BroadcastChannel !== 'function') return null;
  try {
    channel = new BroadcastChannel(WORKSPACE_CHANNEL);
  } catch {
    return null;
  }
  channel.onmessage = (event: MessageEvent) => {
    const message = parseWorkspaceMessage(event.data);
    if (!message) return;
    for (const listener of [...listeners]) {
      try {
        listener(message);
      } catch {
        // One listener's failure must not keep the notice from the others.
      }
    }
  };
  return channel;
}

export function announce(kind: BroadcastKind, database: string | null = null): void {
  if (!KINDS.has(kind)) return;
  try {
    openChannel()?.postMessage({ kind, database });
  } catch {
    // A window that cannot post simply does not tell the others.
  }
}

/** The listener hears every valid message posted by other windows. */
export function subscribe(listener: Listener): () => void {
  listeners.add(listener);
  openChannel();
  return () => {
    listeners.delete(listener);
  };
}

export interface RefreshHandlers {
  /** "auth": re-check the session at once. */
  onAuth(): void;
  /** "data", "sync" and focus: one reload after the burst has settled. */
  onRefresh(): void | Promise<void>;
}

/**
 * How a window reacts to notices about its database: messages naming another
 * database are ignored; a burst of "data" and "sync" notices (and the window
 * regaining focus, via `poke`) leads to one refresh 120 ms after the last.
 */
export function createRefreshWatcher(database: string, handlers: RefreshHandlers, delayMs = REFRESH_DEBOUNCE_MS) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const poke = () => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      try {
        void Promise.resolve(handlers.onRefresh()).catch(() => undefined);
      } catch {
        // A failing refresh is dropped; the next notice tries again.
      }
    }, delayMs);
  };
  const receive = (message: WorkspaceMessage) => {
    if (message.database !== null && message.database !== database) return;
    if (message.kind === 'auth') handlers.onAuth();
    else poke();
  };
  return {
    receive,
    poke,
    stop() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}
