/**
 * Saving a customer's residence and main work regions: each field takes a locality of the
 * current catalogue (or is cleared), against the customer revision the editor saw, with the
 * base revision of every changed field kept for field-level merging.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { putRecord, type ClinicDatabase, type ClinicTransaction } from '../clinicDb';
import { withAppliedEditMarker, type StorageReceipt } from '../editReplay';
import { recordChange } from '../sync/outbox';
import { live, str, type AnyRecord, type WriteActor } from './common';
import { regionCatalog, type RegionCatalog, type RegionSelection } from './regionCatalog';

export const REGION_FIELDS = ['residenceRegion', 'workRegion'] as const;
export type RegionField = (typeof REGION_FIELDS)[number];

export const REGION_FIELD_LABELS: Record<RegionField, string> = {
  residenceRegion: '거주 지역',
  workRegion: '주요 근무 지역',
};

export const REGION_SAVE_MESSAGES = Object.freeze({
  auth: '매장 PC에서 현재 직원 로그인을 확인해주세요.',
  input: '현재 매장의 고객과 변경 전 기록을 확인해주세요.',
  changes: '변경할 고객 지역을 다시 선택해주세요.',
  customer: '현재 고객 목록에서 고객을 다시 선택해주세요.',
  stale: '다른 곳에서 고객정보가 변경됐습니다. 현재 기록을 다시 불러온 뒤 선택해주세요.',
});

export const REGION_STORES = ['customers', 'syncOutbox', 'syncMeta'];

/** Said when a field left the draft because another screen withdrew it. */
export const REGION_WITHDRAWN = '다른 화면에서 정리하거나 사용을 중단한 지역은 편집 내용에서도 제외했습니다.';

/**
 * What withdraws `field` of a customer record (as the window's snapshot shows it) from
 * editing: the data requests that cleared it and whether its use is restricted. Empty
 * when nothing does; a draft whose field's mark changes drops that field.
 */
export function regionWithdrawal(customer: AnyRecord, field: RegionField): string {
  const cleared = Array.isArray(customer.dataRequestRedactions)
    ? (customer.dataRequestRedactions as unknown[])
        .filter((mark) => isRecord(mark) && mark.field === field)
        .map((mark) => str((mark as AnyRecord).requestId))
    : [];
  if (customer.dataRequestRedacted === true) cleared.push('*');
  const use = isRecord(customer.customerUseRestricted) ? customer.customerUseRestricted : null;
  const restricted =
    use !== null && (use.wholeRecord === true || (Array.isArray(use.fields) && use.fields.includes(field)));
  return cleared.length === 0 && !restricted ? '' : JSON.stringify([cleared.sort(), restricted]);
}

const PC_DEVICES: ReadonlySet<string> = new Set(['desktop_client', 'windows_tablet']);
const ROLES: ReadonlySet<string> = new Set(['director', 'therapist']);
const REQUEST_KEYS = ['changes', 'customerId', 'expectedRevision', 'storeId'];

export interface RegionSaveContext {
  actor: WriteActor | null;
  /** The signed-in staff member as the session holds it now: the write is refused when it moved. */
  currentActor: () => WriteActor | null;
  deviceKind: string;
  deviceId: string | null;
  now?: Date;
  storageReceipt?: StorageReceipt | null;
  /** The catalogue to select from; the shipped one when absent. */
  catalog?: () => RegionCatalog;
}

export interface RegionSaveResult {
  customer: AnyRecord;
}

const authError = () => new ClientError('AUTH', REGION_SAVE_MESSAGES.auth);
const inputError = (message: string) => new ClientError('CUSTOMER_REGION_INPUT', message);

function sameActor(a: WriteActor, b: WriteActor | null): boolean {
  return (
    b !== null &&
    a.id === b.id &&
    a.storeId === b.storeId &&
    a.role === b.role &&
    (a.authorizationSource ?? null) === (b.authorizationSource ?? null) &&
    (a.authGrantId ?? null) === (b.authGrantId ?? null) &&
    b.authenticated === true
  );
}

function checkActor(context: RegionSaveContext): WriteActor {
  const actor = context.actor;
  if (!actor || actor.authenticated !== true || !actor.id || !actor.storeId || !ROLES.has(actor.role)) {
    throw authError();
  }
  if (!PC_DEVICES.has(context.deviceKind) || !sameActor(actor, context.currentActor())) throw authError();
  return actor;
}

/** The checked request: the customer, the revision seen and the codes (null clears) per field. */
export function checkRegionRequest(
  request: unknown,
  actor: WriteActor,
  deviceId: string | null,
): { customerId: string; expectedRevision: number; changes: Partial<Record<RegionField, string | null>> } {
  if (!isRecord(request)) throw inputError(REGION_SAVE_MESSAGES.input);
  const keys = Object.keys(request).sort();
  if (keys.length !== REQUEST_KEYS.length || keys.some((key, i) => key !== REQUEST_KEYS[i])) {
    throw inputError(REGION_SAVE_MESSAGES.input);
  }
  const { customerId, storeId, expectedRevision, changes } = request;
  if (typeof customerId !== 'string' || customerId === '' || storeId !== actor.storeId || !deviceId) {
    throw inputError(REGION_SAVE_MESSAGES.input);
  }
  if (typeof expectedRevision !== 'number' || !Number.isSafeInteger(expectedRevision) || expectedRevision < 1) {
    throw inputError(REGION_SAVE_MESSAGES.input);
  }
  if (!isRecord(changes) || Array.isArray(changes)) throw inputError(REGION_SAVE_MESSAGES.changes);
  const fields = Object.keys(changes);
  if (fields.length === 0) throw inputError(REGION_SAVE_MESSAGES.changes);
  const checked: Partial<Record<RegionField, string | null>> = {};
  for (const field of fields) {
    if (!(REGION_FIELDS as readonly string[]).includes(field)) throw inputError(REGION_SAVE_MESSAGES.changes);
    const value = changes[field];
    if (value !== null && (typeof value !== 'string' || !/^\d{10}$/.test(value))) {
      throw inputError(REGION_SAVE_MESSAGES.changes);
    }
    checked[field as RegionField] = value;
  }
  return { customerId, expectedRevision, changes: checked };
}

/** Writes the regions inside `tx` (customers, syncOutbox, syncMeta). */
export async function saveCustomerRegionsIn(
  tx: ClinicTransaction,
  request: unknown,
  context: RegionSaveContext,
): Promise<RegionSaveResult> {
  const now = context.now ?? new Date();
  const actor = checkActor(context);
  const checked = checkRegionRequest(request, actor, context.deviceId);
  const catalog = (context.catalog ?? regionCatalog)();
  const selections: Partial<Record<RegionField, RegionSelection | null>> = {};
  for (const [field, code] of Object.entries(checked.changes) as Array<[RegionField, string | null]>) {
    selections[field] = code === null ? null : { ...catalog.select(code), recordedAt: now.toISOString() };
  }
  const stored = (await tx.objectStore('customers').get(checked.customerId)) as AnyRecord | undefined;
  if (!stored || !live(stored) || str(stored.storeId) !== actor.storeId) {
    throw inputError(REGION_SAVE_MESSAGES.customer);
  }
  const revision = typeof stored.revision === 'number' ? stored.revision : 0;
  if (revision !== checked.expectedRevision) {
    throw new ClientError('CUSTOMER_REGION_STALE', REGION_SAVE_MESSAGES.stale);
  }
  // The session may have changed while the transaction waited: re-check before the write.
  if (!sameActor(actor, context.currentActor())) throw authError();
  const bases = isRecord(stored.fieldBaseRevisions) ? { ...stored.fieldBaseRevisions } : {};
  for (const field of Object.keys(selections)) bases[field] = revision;
  const customer = await putRecord<AnyRecord>(
    tx,
    'customers',
    {
      ...stored,
      id: checked.customerId,
      ...selections,
      fieldBaseRevisions: bases,
      lastEditedByStaffId: actor.id,
    },
    { deviceId: context.deviceId, actorStoreId: actor.storeId, now },
  );
  await recordChange(tx, 'customers', customer, 'update', actor, context.deviceId, now);
  return { customer };
}

export function saveCustomerRegions(
  db: ClinicDatabase,
  request: unknown,
  context: RegionSaveContext,
): Promise<RegionSaveResult> {
  // Refuse a bad actor or catalogue before a transaction is opened.
  checkActor(context);
  (context.catalog ?? regionCatalog)();
  return db.run(REGION_STORES, 'readwrite', (tx) =>
    withAppliedEditMarker(tx, db.name, context.storageReceipt, () => saveCustomerRegionsIn(tx, request, context)),
  );
}
