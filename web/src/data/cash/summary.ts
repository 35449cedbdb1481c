/**
 * The day's cash totals sent to headquarters. The request is written to an
 * outbox record before it is sent, so an unknown result is shown again and
 * resent as the same operation; headquarters' answer must carry the digest of
 * the summary sent. Sending replaces headquarters' day summary (it never adds).
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import type { ClinicDatabase } from '../clinicDb';
import { str, type AnyRecord, type WriteActor } from '../customers/common';
import type { BusinessExchange } from '../business/exchange';
import { canonicalDigest, canonicalEqual } from '../sync/canonical';
import { cashSummary, type CashSummary } from './compare';
import { seoulDate } from '../seoul';

export const SUMMARY_MESSAGES = {
  CASH_SUMMARY_AUTH: '현재 PC의 관리자와 본사 연결을 확인해주세요.',
  CASH_SUMMARY_FUTURE: '오늘 이후 날짜의 합계는 전달할 수 없습니다.',
  unchanged: '본사에 받은 합계와 같습니다. 다시 전달할 필요가 없습니다.',
  tick: '이 날짜의 매장 전체 합계를 확인했습니다. 본사에 기존 합계가 있으면 위 내용으로 갱신합니다.',
  ledgerChanged: '미리보기 이후 장부가 바뀌었습니다. 합계를 다시 확인해주세요.',
  otherPending: '먼저 이전 전송 결과를 확인해주세요.',
  CASH_SUMMARY_STALE: '다른 전송으로 본사 합계가 바뀌었습니다. 합계를 다시 확인해주세요.',
  mismatch: '본사 수신 내용이 보낸 합계와 다릅니다. 다시 확인해주세요.',
};

const fail = (code: keyof typeof SUMMARY_MESSAGES, as = code) => new ClientError(as, SUMMARY_MESSAGES[code]);
const OUTBOX_KIND = 'cash-summary-outbox';
export const summaryOutboxId = (storeId: string, date: string) => `${OUTBOX_KIND}:${storeId}:${date}`;

export interface SummaryRequest {
  action: 'cash.summary.push';
  storeId: string;
  operationId: string;
  expectedRevision: number;
  summary: CashSummary;
}

export interface SummaryPreview {
  schema: 'QV-CASH-SUMMARY-PREVIEW-1';
  businessDate: string;
  request: SummaryRequest;
  pending: boolean;
  localChanged: boolean;
  unchanged: boolean;
  remoteRevision: number;
}

async function readCash(db: ClinicDatabase, storeId: string): Promise<AnyRecord[]> {
  return db.run(
    'cashLedgerEntries',
    'readonly',
    async (tx) => (await tx.objectStore('cashLedgerEntries').index('storeId').getAll(storeId)) as AnyRecord[],
  );
}

function checkActor(actor: WriteActor | null | undefined, date: string, now: Date): WriteActor {
  if (!actor || actor.authenticated !== true || actor.role !== 'director') throw fail('CASH_SUMMARY_AUTH');
  if (!/^\d{4}-\d{2}-\d{2}$/.test(date) || date > seoulDate(now)) throw fail('CASH_SUMMARY_FUTURE');
  return actor;
}

export async function previewCashSummary(
  db: ClinicDatabase,
  exchange: BusinessExchange,
  actor: WriteActor | null | undefined,
  businessDate: string,
  now: Date = new Date(),
): Promise<SummaryPreview> {
  const director = checkActor(actor, businessDate, now);
  const storeId = director.storeId;
  const summary = cashSummary(await readCash(db, storeId), storeId, businessDate);
  const outbox = await db.readOne<AnyRecord>('settings', summaryOutboxId(storeId, businessDate));
  if (outbox && outbox.state === 'pending') {
    const request = outbox.request as SummaryRequest;
    return {
      schema: 'QV-CASH-SUMMARY-PREVIEW-1',
      businessDate,
      request,
      pending: true,
      localChanged: !canonicalEqual(request.summary, summary),
      unchanged: false,
      remoteRevision: request.expectedRevision,
    };
  }
  const status = await exchange({ action: 'status', storeId });
  if (!isRecord(status) || status.configured !== true) throw fail('CASH_SUMMARY_AUTH');
  const remote = await exchange({ action: 'cash.summary.list', storeId, businessDate });
  const revision = isRecord(remote) && Number.isSafeInteger(remote.revision) ? (remote.revision as number) : 0;
  return {
    schema: 'QV-CASH-SUMMARY-PREVIEW-1',
    businessDate,
    request: {
      action: 'cash.summary.push',
      storeId,
      operationId: crypto.randomUUID(),
      expectedRevision: revision,
      summary,
    },
    pending: false,
    localChanged: false,
    unchanged: isRecord(remote) && remote.hash === canonicalDigest(summary),
    remoteRevision: revision,
  };
}

export async function sendCashSummary(
  db: ClinicDatabase,
  exchange: BusinessExchange,
  actor: WriteActor | null | undefined,
  preview: SummaryPreview,
  ticked: boolean,
  now: Date = new Date(),
): Promise<{ revision: number; receivedAt: string }> {
  const director = checkActor(actor, preview.businessDate, now);
  if (!ticked && !preview.pending) throw new ClientError('CASH_INPUT', SUMMARY_MESSAGES.tick);
  const request = preview.request;
  const id = summaryOutboxId(director.storeId, preview.businessDate);
  await db.run(['settings', 'cashLedgerEntries'], 'readwrite', async (tx) => {
    const entries = (await tx
      .objectStore('cashLedgerEntries')
      .index('storeId')
      .getAll(director.storeId)) as AnyRecord[];
    if (!canonicalEqual(cashSummary(entries, director.storeId, preview.businessDate), request.summary)) {
      throw new ClientError('CASH_SUMMARY_CHANGED', SUMMARY_MESSAGES.ledgerChanged);
    }
    const outbox = (await tx.objectStore('settings').get(id)) as AnyRecord | undefined;
    if (outbox?.state === 'pending' && (outbox.request as SummaryRequest).operationId !== request.operationId) {
      throw new ClientError('CASH_SUMMARY_PENDING', SUMMARY_MESSAGES.otherPending);
    }
    if (!outbox || outbox.state !== 'pending') {
      await tx.objectStore('settings').put({
        id,
        kind: OUTBOX_KIND,
        storeId: director.storeId,
        state: 'pending',
        request,
        createdAt: now.toISOString(),
        updatedAt: now.toISOString(),
      });
    }
  });
  const finish = (state: string, receipt: unknown) =>
    db.run('settings', 'readwrite', async (tx) => {
      const outbox = (await tx.objectStore('settings').get(id)) as AnyRecord;
      await tx.objectStore('settings').put({ ...outbox, state, receipt, updatedAt: new Date().toISOString() });
    });
  let answer: unknown;
  try {
    answer = await exchange(request as unknown as Record<string, unknown> & { action: string });
  } catch (failure) {
    if ((failure as { code?: string }).code === 'CASH_SUMMARY_STALE') {
      await finish('rejected', { code: 'CASH_SUMMARY_STALE' });
      throw fail('CASH_SUMMARY_STALE');
    }
    throw failure;
  }
  if (!isRecord(answer) || answer.hash !== canonicalDigest(request.summary) || !Number.isSafeInteger(answer.revision)) {
    throw new ClientError('CASH_SUMMARY_RECEIPT_MISMATCH', SUMMARY_MESSAGES.mismatch);
  }
  await finish('acknowledged', answer);
  return { revision: answer.revision as number, receivedAt: str(answer.receivedAt) };
}
