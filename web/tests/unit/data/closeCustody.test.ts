import { describe, expect, it } from 'vitest';
import { codeOf } from './outcomes';
import { openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import { confirmClose, deliveryLabel, loadDay, type Delivery } from '../../../src/data/business/dailyClose';
import {
  approveDelivery,
  handToCustody,
  previewDelivery,
  refreshCustody,
  reviewCandidates,
} from '../../../src/data/business/custody';
import type { BusinessRequest } from '../../../src/data/business/exchange';
import { canonicalDigest } from '../../../src/data/sync/canonical';

const director = { id: 'STAFF-D', role: 'director', storeId: 'STORE-1', authenticated: true, authGrantId: 'g-1' };
const other = { ...director, id: 'STAFF-E' };
const NOW = new Date('2026-12-14T05:00:00Z');
const legacy: Delivery = { deliveryMode: 'legacy', deliveryTarget: null };
const centralA: Delivery = { deliveryMode: 'central', deliveryTarget: 'HQ-A' };
const centralB: Delivery = { deliveryMode: 'central', deliveryTarget: 'HQ-B' };
const HEX = 'ab'.repeat(32);
let counter = 0;

async function shop(): Promise<ClinicDatabase> {
  return openClinicDatabase(`qv-custody-${Date.now()}-${counter++}`, { announce: () => undefined });
}

async function close(db: ClinicDatabase, date: string, delivery: Delivery, actor = director) {
  const day = await loadDay(db, 'STORE-1', date, delivery);
  const { record } = await confirmClose(
    db,
    {
      businessDate: date,
      intentId: `intent-${String(++counter).padStart(6, '0')}`,
      sourceBasis: day.sourceBasis,
      preview: day.snapshot,
      reviewedRequestIds: [],
      expectedRevision: 0,
      confirmed: true,
      ...delivery,
    },
    delivery,
    { actor, deviceId: 'DEV-1', realmId: 'realm-1', now: NOW },
  );
  return record;
}

/** A delivery box that echoes what it is given; `change` rewrites an answer by action. */
function box(change: Record<string, (answer: Record<string, unknown>) => unknown> = {}) {
  const sent: BusinessRequest[] = [];
  const held: Record<string, unknown>[] = [];
  const exchange = async (request: BusinessRequest) => {
    sent.push(request);
    let answer: Record<string, unknown>;
    switch (request.action) {
      case 'close.custody.submit': {
        const c = request.close as Record<string, unknown>;
        held.push({ close: c, contentHash: request.contentHash });
        answer = {
          accepted: true,
          closeId: c.id,
          revision: c.revision,
          contentHash: request.contentHash,
          target: request.target,
        };
        break;
      }
      case 'close.custody.status':
        answer = {
          items: held.map(({ close: c, contentHash }) => {
            const item = c as Record<string, unknown>;
            return {
              closeId: item.id,
              state: 'delivered',
              receipt: {
                acknowledged: true,
                closeId: item.id,
                revision: item.revision,
                contentHash,
                receivedAt: NOW.toISOString(),
              },
            };
          }),
        };
        break;
      case 'close.custody.review.preview':
      case 'close.custody.retained.review.preview':
        answer = {
          operationId: request.operationId,
          reviewHash: HEX,
          target: request.target,
          revisions: (request.revisions as Record<string, unknown>[]).map(({ closeId, revision, amount }) => ({
            closeId,
            revision,
            amount,
          })),
        };
        break;
      case 'close.custody.review.approve': {
        const closes = request.closes as { close: Record<string, unknown>; contentHash: string }[];
        held.push(...closes);
        answer = {
          approved: true,
          operationId: request.operationId,
          reviewHash: request.reviewHash,
          accepted: closes.map((c) => c.close.id),
        };
        break;
      }
      default:
        throw Object.assign(new Error('unexpected'), { code: 'UNEXPECTED' });
    }
    return change[request.action] ? change[request.action](answer) : answer;
  };
  return { exchange, sent };
}

describe('delivery box', () => {
  it('hands a close of the current connection to the box, and its receipt marks it received', async () => {
    const db = await shop();
    const record = await close(db, '2026-12-13', centralA);
    const { exchange, sent } = box();
    expect(await handToCustody(db, exchange, director, 'STORE-1', centralA)).toEqual({
      delivered: 1,
      awaitingAuthority: 0,
    });
    expect(sent[0]).toEqual({
      action: 'close.custody.submit',
      storeId: 'STORE-1',
      close: record.close,
      contentHash: canonicalDigest(record.close),
      target: 'HQ-A',
    });
    const boxed = (await loadDay(db, 'STORE-1', '2026-12-13', centralA)).latest!;
    expect(deliveryLabel(boxed, centralA)).toBe('PC 자동 전달 대기');
    expect(await refreshCustody(db, exchange, 'STORE-1')).toBe(1);
    const day = await loadDay(db, 'STORE-1', '2026-12-13', centralA);
    expect(day.state).toBe('received');
    expect(deliveryLabel(day.latest!, centralA)).toBe('본사 수신 확인');
  });

  it.each<[string, Delivery, typeof director, number]>([
    ['a close of another connection', legacy, director, 0],
    ['a close of another manager', centralA, other, 0],
  ])('keeps %s out of the box', async (_, confirmedFor, actor, delivered) => {
    const db = await shop();
    await close(db, '2026-12-13', confirmedFor, actor);
    const { exchange, sent } = box();
    expect(await handToCustody(db, exchange, director, 'STORE-1', centralA)).toEqual({
      delivered,
      awaitingAuthority: 1,
    });
    expect(sent).toEqual([]);
  });

  it('keeps the box code on a refusal and labels the close for a check', async () => {
    const db = await shop();
    await close(db, '2026-12-13', centralA);
    const refusing = async () => {
      throw Object.assign(new Error('x'), { code: 'HQ_CUSTODY_DESTINATION_CHANGED' });
    };
    await handToCustody(db, refusing, director, 'STORE-1', centralA);
    const day = await loadDay(db, 'STORE-1', '2026-12-13', centralA);
    expect(day.latest!.custody).toEqual({ accepted: false, code: 'HQ_CUSTODY_DESTINATION_CHANGED' });
    expect(deliveryLabel(day.latest!, centralA)).toBe('전달 확인 필요');
  });

  it('refuses a receipt of the box that names another close', async () => {
    const db = await shop();
    await close(db, '2026-12-13', centralA);
    const { exchange } = box({
      'close.custody.status': (answer) => {
        const items = answer.items as Record<string, unknown>[];
        return { items: items.map((item) => ({ ...item, receipt: { ...(item.receipt as object), revision: 2 } })) };
      },
    });
    await handToCustody(db, exchange, director, 'STORE-1', centralA);
    expect(await codeOf(refreshCustody(db, exchange, 'STORE-1'))).toBe('DAILY_CLOSE_RECEIPT_MISMATCH');
  });
});

describe('re-approval for a changed connection', () => {
  it('previews the earlier revisions and hands them over after consent, keeping the earlier receipt', async () => {
    const db = await shop();
    const record = await close(db, '2026-12-13', centralA);
    const first = box();
    await handToCustody(db, first.exchange, director, 'STORE-1', centralA);
    await refreshCustody(db, first.exchange, 'STORE-1');
    expect(await reviewCandidates(db, 'STORE-1', '2026-12-13', centralA)).toEqual([]);

    const { exchange, sent } = box();
    expect(await handToCustody(db, exchange, director, 'STORE-1', centralB)).toEqual({
      delivered: 0,
      awaitingAuthority: 0,
    });
    const preview = await previewDelivery(db, exchange, 'STORE-1', '2026-12-13', centralB);
    expect(sent[0]).toMatchObject({
      action: 'close.custody.review.preview',
      target: 'HQ-B',
      revisions: [
        {
          closeId: record.id,
          revision: 1,
          amount: 0,
          earlier: 'acknowledged',
          contentHash: canonicalDigest(record.close),
        },
      ],
    });
    expect(await codeOf(approveDelivery(db, exchange, director, 'STORE-1', preview, centralB, false))).toBe(
      'DAILY_CLOSE_REVIEW_CONSENT_REQUIRED',
    );
    expect(await approveDelivery(db, exchange, director, 'STORE-1', preview, centralB, true, NOW)).toBe(1);
    await refreshCustody(db, exchange, 'STORE-1');
    const day = await loadDay(db, 'STORE-1', '2026-12-13', centralB);
    expect(day.latest).toMatchObject({
      close: record.close,
      state: 'acknowledged',
      reapproval: {
        deliveryMode: 'central',
        deliveryTarget: 'HQ-B',
        operationId: preview.operationId,
        reviewHash: HEX,
      },
      earlierReceipt: { closeId: record.id },
    });
    expect(deliveryLabel(day.latest!, centralB)).toBe('본사 수신 확인');
    expect(await reviewCandidates(db, 'STORE-1', '2026-12-13', centralB)).toEqual([]);
  });

  it.each<[string, Record<string, (a: Record<string, unknown>) => unknown>]>([
    [
      'a review hash that is not 64 hexadecimal digits',
      { 'close.custody.review.preview': (a) => ({ ...a, reviewHash: 'abc' }) },
    ],
    ['another target', { 'close.custody.review.preview': (a) => ({ ...a, target: 'HQ-C' }) }],
    ['another operation', { 'close.custody.review.preview': (a) => ({ ...a, operationId: 'op-2' }) }],
    [
      'another amount',
      {
        'close.custody.review.preview': (a) => ({
          ...a,
          revisions: (a.revisions as Record<string, unknown>[]).map((r) => ({ ...r, amount: 1 })),
        }),
      },
    ],
  ])('refuses a preview with %s', async (_, change) => {
    const db = await shop();
    await close(db, '2026-12-13', legacy);
    expect(await codeOf(previewDelivery(db, box(change).exchange, 'STORE-1', '2026-12-13', centralB))).toBe(
      'DAILY_CLOSE_RECEIPT_MISMATCH',
    );
  });

  it('refuses an approval once the date changed after the preview', async () => {
    const db = await shop();
    await close(db, '2026-12-13', legacy);
    const { exchange, sent } = box();
    const preview = await previewDelivery(db, exchange, 'STORE-1', '2026-12-13', centralB);
    const local = await loadDay(db, 'STORE-1', '2026-12-13', centralB);
    await db.run('businessOperations', 'readwrite', async (tx) => {
      await tx.objectStore('businessOperations').put({ ...local.latest!, custody: { accepted: true, code: null } });
    });
    expect(await codeOf(approveDelivery(db, exchange, director, 'STORE-1', preview, centralB, true))).toBe(
      'HQ_CUSTODY_REVIEW_CHANGED',
    );
    expect(sent.map((r) => r.action)).toEqual(['close.custody.review.preview']);
  });
});
