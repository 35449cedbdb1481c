/**
 * Toss POS readings of the cash ledger: the inbox of approvals and cancellations
 * fetched through headquarters, kept per store under "toss-receipt-inbox:" +
 * store, and its link to the ledger. A payment is only ever read here; linking
 * writes an ordinary receipt (and, for a cancelled payment, a refund of the
 * whole amount) under request ids the row fixed when it first arrived, so a
 * repeated link finds what the first one wrote. A payment that changed after it
 * arrived, or that is not plainly readable, is held for review and never linked.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import type { ClinicDatabase } from '../clinicDb';
import { str, type AnyRecord, type WriteActor } from '../customers/common';
import type { BusinessExchange } from '../business/exchange';
import { canonicalEqual } from '../sync/canonical';
import { withAppliedEditMarker, type StorageReceipt } from '../editReplay';
import { SYNC_META_FAMILIES } from '../syncMetaKeys';
import {
  activeEntries,
  CASH_STORES,
  cashEntryId,
  refundableAmount,
  requireDirector,
  saveCashEntryIn,
  validLedgerDate,
  type CashMethod,
} from './ledger';
import { seoulDate } from '../seoul';

export const INBOX_LIMIT = 5000;
export const TOSS_METHODS: Record<string, CashMethod> = { CARD: 'card', CASH: 'cash', ACCOUNT_TRANSFER: 'transfer' };
const STATES = new Set(['APPROVED', 'CANCELLED', 'UNDEFINED']);

export const REVIEW_LABELS = {
  CHANGED_PAYMENT: '승인 내용 변경',
  UNKNOWN_TIMEZONE: '시간대 확인',
  UNSUPPORTED_METHOD: '수납 수단 확인',
  ZERO_AMOUNT: '0원 결제 확인',
  MISSING_APPROVAL: '승인 결과 확인',
  INVALID_TIME_ORDER: '승인 시각 확인',
  MISSING_CANCELLATION: '취소 시각 확인',
  STATE_CONFLICT: '결제 상태 확인',
} as const;
export type ReviewReason = keyof typeof REVIEW_LABELS;

export const TOSS_TEXTS = {
  general: '연결 상태를 확인하지 못했습니다. 기존 내역은 유지하며, 잠시 후 서버 내역을 다시 확인해주세요.',
  unknownAmount: '확인하지 못한 금액을 0원으로 표시하지 않습니다.',
  empty: '이 조회 범위에서 받은 내역이 없습니다. 매장 전체 거래가 없다는 뜻은 아닙니다.',
  identityChanged: '본사 연결이 바뀌었습니다. 새 연결에서 누적 목록을 다시 열어주세요.',
  linkConfirmed: '이미 확인한 고객·담당자 연결은 자동으로 바꾸지 않습니다. 기존 연결을 확인해주세요.',
  review: '변경·취소 확인이 필요한 토스 내역은 장부에 바로 기록하지 않습니다. 토스 POS의 원내역을 먼저 확인해주세요.',
  existing: '같은 고객·방문·날짜·금액·수단이며 환급이 없는 기존 수납을 선택해주세요.',
  missingRow: '토스 내역을 다시 불러온 뒤 연결해주세요.',
  linkedElsewhere: '다른 화면에서 이미 장부에 기록한 토스 결제입니다. 기존 수납 기록을 확인해주세요.',
  range: '조회 날짜와 시간을 확인해주세요. 오늘 이후 날짜는 조회할 수 없습니다.',
  receiptMemo: '토스 승인 내역 연결',
  refundMemo: '토스 취소 내역 연결',
};

/** Particular texts of Toss and headquarters failures; every other such code gets the general text. */
export const TOSS_FAILURE_TEXTS: Record<string, string> = {
  TOSS_RECEIPTS_CONFIGURATION_REQUIRED:
    '토스 POS 연결이 준비되지 않았습니다. 본사 연결에서 토스 연동을 먼저 확인해주세요.',
  TOSS_RECEIPTS_BUSY: '다른 요청에서 토스 내역을 받는 중입니다. 잠시 후 다시 확인해주세요.',
  TOSS_RECEIPTS_TIMEOUT: '토스 내역 응답이 늦어지고 있습니다. 기존 내역은 유지했습니다. 잠시 후 다시 확인해주세요.',
  TOSS_RECEIPTS_LIMIT_EXCEEDED: '한 번에 받을 수 있는 토스 내역을 넘었습니다. 한 시간 단위로 나누어 받아주세요.',
  TOSS_RECEIPTS_PROVIDER_INVALID: '토스에서 받은 내역의 형식을 확인하지 못했습니다. 기존 내역은 유지했습니다.',
  HQ_SUPABASE_COMMIT_UNCONFIRMED: '본사 저장 결과를 확인하지 못했습니다. 같은 조회를 다시 실행해 결과를 확인해주세요.',
  TOSS_COMPARISON_LIMIT_EXCEEDED: '대조할 토스 내역이 너무 많습니다. 조회 기간을 줄여주세요.',
  TOSS_COMPARISON_TIMEOUT:
    '토스 누적 내역 확인이 늦어지고 있습니다. 기존 내역은 유지했습니다. 잠시 후 다시 확인해주세요.',
};

export interface TossPayment {
  id: string;
  orderId: string | null;
  state: 'APPROVED' | 'CANCELLED' | 'UNDEFINED';
  sourceType: string | null;
  amount: number;
  approvedAt: string | null;
  cancelledAt: string | null;
  updatedAt: string | null;
}

export interface InboxRow {
  key: string;
  storeId: string;
  merchantId: string;
  payment: TossPayment;
  receiptRequestId: string;
  refundRequestId: string;
  customerId: string | null;
  visitId: string | null;
  existingReceiptId: string | null;
  actorId: string | null;
  reviewReason: ReviewReason | null;
}

const fail = (code: string, text: string) => new ClientError(code, text);
const invalidProvider = () => fail('TOSS_RECEIPTS_PROVIDER_INVALID', TOSS_FAILURE_TEXTS.TOSS_RECEIPTS_PROVIDER_INVALID);

export const paymentKey = (merchantId: string, paymentId: string) =>
  JSON.stringify(['toss-place', merchantId, paymentId]);
export const inboxId = (storeId: string) => SYNC_META_FAMILIES.tossReceiptInbox + storeId;

const ZONED = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:\d{2})$/;
const UNZONED = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?$/;

/** Milliseconds of a zoned time, or null. */
export function zonedTime(value: unknown): number | null {
  if (typeof value !== 'string' || !ZONED.test(value)) return null;
  const ms = Date.parse(value);
  return Number.isFinite(ms) ? ms : null;
}

/** The Korean calendar day of a zoned time. */
export function koreanDate(value: string): string {
  return seoulDate(new Date(zonedTime(value) ?? Number.NaN));
}

/** A payment as headquarters handed it over; anything else makes the whole answer unusable. */
export function checkPayment(value: unknown): TossPayment {
  if (!isRecord(value) || typeof value.id !== 'string' || !value.id) throw invalidProvider();
  const text = (v: unknown) => v === null || v === undefined || typeof v === 'string';
  if (!STATES.has(str(value.state)) || typeof value.amount !== 'number' || !Number.isSafeInteger(value.amount)) {
    throw invalidProvider();
  }
  if ((value.amount as number) < 0) throw invalidProvider();
  for (const member of ['orderId', 'sourceType', 'approvedAt', 'cancelledAt', 'updatedAt']) {
    if (!text(value[member])) throw invalidProvider();
  }
  return {
    id: value.id,
    orderId: (value.orderId as string) ?? null,
    state: value.state as TossPayment['state'],
    sourceType: (value.sourceType as string) ?? null,
    amount: value.amount as number,
    approvedAt: (value.approvedAt as string) ?? null,
    cancelledAt: (value.cancelledAt as string) ?? null,
    updatedAt: (value.updatedAt as string) ?? null,
  };
}

/** Why a payment cannot be taken as it is; null for a plain, readable payment. */
export function reviewReasonOf(p: TossPayment): ReviewReason | null {
  const times = [p.approvedAt, p.cancelledAt, p.updatedAt].filter((t): t is string => t !== null);
  if (times.some((t) => UNZONED.test(t))) return 'UNKNOWN_TIMEZONE';
  if (!(str(p.sourceType) in TOSS_METHODS)) return 'UNSUPPORTED_METHOD';
  if (p.amount === 0) return 'ZERO_AMOUNT';
  const approved = zonedTime(p.approvedAt);
  if (p.state === 'UNDEFINED' || approved === null) return 'MISSING_APPROVAL';
  const updated = zonedTime(p.updatedAt);
  const cancelled = zonedTime(p.cancelledAt);
  if ((updated !== null && approved > updated) || (cancelled !== null && cancelled < approved)) {
    return 'INVALID_TIME_ORDER';
  }
  if (p.state === 'CANCELLED' && zonedTime(p.cancelledAt) === null) return 'MISSING_CANCELLATION';
  if (p.state === 'APPROVED' && p.cancelledAt !== null) return 'STATE_CONFLICT';
  return null;
}

/** Whether a later reading changes what was approved: order, method, amount, approval time or a known cancellation. */
export function paymentChanged(before: TossPayment, after: TossPayment): boolean {
  return (
    before.orderId !== after.orderId ||
    before.sourceType !== after.sourceType ||
    before.amount !== after.amount ||
    before.approvedAt !== after.approvedAt ||
    (before.cancelledAt !== null && before.cancelledAt !== after.cancelledAt)
  );
}

/**
 * Merges fetched payments into the inbox. A row takes a reading only when it is
 * newer; a change of what was approved, or a same-time reading with other
 * content, marks the row changed for good. New rows get their request ids here.
 */
export function mergeInbox(
  rows: InboxRow[],
  storeId: string,
  merchantId: string,
  payments: TossPayment[],
  newId: () => string = () => crypto.randomUUID(),
): InboxRow[] {
  const next = rows.map((row) => ({ ...row }));
  const byKey = new Map(next.map((row) => [row.key, row]));
  for (const payment of payments) {
    const key = paymentKey(merchantId, payment.id);
    const row = byKey.get(key);
    if (!row) {
      const fresh: InboxRow = {
        key,
        storeId,
        merchantId,
        payment,
        receiptRequestId: newId(),
        refundRequestId: newId(),
        customerId: null,
        visitId: null,
        existingReceiptId: null,
        actorId: null,
        reviewReason: reviewReasonOf(payment),
      };
      next.push(fresh);
      byKey.set(key, fresh);
      continue;
    }
    const before = zonedTime(row.payment.updatedAt) ?? Number.NEGATIVE_INFINITY;
    const after = zonedTime(payment.updatedAt) ?? Number.NEGATIVE_INFINITY;
    if (after > before) {
      const changed = row.reviewReason === 'CHANGED_PAYMENT' || paymentChanged(row.payment, payment);
      row.payment = payment;
      row.reviewReason = changed ? 'CHANGED_PAYMENT' : reviewReasonOf(payment);
    } else if (after === before && !canonicalEqual(row.payment, payment)) {
      row.reviewReason = 'CHANGED_PAYMENT';
    }
  }
  if (next.length > INBOX_LIMIT) {
    throw fail('TOSS_RECEIPTS_LIMIT_EXCEEDED', TOSS_FAILURE_TEXTS.TOSS_RECEIPTS_LIMIT_EXCEEDED);
  }
  return next.sort(
    (a, b) =>
      (zonedTime(b.payment.approvedAt) ?? 0) - (zonedTime(a.payment.approvedAt) ?? 0) || a.key.localeCompare(b.key),
  );
}

export async function loadInbox(db: ClinicDatabase, actor: WriteActor | null | undefined): Promise<InboxRow[]> {
  const director = requireDirector(actor);
  const record = await db.readOne<AnyRecord>('syncMeta', inboxId(director.storeId));
  return Array.isArray(record?.rows) ? (record.rows as InboxRow[]) : [];
}

export type InboxRange = { businessDate: string; hour: number | null; mode: 'refresh' | 'list' };

/** Fetches one day (or one Korean hour of it) and merges it into the inbox; answers the rows and how many came. */
export async function syncInbox(
  db: ClinicDatabase,
  exchange: BusinessExchange,
  actor: WriteActor | null | undefined,
  range: InboxRange,
  now: Date = new Date(),
): Promise<{ rows: InboxRow[]; received: number }> {
  const director = requireDirector(actor);
  const { businessDate, hour } = range;
  if (!validLedgerDate(businessDate) || businessDate > seoulDate(now)) throw fail('TOSS_INPUT', TOSS_TEXTS.range);
  if (hour !== null && !(Number.isInteger(hour) && hour >= 0 && hour <= 23)) throw fail('TOSS_INPUT', TOSS_TEXTS.range);
  const answer =
    range.mode === 'refresh'
      ? await exchange({ action: 'toss.receipts.refresh', storeId: director.storeId, businessDate, hour })
      : await exchange({ action: 'toss.receipts.list', storeId: director.storeId, businessDate });
  if (!isRecord(answer) || typeof answer.merchantId !== 'string' || !answer.merchantId) throw invalidProvider();
  if (!Array.isArray(answer.payments)) throw invalidProvider();
  if (answer.payments.length > INBOX_LIMIT) {
    throw fail('TOSS_RECEIPTS_LIMIT_EXCEEDED', TOSS_FAILURE_TEXTS.TOSS_RECEIPTS_LIMIT_EXCEEDED);
  }
  const payments = answer.payments.map(checkPayment);
  const merchantId = answer.merchantId;
  const rows = await db.run('syncMeta', 'readwrite', async (tx) => {
    const store = tx.objectStore('syncMeta');
    const id = inboxId(director.storeId);
    const record = (await store.get(id)) as AnyRecord | undefined;
    const merged = mergeInbox(
      Array.isArray(record?.rows) ? (record.rows as InboxRow[]) : [],
      director.storeId,
      merchantId,
      payments,
    );
    await store.put({ id, storeId: director.storeId, rows: merged, updatedAt: now.toISOString() });
    return merged;
  });
  return { rows, received: payments.length };
}

export interface LinkRequest {
  key: string;
  customerId: string;
  visitId?: string | null;
  existingReceiptId?: string | null;
}

/** Whether `entry` is an active receipt that can stand for the payment: same customer, visit, day, amount and method, no refund. */
export function matchesPayment(
  entry: AnyRecord,
  entries: AnyRecord[],
  payment: TossPayment,
  customerId: string,
  visitId: string | null,
): boolean {
  const active = activeEntries(entries);
  return (
    entry.kind === 'receipt' &&
    active.some((e) => e.id === entry.id) &&
    entry.customerId === customerId &&
    (entry.visitId ?? null) === (visitId ?? null) &&
    entry.date === koreanDate(str(payment.approvedAt)) &&
    entry.amount === payment.amount &&
    entry.method === TOSS_METHODS[str(payment.sourceType)] &&
    refundableAmount(entry, entries) === entry.amount
  );
}

/**
 * Links an inbox row to a customer (and visit) in one transaction: the link is
 * fixed on the row together with the receipt (unless an existing one stands for
 * it) and, for a cancelled payment, the refund of the whole amount dated on the
 * cancellation. A ledger refusal rolls all of it back, so the row stays open for
 * another customer. A confirmed link is never changed; repeating the same link
 * answers what the first one wrote. Under a journalled edit's receipt the
 * transaction carries its applied-edit marker, and a replay writes nothing again.
 */
export async function linkInboxRow(
  db: ClinicDatabase,
  actor: WriteActor | null | undefined,
  request: LinkRequest,
  deviceId: string | null,
  now: Date = new Date(),
  storageReceipt: StorageReceipt | null = null,
): Promise<{ receiptId: string; refundId: string | null; idempotent: boolean }> {
  const director = requireDirector(actor);
  const visitId = request.visitId || null;
  const existingReceiptId = request.existingReceiptId || null;
  if (!str(request.customerId)) throw fail('CASH_CUSTOMER', '현재 매장의 사용 가능한 고객을 선택해주세요.');
  return db.run(CASH_STORES, 'readwrite', (tx) =>
    withAppliedEditMarker(tx, db.name, storageReceipt, async () => {
      const store = tx.objectStore('syncMeta');
      const record = (await store.get(inboxId(director.storeId))) as AnyRecord | undefined;
      const list = Array.isArray(record?.rows) ? (record!.rows as InboxRow[]) : [];
      const row = list.find((r) => r.key === request.key);
      if (!row) throw fail('TOSS_INBOX_MISSING', TOSS_TEXTS.missingRow);
      if (row.reviewReason) throw fail('TOSS_INBOX_REVIEW', TOSS_TEXTS.review);
      if (row.customerId) {
        if (
          row.customerId !== request.customerId ||
          row.visitId !== visitId ||
          row.existingReceiptId !== existingReceiptId
        ) {
          throw fail('TOSS_LINK_CONFIRMED', TOSS_TEXTS.linkConfirmed);
        }
      } else {
        // A payment posted from the cumulative history has its receipt already.
        if (await store.get(SYNC_META_FAMILIES.tossLiveReceipt + request.key)) {
          throw fail('TOSS_ALREADY_LINKED', TOSS_TEXTS.linkedElsewhere);
        }
        if (existingReceiptId) {
          const entries = (await tx
            .objectStore('cashLedgerEntries')
            .index('customerId')
            .getAll(request.customerId)) as AnyRecord[];
          const existing = entries.find((e) => e.id === existingReceiptId);
          if (!existing || !matchesPayment(existing, entries, row.payment, request.customerId, visitId)) {
            throw fail('TOSS_EXISTING_RECEIPT', TOSS_TEXTS.existing);
          }
        }
        Object.assign(row, { customerId: request.customerId, visitId, existingReceiptId, actorId: director.id });
        await store.put({ ...record, rows: list, updatedAt: now.toISOString() });
      }
      const payment = row.payment;
      const base = {
        storeId: director.storeId,
        customerId: row.customerId as string,
        ...(row.visitId ? { visitId: row.visitId } : {}),
        method: TOSS_METHODS[str(payment.sourceType)],
        amount: payment.amount,
      };
      const context = { actor: director, deviceId, now };
      let idempotent = true;
      let receiptId = row.existingReceiptId;
      if (!receiptId) {
        const saved = await saveCashEntryIn(
          tx,
          {
            requestId: row.receiptRequestId,
            ...base,
            kind: 'receipt',
            date: koreanDate(str(payment.approvedAt)),
            memo: TOSS_TEXTS.receiptMemo,
          },
          director,
          context,
        );
        receiptId = str(saved.entry.id);
        idempotent = saved.idempotent;
      }
      let refundId: string | null = null;
      if (payment.state === 'CANCELLED') {
        const saved = await saveCashEntryIn(
          tx,
          {
            requestId: row.refundRequestId,
            ...base,
            kind: 'refund',
            referenceId: receiptId,
            date: koreanDate(str(payment.cancelledAt)),
            memo: TOSS_TEXTS.refundMemo,
          },
          director,
          context,
        );
        refundId = str(saved.entry.id);
        idempotent = idempotent && saved.idempotent;
      }
      return { receiptId, refundId, idempotent };
    }),
  );
}

export const COMPARISON_LABELS = {
  AMOUNT_MATCHED: '승인 금액 일치',
  REFUND_REVIEW: '환급 기록 확인',
  LEDGER_CHANGED: '장부 정정·차이 확인',
  UNLINKED: '장부 연결 없음',
  MANUAL_CANDIDATE: '수동 기록 후보',
  CANCELLATION_UNCONFIRMED: '취소액 확인 대기',
  SOURCE_REVIEW: '원내역 확인 필요',
} as const;
export type ComparisonStatus = keyof typeof COMPARISON_LABELS;

export interface ComparisonRow {
  row: InboxRow;
  receipt: AnyRecord | null;
  refunds: AnyRecord[];
  status: ComparisonStatus;
}

/** The inbox against the ledger, read only. A cancellation's amount is never guessed from the payment. */
export function tossComparison(rows: InboxRow[], entries: AnyRecord[]) {
  const active = activeEntries(entries);
  const activeIds = new Set(active.map((e) => str(e.id)));
  const linked = new Set<string>();
  const result: ComparisonRow[] = rows.map((row) => {
    const p = row.payment;
    if (row.reviewReason) return { row, receipt: null, refunds: [], status: 'SOURCE_REVIEW' };
    const date = koreanDate(str(p.approvedAt));
    const method = TOSS_METHODS[str(p.sourceType)];
    if (!row.customerId) {
      const candidate = active.some(
        (e) => e.kind === 'receipt' && e.date === date && e.amount === p.amount && e.method === method,
      );
      return { row, receipt: null, refunds: [], status: candidate ? 'MANUAL_CANDIDATE' : 'UNLINKED' };
    }
    const receiptId = row.existingReceiptId ?? cashEntryId(row.storeId, row.receiptRequestId);
    linked.add(receiptId);
    const receipt = entries.find((e) => e.id === receiptId) ?? null;
    const refunds = active.filter((e) => e.kind === 'refund' && e.referenceId === receiptId);
    if (!receipt || !activeIds.has(receiptId)) return { row, receipt, refunds, status: 'LEDGER_CHANGED' };
    if (receipt.amount !== p.amount || receipt.method !== method || receipt.date !== date) {
      return { row, receipt, refunds, status: 'LEDGER_CHANGED' };
    }
    if (p.state === 'CANCELLED' && refunds.length === 0) {
      return { row, receipt, refunds, status: 'CANCELLATION_UNCONFIRMED' };
    }
    return { row, receipt, refunds, status: refunds.length > 0 ? 'REFUND_REVIEW' : 'AMOUNT_MATCHED' };
  });
  const dates = new Set(
    rows.map((r) => (zonedTime(r.payment.approvedAt) === null ? '' : koreanDate(str(r.payment.approvedAt)))),
  );
  const totals = {
    rows: result.length,
    matched: result.filter((r) => r.status === 'AMOUNT_MATCHED').length,
    linkedReceipts: result.filter((r) => r.receipt !== null).length,
    linkedRefunds: result.reduce((sum, r) => sum + r.refunds.length, 0),
    unlinkedReceipts: active.filter((e) => e.kind === 'receipt' && dates.has(str(e.date)) && !linked.has(str(e.id)))
      .length,
  };
  return { rows: result, totals };
}
