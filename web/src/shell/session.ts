/**
 * The window's view of who is signed in. The sign-in screens and the session
 * watcher write it; the shell reads it for the menus and the sign-in gate.
 */
import type { HubStatusView } from '../data/hubStatus';
import { isRole, type Role } from '../data/roles';
import { createStore } from './store';

export interface Actor {
  id: string;
  displayName: string;
  role: Role;
  storeId: string;
  authenticated: true;
  authorizationSource: string | null;
  masterStoreContext?: unknown;
  masterIdentity?: unknown;
  realmId?: string | null;
  deviceId?: string | null;
}

export interface SessionState {
  actor: Actor | null;
  lastActor: Actor | null;
}

export const session = createStore<SessionState>({ actor: null, lastActor: null });

export function signIn(actor: Actor): void {
  session.set({ actor, lastActor: actor });
}

export function signOut(): void {
  const { lastActor } = session.get();
  session.set({ actor: null, lastActor });
}

/** The actor a hub status names as signed in, or null. */
export function actorFromStatus(status: HubStatusView): Actor | null {
  if (!status.nativeAvailable || !status.authenticated) return null;
  if (!status.actorId || !status.storeId || !isRole(status.actorRole)) return null;
  return {
    id: status.actorId,
    displayName: status.actorDisplayName ?? status.actorId,
    role: status.actorRole,
    storeId: status.storeId,
    authenticated: true,
    authorizationSource: status.authorizationSource,
    masterStoreContext: status.masterStoreContext,
    masterIdentity: status.masterIdentity,
    realmId: status.realmId,
    deviceId: status.deviceId,
  };
}
