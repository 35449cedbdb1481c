/**
 * The internal sales ledger: what staff record by hand that a customer bought.
 * It is no payment. An entry is written once; a sale is cancelled, restored or
 * corrected by a new entry that names the entry it answers, and the newest entry
 * of each chain is the sale's state. A repeated intent with the same content
 * answers the stored entry; with other content it is refused, never rewritten.
 */
import { ClientError } from '../../base/errors';
import { putRecord, datedId, type ClinicDatabase, type ClinicTransaction } from '../clinicDb';
import { live, str, type AnyRecord, type WriteActor } from '../customers/common';
import { canonicalEqual } from '../sync/canonical';
import { recordChange } from '../sync/outbox';
import { withAppliedEditMarker, type StorageReceipt } from '../editReplay';
import { seoulDate } from '../seoul';

export const SALES_STORES = ['salesLedgerEntries', 'visits', 'syncOutbox', 'syncMeta'];
export const SALES_WRITER_ROLES: ReadonlySet<string> = new Set(['therapist', 'director', 'hq']);

export const AMOUNT_FIELDS = [
  'listPrice',
  'internalSaleAmount',
  'discountAmount',
  'mileageAmount',
  'serviceAmount',
  'consumptionValue',
] as const;
type AmountField = (typeof AMOUNT_FIELDS)[number];

export const SALE_ACTION_WORDS: Record<string, string> = { cancel: '취소', restore: '복원', correct: '정정' };
export const SALE_EVENT_LABELS: Record<string, string> = {
  post: '최초 기록',
  correct: '정정',
  cancel: '취소',
  restore: '복원',
  posted: '최초 기록',
  corrected: '정정',
  reversed: '취소',
};

export interface ProgramSnapshot {
  nameSnapshot?: string;
  categorySnapshot?: string;
  durationSnapshot?: number | null;
  listPriceSnapshot?: number | null;
  sessionsSnapshot?: number | null;
}

export interface SaleAmounts {
  listPrice?: number;
  internalSaleAmount?: number;
  discountAmount?: number;
  mileageAmount?: number;
  serviceAmount?: number;
  consumptionValue?: number;
  quantity?: number;
}

export interface RecordSaleRequest extends SaleAmounts {
  intentId?: string;
  customerId: string;
  visitId?: string | null;
  episodeId?: string | null;
  proposalId?: string | null;
  storeId?: string | null;
  programId: string;
  programSnapshot?: ProgramSnapshot;
  occurredAt: string;
  responsibleStaffId?: string | null;
  note?: string;
}

export interface ReverseSaleRequest extends SaleAmounts {
  customerId: string;
  visitId?: string | null;
  action: 'cancel' | 'restore' | 'correct';
  originalEntryId: string;
  intentId?: string;
  programId?: string;
  programSnapshot?: ProgramSnapshot;
  occurredAt?: string;
  responsibleStaffId?: string | null;
  reasonCode?: string;
  reasonNote?: string;
}

export interface SalesContext {
  actor: WriteActor | null | undefined;
  deviceId: string | null;
  now?: Date;
  /** The receipt of a journalled edit: the write runs under its applied-edit marker. */
  storageReceipt?: StorageReceipt | null;
}

const invalid = (message: string) => new ClientError('INVALID_INPUT', message);

function requireStaff(actor: WriteActor | null | undefined): WriteActor {
  if (!actor || actor.authenticated !== true || !str(actor.id) || !SALES_WRITER_ROLES.has(actor.role)) {
    throw new ClientError('FORBIDDEN', '내부 판매 기록은 로그인한 직원만 저장할 수 있습니다.');
  }
  return actor;
}

/** The entry an entry answers: `originalEntryId` first, the legacy `originalRecordId` otherwise. */
export function answeredId(entry: AnyRecord): string {
  return str(entry.originalEntryId) || str(entry.originalRecordId);
}

/** The business date of a sale: a date is taken as it is, a time becomes its date in Asia/Seoul. */
export function businessDate(value: unknown): string {
  const text = str(value);
  if (/^\d{4}-\d{2}-\d{2}$/.test(text)) return text;
  const time = new Date(text);
  return Number.isNaN(time.getTime()) ? '' : seoulDate(time);
}

function amount(value: unknown, field: string, fallback: number): number {
  if (value === undefined || value === null) return fallback;
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) {
    throw invalid(`${field} 금액이 올바르지 않습니다.`);
  }
  return Math.round(value);
}

function amountsOf(
  source: SaleAmounts,
  fallback: AnyRecord | null,
): Record<AmountField, number> & { quantity: number } {
  const base = (field: string) => (fallback ? Number(fallback[field] ?? 0) : 0);
  const listPrice = amount(source.listPrice, 'listPrice', base('listPrice'));
  const quantity = source.quantity ?? (fallback ? Number(fallback.quantity ?? 1) : 1);
  if (typeof quantity !== 'number' || !Number.isFinite(quantity) || quantity <= 0) {
    throw invalid('quantity 값이 올바르지 않습니다.');
  }
  return {
    listPrice,
    internalSaleAmount: amount(
      source.internalSaleAmount,
      'internalSaleAmount',
      fallback ? base('internalSaleAmount') : listPrice,
    ),
    discountAmount: amount(source.discountAmount, 'discountAmount', base('discountAmount')),
    mileageAmount: amount(source.mileageAmount, 'mileageAmount', base('mileageAmount')),
    serviceAmount: amount(source.serviceAmount, 'serviceAmount', base('serviceAmount')),
    consumptionValue: amount(source.consumptionValue, 'consumptionValue', base('consumptionValue')),
    quantity,
  };
}

function snapshotOf(snapshot: ProgramSnapshot | undefined, fallback: AnyRecord | null): AnyRecord {
  const from = (key: keyof ProgramSnapshot) =>
    snapshot && snapshot[key] !== undefined ? snapshot[key] : fallback ? fallback[key] : null;
  return {
    nameSnapshot: str(from('nameSnapshot')),
    categorySnapshot: str(from('categorySnapshot')) || '미분류',
    durationSnapshot: from('durationSnapshot') ?? null,
    listPriceSnapshot: from('listPriceSnapshot') ?? null,
    sessionsSnapshot: from('sessionsSnapshot') ?? null,
  };
}

const ENVELOPE_KEYS = new Set(['createdAt', 'updatedAt', 'revision', 'deletedAt', 'deviceId']);

function content(entry: AnyRecord): AnyRecord {
  return Object.fromEntries(
    Object.entries(entry).filter(([key, value]) => !ENVELOPE_KEYS.has(key) && value !== undefined),
  );
}

async function checkVisit(tx: ClinicTransaction, visitId: string | null | undefined, customerId: string) {
  if (!visitId) return null;
  const visit = (await tx.objectStore('visits').get(visitId)) as AnyRecord | undefined;
  if (!visit || !live(visit)) throw new ClientError('NOT_FOUND', '방문을(를) 찾을 수 없습니다.');
  if (str(visit.customerId) !== customerId) {
    throw new ClientError('CUSTOMER_OWNERSHIP_MISMATCH', '내부 판매 연결 방문의 고객 소유권이 일치하지 않습니다.');
  }
  return visit;
}

/** Writes the entry, or answers the stored one when the same intent carries the same content. */
async function writeOnce(
  tx: ClinicTransaction,
  entry: AnyRecord & { id: string },
  context: SalesContext & { actor: WriteActor },
  now: Date,
): Promise<AnyRecord> {
  const store = tx.objectStore('salesLedgerEntries');
  const stored = (await store.get(entry.id)) as AnyRecord | undefined;
  if (stored) {
    if (str(stored.customerId) !== str(entry.customerId) || str(stored.storeId) !== str(entry.storeId)) {
      throw invalid('다른 고객이나 매장의 판매 기록 ID를 다시 사용할 수 없습니다.');
    }
    if (!canonicalEqual(content(stored), content(entry))) {
      throw new ClientError('IDEMPOTENCY_CONFLICT', '같은 저장 의도가 다른 내용으로 재사용되었습니다.');
    }
    return { ...stored, idempotent: true };
  }
  const record = await putRecord<AnyRecord>(
    tx,
    'salesLedgerEntries',
    entry,
    { deviceId: context.deviceId, actorStoreId: context.actor.storeId, now },
    1,
  );
  await recordChange(tx, 'salesLedgerEntries', record, 'create', context.actor, context.deviceId, now);
  return record;
}

function actorFields(actor: WriteActor): AnyRecord {
  return {
    actorId: actor.id,
    actorRole: actor.role,
    actorAuthenticated: actor.authenticated === true,
    authorizationSource: actor.authorizationSource ?? null,
  };
}

export async function recordSaleIn(
  tx: ClinicTransaction,
  request: RecordSaleRequest,
  context: SalesContext,
): Promise<AnyRecord> {
  const actor = requireStaff(context.actor);
  const now = context.now ?? new Date();
  const customerId = str(request.customerId).trim();
  if (!customerId) throw invalid('customerId 값이 필요합니다.');
  const visit = await checkVisit(tx, request.visitId, customerId);
  const programId = str(request.programId).trim();
  if (!programId) throw invalid('programId 값이 필요합니다.');
  if (!businessDate(request.occurredAt)) throw invalid('occurredAt 값이 올바르지 않습니다.');
  const intent = str(request.intentId).trim() || datedId('SALES-LEDGER', now);
  const staff = str(visit?.responsibleTherapistId) || str(request.responsibleStaffId) || actor.id;
  const entry: AnyRecord & { id: string } = {
    id: `SALES-LEDGER-${intent}`,
    intentId: intent,
    action: 'post',
    storeId: str(visit?.storeId) || str(request.storeId) || actor.storeId,
    customerId,
    visitId: request.visitId || null,
    episodeId: request.episodeId ?? null,
    proposalId: request.proposalId ?? null,
    originalEntryId: null,
    programId,
    ...snapshotOf(request.programSnapshot, null),
    ...amountsOf(request, null),
    occurredAt: request.occurredAt,
    saleDate: businessDate(request.occurredAt),
    responsibleStaffId: staff,
    salesStaffId: staff,
    careStaffId: staff,
    ...actorFields(actor),
    reasonCode: null,
    reasonNote: null,
    note: str(request.note).trim(),
  };
  return writeOnce(tx, entry, { ...context, actor }, now);
}

export async function reverseSaleIn(
  tx: ClinicTransaction,
  request: ReverseSaleRequest,
  context: SalesContext,
): Promise<AnyRecord> {
  const actor = requireStaff(context.actor);
  const now = context.now ?? new Date();
  const word = SALE_ACTION_WORDS[request.action];
  if (!word) throw invalid('취소, 복원 또는 정정 동작만 사용할 수 있습니다.');
  const reasonNote = str(request.reasonNote).trim();
  if (!reasonNote) throw invalid(`내부 판매 ${word} 사유가 필요합니다.`);
  const customerId = str(request.customerId).trim();
  if (!customerId) throw invalid('customerId 값이 필요합니다.');
  const store = tx.objectStore('salesLedgerEntries');
  const original = (await store.get(str(request.originalEntryId))) as AnyRecord | undefined;
  if (!original || !live(original)) throw new ClientError('NOT_FOUND', '원본 내부 판매 원장을 찾을 수 없습니다.');
  if (str(original.customerId) !== customerId) {
    throw new ClientError('CUSTOMER_OWNERSHIP_MISMATCH', '내부 판매 원장의 고객 소유권이 일치하지 않습니다.');
  }
  const intent = str(request.intentId).trim() || datedId('SALES-LEDGER', now);
  const all = (await store.index('customerId').getAll(customerId)) as AnyRecord[];
  const replayed = all.find((entry) => entry.id === `SALES-LEDGER-${intent}`);
  const heads = saleHeads(all.filter((entry) => entry.id !== replayed?.id));
  const isHead = heads.some((entry) => entry.id === original.id);
  const allowed = isHead && (request.action === 'restore' ? isCancelled(original) : isCurrent(original));
  if (!allowed) throw new ClientError('ALREADY_REVERSED', '현재 처리 가능한 최신 내부 판매 원장이 아닙니다.');
  const byId = new Map(all.map((entry) => [str(entry.id), entry]));
  const root = chainRoot(original, byId);
  const correcting = request.action === 'correct';
  const programId = correcting ? str(request.programId).trim() || str(original.programId) : str(original.programId);
  if (!programId) throw invalid('programId 값이 필요합니다.');
  const entry: AnyRecord & { id: string } = {
    id: `SALES-LEDGER-${intent}`,
    intentId: intent,
    action: request.action,
    storeId: str(original.storeId) || actor.storeId,
    customerId,
    visitId: request.visitId === undefined ? ((original.visitId as string | null) ?? null) : request.visitId || null,
    episodeId: original.episodeId ?? null,
    proposalId: original.proposalId ?? null,
    originalEntryId: str(original.id),
    programId,
    ...(correcting ? snapshotOf(request.programSnapshot, original) : snapshotOf(undefined, original)),
    ...(correcting ? amountsOf(request, original) : amountsOf({}, original)),
    occurredAt: str(request.occurredAt) || str(replayed?.occurredAt) || now.toISOString(),
    saleDate: businessDate(root.saleDate) || businessDate(root.occurredAt),
    responsibleStaffId: original.responsibleStaffId ?? null,
    salesStaffId: original.salesStaffId ?? original.responsibleStaffId ?? null,
    careStaffId: original.careStaffId ?? original.responsibleStaffId ?? null,
    ...actorFields(actor),
    reasonCode: str(request.reasonCode).trim() || request.action,
    reasonNote,
    note: '',
  };
  await checkVisit(tx, entry.visitId as string | null, customerId);
  return writeOnce(tx, entry, { ...context, actor }, now);
}

const run =
  <R>(work: (tx: ClinicTransaction, request: R, context: SalesContext) => Promise<AnyRecord>) =>
  (db: ClinicDatabase, request: R, context: SalesContext) =>
    db.run(SALES_STORES, 'readwrite', (tx) =>
      withAppliedEditMarker(tx, db.name, context.storageReceipt, () => work(tx, request, context)),
    );

export const recordSale = run(recordSaleIn);
export const reverseSale = run(reverseSaleIn);

// ---- Views -----------------------------------------------------------------

/** The first entry of an entry's chain, following the answering links back (a missing entry or a loop stops). */
export function chainRoot(entry: AnyRecord, byId: Map<string, AnyRecord>): AnyRecord {
  let current = entry;
  const seen = new Set<string>([str(entry.id)]);
  for (;;) {
    const previous = byId.get(answeredId(current));
    if (!previous || seen.has(str(previous.id))) return current;
    seen.add(str(previous.id));
    current = previous;
  }
}

export function saleSortKey(entry: AnyRecord): string {
  const first = str(entry.occurredAt) || str(entry.saleDate) || str(entry.updatedAt) || str(entry.createdAt);
  return [first, str(entry.updatedAt) || str(entry.createdAt), str(entry.id)].join('|');
}

/** Per chain the newest entry no other entry answers; newest first. */
export function saleHeads(entries: AnyRecord[]): AnyRecord[] {
  const alive = entries.filter(live);
  const named = new Set(entries.map(answeredId).filter(Boolean));
  const byId = new Map(entries.map((entry) => [str(entry.id), entry]));
  const best = new Map<string, AnyRecord>();
  for (const entry of alive) {
    if (named.has(str(entry.id))) continue;
    const root = str(chainRoot(entry, byId).id);
    const held = best.get(root);
    if (!held || saleSortKey(entry) > saleSortKey(held)) best.set(root, entry);
  }
  return [...best.values()].sort((a, b) => (saleSortKey(a) < saleSortKey(b) ? 1 : -1));
}

function isCancelled(entry: AnyRecord): boolean {
  return entry.action === 'cancel' || (entry.action === undefined && entry.status === 'reversed');
}

function isCurrent(entry: AnyRecord): boolean {
  if (!live(entry) || isCancelled(entry)) return false;
  if (entry.action !== undefined && entry.action !== null)
    return ['post', 'correct', 'restore'].includes(str(entry.action));
  return (
    entry.status === undefined || entry.status === null || entry.status === 'posted' || entry.status === 'corrected'
  );
}

export function currentSales(entries: AnyRecord[]): AnyRecord[] {
  return saleHeads(entries).filter(isCurrent);
}

export function cancelledSales(entries: AnyRecord[]): AnyRecord[] {
  return saleHeads(entries).filter((entry) => entry.action === 'cancel');
}

export interface SaleTotals {
  basis: 'manual_internal_sales';
  count: number;
  customers: number;
  internalSaleAmount: number;
  listPrice: number;
  discountAmount: number;
  mileageAmount: number;
  serviceAmount: number;
  consumption: { basis: 'care_consumption_value'; consumptionValue: number };
}

export function saleTotals(entries: AnyRecord[]): SaleTotals {
  const current = currentSales(entries);
  const sum = (pick: (entry: AnyRecord) => number) => current.reduce((total, entry) => total + (pick(entry) || 0), 0);
  return {
    basis: 'manual_internal_sales',
    count: current.length,
    customers: new Set(current.map((entry) => str(entry.customerId))).size,
    internalSaleAmount: sum((entry) => Number(entry.internalSaleAmount)),
    listPrice: sum((entry) => Number(entry.listPrice) * Number(entry.quantity ?? 1)),
    discountAmount: sum((entry) => Number(entry.discountAmount)),
    mileageAmount: sum((entry) => Number(entry.mileageAmount)),
    serviceAmount: sum((entry) => Number(entry.serviceAmount)),
    consumption: { basis: 'care_consumption_value', consumptionValue: sum((entry) => Number(entry.consumptionValue)) },
  };
}

/** A customer's sales, read once. */
export async function customerSales(db: ClinicDatabase, customerId: string): Promise<AnyRecord[]> {
  return db.run(
    'salesLedgerEntries',
    'readonly',
    async (tx) => (await tx.objectStore('salesLedgerEntries').index('customerId').getAll(customerId)) as AnyRecord[],
  );
}
