/**
 * Bundles: several programs sold together as passes. A manager saves a bundle
 * against the revision the editor opened; any signed-in staff member registers
 * a purchase to a customer, which creates one pass account per slot through the
 * benefit ledger and an immutable purchase record. The same intent with the same
 * request answers the stored purchase. No sale or payment is recorded here.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { BENEFIT_STORES } from '../benefits/ledger';
import { commit, fingerprintOf, openScope, type Write } from '../benefits/ledgerWrite';
import type { ClinicDatabase, ClinicTransaction } from '../clinicDb';
import { live, str, type AnyRecord, type WriteActor } from '../customers/common';
import { withAppliedEditMarker, type StorageReceipt } from '../editReplay';
import { canonicalJson } from '../sync/canonical';
import { passRegistration, purchaseLine } from './bundlePasses';
import { PROGRAM_MANAGERS } from './catalogue';
import { markRetentionDirty } from '../retentionMarks';

export const BUNDLE_STORES = [...BENEFIT_STORES, 'programBundles', 'bundlePurchases', 'bundleEvents'];
const INTENT = /^[A-Za-z0-9-]{8,100}$/;

export const BUNDLE_MESSAGES = {
  AUTH: '결합상품 구성은 로그인한 본사 또는 실장·원장만 바꿀 수 있습니다.',
  STAFF: '로그인한 직원만 결합상품을 등록할 수 있습니다.',
  STALE: '상품이 변경되었습니다. 편집 내용을 보관한 뒤 목록을 다시 확인해주세요.',
  STORE: '현재 매장의 결합상품만 바꿀 수 있습니다.',
  slotIds: '구성 번호가 겹칩니다. 해당 구성을 다시 추가해주세요.',
  PROGRAM: '현재 매장에 없는 프로그램이 포함돼 있습니다.',
  hidden: '숨긴 프로그램은 새 구성에 추가할 수 없습니다.',
  BUNDLE: '사용 중인 현재 매장의 결합상품을 선택해주세요.',
  bundleStale: '상품 구성이 변경되었습니다. 최신 구성과 가격을 확인해주세요.',
  CUSTOMER: '현재 매장의 사용 가능한 고객을 선택해주세요.',
  CONFIRM: '고객·구성·가격을 확인한 뒤 체크해주세요.',
  programStale: '프로그램 시간·가격이 변경되었습니다. 내용을 다시 확인해주세요.',
  INTENT: '이미 처리된 등록과 내용이 다릅니다. 등록 내역을 확인해주세요.',
};

const fail = (code: string, message: string) => new ClientError(code, message);
const field = (name: string) => fail('INPUT', `${name}을 확인해주세요.`);
const whole = (value: unknown, min: number, max: number) =>
  Number.isSafeInteger(value) && (value as number) >= min && (value as number) <= max;
const within = (value: unknown, min: number, max: number) =>
  typeof value === 'string' && value.trim().length >= min && value.trim().length <= max;

export interface BundleSlot {
  id: string;
  name: string;
  quantity: number;
  programIds: string[];
}

export interface BundleDraft {
  id?: string;
  name: string;
  price: number;
  kind: 'fixed' | 'selectable';
  slots: BundleSlot[];
  active: boolean;
}

interface Context {
  actor: WriteActor | null | undefined;
  deviceId: string | null;
  now?: Date;
  /** The receipt of a journalled edit: the write runs under its applied-edit marker. */
  storageReceipt?: StorageReceipt | null;
}

function event(actor: WriteActor, now: Date, fields: AnyRecord): AnyRecord {
  return {
    id: `BUNDLE-EVENT-${crypto.randomUUID()}`,
    storeId: actor.storeId,
    actorId: actor.id,
    occurredAt: now.toISOString(),
    ...fields,
  };
}

/** Saves a bundle; `revision` is the one the editor opened (0 for a new bundle). */
export async function saveBundle(
  db: ClinicDatabase,
  draft: BundleDraft,
  revision: number,
  context: Context,
): Promise<AnyRecord> {
  const actor = context.actor;
  if (!actor || actor.authenticated !== true || !PROGRAM_MANAGERS.has(actor.role))
    throw fail('AUTH', BUNDLE_MESSAGES.AUTH);
  if (!within(draft.name, 1, 80)) throw field('상품 이름');
  if (!whole(draft.price, 0, 1e9)) throw field('가격');
  if (draft.kind !== 'fixed' && draft.kind !== 'selectable') throw field('구성 방식');
  if (!Array.isArray(draft.slots) || draft.slots.length < 1 || draft.slots.length > 20) throw field('구성');
  for (const slot of draft.slots) {
    if (!str(slot.id) || !within(slot.name, 1, 60)) throw field('구성 이름');
    if (!whole(slot.quantity, 1, 999)) throw field('횟수');
    const ids = Array.isArray(slot.programIds) ? slot.programIds : [];
    if (ids.length < 1 || ids.length > 20 || new Set(ids).size !== ids.length) throw field('프로그램');
    if (draft.kind === 'fixed' && ids.length !== 1) throw field('프로그램');
  }
  if (new Set(draft.slots.map((s) => s.id)).size !== draft.slots.length) throw fail('INPUT', BUNDLE_MESSAGES.slotIds);
  const now = context.now ?? new Date();
  return db.run(['programBundles', 'programs', 'bundleEvents', 'syncMeta'], 'readwrite', (tx) =>
    withAppliedEditMarker(tx, db.name, context.storageReceipt, async () => {
      const id = str(draft.id) || `BUNDLE-${crypto.randomUUID()}`;
      const stored = (await tx.objectStore('programBundles').get(id)) as AnyRecord | undefined;
      if (stored && stored.storeId !== actor.storeId) throw fail('STORE', BUNDLE_MESSAGES.STORE);
      if (Number(stored?.revision ?? 0) !== revision) throw fail('STALE', BUNDLE_MESSAGES.STALE);
      const before = new Map(
        (Array.isArray(stored?.slots) ? (stored!.slots as BundleSlot[]) : []).map((s) => [s.id, new Set(s.programIds)]),
      );
      for (const slot of draft.slots) {
        for (const programId of slot.programIds) {
          const program = (await tx.objectStore('programs').get(programId)) as AnyRecord | undefined;
          if (!program || !live(program) || str(program.storeId) !== actor.storeId)
            throw fail('PROGRAM', BUNDLE_MESSAGES.PROGRAM);
          if (program.active === false && !before.get(slot.id)?.has(programId))
            throw fail('PROGRAM', BUNDLE_MESSAGES.hidden);
        }
      }
      const record: AnyRecord = {
        id,
        storeId: actor.storeId,
        name: draft.name.trim(),
        price: draft.price,
        kind: draft.kind,
        slots: draft.slots.map((s) => ({
          id: s.id,
          name: s.name.trim(),
          quantity: s.quantity,
          programIds: [...s.programIds],
        })),
        active: draft.active !== false,
        revision: revision + 1,
        createdAt: str(stored?.createdAt) || now.toISOString(),
        updatedAt: now.toISOString(),
        updatedBy: actor.id,
      };
      await tx.objectStore('programBundles').put(record);
      await tx.objectStore('bundleEvents').add(
        event(actor, now, {
          bundleId: id,
          action: stored ? 'edit' : 'create',
          before: stored ?? null,
          after: record,
          reason: null,
        }),
      );
      return record;
    }),
  );
}

export interface PurchaseRequest {
  intentId: string;
  bundleId: string;
  bundleRevision: number;
  customerId: string;
  confirmed: boolean;
  confirmedPrice: number;
  /** Slot id → chosen program id (selectable bundles). */
  selections: Record<string, string>;
  /** Program id → the revision seen on screen. */
  programRevisions: Record<string, number>;
}

async function registerIn(tx: ClinicTransaction, request: PurchaseRequest, actor: WriteActor, context: Context) {
  const now = context.now ?? new Date();
  const id = `BUNDLE-PURCHASE-${request.intentId}`;
  const fingerprint = canonicalJson({ ...request, actorId: actor.id });
  const stored = (await tx.objectStore('bundlePurchases').get(id)) as AnyRecord | undefined;
  if (stored) {
    if (stored.requestFingerprint === fingerprint) return { purchase: stored, idempotent: true };
    throw fail('INTENT', BUNDLE_MESSAGES.INTENT);
  }
  const bundle = (await tx.objectStore('programBundles').get(request.bundleId)) as AnyRecord | undefined;
  if (!bundle || bundle.active === false || bundle.storeId !== actor.storeId)
    throw fail('BUNDLE', BUNDLE_MESSAGES.BUNDLE);
  if (bundle.revision !== request.bundleRevision) throw fail('STALE', BUNDLE_MESSAGES.bundleStale);
  const customer = (await tx.objectStore('customers').get(request.customerId)) as AnyRecord | undefined;
  if (!customer || !live(customer) || customer.storeId !== actor.storeId || customer.archivedAt) {
    throw fail('CUSTOMER', BUNDLE_MESSAGES.CUSTOMER);
  }
  if (request.confirmed !== true || request.confirmedPrice !== bundle.price)
    throw fail('CONFIRM', BUNDLE_MESSAGES.CONFIRM);
  const slots = bundle.slots as BundleSlot[];
  const chosen: AnyRecord[] = [];
  for (const slot of slots) {
    // A slot with one candidate has nothing to choose.
    const programId =
      bundle.kind === 'fixed' || slot.programIds.length === 1 ? slot.programIds[0] : str(request.selections?.[slot.id]);
    if (!programId || !slot.programIds.includes(programId)) {
      throw fail('SELECTION', `${slot.name}의 프로그램을 선택해주세요.`);
    }
    const program = (await tx.objectStore('programs').get(programId)) as AnyRecord | undefined;
    if (
      !program ||
      !live(program) ||
      program.active === false ||
      program.revision !== request.programRevisions?.[programId]
    ) {
      throw fail('PROGRAM', BUNDLE_MESSAGES.programStale);
    }
    chosen.push(program);
  }
  // One benefit transaction for the whole purchase: a pass per slot with its registration.
  const scope = await openScope(tx, request.customerId, { actor, deviceId: context.deviceId, now });
  const benefitIntent = `BUNDLE-REGISTER-${request.intentId}`;
  const benefitFingerprint = fingerprintOf('bundle-register', request, actor);
  const lines: AnyRecord[] = [];
  const write: Write = { accounts: [], entries: [] };
  for (const [index, slot] of slots.entries()) {
    const program = chosen[index];
    const { account, entry } = passRegistration(scope, benefitIntent, benefitFingerprint, {
      accountId: `BENEFIT-BUNDLE-ENTRY-${request.intentId}-${index}`,
      entryId: `BUNDLE-ENTRY-${request.intentId}-${index}`,
      name: `${bundle.name} · ${slot.name}`,
      quantity: slot.quantity,
      programId: str(program.id),
      purchaseId: id,
      slotId: slot.id,
      reasonCode: 'bundle-registration',
      reasonNote: `${bundle.name} 구성 등록`,
    });
    write.accounts.push({ before: null, after: account });
    write.entries.push(entry);
    lines.push(purchaseLine(slot, program, slot.quantity, account.id));
  }
  const purchase: AnyRecord = {
    id,
    customerId: request.customerId,
    customerName: str(customer.name),
    storeId: actor.storeId,
    bundleId: bundle.id,
    bundleRevision: bundle.revision,
    bundleName: bundle.name,
    kind: bundle.kind,
    agreedPrice: bundle.price,
    bundleSnapshot: bundle,
    lines,
    intentId: request.intentId,
    actorId: actor.id,
    actorRole: actor.role,
    createdAt: now.toISOString(),
    revision: 1,
    requestFingerprint: fingerprint,
  };
  await commit(scope, benefitIntent, benefitFingerprint, { ...write, purchase });
  await tx.objectStore('bundlePurchases').add(purchase);
  await markRetentionDirty(tx, 'bundlePurchases', purchase);
  await tx
    .objectStore('bundleEvents')
    .add(event(actor, now, { purchaseId: id, action: 'register', before: null, after: purchase, reason: null }));
  return { purchase, idempotent: false };
}

/** Registers a purchase of a bundle to a customer (one transaction over the bundle and benefit stores). */
export async function registerPurchase(
  db: ClinicDatabase,
  request: PurchaseRequest,
  context: Context,
): Promise<{ purchase: AnyRecord; idempotent: boolean }> {
  const actor = context.actor;
  if (!actor || actor.authenticated !== true || !str(actor.id) || !str(actor.storeId))
    throw fail('AUTH', BUNDLE_MESSAGES.STAFF);
  if (!isRecord(request) || !INTENT.test(str(request.intentId))) throw fail('INTENT', BUNDLE_MESSAGES.INTENT);
  return db.run(BUNDLE_STORES, 'readwrite', (tx) =>
    withAppliedEditMarker(tx, db.name, context.storageReceipt, () => registerIn(tx, request, actor, context)),
  );
}
