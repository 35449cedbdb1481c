/**
 * The window's view of who is signed in. A locked window keeps the last staff
 * member's work surface mounted behind the sign-in screen; `actor` is null while
 * it is locked. The session steps (session/) write it; the shell reads it for the
 * menus and the lock.
 */
import type { HubStatusView } from '../data/hubStatus';
import { isRole, type Role } from '../data/roles';
import { createStore, useStore } from './store';

export interface Actor {
  id: string;
  displayName: string;
  role: Role;
  storeId: string;
  authenticated: true;
  authorizationSource: string | null;
  authGrantId?: string | null;
  grantExpiresAt?: string | null;
  masterStoreContext?: unknown;
  masterIdentity?: unknown;
  realmId?: string | null;
  deviceId?: string | null;
}

export type LockReason = 'startup' | 'manual' | 'idle' | 'background';

export interface SessionState {
  /** The signed-in staff member; null while the window is locked. */
  actor: Actor | null;
  /** The staff member whose work the window holds. */
  lastActor: Actor | null;
  lockReason: LockReason | null;
  /**
   * A staff member signed in from another window while this one holds unsaved
   * work of someone else: the sign-in screen offers the switch.
   */
  pendingSwitch: Actor | null;
}

export const session = createStore<SessionState>({
  actor: null,
  lastActor: null,
  lockReason: 'startup',
  pendingSwitch: null,
});

/**
 * The staff member whose work the window's surface holds: the signed-in one, and while the window
 * is locked the last one, whose pages stay as they were behind the sign-in screen.
 */
export function workActor(state: SessionState = session.get()): Actor | null {
  return state.actor ?? state.lastActor;
}

/** workActor() for a page: the pages of a locked window keep their staff member, forms and input. */
export function useWorkActor(): Actor | null {
  return workActor(useStore(session));
}

/** Unlocks the window for `actor`. */
export function signIn(actor: Actor): void {
  session.set({ actor, lastActor: actor, lockReason: null, pendingSwitch: null });
}

/** Locks the window; its work stays as it is behind the sign-in screen. */
export function lockWindow(reason: LockReason): void {
  const current = session.get();
  if (!current.actor && current.lockReason !== null) return;
  session.set({
    actor: null,
    lastActor: current.actor ?? current.lastActor,
    lockReason: reason,
    pendingSwitch: current.pendingSwitch,
  });
}

export function signOut(): void {
  lockWindow('manual');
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
    authGrantId: status.attributionAuthGrantId,
    masterStoreContext: status.masterStoreContext,
    masterIdentity: status.masterIdentity,
    realmId: status.realmId,
    deviceId: status.deviceId,
  };
}
