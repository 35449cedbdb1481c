/**
 * Delivery of confirmed daily closes to headquarters through the business
 * exchange: pending closes go out oldest date first with "close.push", and a
 * close is marked received only when headquarters' receipt names exactly that
 * close (id, revision, content hash) with a valid time.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import type { ClinicDatabase } from '../clinicDb';
import { str, type AnyRecord, type WriteActor } from '../customers/common';
import { canonicalDigest } from '../sync/canonical';
import type { BusinessExchange } from './exchange';
import type { Delivery, DeliveryNames } from './dailyClose';
import { CLOSE_MESSAGES } from './dailySnapshot';
import { BUSINESS_ID_PREFIXES, BUSINESS_KINDS, BUSINESS_STORE, SCHEMAS } from './keys';

export const DELIVERY_MESSAGES: Record<string, string> = {
  DAILY_CLOSE_RECEIPT_MISMATCH: '본사 수신 확인이 확정한 마감과 다릅니다. 원본을 보관하고 다시 확인합니다.',
  HQ_NOT_CONFIGURED: '마감 원본은 보관되어 있습니다. 본사 연결을 설정한 뒤 확정한 관리자가 전달을 확인해주세요.',
  HQ_CUSTODY_DESTINATION_CHANGED:
    '승인된 본사 연결이 바뀌어 전송을 보류했습니다. 기존 확정본을 다른 서버에 자동으로 보내지 않습니다.',
  HQ_CLOSE_DESTINATION_CHANGED:
    '확정할 때 승인한 본사 연결과 현재 연결이 다릅니다. 원본을 보관하고 전달을 보류했습니다.',
  HQ_CLOSE_APPROVER_CHANGED: '확정 관리자의 현재 권한이 달라져 전달을 보류했습니다. 기존 마감은 보관되어 있습니다.',
  HQ_AUTHORITY_LINK_REQUIRED: 'PC와 본사 매장의 계정 연결 확인이 필요합니다. 로컬 마감 원본은 보관합니다.',
  HQ_CUSTODY_MISSING: '맡겨 둔 전달 대기함을 찾지 못했습니다. 마감 원본은 남아 있으며 대기함 복구 확인이 필요합니다.',
  HQ_CUSTODY_INTEGRITY_FAILED: '전달 대기함의 원본 검사가 맞지 않아 보류했습니다. 마감 기록은 덮어쓰지 않습니다.',
  HQ_CUSTODY_CENTRAL_REVIEW_REQUIRED:
    '이전 연결에서 확정한 마감입니다. 새 본사로 자동 전송하지 않고 원본을 보관합니다. 전달 대상 재확인이 필요합니다.',
  HQ_RETAINED_DELIVERY_REVIEW_REQUIRED:
    '개인별 기록 정리 후 집계입니다. 미전송 이전본은 자동 승인하지 않으므로 전달 내용을 확인하고 명시 승인해주세요.',
  HQ_CUSTODY_ORIGINAL_REAPPEARED:
    '정리한 날짜의 원문이 다시 나타나 전달을 보류했습니다. 직원자료 요청에서 현재 결과를 확인해주세요.',
  DAILY_LOCAL_CLEANUP_IN_PROGRESS:
    '이 PC의 마감 정리가 진행 중입니다. 직원자료 요청에서 같은 요청을 이어가거나 현재 결과를 확인해주세요.',
};

export function deliveryMessage(code: string): string {
  return DELIVERY_MESSAGES[code] ?? '마감 원본은 보관되어 있습니다. 본사 연결·전달 상태를 확인해주세요.';
}

/**
 * The text of a failed step of the daily close. Confirming names the close's own
 * refusals first; delivering names the delivery's, so one code (a running local
 * clean-up) reads as the step that met it. Other headquarters codes take the
 * delivery text, anything else its own Korean message or the generic line.
 */
export function closeFailureText(code: string, stage: 'confirm' | 'delivery', ownMessage: string | null): string {
  const first = stage === 'confirm' ? CLOSE_MESSAGES[code] : DELIVERY_MESSAGES[code];
  if (first) return first;
  if (stage === 'delivery' && CLOSE_MESSAGES[code]) return CLOSE_MESSAGES[code];
  if (code.startsWith('HQ_') || code in DELIVERY_MESSAGES) return deliveryMessage(code);
  return ownMessage ?? deliveryMessage(code);
}

/** The code a close's delivery box holds it under, or null. */
export function heldCode(record: AnyRecord | null | undefined): string | null {
  const custody = record?.custody as AnyRecord | null | undefined;
  return custody && str(custody.code) ? str(custody.code) : null;
}

/**
 * The delivery the shop's connection gives: central with its target, else the legacy push; with
 * the target store's name (from the connection's store list) and the target's code.
 */
export function deliveryOf(
  status: unknown,
): Delivery & DeliveryNames & { code: string | null; configured: boolean; custody: boolean } {
  if (!isRecord(status)) {
    return {
      deliveryMode: 'legacy',
      deliveryTarget: null,
      deliveryStoreName: null,
      deliveryTargetCode: null,
      code: null,
      configured: false,
      custody: false,
    };
  }
  const central = status.directoryBusiness === true;
  const target = central && typeof status.dailyCloseTarget === 'string' ? status.dailyCloseTarget : null;
  const stores = Array.isArray(status.stores)
    ? status.stores
    : isRecord(status.stores) && Array.isArray(status.stores.items)
      ? status.stores.items
      : [];
  const store = target === null ? undefined : stores.find((s: unknown) => isRecord(s) && s.id === target);
  const code = typeof status.dailyCloseTargetCode === 'string' ? status.dailyCloseTargetCode : null;
  return {
    deliveryMode: central ? 'central' : 'legacy',
    deliveryTarget: target,
    deliveryStoreName: isRecord(store) && typeof store.name === 'string' && store.name ? store.name : null,
    deliveryTargetCode: code,
    code,
    configured: status.configured === true,
    custody: status.dailyCloseCustody === true,
  };
}

const VALID_TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?Z$/;

/** Headquarters' receipt must name the close sent. */
export function checkReceipt(answer: unknown, close: AnyRecord, contentHash: string): AnyRecord {
  const ok =
    isRecord(answer) &&
    answer.acknowledged === true &&
    answer.closeId === close.id &&
    answer.revision === close.revision &&
    answer.contentHash === contentHash &&
    typeof answer.receivedAt === 'string' &&
    VALID_TIME.test(answer.receivedAt) &&
    !Number.isNaN(Date.parse(answer.receivedAt));
  if (!ok) throw new ClientError('DAILY_CLOSE_RECEIPT_MISMATCH', DELIVERY_MESSAGES.DAILY_CLOSE_RECEIPT_MISMATCH);
  return answer as AnyRecord;
}

export interface PushResult {
  delivered: number;
  awaitingAuthority: number;
}

/**
 * Pushes the store's pending closes oldest date first (legacy mode). A close
 * confirmed by another manager, delivered centrally, held as a retained view,
 * or sharing a date with one skipped, waits for its own manager.
 */
export async function pushPendingCloses(
  db: ClinicDatabase,
  exchange: BusinessExchange,
  actor: WriteActor,
  storeId: string,
): Promise<PushResult> {
  const pending = (
    await db.run(
      BUSINESS_STORE,
      'readonly',
      async (tx) => (await tx.objectStore(BUSINESS_STORE).index('storeId').getAll(storeId)) as AnyRecord[],
    )
  )
    .filter((r) => r.kind === BUSINESS_KINDS.dailyClose && r.state === 'pending')
    .sort((a, b) => {
      const key = (r: AnyRecord) =>
        `${str(r.businessDate)}|${String((r.close as AnyRecord).revision).padStart(9, '0')}`;
      return key(a) < key(b) ? -1 : 1;
    });
  const result: PushResult = { delivered: 0, awaitingAuthority: 0 };
  const skippedDates = new Set<string>();
  for (const record of pending) {
    const close = record.close as AnyRecord;
    const by = close.confirmedBy as AnyRecord;
    const retained = str(close.schema) !== 'QV-HQ-DAILY-CLOSE-1';
    if (
      retained ||
      record.deliveryMode === 'central' ||
      skippedDates.has(str(record.businessDate)) ||
      by.accountId !== actor.id
    ) {
      skippedDates.add(str(record.businessDate));
      result.awaitingAuthority += 1;
      continue;
    }
    const contentHash = canonicalDigest(close);
    const answer = await exchange({ action: 'close.push', storeId, close, contentHash });
    const receipt = checkReceipt(answer, close, contentHash);
    await db.run(BUSINESS_STORE, 'readwrite', async (tx) => {
      const store = tx.objectStore(BUSINESS_STORE);
      const stored = (await store.get(str(record.id))) as AnyRecord | undefined;
      if (!stored || stored.state !== 'pending') return;
      await store.put({ ...stored, state: 'acknowledged', receipt });
    });
    result.delivered += 1;
  }
  return result;
}

/**
 * Sends the store's pending re-check requests and reviews to the shop's other
 * devices (the close request exchange); the operations the hub accepted are
 * marked sent. `send` takes the operations and answers the accepted ids.
 */
export async function pushCloseRequests(
  db: ClinicDatabase,
  storeId: string,
  send: (operations: AnyRecord[]) => Promise<unknown>,
): Promise<number> {
  const pending = (
    await db.run(
      BUSINESS_STORE,
      'readonly',
      async (tx) => (await tx.objectStore(BUSINESS_STORE).index('storeId').getAll(storeId)) as AnyRecord[],
    )
  ).filter((r) => r.state === 'pending' && isRecord(r.operation) && r.kind !== BUSINESS_KINDS.dailyClose);
  if (pending.length === 0) return 0;
  const answer = await send(pending.map((r) => r.operation as AnyRecord));
  const accepted = new Set(
    isRecord(answer) && Array.isArray(answer.accepted) ? answer.accepted.filter((id) => typeof id === 'string') : [],
  );
  const sent = pending.filter((r) => accepted.has(str((r.operation as AnyRecord).id)));
  await db.run(BUSINESS_STORE, 'readwrite', async (tx) => {
    for (const record of sent) await tx.objectStore(BUSINESS_STORE).put({ ...record, state: 'sent' });
  });
  return sent.length;
}

const REQUEST_DATE = /^\d{4}-\d{2}-\d{2}$/;

/** A close request operation of this realm and store as the shop's devices exchange it. */
function operationOf(value: unknown, realmId: string, storeId: string): AnyRecord | null {
  if (
    !isRecord(value) ||
    value.schema !== SCHEMAS.closeRequest ||
    value.realmId !== realmId ||
    value.storeId !== storeId
  ) {
    return null;
  }
  const author = value.author;
  if (
    typeof value.id !== 'string' ||
    !REQUEST_DATE.test(str(value.businessDate)) ||
    !isRecord(author) ||
    !str(author.id)
  ) {
    return null;
  }
  if (value.kind === 'request') {
    return value.id.startsWith(BUSINESS_ID_PREFIXES.dailyCloseRequest) && str(value.note).length <= 500 ? value : null;
  }
  if (value.kind === 'review') {
    return str(value.requestId) && str(value.closeId) && Number.isSafeInteger(value.closeRevision) ? value : null;
  }
  return null;
}

/**
 * Takes in the re-check requests and reviews that the shop's other devices
 * handed to the hub: a request not kept here is added as sent, and a review
 * marks its open request reviewed. Operations of another realm or store, and
 * malformed ones, are left out. `pull` answers {operations}; the count taken in.
 */
export async function pullCloseRequests(
  db: ClinicDatabase,
  realmId: string,
  storeId: string,
  pull: () => Promise<unknown>,
): Promise<number> {
  const answer = await pull();
  const operations = (isRecord(answer) && Array.isArray(answer.operations) ? answer.operations : [])
    .map((value) => operationOf(value, realmId, storeId))
    .filter((value): value is AnyRecord => value !== null);
  let taken = 0;
  await db.run(BUSINESS_STORE, 'readwrite', async (tx) => {
    const store = tx.objectStore(BUSINESS_STORE);
    for (const operation of operations.filter((o) => o.kind === 'request')) {
      if (await store.get(str(operation.id))) continue;
      await store.add({
        id: str(operation.id),
        kind: BUSINESS_KINDS.dailyCloseRequest,
        storeId,
        businessDate: operation.businessDate,
        requestedBy: str((operation.author as AnyRecord).id),
        note: str(operation.note),
        createdAt: operation.authoredAt,
        reviewedByCloseId: null,
        reviewedAt: null,
        reviewedBy: null,
        operation,
        state: 'sent',
      });
      taken += 1;
    }
    for (const operation of operations.filter((o) => o.kind === 'review')) {
      const request = (await store.get(str(operation.requestId))) as AnyRecord | undefined;
      if (!request || request.kind !== BUSINESS_KINDS.dailyCloseRequest || request.reviewedByCloseId) continue;
      await store.put({
        ...request,
        reviewedByCloseId: operation.closeId,
        reviewedAt: operation.authoredAt,
        reviewedBy: str((operation.author as AnyRecord).id),
      });
      taken += 1;
    }
  });
  return taken;
}
