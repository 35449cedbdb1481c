/**
 * The loopback sync connection of the browser preview ("개발 검증용 localhost 연결 설정"): an
 * endpoint on 127.0.0.1 and a "demo-" realm in the sync profile. Only a staff member signed in
 * with the preview's own PIN may set it; a sign-in through the PC's hub never may.
 */
import type { ClinicDatabase } from '../clinicDb';
import { BROWSER_PIN_SOURCE, MESSAGES, REALM_PREFIX, syncError } from './constants';
import { setSyncProfile, type SyncProfile } from './profile';
import { loopbackEndpoint } from './transport';

export const LOOPBACK_ENDPOINT_TEXT = 'localhost 주소는 http://127.0.0.1 과 포트만 입력할 수 있습니다.';
export const LOOPBACK_REALM_TEXT = '동기화 영역 이름은 demo-로 시작해야 합니다.';

export interface LoopbackInput {
  endpoint: string;
  realmId: string;
}

/** Checks the input and the actor in that order, then sets the profile. */
export async function configureLoopback(
  db: ClinicDatabase,
  input: LoopbackInput,
  actor: { authorizationSource?: string | null } | null,
  deviceId: string,
  now: Date = new Date(),
): Promise<SyncProfile> {
  let endpoint: string;
  try {
    endpoint = loopbackEndpoint(input.endpoint.trim());
  } catch {
    throw syncError('INVALID_ENDPOINT', LOOPBACK_ENDPOINT_TEXT);
  }
  const realmId = input.realmId.trim();
  if (!realmId.startsWith(REALM_PREFIX) || realmId.length === REALM_PREFIX.length) {
    throw syncError('INVALID_REALM', LOOPBACK_REALM_TEXT);
  }
  if (actor?.authorizationSource !== BROWSER_PIN_SOURCE) {
    throw syncError('LOOPBACK_PIN_REQUIRED', MESSAGES.loopbackPinRequired);
  }
  return setSyncProfile(db, { realmId, deviceId, transport: null, endpoint }, now);
}
