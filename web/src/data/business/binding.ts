/**
 * Which business records belong to the connection in use. With a central headquarters account
 * every business operation record carries the account's directory binding and the staff member
 * who acted (`businessBinding`, `businessActorId`), and only the records of the current binding
 * and actor are shown; without one, only records that carry no binding. Records written under a
 * binding are never shown to another binding or actor, and never removed because of it.
 * Connection records are one per shop and binding: they match on the binding alone.
 */
import { isRecord } from '../../base/records';
import type { ClinicDatabase } from '../clinicDb';
import { str, type AnyRecord } from '../customers/common';
import { canonicalDigest } from '../sync/canonical';
import { connectionContext } from './connection';
import type { BusinessExchange } from './exchange';
import { BUSINESS_KINDS, BUSINESS_STORE } from './keys';

/** The directory binding of the central account in use, or null for the shop's own connection. */
export type BusinessBinding = Record<string, unknown> | null;

/** The binding and the acting staff member whose records a reader sees and a write is stamped with. */
export interface BusinessScope {
  binding: BusinessBinding;
  actorId: string;
}

const digestOf = (binding: unknown) => (isRecord(binding) ? canonicalDigest(binding) : null);

/** The members a record written in `scope` carries (none without a central account). */
export function scopeStamp(scope: BusinessScope): AnyRecord {
  return isRecord(scope.binding) ? { businessBinding: scope.binding, businessActorId: scope.actorId } : {};
}

/** Whether `record` belongs to `binding` (an unbound record belongs to no binding). */
export function sameBinding(record: AnyRecord, binding: unknown): boolean {
  return digestOf(record.businessBinding) === digestOf(binding);
}

/** Whether `record` is shown in `scope`: its binding, and with a central account its actor too. */
export function inScope(record: AnyRecord, scope: BusinessScope): boolean {
  if (!sameBinding(record, scope.binding)) return false;
  return !isRecord(scope.binding) || record.businessActorId === scope.actorId;
}

/**
 * A fixed record id (one per shop, plan or remote item) kept apart per binding and actor, so
 * that a copy written in one scope never stands in for, or overwrites, another scope's. Without
 * a central account the id is unchanged.
 */
export function scopedId(base: string, scope: BusinessScope): string {
  return isRecord(scope.binding)
    ? `${base}@${canonicalDigest({ binding: scope.binding, actorId: scope.actorId })}`
    : base;
}

/**
 * The binding in use now: the hub's answer through the connection context (null when the shop
 * has no central account); when headquarters cannot be asked, the binding of the shop's most
 * recently checked connection, so the records shown do not change while offline.
 */
export async function currentBinding(
  db: ClinicDatabase,
  storeId: string,
  exchange: BusinessExchange,
): Promise<BusinessBinding> {
  try {
    const { status } = await connectionContext({ storeId }, exchange);
    return status.configured === true && isRecord(status.businessBinding) ? status.businessBinding : null;
  } catch {
    const all = (await db.run(BUSINESS_STORE, 'readonly', (tx) =>
      tx.objectStore(BUSINESS_STORE).index('storeId').getAll(storeId),
    )) as AnyRecord[];
    const last = all
      .filter((record) => record.kind === BUSINESS_KINDS.connection && !record.deletedAt)
      .sort((a, b) => str(a.checkedAt).localeCompare(str(b.checkedAt)))
      .pop();
    return isRecord(last?.businessBinding) ? last.businessBinding : null;
  }
}
