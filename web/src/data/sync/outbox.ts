/**
 * The outbox: one live item per changed record, written by the page in the same
 * transaction as the record itself, so a change is never saved without being
 * queued (nor queued without being saved).
 */
import { isRecord } from '../../base/records';
import { markRetentionDirty } from '../retentionMarks';
import type { ClinicTransaction } from '../clinicDb';
import { browserPinGrant } from '../staffCredentials';
import { BROWSER_PIN_SOURCE, OUTBOX_MODE_RECORD, OUTBOX_VERSION, PROGRAMS_STORE, RECORDED_STORES } from './constants';

type AnyRecord = Record<string, unknown>;

/** What the engine needs of the signed-in staff member. */
export interface SyncActor {
  id: string;
  storeId: string;
  role?: string;
  authenticated?: boolean;
  authorizationSource?: string | null;
  authGrantId?: string | null;
}

export type ChangeOperation = 'create' | 'update' | 'delete';

/** Sign-ins whose grant lets their changes travel. */
const GRANT_SOURCES: ReadonlySet<string> = new Set([
  'paired-native-pin',
  'paired-native-master-pin',
  'paired-native-local-pin',
  'headquarters-master',
  'cloud-device',
]);

const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

/** The actor's authorisation grant, or null when the actor may not send changes. */
export function grantOf(actor: SyncActor | null | undefined): string | null {
  if (!actor || actor.authenticated !== true || !text(actor.id)) return null;
  if (actor.authorizationSource === BROWSER_PIN_SOURCE) return browserPinGrant(actor.id, actor.storeId);
  if (!actor.authorizationSource || !GRANT_SOURCES.has(actor.authorizationSource)) return null;
  return text(actor.authGrantId);
}

/**
 * Whether the sync ever sends the item: only items of the current outbox version; those an
 * older version wrote stay on this device, kept as they are and never sent.
 */
export function isSendableOutboxItem(item: AnyRecord): boolean {
  return item.outboxVersion === OUTBOX_VERSION;
}

export function outboxId(storeName: string, recordId: string): string {
  return `sync:${storeName}:${recordId}`;
}

function actorIdOf(actor: SyncActor | null | undefined, record: AnyRecord): string | null {
  if (actor && text(actor.id)) return actor.id;
  for (const key of [
    'actorId',
    'lastActorId',
    'authorId',
    'createdByStaffId',
    'lastEditedByStaffId',
    'responsibleStaffId',
  ]) {
    const value = text(record[key]);
    if (value) return value;
  }
  return null;
}

/**
 * Records a page write in the outbox, inside the page's own read-write transaction
 * (which must include `syncOutbox`, and `syncMeta` for customer records). Stores
 * outside the recorded set are ignored. Returns the item put, or null.
 */
export async function recordChange(
  tx: ClinicTransaction,
  store: string,
  record: AnyRecord & { id: string },
  operation: ChangeOperation,
  actor: SyncActor | null | undefined,
  deviceId: string | null,
  now: Date = new Date(),
): Promise<AnyRecord | null> {
  const item = outboxItem(store, record, operation, actor, deviceId, now);
  if (!item) return null;
  await markRetentionDirty(tx, store, record);
  await tx.objectStore('syncOutbox').put(item);
  return item;
}

/**
 * The outbox item `recordChange` puts for a write, or null for a store outside the
 * recorded set. A caller writing many records itself marks their retention links
 * (`markRetentionDirtyAll`) in the same transaction.
 */
export function outboxItem(
  store: string,
  record: AnyRecord & { id: string },
  operation: ChangeOperation,
  actor: SyncActor | null | undefined,
  deviceId: string | null,
  now: Date = new Date(),
): AnyRecord | null {
  if (!RECORDED_STORES.has(store) || !isRecord(record) || !text(record.id)) return null;
  const at = now.toISOString();
  const grant = grantOf(actor);
  const syntheticProgram = store === PROGRAMS_STORE && record.synthetic === true;
  const allowed = syntheticProgram && grant !== null;
  return {
    id: outboxId(store, record.id),
    outboxVersion: OUTBOX_VERSION,
    syncMode: OUTBOX_MODE_RECORD,
    storeId: record.storeId ?? null,
    storeName: store,
    recordId: record.id,
    operation,
    revision: Number.isSafeInteger(record.revision) ? record.revision : 1,
    baseRevision: null,
    actorId: actorIdOf(actor, record),
    deviceId,
    actorAuthenticated: actor?.authenticated === true,
    authorizationSource: actor?.authorizationSource ?? null,
    authGrantId: grant,
    automaticTransmissionAllowed: allowed,
    transmissionBlockedReason: allowed ? null : syntheticProgram ? 'auth_required' : 'not_synthetic_sync_scope',
    createdAt: at,
    updatedAt: at,
    status: 'pending',
    payload: record,
  };
}
