/**
 * The shop archive's client side: the session binding every archive request carries, and
 * the answers of the recovery steps.
 */
import { ClientError } from '../base/errors';
import type { HostClass } from './host';
import type { HubStatusView } from './hubStatus';

export const ARCHIVE_PC_REQUIRED = 'ARCHIVE_PC_REQUIRED';
export const ARCHIVE_PC_MESSAGE = '자료 보관은 PC에서 진행해주세요.';

/** Every archive request needs the Windows program: anywhere else it is refused before anything is sent. */
export function requireArchiveHost(host: Pick<HostClass, 'native' | 'platform'>): void {
  if (!host.native || host.platform !== 'windows') throw new ClientError(ARCHIVE_PC_REQUIRED, ARCHIVE_PC_MESSAGE);
}

export const ARCHIVE_SESSION_CHANGED = 'ARCHIVE_SESSION_CHANGED';
export const ARCHIVE_SESSION_MESSAGE = '현재 로그인 상태를 확인한 뒤 다시 진행해주세요.';

/** The paired-hub session binding of an archive request. */
export interface ArchiveBinding {
  realmId: string;
  storeId: string;
  deviceId: string;
  actorId: string;
  authorizationId: string;
  generation: number;
}

/** The binding of the signed-in staff member `actorId`, from the program's hub status. */
export function archiveBinding(view: HubStatusView, actorId: string): ArchiveBinding {
  const local = view.authMode === 'local' && view.localAuthenticated;
  const statusActor = local ? view.localActorId : view.actorId;
  const authorizationId = local ? view.localAuthorizationId : view.attributionAuthGrantId;
  const generation = view.benefitSessionGeneration ?? view.sessionGeneration;
  if (
    !view.nativeAvailable ||
    statusActor !== actorId ||
    !view.realmId ||
    !view.storeId ||
    !view.deviceId ||
    !authorizationId ||
    generation === null
  ) {
    throw new ClientError(ARCHIVE_SESSION_CHANGED, ARCHIVE_SESSION_MESSAGE);
  }
  return {
    realmId: view.realmId,
    storeId: view.storeId,
    deviceId: view.deviceId,
    actorId,
    authorizationId,
    generation,
  };
}
