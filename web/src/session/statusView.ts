/**
 * The window's hub status view as built from one `hub_status` answer: merged with the pending
 * sign-out marker, and a headquarters master sign-in the status cannot back read as signed out
 * with its error.
 */
import { ClientError } from '../base/errors';
import type { HubStatusView } from '../data/hubStatus';
import { MASTER_AUTHORIZATION_SOURCE } from '../data/roles';
import { validMasterIdentity, validMasterStoreContext } from './actors';
import { readLogoutMarker } from './marker';
import { SIGNED_OUT_MEMBERS } from './view';

export const MASTER_STATUS_INVALID_MESSAGE = '본사 마스터의 현재 PC 인증 정보를 확인하지 못했습니다.';

/**
 * A status that claims a headquarters master sign-in must come from Windows with
 * a master store context or identity.
 */
function checkMasterStatus(view: HubStatusView): void {
  if (view.authorizationSource !== MASTER_AUTHORIZATION_SOURCE || !view.authenticated) return;
  if (
    view.platform !== 'windows' ||
    !(validMasterStoreContext(view.masterStoreContext) || validMasterIdentity(view.masterIdentity))
  ) {
    throw new ClientError('AUTH_RESULT_INVALID', MASTER_STATUS_INVALID_MESSAGE);
  }
}

export function statusViewOf(answer: HubStatusView): HubStatusView {
  const marker = readLogoutMarker();
  const view = marker !== null ? { ...answer, logoutPending: true } : answer;
  try {
    checkMasterStatus(view);
    return view;
  } catch (error) {
    return { ...view, ...SIGNED_OUT_MEMBERS, authMode: 'none', statusError: error } as HubStatusView;
  }
}
