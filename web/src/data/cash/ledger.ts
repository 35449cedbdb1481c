/**
 * The cash ledger: money actually received ("수납") and paid back ("환급") per
 * customer, and voids ("기록 취소") that take a wrong entry out of every total.
 * An entry is written once under "cash:" + store + ":" + request id; resending
 * the same request answers the stored entry, another request under that id is
 * refused. A rule rejection is remembered under "cash-rejection:" + entry id, so
 * the same request is refused the same way when it is resent. Nothing here
 * changes a sale or a benefit.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import type { ClinicDatabase, ClinicTransaction } from '../clinicDb';
import { hasControl, live, str, UUID_V4, type AnyRecord, type WriteActor } from '../customers/common';
import { recordableJson } from '../sync/canonical';
import { withAppliedEditMarker, type StorageReceipt } from '../editReplay';
import { SYNC_META_FAMILIES } from '../syncMetaKeys';

export const CASH_STORES = ['cashLedgerEntries', 'customers', 'visits', 'syncMeta'];
export const CASH_METHODS = ['card', 'cash', 'transfer'] as const;
export type CashMethod = (typeof CASH_METHODS)[number];
export const METHOD_LABELS: Record<CashMethod, string> = { card: '카드', cash: '현금', transfer: '계좌이체' };
export const KIND_LABELS: Record<string, string> = { receipt: '수납', refund: '환급', void: '기록 취소' };
/** Roles that may open the ledger: the shop's manager only. */
export const CASH_ROLES: ReadonlySet<string> = new Set(['director']);

export const CASH_MESSAGES = {
  auth: '매장 PC의 현재 관리자 로그인을 확인해주세요.',
  input: '수납 대상과 입력 내용을 확인해주세요.',
  date: '기록 날짜를 확인해주세요.',
  amount: '금액·수단·취소 사유를 확인해주세요.',
  reference: '원수납 또는 취소할 기록을 확인해주세요.',
  changed: '이미 저장한 요청과 내용이 다릅니다. 기존 기록을 확인해주세요.',
  rejectionChanged: '이미 처리한 요청과 내용이 다릅니다. 새 입력으로 다시 확인해주세요.',
  customer: '현재 매장의 사용 가능한 고객을 선택해주세요.',
  visit: '연결할 방문 기록을 다시 확인해주세요.',
  missingReference: '원기록이 없거나 이미 취소되었습니다. 장부를 다시 확인해주세요.',
  earlier: '원기록보다 이른 날짜로 환급·기록 취소를 남길 수 없습니다.',
  refund: '원수납의 남은 금액과 환급 날짜를 확인해주세요.',
  hasRefund: '연결된 환급 기록을 먼저 확인해주세요. 환급이 있는 수납 기록은 바로 취소할 수 없습니다.',
  unconfirmed: '장부 요청의 처리 결과를 다시 확인해주세요.',
  saved: '장부에 저장했습니다. 기존 판매·혜택 내역은 그대로입니다.',
  data: '장부 금액·수단을 확인하지 못했습니다. 0원으로 처리하지 않습니다.',
  overflow: '합계가 계산 범위를 넘었습니다. 조회 기간을 줄여주세요.',
  duplicate: '중복된 장부 기록이 있습니다. 원기록을 확인해주세요.',
};

/** Codes of rule rejections: the page drops the frozen request on these. */
export const RULE_CODES = [
  'CASH_INPUT',
  'CASH_CUSTOMER',
  'CASH_VISIT',
  'CASH_REFERENCE',
  'CASH_REFUND',
  'CASH_HAS_REFUND',
];
export const isRuleRejection = (code: string) =>
  RULE_CODES.some((prefix) => code.startsWith(prefix)) || code.startsWith('DATE');

export interface CashRequest {
  requestId: string;
  storeId: string;
  customerId: string;
  visitId?: string;
  kind: 'receipt' | 'refund' | 'void';
  date: string;
  method?: CashMethod;
  amount?: number;
  referenceId?: string;
  memo?: string;
}

export interface CashContext {
  actor: WriteActor | null | undefined;
  deviceId: string | null;
  now?: Date;
  /** The receipt of a journalled edit: the write runs under its applied-edit marker. */
  storageReceipt?: StorageReceipt | null;
}

const REQUEST_KEYS = new Set([
  'requestId',
  'storeId',
  'customerId',
  'visitId',
  'kind',
  'date',
  'method',
  'amount',
  'referenceId',
  'memo',
]);

const rule = (code: string, message: string) => new ClientError(code, message);

export const cashEntryId = (storeId: string, requestId: string) => `cash:${storeId}:${requestId}`;
export const cashRejectionId = (entryId: string) => SYNC_META_FAMILIES.cashRejection + entryId;

/** "YYYY-MM-DD" of a real day in the years 2000 to 2199. */
export function validLedgerDate(value: unknown): value is string {
  if (typeof value !== 'string' || !/^\d{4}-\d{2}-\d{2}$/.test(value)) return false;
  const [year, month, day] = value.split('-').map(Number);
  if (year < 2000 || year > 2199) return false;
  const time = new Date(Date.UTC(year, month - 1, day));
  return time.getUTCMonth() === month - 1 && time.getUTCDate() === day;
}

export function requireDirector(actor: WriteActor | null | undefined): WriteActor {
  if (!actor || actor.authenticated !== true || !str(actor.id) || !CASH_ROLES.has(actor.role) || !str(actor.storeId)) {
    throw rule('CASH_AUTH', CASH_MESSAGES.auth);
  }
  return actor;
}

/** Step 1: the request's form. */
export function checkCashRequest(request: unknown, actor: WriteActor): CashRequest {
  const bad = () => rule('CASH_INPUT', CASH_MESSAGES.input);
  if (!isRecord(request) || Object.keys(request).some((key) => !REQUEST_KEYS.has(key))) throw bad();
  const r = request as unknown as CashRequest;
  if (typeof r.requestId !== 'string' || !UUID_V4.test(r.requestId)) throw bad();
  if (!['receipt', 'refund', 'void'].includes(r.kind)) throw bad();
  if (r.storeId !== actor.storeId || !str(r.customerId).trim()) throw bad();
  if (r.visitId !== undefined && !str(r.visitId)) throw bad();
  if (r.memo !== undefined && (typeof r.memo !== 'string' || r.memo.length > 500 || hasControl(r.memo))) throw bad();
  if (!validLedgerDate(r.date)) throw rule('DATE_INVALID', CASH_MESSAGES.date);
  const money = r.method !== undefined || r.amount !== undefined;
  if (r.kind === 'void') {
    if (money || r.visitId !== undefined || !str(r.memo).trim()) throw rule('CASH_INPUT_AMOUNT', CASH_MESSAGES.amount);
  } else if (
    !CASH_METHODS.includes(r.method as CashMethod) ||
    !Number.isSafeInteger(r.amount) ||
    (r.amount as number) <= 0
  ) {
    throw rule('CASH_INPUT_AMOUNT', CASH_MESSAGES.amount);
  }
  if (
    (r.kind === 'receipt') !== (r.referenceId === undefined) ||
    (r.referenceId !== undefined && !str(r.referenceId))
  ) {
    throw rule('CASH_INPUT_REFERENCE', CASH_MESSAGES.reference);
  }
  return r;
}

/** Receipts and refunds that no void names. */
export function activeEntries(entries: AnyRecord[]): AnyRecord[] {
  const voided = new Set(entries.filter((e) => e.kind === 'void').map((e) => str(e.referenceId)));
  return entries.filter((e) => (e.kind === 'receipt' || e.kind === 'refund') && !voided.has(str(e.id)));
}

/** A receipt's amount minus the active refunds that name it. */
export function refundableAmount(receipt: AnyRecord, entries: AnyRecord[]): number {
  const refunded = activeEntries(entries)
    .filter((e) => e.kind === 'refund' && e.referenceId === receipt.id)
    .reduce((sum, e) => sum + Number(e.amount), 0);
  return Number(receipt.amount) - refunded;
}

async function saveIn(tx: ClinicTransaction, request: CashRequest, actor: WriteActor, context: CashContext) {
  const id = cashEntryId(request.storeId, request.requestId);
  const original = recordableJson(request);
  const store = tx.objectStore('cashLedgerEntries');
  const stored = (await store.get(id)) as AnyRecord | undefined;
  if (stored) {
    if (stored.original === original && stored.actorId === actor.id) return { entry: stored, idempotent: true };
    throw rule('CASH_REQUEST_CHANGED', CASH_MESSAGES.changed);
  }
  const remembered = (await tx.objectStore('syncMeta').get(cashRejectionId(id))) as AnyRecord | undefined;
  if (remembered) {
    if (remembered.original === original && remembered.actorId === actor.id) {
      throw rule(str(remembered.code), str(remembered.message));
    }
    throw rule('CASH_REQUEST_CHANGED', CASH_MESSAGES.rejectionChanged);
  }
  const customer = (await tx.objectStore('customers').get(request.customerId)) as AnyRecord | undefined;
  if (!customer || !live(customer) || customer.storeId !== request.storeId || customer.archivedAt) {
    throw rule('CASH_CUSTOMER', CASH_MESSAGES.customer);
  }
  if (request.visitId !== undefined) {
    const visit = (await tx.objectStore('visits').get(request.visitId)) as AnyRecord | undefined;
    if (!visit || !live(visit) || visit.customerId !== request.customerId || visit.storeId !== request.storeId) {
      throw rule('CASH_VISIT', CASH_MESSAGES.visit);
    }
  }
  if (request.kind !== 'receipt') {
    const all = (await store.index('customerId').getAll(request.customerId)) as AnyRecord[];
    const active = activeEntries(all);
    const referenced = active.find((e) => e.id === request.referenceId && e.storeId === request.storeId);
    if (!referenced) throw rule('CASH_REFERENCE', CASH_MESSAGES.missingReference);
    if (str(referenced.date) > request.date) throw rule('CASH_REFERENCE', CASH_MESSAGES.earlier);
    if (request.kind === 'refund') {
      if (referenced.kind !== 'receipt' || (request.amount as number) > refundableAmount(referenced, all)) {
        throw rule('CASH_REFUND', CASH_MESSAGES.refund);
      }
    } else if (
      referenced.kind === 'receipt' &&
      active.some((e) => e.kind === 'refund' && e.referenceId === referenced.id)
    ) {
      throw rule('CASH_HAS_REFUND', CASH_MESSAGES.hasRefund);
    }
  }
  const entry: AnyRecord = {
    ...request,
    id,
    original,
    actorId: actor.id,
    deviceId: context.deviceId,
    createdAt: (context.now ?? new Date()).toISOString(),
    revision: 1,
  };
  await store.add(entry);
  return { entry, idempotent: false };
}

/**
 * Saves one ledger entry inside the caller's read-write transaction over `CASH_STORES`.
 * A rule rejection throws and is not remembered: the caller's transaction rolls back
 * whole, so the request id stays unused.
 */
export async function saveCashEntryIn(
  tx: ClinicTransaction,
  input: unknown,
  actor: WriteActor,
  context: CashContext,
): Promise<{ entry: AnyRecord; idempotent: boolean }> {
  return saveIn(tx, checkCashRequest(input, actor), actor, context);
}

/**
 * Saves one ledger entry (one read-write transaction). A rule rejection is
 * remembered in a transaction of its own after the refused one rolled back.
 */
export async function saveCashEntry(
  db: ClinicDatabase,
  input: unknown,
  context: CashContext,
): Promise<{ entry: AnyRecord; idempotent: boolean }> {
  const actor = requireDirector(context.actor);
  try {
    const request = checkCashRequest(input, actor);
    return await db.run(CASH_STORES, 'readwrite', (tx) =>
      withAppliedEditMarker(tx, db.name, context.storageReceipt, () => saveIn(tx, request, actor, context)),
    );
  } catch (failure) {
    const code = failure instanceof ClientError ? failure.code : '';
    const known = isRecord(input) && typeof input.requestId === 'string' && UUID_V4.test(input.requestId);
    if (!isRuleRejection(code) || !known) throw failure;
    const key = cashRejectionId(cashEntryId(actor.storeId, str((input as AnyRecord).requestId)));
    try {
      await db.run('syncMeta', 'readwrite', async (tx) => {
        if (await tx.objectStore('syncMeta').get(key)) return;
        await tx.objectStore('syncMeta').put({
          id: key,
          original: recordableJson(input),
          actorId: actor.id,
          code,
          message: (failure as ClientError).message,
          createdAt: (context.now ?? new Date()).toISOString(),
        });
      });
    } catch {
      throw rule('CASH_RESULT_UNCONFIRMED', CASH_MESSAGES.unconfirmed);
    }
    throw failure;
  }
}

// ---- Views ------------------------------------------------------------------

const SAFE = Number.MAX_SAFE_INTEGER;

function checkedAmount(entry: AnyRecord): number {
  const value = entry.amount;
  if (!Number.isSafeInteger(value) || (value as number) <= 0 || !CASH_METHODS.includes(entry.method as CashMethod)) {
    throw rule('CASH_DATA', CASH_MESSAGES.data);
  }
  return value as number;
}

function add(total: number, value: number): number {
  const sum = total + value;
  if (sum > SAFE) throw rule('CASH_DATA', CASH_MESSAGES.overflow);
  return sum;
}

export interface MethodTotal {
  receipt: number;
  refund: number;
  net: number;
  receiptCount: number;
  refundCount: number;
}

const emptyTotals = (): Record<CashMethod, MethodTotal> => ({
  card: { receipt: 0, refund: 0, net: 0, receiptCount: 0, refundCount: 0 },
  cash: { receipt: 0, refund: 0, net: 0, receiptCount: 0, refundCount: 0 },
  transfer: { receipt: 0, refund: 0, net: 0, receiptCount: 0, refundCount: 0 },
});

/** Per method over the active entries dated from–to (and of one customer when given); voids excluded. */
export function periodTotals(
  entries: AnyRecord[],
  from: string,
  to: string,
  customerId?: string | null,
): { methods: Record<CashMethod, MethodTotal>; total: MethodTotal } {
  const ids = new Set<string>();
  for (const entry of entries) {
    if (ids.has(str(entry.id))) throw rule('CASH_DATA', CASH_MESSAGES.duplicate);
    ids.add(str(entry.id));
  }
  const methods = emptyTotals();
  const total: MethodTotal = { receipt: 0, refund: 0, net: 0, receiptCount: 0, refundCount: 0 };
  for (const entry of activeEntries(entries)) {
    const date = str(entry.date);
    if (date < from || date > to || (customerId && entry.customerId !== customerId)) continue;
    const amount = checkedAmount(entry);
    const row = methods[entry.method as CashMethod];
    for (const target of [row, total]) {
      if (entry.kind === 'receipt') {
        target.receipt = add(target.receipt, amount);
        target.receiptCount += 1;
      } else {
        target.refund = add(target.refund, amount);
        target.refundCount += 1;
      }
      target.net = target.receipt - target.refund;
    }
  }
  return { methods, total };
}

export type ComparisonStatus = 'MATCHED' | 'UNCONFIRMED' | 'DIFFERENT';
export const COMPARISON_LABELS: Record<ComparisonStatus, string> = {
  MATCHED: '입력한 합계 일치',
  UNCONFIRMED: '확인 금액 입력 필요',
  DIFFERENT: '차이가 있어 확인 필요',
};

export interface ComparisonRow {
  method: CashMethod;
  kind: 'receipt' | 'refund';
  ledger: number;
  count: number;
  typed: number | null;
  difference: number | null;
}

/** One date's ledger against totals counted elsewhere ("method:kind" → whole won ≥ 0, or empty). */
export function dailyComparison(
  entries: AnyRecord[],
  date: string,
  typed: Record<string, string>,
): { rows: ComparisonRow[]; status: ComparisonStatus } {
  const { methods } = periodTotals(entries, date, date);
  const rows: ComparisonRow[] = [];
  for (const method of CASH_METHODS) {
    for (const kind of ['receipt', 'refund'] as const) {
      const text = str(typed[`${method}:${kind}`]).trim();
      if (text !== '' && !/^\d+$/.test(text)) throw rule('CASH_INPUT', '확인 금액은 0 이상의 정수로 입력해주세요.');
      const value = text === '' ? null : Number(text);
      const ledger = methods[method][kind];
      const count = kind === 'receipt' ? methods[method].receiptCount : methods[method].refundCount;
      rows.push({ method, kind, ledger, count, typed: value, difference: value === null ? null : value - ledger });
    }
  }
  const status: ComparisonStatus = rows.some((row) => row.difference !== null && row.difference !== 0)
    ? 'DIFFERENT'
    : rows.some((row) => row.typed === null)
      ? 'UNCONFIRMED'
      : 'MATCHED';
  return { rows, status };
}

export function differenceText(row: ComparisonRow): string {
  if (row.difference === null) return '미확인';
  if (row.difference === 0) return '일치';
  return `${row.difference > 0 ? '+' : '-'}${Math.abs(row.difference).toLocaleString('ko-KR')}원`;
}
