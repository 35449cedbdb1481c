/**
 * "토스 누적 내역": the payments headquarters has gathered from the Toss POS,
 * read page by page, each with the work it still needs, and posted one by one
 * to a customer's ledger. What a posting is about (the payment as it was seen,
 * the customer, the request id) is kept under "toss-live-receipt:" + payment key
 * before the receipt is written, so an interrupted posting is finished by the
 * same request and a payment that changed afterwards shows for review.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import type { ClinicDatabase } from '../clinicDb';
import { str, type AnyRecord, type WriteActor } from '../customers/common';
import type { BusinessExchange } from '../business/exchange';
import { withAppliedEditMarker, type StorageReceipt } from '../editReplay';
import { SYNC_META_FAMILIES } from '../syncMetaKeys';
import { CASH_STORES, requireDirector, saveCashEntryIn } from './ledger';
import {
  checkPayment,
  koreanDate,
  matchesPayment,
  paymentChanged,
  paymentKey,
  reviewReasonOf,
  TOSS_FAILURE_TEXTS,
  TOSS_METHODS,
  TOSS_TEXTS,
  inboxId,
  type InboxRow,
  type TossPayment,
} from './toss';

export const HISTORY_PAGE = 30;
export const WORK_STATES = {
  unlinked: '고객 미연결',
  pending: '저장 확인 대기',
  review: '변경·취소 확인',
  posted: '기록됨',
} as const;
export type WorkState = keyof typeof WORK_STATES;
export const HISTORY_FILTERS = [
  ['all', '전체'],
  ['actionable', '처리할 내역'],
  ['unlinked', WORK_STATES.unlinked],
  ['pending', WORK_STATES.pending],
  ['review', WORK_STATES.review],
  ['posted', WORK_STATES.posted],
] as const;
export type HistoryFilter = (typeof HISTORY_FILTERS)[number][0];

export const POST_TICK = '토스 POS에서 고객·실제 받은 금액·취소 여부와 기존 수납 기록을 대조했습니다.';
export const POSTED = '고객의 수납 장부에 기록했습니다. 본사에는 합계 전달에서 보낼 수 있습니다.';
export const ALREADY_POSTED = '이미 저장한 수납을 확인했습니다. 중복으로 기록하지 않았습니다.';

export interface HistoryItem {
  key: string;
  merchantId: string;
  payment: TossPayment;
  record: AnyRecord | null;
  state: WorkState;
}

const fail = (code: string, text: string) => new ClientError(code, text);
const invalidProvider = () => fail('TOSS_RECEIPTS_PROVIDER_INVALID', TOSS_FAILURE_TEXTS.TOSS_RECEIPTS_PROVIDER_INVALID);
export const liveReceiptId = (key: string) => SYNC_META_FAMILIES.tossLiveReceipt + key;

/** The work a payment still needs, given what this PC recorded about it. */
export function workState(payment: TossPayment, record: AnyRecord | null): WorkState {
  const seen = record?.payment as TossPayment | undefined;
  if (payment.state === 'CANCELLED' || reviewReasonOf(payment) !== null) return 'review';
  if (seen && paymentChanged(seen, payment)) return 'review';
  if (record?.state === 'posted') return 'posted';
  if (record?.state === 'pending') return 'pending';
  return 'unlinked';
}

export function filterHistory(items: HistoryItem[], filter: HistoryFilter): HistoryItem[] {
  if (filter === 'all') return items;
  if (filter === 'actionable') return items.filter((item) => item.state !== 'posted');
  return items.filter((item) => item.state === filter);
}

/** Counts per filter over the page shown (never over payments not loaded). */
export function filterCounts(items: HistoryItem[]): Record<HistoryFilter, number> {
  return Object.fromEntries(HISTORY_FILTERS.map(([id]) => [id, filterHistory(items, id).length])) as Record<
    HistoryFilter,
    number
  >;
}

/**
 * What this PC recorded about each payment: its posting here, or else its link
 * in the inbox, which wrote the receipt already and so counts as posted.
 */
async function liveRecords(db: ClinicDatabase, storeId: string, keys: string[]): Promise<Map<string, AnyRecord>> {
  return db.run('syncMeta', 'readonly', async (tx) => {
    const found = new Map<string, AnyRecord>();
    const inbox = (await tx.objectStore('syncMeta').get(inboxId(storeId))) as AnyRecord | undefined;
    const linked = new Map(
      (Array.isArray(inbox?.rows) ? (inbox!.rows as InboxRow[]) : [])
        .filter((row) => row.customerId)
        .map((row) => [row.key, row]),
    );
    for (const key of keys) {
      const record = (await tx.objectStore('syncMeta').get(liveReceiptId(key))) as AnyRecord | undefined;
      const row = linked.get(key);
      if (record) found.set(key, record);
      else if (row) found.set(key, { state: 'posted', payment: row.payment, customerId: row.customerId, inbox: true });
    }
    return found;
  });
}

/** One page of the history, after `cursor`. */
export async function loadHistoryPage(
  db: ClinicDatabase,
  exchange: BusinessExchange,
  actor: WriteActor | null | undefined,
  cursor: string | null,
): Promise<{ items: HistoryItem[]; nextCursor: string | null }> {
  const director = requireDirector(actor);
  const answer = await exchange({
    action: 'toss.comparison.history',
    storeId: director.storeId,
    afterCursor: cursor,
    limit: HISTORY_PAGE,
  });
  if (!isRecord(answer) || typeof answer.merchantId !== 'string' || !answer.merchantId) throw invalidProvider();
  if (!Array.isArray(answer.items) || answer.items.length > HISTORY_PAGE) throw invalidProvider();
  if (answer.nextCursor !== null && typeof answer.nextCursor !== 'string') throw invalidProvider();
  const merchantId = answer.merchantId;
  const payments = answer.items.map(checkPayment);
  const keys = payments.map((p) => paymentKey(merchantId, p.id));
  const records = await liveRecords(db, director.storeId, keys);
  const items = payments.map((payment, i) => {
    const record = records.get(keys[i]) ?? null;
    return { key: keys[i], merchantId, payment, record, state: workState(payment, record) };
  });
  return { items, nextCursor: answer.nextCursor as string | null };
}

/** One slice of the POS into headquarters' history; whether a further slice waits. */
export async function syncHistory(
  exchange: BusinessExchange,
  actor: WriteActor | null | undefined,
): Promise<{ received: number; morePending: boolean }> {
  const director = requireDirector(actor);
  const answer = await exchange({ action: 'toss.comparison.sync', storeId: director.storeId });
  if (!isRecord(answer) || !Number.isSafeInteger(answer.received) || typeof answer.morePending !== 'boolean') {
    throw invalidProvider();
  }
  return { received: answer.received as number, morePending: answer.morePending };
}

/** Reads a period of the POS again into the history. */
export async function requeryPeriod(
  exchange: BusinessExchange,
  actor: WriteActor | null | undefined,
  from: string,
  to: string,
): Promise<number> {
  const director = requireDirector(actor);
  if (!/^\d{4}-\d{2}-\d{2}$/.test(from) || !/^\d{4}-\d{2}-\d{2}$/.test(to) || from > to) {
    throw fail('TOSS_INPUT', '시작 날짜가 종료 날짜보다 늦습니다. 조회 기간을 확인해주세요.');
  }
  const answer = await exchange({ action: 'toss.comparison.refresh', storeId: director.storeId, from, to });
  if (!isRecord(answer) || !Number.isSafeInteger(answer.received)) throw invalidProvider();
  return answer.received as number;
}

export interface PostRequest {
  item: HistoryItem;
  customerId: string;
  visitId?: string | null;
  existingReceiptId?: string | null;
  ticked: boolean;
}

/**
 * Posts one payment to the customer's ledger in one transaction: the posting
 * record (with its request id) is kept together with the receipt it wrote, or
 * with the existing receipt taken for it. A ledger refusal rolls all of it back,
 * so another customer or visit can be chosen. A posting already recorded keeps
 * its customer, visit and receipt; a posting an earlier version left pending is
 * finished by its own request. Under a journalled edit's receipt the transaction
 * carries its applied-edit marker, and a replay writes nothing again.
 */
export async function postHistoryPayment(
  db: ClinicDatabase,
  actor: WriteActor | null | undefined,
  request: PostRequest,
  deviceId: string | null,
  now: Date = new Date(),
  storageReceipt: StorageReceipt | null = null,
): Promise<{ entryId: string; message: string }> {
  const director = requireDirector(actor);
  const { item } = request;
  const visitId = request.visitId || null;
  const existingReceiptId = request.existingReceiptId || null;
  if (!request.ticked) throw fail('CASH_INPUT', `${POST_TICK}에 체크해주세요.`);
  if (!str(request.customerId))
    throw fail('CASH_CUSTOMER', '고객을 이름, 전화번호 뒤 네 자리 또는 고객번호로 찾아 선택해주세요.');
  if (item.state === 'review') throw fail('TOSS_INBOX_REVIEW', TOSS_TEXTS.review);
  if (item.record?.inbox === true) throw fail('TOSS_ALREADY_LINKED', TOSS_TEXTS.linkedElsewhere);
  const payment = item.payment;
  const id = liveReceiptId(item.key);
  return db.run(CASH_STORES, 'readwrite', (tx) =>
    withAppliedEditMarker(tx, db.name, storageReceipt, async () => {
      const store = tx.objectStore('syncMeta');
      const inbox = (await store.get(inboxId(director.storeId))) as AnyRecord | undefined;
      if (
        Array.isArray(inbox?.rows) &&
        (inbox!.rows as InboxRow[]).some((row) => row.key === item.key && row.customerId)
      ) {
        throw fail('TOSS_ALREADY_LINKED', TOSS_TEXTS.linkedElsewhere);
      }
      const held = (await store.get(id)) as AnyRecord | undefined;
      if (held) {
        if (
          held.customerId !== request.customerId ||
          (held.visitId ?? null) !== visitId ||
          (held.existingReceiptId ?? null) !== existingReceiptId
        ) {
          throw fail('TOSS_LINK_CONFIRMED', TOSS_TEXTS.linkConfirmed);
        }
        if (paymentChanged(held.payment as TossPayment, payment)) throw fail('TOSS_INBOX_REVIEW', TOSS_TEXTS.review);
      } else if (existingReceiptId) {
        const entries = (await tx
          .objectStore('cashLedgerEntries')
          .index('customerId')
          .getAll(request.customerId)) as AnyRecord[];
        const existing = entries.find((e) => e.id === existingReceiptId);
        if (!existing || !matchesPayment(existing, entries, payment, request.customerId, visitId)) {
          throw fail('TOSS_EXISTING_RECEIPT', TOSS_TEXTS.existing);
        }
      }
      const record: AnyRecord = held ?? {
        id,
        key: item.key,
        storeId: director.storeId,
        payment,
        requestId: crypto.randomUUID(),
        customerId: request.customerId,
        visitId,
        existingReceiptId,
        actorId: director.id,
        state: 'pending',
        createdAt: now.toISOString(),
      };
      let entryId = existingReceiptId;
      let repeated = existingReceiptId !== null || record.state === 'posted';
      if (!entryId) {
        const saved = await saveCashEntryIn(
          tx,
          {
            requestId: str(record.requestId),
            storeId: director.storeId,
            customerId: request.customerId,
            ...(visitId ? { visitId } : {}),
            kind: 'receipt',
            date: koreanDate(str(payment.approvedAt)),
            method: TOSS_METHODS[str(payment.sourceType)],
            amount: payment.amount,
            memo: TOSS_TEXTS.receiptMemo,
          },
          director,
          { actor: director, deviceId, now },
        );
        entryId = str(saved.entry.id);
        repeated = repeated || saved.idempotent;
      }
      if (record.state !== 'posted') {
        await store.put({ ...record, state: 'posted', entryId, postedAt: now.toISOString() });
      }
      return { entryId: entryId as string, message: repeated ? ALREADY_POSTED : POSTED };
    }),
  );
}

/** Customers found by name, the last four phone digits or the customer number. */
export function findCustomers(customers: AnyRecord[], query: string): AnyRecord[] {
  const q = query.trim();
  if (!q) return [];
  return customers.filter((c) => {
    const digits = str(c.phone).replace(/\D/g, '');
    return (
      str(c.name).includes(q) ||
      (/^\d{4}$/.test(q) && digits.endsWith(q)) ||
      str(c.id).toLowerCase() === q.toLowerCase() ||
      str(c.customerNumber) === q
    );
  });
}
