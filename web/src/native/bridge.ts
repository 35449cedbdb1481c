/**
 * The web client's only road to the native side: named commands and events over
 * the script bridge that the desktop framework puts into every page
 * (`window.__QV_HOST__`). Without the bridge the client is the browser preview and
 * nothing is ever sent.
 */

export interface HostEventMessage {
  event: string;
  id: number;
  payload: unknown;
}

export interface HostBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  readonly label: string;
  readonly platform: string;
  registerCallback(fn: (message: HostEventMessage) => void): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __QV_HOST__?: HostBridge;
  }
}

export function hostBridge(): HostBridge | null {
  const host = (globalThis as { __QV_HOST__?: unknown }).__QV_HOST__;
  if (typeof host !== 'object' || host === null) return null;
  const candidate = host as Partial<HostBridge>;
  return typeof candidate.invoke === 'function' ? (candidate as HostBridge) : null;
}

export function hasNativeBridge(): boolean {
  return hostBridge() !== null;
}

export type Unlisten = () => Promise<void>;
export type EventHandler<T> = (event: { payload: T }) => void;

type Core = typeof import('./core');
let corePromise: Promise<Core> | null = null;

// The command and event client is loaded on first use, so the browser preview never loads it.
function loadCore(): Promise<Core> {
  corePromise ??= import('./core');
  return corePromise;
}

/** Invokes a native command. Callers test for the bridge first (the wrapper families do). */
export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = hostBridge();
  if (!bridge) throw new Error(`native host unavailable for ${command}`);
  const core = await loadCore();
  return (await core.invokeOn(bridge, command, args)) as T;
}

/** Listens to a native event; resolves with the function that stops listening. */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  const bridge = hostBridge();
  if (!bridge) throw new Error(`native host unavailable for ${event}`);
  const core = await loadCore();
  return core.listenOn(bridge, event, handler as EventHandler<unknown>);
}

/** Drops members whose value is undefined: optional arguments are left out, never sent empty. */
export function definedArgs(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) if (value !== undefined) out[key] = value;
  return out;
}
