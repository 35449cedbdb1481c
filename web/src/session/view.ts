/**
 * The window's view of the hub session, kept by the session steps: the hub
 * status view (status answers merged with the steps' own results), the staff
 * list and the busy flags that the sign-in screen shows.
 */
import type { ClientError } from '../base/errors';
import { hubStatusView, type HubStatusView } from '../data/hubStatus';
import { currentHost } from '../state/host';
import { createStore } from '../state/store';
import type { StaffDirectory } from './staffDirectory';

/** The window's hub status view; null until the first answer. */
export const hubView = createStore<HubStatusView | null>(null);

export interface StaffListState {
  directory: StaffDirectory | null;
  error: ClientError | null;
  /** True once a read has ended, successfully or not. */
  read: boolean;
}

export const staffList = createStore<StaffListState>({ directory: null, error: null, read: false });

/** True while a sign-out or a connection recovery runs (the screen's state line reads it). */
export const sessionBusy = createStore<{ signingOut: boolean; recovering: boolean }>({
  signingOut: false,
  recovering: false,
});

export const windowsHost = () => currentHost().platform === 'windows';
export const nativeHost = () => currentHost().native;

function emptyView(): HubStatusView {
  return hubStatusView({}, nativeHost(), windowsHost());
}

export function currentView(): HubStatusView {
  return hubView.get() ?? emptyView();
}

/** Merges members into the view; members given as undefined are removed. */
export function mergeView(change: Record<string, unknown>): HubStatusView {
  const merged: Record<string, unknown> = { ...currentView(), ...change };
  for (const [key, value] of Object.entries(change)) if (value === undefined) delete merged[key];
  const view = hubStatusView(merged, nativeHost(), windowsHost());
  hubView.set(view);
  return view;
}

/** The status members of a window with nobody signed in. */
export const SIGNED_OUT_MEMBERS = {
  authenticated: false,
  localAuthenticated: false,
  authMode: 'none',
  actorId: null,
  actorRole: null,
  actorDisplayName: null,
  authorizationSource: null,
  attributionAuthGrantId: null,
  masterStoreContext: null,
  masterIdentity: null,
};
