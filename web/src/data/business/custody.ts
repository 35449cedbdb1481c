/**
 * Daily closes through the PC's delivery box ("close.custody." actions): the
 * box takes confirmed closes and keeps delivering them while staff are locked;
 * its receipts mark the closes received. A close confirmed for another
 * headquarters connection is never handed over on its own: the manager compares
 * the date's confirmed revisions with the box's review preview and approves
 * their delivery to the current connection, which keeps the originals and
 * their earlier receipts.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import type { ClinicDatabase } from '../clinicDb';
import { str, type AnyRecord, type WriteActor } from '../customers/common';
import { canonicalDigest } from '../sync/canonical';
import { checkReceipt, DELIVERY_MESSAGES, type PushResult } from './closeDelivery';
import { approvedDelivery, type Delivery } from './dailyClose';
import type { BusinessExchange } from './exchange';
import { BUSINESS_KINDS, BUSINESS_STORE, SCHEMAS } from './keys';

export const CUSTODY_MESSAGES: Record<string, string> = {
  HQ_CUSTODY_REVIEW_CHANGED: '비교 중 마감·수신·권한 정보가 바뀌었습니다. 새로 확인해주세요.',
  HQ_CUSTODY_BUSY: 'PC가 마감을 전달 중입니다. 잠시 후 다시 확인해주세요.',
  HQ_CUSTODY_REVIEW_CHAIN_REQUIRED: '이 날짜의 이전 확정본 일부가 없습니다. 원본을 보존하고 이전 자료를 확인해주세요.',
  HQ_CUSTODY_REVIEW_REUSED: '같은 전환 요청의 내용이 다릅니다. 새로 확인해주세요.',
  DAILY_CLOSE_REVIEW_CONSENT_REQUIRED: '비교한 확정본을 현재 본사 연결로 전달하는 데 동의해주세요.',
  DAILY_CLOSE_RECEIPT_MISMATCH: DELIVERY_MESSAGES.DAILY_CLOSE_RECEIPT_MISMATCH,
};
const fail = (code: string) => new ClientError(code, CUSTODY_MESSAGES[code] ?? code);

/** How a revision was delivered before the review, as the preview lists it. */
export const EARLIER_LABELS: Record<string, string> = {
  acknowledged: '이전 수신 확인 있음',
  custody: 'PC 대기함에 보관',
  local: '로컬 확정본만 보관',
};

const retained = (record: AnyRecord) => str((record.close as AnyRecord).schema) !== SCHEMAS.close;
const closeOf = (record: AnyRecord) => record.close as AnyRecord;
const amountOf = (record: AnyRecord) => Number(((closeOf(record).snapshot as AnyRecord).total as AnyRecord).amount);

/** True when the record was confirmed for another connection and was not approved for the current one. */
export function needsReview(record: AnyRecord, current: Delivery): boolean {
  const approved = approvedDelivery(record);
  return approved.deliveryMode !== current.deliveryMode || approved.deliveryTarget !== current.deliveryTarget;
}

async function storeRecords(db: ClinicDatabase, storeId: string): Promise<AnyRecord[]> {
  const all = (await db.run(BUSINESS_STORE, 'readonly', (tx) =>
    tx.objectStore(BUSINESS_STORE).index('storeId').getAll(storeId),
  )) as AnyRecord[];
  return all
    .filter((r) => r.kind === BUSINESS_KINDS.dailyClose)
    .sort((a, b) => {
      const key = (r: AnyRecord) => `${str(r.businessDate)}|${String(closeOf(r).revision).padStart(9, '0')}`;
      return key(a) < key(b) ? -1 : 1;
    });
}

async function update(db: ClinicDatabase, id: string, change: (held: AnyRecord) => AnyRecord | null): Promise<void> {
  await db.run(BUSINESS_STORE, 'readwrite', async (tx) => {
    const store = tx.objectStore(BUSINESS_STORE);
    const held = (await store.get(id)) as AnyRecord | undefined;
    const next = held ? change(held) : null;
    if (next) await store.put(next);
  });
}

const codeOf = (error: unknown) =>
  isRecord(error) && typeof error.code === 'string' ? error.code : 'HQ_CONNECTION_FAILED';

/**
 * Hands the store's pending closes to the box, oldest date first, under the
 * same rules as the push: a retained view, a close of another manager or of
 * another connection, and any later close of such a date wait.
 */
export async function handToCustody(
  db: ClinicDatabase,
  exchange: BusinessExchange,
  actor: WriteActor,
  storeId: string,
  current: Delivery,
): Promise<PushResult> {
  const result: PushResult = { delivered: 0, awaitingAuthority: 0 };
  const skipped = new Set<string>();
  for (const record of await storeRecords(db, storeId)) {
    if (record.state !== 'pending') continue;
    const custody = record.custody as AnyRecord | null;
    if (isRecord(custody) && custody.accepted === true) continue;
    const date = str(record.businessDate);
    if (
      retained(record) ||
      needsReview(record, current) ||
      skipped.has(date) ||
      (closeOf(record).confirmedBy as AnyRecord).accountId !== actor.id
    ) {
      skipped.add(date);
      result.awaitingAuthority += 1;
      continue;
    }
    const close = closeOf(record);
    const contentHash = canonicalDigest(close);
    try {
      const answer = await exchange({
        action: 'close.custody.submit',
        storeId,
        close,
        contentHash,
        target: current.deliveryTarget,
      });
      const ok =
        isRecord(answer) &&
        answer.accepted === true &&
        answer.closeId === close.id &&
        answer.revision === close.revision &&
        answer.contentHash === contentHash &&
        answer.target === current.deliveryTarget;
      if (!ok) throw fail('DAILY_CLOSE_RECEIPT_MISMATCH');
      await update(db, str(record.id), (held) => ({
        ...held,
        custody: { accepted: true, code: null, target: answer.target },
      }));
      result.delivered += 1;
    } catch (error) {
      const code = codeOf(error);
      if (!code.startsWith('HQ_CUSTODY_') && code !== 'HQ_CLOSE_DESTINATION_CHANGED') throw error;
      await update(db, str(record.id), (held) => ({ ...held, custody: { accepted: false, code } }));
      skipped.add(date);
    }
  }
  return result;
}

/** Reads the box: delivered closes become received with their checked receipt; held ones keep the box's code. */
export async function refreshCustody(db: ClinicDatabase, exchange: BusinessExchange, storeId: string): Promise<number> {
  const answer = await exchange({ action: 'close.custody.status', storeId });
  const items = isRecord(answer) && Array.isArray(answer.items) ? answer.items.filter(isRecord) : [];
  const byId = new Map(items.map((item) => [str(item.closeId), item]));
  let received = 0;
  for (const record of await storeRecords(db, storeId)) {
    const item = byId.get(str(closeOf(record).id));
    if (!item || record.state === 'acknowledged') continue;
    if (item.state === 'delivered') {
      const receipt = checkReceipt(item.receipt, closeOf(record), canonicalDigest(closeOf(record)));
      await update(db, str(record.id), (held) => ({
        ...held,
        state: 'acknowledged',
        receipt,
        custody: { ...(held.custody as AnyRecord), accepted: true, code: null },
      }));
      received += 1;
    } else if (typeof item.code === 'string' && item.code !== '') {
      await update(db, str(record.id), (held) => ({
        ...held,
        custody: { ...(held.custody as AnyRecord), code: item.code },
      }));
    }
  }
  return received;
}

export interface ReviewItem {
  closeId: string;
  revision: number;
  amount: number;
  earlier: keyof typeof EARLIER_LABELS;
}

export interface DeliveryPreview {
  businessDate: string;
  operationId: string;
  reviewHash: string;
  target: string | null;
  items: ReviewItem[];
}

const earlierOf = (record: AnyRecord): ReviewItem['earlier'] =>
  record.state === 'acknowledged'
    ? 'acknowledged'
    : isRecord(record.custody) && record.custody.accepted === true
      ? 'custody'
      : 'local';

/** The date's confirmed revisions awaiting a review for the current connection. */
export async function reviewCandidates(db: ClinicDatabase, storeId: string, businessDate: string, current: Delivery) {
  const day = (await storeRecords(db, storeId)).filter((r) => r.businessDate === businessDate);
  return day.some((r) => needsReview(r, current)) ? day : [];
}

/** Asks the box to preview the hand-over of the date's revisions to the current connection. */
export async function previewDelivery(
  db: ClinicDatabase,
  exchange: BusinessExchange,
  storeId: string,
  businessDate: string,
  current: Delivery,
): Promise<DeliveryPreview> {
  const day = await reviewCandidates(db, storeId, businessDate, current);
  if (day.length === 0) throw fail('HQ_CUSTODY_REVIEW_CHANGED');
  const revisions = day.map((record) => ({
    closeId: str(closeOf(record).id),
    revision: Number(closeOf(record).revision),
    contentHash: canonicalDigest(closeOf(record)),
    amount: amountOf(record),
    earlier: earlierOf(record),
  }));
  if (revisions.some((item, index) => item.revision !== index + 1)) throw fail('HQ_CUSTODY_REVIEW_CHAIN_REQUIRED');
  const operationId = `close-review-transfer:${crypto.randomUUID()}`;
  const action = day.some(retained) ? 'close.custody.retained.review.preview' : 'close.custody.review.preview';
  const answer = await exchange({
    action,
    storeId,
    operationId,
    businessDate,
    target: current.deliveryTarget,
    revisions,
  });
  const echoed =
    isRecord(answer) &&
    answer.operationId === operationId &&
    typeof answer.reviewHash === 'string' &&
    /^[0-9a-f]{64}$/.test(answer.reviewHash) &&
    answer.target === current.deliveryTarget &&
    Array.isArray(answer.revisions) &&
    answer.revisions.length === revisions.length &&
    answer.revisions.every(
      (item, index) =>
        isRecord(item) &&
        item.closeId === revisions[index].closeId &&
        item.revision === revisions[index].revision &&
        item.amount === revisions[index].amount,
    );
  if (!echoed) throw fail('DAILY_CLOSE_RECEIPT_MISMATCH');
  return {
    businessDate,
    operationId,
    reviewHash: answer.reviewHash as string,
    target: current.deliveryTarget,
    items: revisions.map(({ closeId, revision, amount, earlier }) => ({ closeId, revision, amount, earlier })),
  };
}

/**
 * Hands the previewed revisions over in revision order after the manager's
 * consent; each record keeps its original close and earlier receipt and gains
 * the re-approval for the current connection.
 */
export async function approveDelivery(
  db: ClinicDatabase,
  exchange: BusinessExchange,
  actor: WriteActor,
  storeId: string,
  preview: DeliveryPreview,
  current: Delivery,
  consent: boolean,
  now: Date = new Date(),
): Promise<number> {
  if (consent !== true) throw fail('DAILY_CLOSE_REVIEW_CONSENT_REQUIRED');
  if (current.deliveryTarget !== preview.target) throw fail('HQ_CUSTODY_REVIEW_CHANGED');
  const day = await reviewCandidates(db, storeId, preview.businessDate, current);
  const unchanged =
    day.length === preview.items.length &&
    day.every((record, index) => {
      const item = preview.items[index];
      return (
        str(closeOf(record).id) === item.closeId &&
        amountOf(record) === item.amount &&
        earlierOf(record) === item.earlier
      );
    });
  if (!unchanged) throw fail('HQ_CUSTODY_REVIEW_CHANGED');
  const closes = day.map((record) => ({ close: closeOf(record), contentHash: canonicalDigest(closeOf(record)) }));
  const answer = await exchange({
    action: 'close.custody.review.approve',
    storeId,
    operationId: preview.operationId,
    reviewHash: preview.reviewHash,
    target: preview.target,
    closes,
  });
  const ok =
    isRecord(answer) &&
    answer.approved === true &&
    answer.operationId === preview.operationId &&
    answer.reviewHash === preview.reviewHash &&
    Array.isArray(answer.accepted) &&
    answer.accepted.length === closes.length &&
    answer.accepted.every((id, index) => id === closes[index].close.id);
  if (!ok) throw fail('DAILY_CLOSE_RECEIPT_MISMATCH');
  for (const record of day) {
    await update(db, str(record.id), (held) => ({
      ...held,
      // The receipt of the earlier connection is kept; the box's receipt for the current one follows.
      state: 'pending',
      receipt: null,
      earlierReceipt: held.receipt ?? held.earlierReceipt ?? null,
      custody: { accepted: true, code: null, target: preview.target },
      reapproval: {
        deliveryMode: current.deliveryMode,
        deliveryTarget: current.deliveryTarget,
        operationId: preview.operationId,
        reviewHash: preview.reviewHash,
        approvedBy: actor.id,
        approvedAt: now.toISOString(),
      },
    }));
  }
  return closes.length;
}
