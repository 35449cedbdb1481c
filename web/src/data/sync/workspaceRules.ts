/** The shape a customer workspace must have to be staged, sent or taken from the hub. */
import { isRecord } from '../../base/records';
import { LIMITS, WORKSPACE_ARRAYS, WORKSPACE_STORE } from './constants';
import { isEligibleCustomer } from './eligibility';

export const WORKSPACE_MEMBERS: ReadonlySet<string> = new Set([
  'id',
  'customerId',
  'storeId',
  'synthetic',
  'schemaVersion',
  'customer',
  ...WORKSPACE_ARRAYS,
  'events',
  'createdAt',
  'updatedAt',
  'metadata',
]);

/** Why `payload` is not a valid customer workspace, or null when it is. */
export function workspaceProblem(payload: unknown): string | null {
  if (!isRecord(payload)) return 'workspace must be an object';
  for (const key of Object.keys(payload)) if (!WORKSPACE_MEMBERS.has(key)) return `unknown workspace member ${key}`;
  const { id, customerId, storeId, customer, metadata } = payload;
  if (typeof id !== 'string' || id === '' || customerId !== id) return 'workspace id must equal customerId';
  if (typeof storeId !== 'string' || storeId === '') return 'workspace needs a store';
  if (payload.synthetic !== true || payload.schemaVersion !== 1) return 'workspace must be synthetic, schema 1';
  if (!isRecord(customer) || customer.id !== id || customer.synthetic !== true) return 'workspace customer mismatch';
  if (customer.syncScope !== WORKSPACE_STORE) return 'workspace customer is outside the sync scope';
  if (!isEligibleCustomer({ ...customer, deletedAt: null })) return 'workspace customer is not eligible';
  if (!isRecord(metadata) || !Number.isSafeInteger(metadata.localRevision) || (metadata.localRevision as number) < 1) {
    return 'workspace metadata needs a local revision';
  }
  const visitIds = new Set<string>();
  for (const name of ['visits', ...WORKSPACE_ARRAYS.filter((n) => n !== 'visits'), 'events'] as const) {
    const list = payload[name];
    if (name === 'events' && list === undefined) continue;
    if (!Array.isArray(list)) return `workspace ${name} must be a list`;
    const seen = new Set<string>();
    for (const item of list) {
      if (!isRecord(item)) return `workspace ${name} item must be an object`;
      const itemId = item.id;
      if (typeof itemId !== 'string' || itemId === '' || itemId.length > LIMITS.recordIdMax) {
        return `workspace ${name} item id invalid`;
      }
      if (seen.has(itemId)) return `workspace ${name} item ${itemId} repeated`;
      seen.add(itemId);
      if (name === 'events') continue;
      if (item.customerId !== id || item.storeId !== storeId)
        return `workspace ${name} item ${itemId} of another owner`;
      if (name === 'visits') visitIds.add(itemId);
      else if (item.visitId !== undefined && item.visitId !== null && !visitIds.has(item.visitId as string)) {
        return `workspace ${name} item ${itemId} names an unknown visit`;
      }
    }
  }
  return null;
}
