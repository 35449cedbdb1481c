/**
 * The actor of a sign-in answer. Each kind of sign-in (staff PIN, headquarters
 * master, e-mail, resume and social accounts) has its checks; an answer that
 * fails them is `AUTH_RESULT_INVALID` and signs no one in.
 */
import { ClientError } from '../base/errors';
import { isRecord } from '../base/records';
import { MASTER_AUTHORIZATION_SOURCE, MASTER_STORE_CONTEXT_SCHEMA, isRole } from '../data/roles';
import { BROWSER_PIN_SOURCE, browserPinGrant, type CredentialStaff } from '../data/staffCredentials';
import type { Actor } from '../state/session';
import { currentView, staffList } from './view';

export const PIN_AUTHORIZATION_SOURCE = 'paired-native-pin';

export const PIN_RESULT_INVALID_MESSAGE = 'PC 허브 인증 결과의 직원·역할·원작성자 권한 정보가 올바르지 않습니다.';
export const MASTER_RESULT_INVALID_MESSAGE = '서버가 확인한 본사 마스터 로그인 결과가 올바르지 않습니다.';
export const ACCOUNT_RESULT_INVALID_MESSAGE = '서버가 확인한 계정 로그인 결과가 올바르지 않습니다.';
export const GRANT_MISSING_MESSAGE = 'PC 허브 인증은 되었지만 attribution grant를 받지 못했습니다.';

const textOf = (value: unknown): string | null =>
  typeof value === 'string' && value.trim() !== '' ? value.trim() : null;
const readableTime = (value: unknown): boolean =>
  (typeof value === 'string' && !Number.isNaN(Date.parse(value))) ||
  (typeof value === 'number' && Number.isSafeInteger(value) && value > 0);

export function validMasterStoreContext(value: unknown): boolean {
  return isRecord(value) && value.schema === MASTER_STORE_CONTEXT_SCHEMA && textOf(value.storeId) !== null;
}

export function validMasterIdentity(value: unknown): boolean {
  return isRecord(value) && textOf(value.loginName ?? value.id ?? value.accountId) !== null;
}

function roleOf(answer: Record<string, unknown>): unknown {
  return answer.actorRole ?? answer.role ?? (isRecord(answer.actor) ? answer.actor.role : undefined);
}

function actorIdOf(answer: Record<string, unknown>): string | null {
  return textOf(answer.actorId) ?? (isRecord(answer.actor) ? textOf(answer.actor.staffId ?? answer.actor.id) : null);
}

function displayNameOf(answer: Record<string, unknown>, id: string): string {
  const fromAnswer =
    textOf(answer.actorDisplayName) ?? (isRecord(answer.actor) ? textOf(answer.actor.displayName) : null);
  if (fromAnswer) return fromAnswer;
  const member = staffList.get().directory?.members.find((entry) => entry.id === id);
  return member?.displayName ?? id;
}

/** The actor of a staff PIN answer, or `AUTH_RESULT_INVALID`. */
export function pinActor(answer: unknown, staffId: string): Actor {
  const fail = () => new ClientError('AUTH_RESULT_INVALID', PIN_RESULT_INVALID_MESSAGE);
  if (!isRecord(answer)) throw fail();
  const role = roleOf(answer);
  const id = actorIdOf(answer);
  const storeId = textOf(answer.storeId);
  if (!isRole(role) || !storeId || !id || id !== staffId) throw fail();
  if (answer.authorizationSource !== PIN_AUTHORIZATION_SOURCE || !textOf(answer.attributionAuthGrantId)) throw fail();
  return buildActor(answer, id, role, storeId, PIN_AUTHORIZATION_SOURCE);
}

/** The actor of a browser-preview PIN sign-in: the stored staff member with the preview's grant. */
export function previewPinActor(member: CredentialStaff): Actor {
  return {
    id: member.id,
    displayName: member.displayName,
    role: member.role,
    storeId: member.storeId,
    authenticated: true,
    authorizationSource: BROWSER_PIN_SOURCE,
    authGrantId: browserPinGrant(member.id, member.storeId),
    grantExpiresAt: null,
    realmId: null,
    deviceId: null,
    masterStoreContext: null,
    masterIdentity: null,
  };
}

/** The actor of a headquarters master answer, or `AUTH_RESULT_INVALID`. */
export function masterActor(answer: unknown): Actor {
  const fail = (message = MASTER_RESULT_INVALID_MESSAGE) => new ClientError('AUTH_RESULT_INVALID', message);
  if (!isRecord(answer) || answer.authorizationSource !== MASTER_AUTHORIZATION_SOURCE) throw fail();
  if (!textOf(answer.realmId) || !textOf(answer.deviceId) || !readableTime(answer.expiresAt)) throw fail();
  const context = answer.masterStoreContext;
  const identity = answer.masterIdentity;
  if (!validMasterStoreContext(context) && !validMasterIdentity(identity)) throw fail();
  const id = actorIdOf(answer);
  const role = roleOf(answer) ?? 'hq';
  const storeId = textOf(answer.storeId) ?? (isRecord(context) ? textOf(context.storeId) : null);
  if (!id || !isRole(role) || !storeId) throw fail();
  if (!textOf(answer.attributionAuthGrantId)) throw fail(GRANT_MISSING_MESSAGE);
  return buildActor(answer, id, role, storeId, MASTER_AUTHORIZATION_SOURCE);
}

/** The actor of an e-mail, resume or social sign-in answer, or `AUTH_RESULT_INVALID`. */
export function accountActor(answer: unknown): Actor {
  const fail = () => new ClientError('AUTH_RESULT_INVALID', ACCOUNT_RESULT_INVALID_MESSAGE);
  if (!isRecord(answer) || answer.ok !== true) throw fail();
  const id = actorIdOf(answer);
  const role = roleOf(answer);
  const storeId = textOf(answer.storeId);
  if (!id || !textOf(answer.realmId) || !textOf(answer.deviceId) || !storeId || !isRole(role)) throw fail();
  if (!textOf(answer.attributionAuthGrantId) || !readableTime(answer.expiresAt)) throw fail();
  return buildActor(answer, id, role, storeId, textOf(answer.authorizationSource) ?? PIN_AUTHORIZATION_SOURCE);
}

function buildActor(
  answer: Record<string, unknown>,
  id: string,
  role: Actor['role'],
  storeId: string,
  source: string,
): Actor {
  const expires = answer.expiresAt;
  return {
    id,
    displayName: displayNameOf(answer, id),
    role,
    storeId,
    authenticated: true,
    authorizationSource: source,
    authGrantId: textOf(answer.attributionAuthGrantId),
    grantExpiresAt:
      typeof expires === 'string' ? expires : typeof expires === 'number' ? new Date(expires).toISOString() : null,
    realmId: textOf(answer.realmId) ?? currentView().realmId,
    deviceId: textOf(answer.deviceId) ?? currentView().deviceId,
    masterStoreContext: answer.masterStoreContext ?? null,
    masterIdentity: answer.masterIdentity ?? null,
  };
}
