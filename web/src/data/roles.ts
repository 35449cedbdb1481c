/** Staff roles and the role the menus work with. */

export const ROLES = ['therapist', 'director', 'hq'] as const;
export type Role = (typeof ROLES)[number];

export const ROLE_LABELS: Record<Role, { long: string; short: string }> = {
  therapist: { long: '일반 관리사', short: '관리사' },
  director: { long: '실장·원장', short: '원장' },
  hq: { long: '본사 관리자', short: '본사' },
};

export const MASTER_STORE_CONTEXT_SCHEMA = 'QV-HQ-MASTER-STORE-ACTOR-1';
export const MASTER_AUTHORIZATION_SOURCE = 'paired-native-master-pin';

export interface ActorLike {
  role?: unknown;
  authorizationSource?: unknown;
  masterStoreContext?: unknown;
  masterIdentity?: unknown;
}

export function isRole(value: unknown): value is Role {
  return typeof value === 'string' && (ROLES as readonly string[]).includes(value);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isMasterStoreContext(value: unknown): boolean {
  return (
    isObject(value) &&
    value.schema === MASTER_STORE_CONTEXT_SCHEMA &&
    typeof value.storeId === 'string' &&
    value.storeId.trim() !== ''
  );
}

/**
 * The role an actor works with: a headquarters master signed in for one store
 * works as "director"; a master sign-in whose details do not check out has none.
 */
export function effectiveRole(actor: ActorLike | null | undefined): Role | null {
  if (!actor || !isRole(actor.role)) return null;
  if (actor.authorizationSource === MASTER_AUTHORIZATION_SOURCE) {
    if (isMasterStoreContext(actor.masterStoreContext)) return 'director';
    if (actor.role === 'hq' && isObject(actor.masterIdentity)) return 'hq';
    return null;
  }
  return actor.role;
}

/** The role for the menus: the signed-in actor's, else the last actor's, else "therapist". */
export function menuRole(actor: ActorLike | null | undefined, lastActor: ActorLike | null | undefined): Role {
  return effectiveRole(actor) ?? effectiveRole(lastActor) ?? 'therapist';
}
