import { describe, expect, it } from 'vitest';
import { codeOf } from './outcomes';
import { openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import { recordSale, reverseSale } from '../../../src/data/sales/ledger';
import { confirmClose, loadDay, requestCorrection, type Delivery } from '../../../src/data/business/dailyClose';
import { checkSnapshot } from '../../../src/data/business/dailySnapshot';
import {
  closeFailureText,
  deliveryOf,
  heldCode,
  pullCloseRequests,
  pushPendingCloses,
} from '../../../src/data/business/closeDelivery';
import { canonicalDigest } from '../../../src/data/sync/canonical';

const director = { id: 'STAFF-D', role: 'director', storeId: 'STORE-1', authenticated: true, authGrantId: 'g-1' };
const therapist = { id: 'STAFF-T', role: 'therapist', storeId: 'STORE-1', authenticated: true, authGrantId: 'g-2' };
const NOW = new Date('2026-12-14T05:00:00Z');
const ctx = { actor: director, deviceId: 'DEV-1', realmId: 'realm-1', now: NOW };
const legacy: Delivery = { deliveryMode: 'legacy', deliveryTarget: null };
let counter = 0;
let intents = 0;
const intent = () => `intent-${String(++intents).padStart(6, '0')}`;

async function shop(): Promise<ClinicDatabase> {
  const db = await openClinicDatabase(`qv-close-${Date.now()}-${counter++}`, { announce: () => undefined });
  await db.run(['customers', 'visits', 'staffMembers', 'localAppointments'], 'readwrite', async (tx) => {
    await tx.objectStore('customers').put({ id: 'C1', storeId: 'STORE-1', name: '정다온', revision: 1 });
    await tx.objectStore('staffMembers').put({ id: 'STAFF-D', storeId: 'STORE-1', displayName: '김원장' });
    await tx
      .objectStore('localAppointments')
      .put({ id: 'A1', storeId: 'STORE-1', date: '2026-12-14', start: 600, status: 'booked' });
    await tx
      .objectStore('localAppointments')
      .put({ id: 'A2', storeId: 'STORE-1', date: '2026-12-14', start: 630, status: 'cancelled' });
  });
  return db;
}

async function sell(db: ClinicDatabase, amount: number, date = '2026-12-14') {
  return recordSale(
    db,
    {
      customerId: 'C1',
      programId: 'P1',
      programSnapshot: { nameSnapshot: '전신 케어' },
      occurredAt: `${date}T01:00:00.000Z`,
      listPrice: amount,
      internalSaleAmount: amount,
      discountAmount: 1_000,
      storeId: 'STORE-1',
    },
    { actor: director, deviceId: 'DEV-1', now: NOW },
  );
}

async function confirmDay(db: ClinicDatabase, date: string, fields: Record<string, unknown> = {}, context = ctx) {
  const day = await loadDay(db, 'STORE-1', date, legacy);
  return confirmClose(
    db,
    {
      businessDate: date,
      intentId: intent(),
      sourceBasis: day.sourceBasis,
      preview: day.snapshot,
      reviewedRequestIds: day.openRequests.map((r) => String(r.id)),
      expectedRevision: Number((day.latest?.close as { revision?: number } | undefined)?.revision ?? 0),
      confirmed: true,
      ...legacy,
      ...fields,
    },
    legacy,
    context,
  );
}

const code = (action: Promise<unknown>) => codeOf(action, 'confirmed');

describe('daily close', () => {
  it('closes a day without sales with zero totals and counts its appointments by hour', async () => {
    const db = await shop();
    const { record } = await confirmDay(db, '2026-12-14');
    const snapshot = (record.close as { snapshot: ReturnType<typeof checkSnapshot> }).snapshot;
    expect(snapshot.total).toEqual({ records: 0, customers: 0, amount: 0, discount: 0 });
    expect(snapshot.reservations.count).toBe(2);
    expect(snapshot.reservations.hours[10]).toEqual({ hour: 10, booked: 1, cancelled: 1 });
    expect((record.close as { revision: number }).revision).toBe(1);
  });

  it('refuses confirmations by their rules', async () => {
    const db = await shop();
    await sell(db, 80_000);
    const day = await loadDay(db, 'STORE-1', '2026-12-14', legacy);
    const table: [string, () => Promise<unknown>, string][] = [
      ['tomorrow', () => confirmDay(db, '2026-12-15'), 'DAILY_CLOSE_DATE_INVALID'],
      [
        'a therapist',
        () => confirmDay(db, '2026-12-14', {}, { ...ctx, actor: therapist }),
        'DAILY_CLOSE_MANAGER_REQUIRED',
      ],
      ['not ticked', () => confirmDay(db, '2026-12-14', { confirmed: false }), 'DAILY_CLOSE_CONFIRMATION_REQUIRED'],
      [
        'repeated reviewed ids',
        () => confirmDay(db, '2026-12-14', { reviewedRequestIds: ['x', 'x'] }),
        'DAILY_CLOSE_CONFIRMATION_REQUIRED',
      ],
      [
        'a legacy target',
        () => confirmDay(db, '2026-12-14', { deliveryTarget: 'hq-1' }),
        'HQ_CLOSE_DESTINATION_CHANGED',
      ],
      [
        'a stale preview',
        () =>
          confirmDay(db, '2026-12-14', { preview: { ...day.snapshot, total: { ...day.snapshot.total, amount: 1 } } }),
        'DAILY_CLOSE_PREVIEW_STALE',
      ],
      [
        'another basis',
        () => confirmDay(db, '2026-12-14', { sourceBasis: canonicalDigest('other') }),
        'DAILY_CLOSE_PREVIEW_STALE',
      ],
      ['a wrong expected revision', () => confirmDay(db, '2026-12-14', { expectedRevision: 3 }), 'DAILY_CLOSE_STALE'],
    ];
    for (const [name, action, expected] of table) expect(await code(action()), name).toBe(expected);
    expect((await loadDay(db, 'STORE-1', '2026-12-14', legacy)).history).toEqual([]);
  });

  it('returns the stored close for a repeated intent and refuses the intent reused with another snapshot', async () => {
    const db = await shop();
    await sell(db, 80_000);
    const day = await loadDay(db, 'STORE-1', '2026-12-14', legacy);
    const input = {
      businessDate: '2026-12-14',
      intentId: 'intent-repeat-1',
      sourceBasis: day.sourceBasis,
      preview: day.snapshot,
      reviewedRequestIds: [],
      expectedRevision: 0,
      confirmed: true,
      ...legacy,
    };
    const first = await confirmClose(db, input, legacy, ctx);
    const again = await confirmClose(db, input, legacy, ctx);
    expect(again).toEqual({ record: first.record, idempotent: true });
    await sell(db, 10_000);
    const changed = await loadDay(db, 'STORE-1', '2026-12-14', legacy);
    expect(
      await code(
        confirmClose(db, { ...input, sourceBasis: changed.sourceBasis, preview: changed.snapshot }, legacy, ctx),
      ),
    ).toBe('DAILY_CLOSE_INTENT_REUSED');
  });

  it('refuses an unchanged correction and confirms revision 2 once a sale of the day is corrected', async () => {
    const db = await shop();
    const sale = await sell(db, 80_000);
    const first = (await confirmDay(db, '2026-12-14')).record;
    expect((await loadDay(db, 'STORE-1', '2026-12-14', legacy)).state).toBe('pending_delivery');
    expect(await code(confirmDay(db, '2026-12-14'))).toBe('DAILY_CLOSE_UNCHANGED');
    await reverseSale(
      db,
      {
        customerId: 'C1',
        action: 'correct',
        originalEntryId: String(sale.id),
        internalSaleAmount: 70_000,
        reasonNote: '금액 오입력',
      },
      { actor: director, deviceId: 'DEV-1', now: NOW },
    );
    expect((await loadDay(db, 'STORE-1', '2026-12-14', legacy)).state).toBe('correction_needed');
    const second = (await confirmDay(db, '2026-12-14')).record;
    const close = second.close as {
      revision: number;
      previousCloseId: string;
      snapshot: { total: { amount: number } };
    };
    expect(close.revision).toBe(2);
    expect(close.previousCloseId).toBe(first.id);
    expect(close.snapshot.total.amount).toBe(70_000);
  });

  it('fails a confirmation when a staff request arrived after the preview, and reviews it with the next', async () => {
    const db = await shop();
    await sell(db, 80_000);
    const day = await loadDay(db, 'STORE-1', '2026-12-14', legacy);
    await requestCorrection(
      db,
      { businessDate: '2026-12-14', intentId: intent(), note: '금액 확인' },
      { ...ctx, actor: therapist },
    );
    const stale = confirmClose(
      db,
      {
        businessDate: '2026-12-14',
        intentId: intent(),
        sourceBasis: day.sourceBasis,
        preview: day.snapshot,
        reviewedRequestIds: [],
        expectedRevision: 0,
        confirmed: true,
        ...legacy,
      },
      legacy,
      ctx,
    );
    expect(await code(stale)).toBe('DAILY_CLOSE_REQUESTS_CHANGED');
    const { record } = await confirmDay(db, '2026-12-14');
    expect(record.reviewedRequestIds).toHaveLength(1);
    const after = await loadDay(db, 'STORE-1', '2026-12-14', legacy);
    expect(after.openRequests).toEqual([]);
    const reviews = (await db.readAll('businessOperations')).filter((r) => r.kind === 'daily-close-review');
    expect(reviews).toHaveLength(1);
  });

  it.each<[string, Record<string, unknown>, Record<string, unknown>, string]>([
    ['a note of 500 characters', { note: '가'.repeat(500) }, {}, 'confirmed'],
    ['a note of 501 characters', { note: '가'.repeat(501) }, {}, 'DAILY_CLOSE_REQUEST_INVALID'],
    ['tomorrow', { businessDate: '2026-12-15' }, {}, 'DAILY_CLOSE_REQUEST_INVALID'],
    ['a malformed date', { businessDate: '2026-12-1' }, {}, 'DAILY_CLOSE_REQUEST_INVALID'],
    ['a malformed intent id', { intentId: 'x' }, {}, 'DAILY_CLOSE_REQUEST_INVALID'],
    [
      'a device linked without a grant',
      {},
      { actor: { ...therapist, authGrantId: undefined } },
      'CLOSE_REQUEST_AUTHOR_REQUIRED',
    ],
    ['nobody signed in', {}, { actor: null }, 'CLOSE_REQUEST_AUTHOR_REQUIRED'],
  ])('a re-check request with %s', async (_, input, context, expected) => {
    const db = await shop();
    const request = { businessDate: '2026-12-14', intentId: intent(), note: '', ...input };
    expect(await code(requestCorrection(db, request as never, { ...ctx, actor: therapist, ...context }))).toBe(
      expected,
    );
  });

  it('keeps a re-check request with its operation, and refuses its intent reused with another note', async () => {
    const db = await shop();
    const id = intent();
    const first = await requestCorrection(
      db,
      { businessDate: '2026-12-14', intentId: id, note: '  금액 확인  ' },
      { ...ctx, actor: therapist },
    );
    expect(first.record.note).toBe('금액 확인');
    expect(first.record.operation).toMatchObject({
      schema: 'QV-CLOSE-REQUEST-1',
      kind: 'request',
      realmId: 'realm-1',
      storeId: 'STORE-1',
      businessDate: '2026-12-14',
      deviceId: 'DEV-1',
      author: { id: 'STAFF-T', role: 'therapist', authorizationId: 'g-2' },
      note: '금액 확인',
    });
    const again = await requestCorrection(
      db,
      { businessDate: '2026-12-14', intentId: id, note: '금액 확인' },
      { ...ctx, actor: therapist },
    );
    expect(again.idempotent).toBe(true);
    const reused = requestCorrection(
      db,
      { businessDate: '2026-12-14', intentId: id, note: '예약 확인' },
      { ...ctx, actor: therapist },
    );
    expect(await code(reused)).toBe('DAILY_CLOSE_INTENT_REUSED');
  });

  it("takes in the requests and reviews of the shop's other devices, and only those of its realm and store", async () => {
    const db = await shop();
    const operation = (id: string, fields: Record<string, unknown> = {}) => ({
      schema: 'QV-CLOSE-REQUEST-1',
      id,
      kind: 'request',
      realmId: 'realm-1',
      storeId: 'STORE-1',
      businessDate: '2026-12-14',
      deviceId: 'TABLET-1',
      author: { id: 'STAFF-T', role: 'therapist', authorizationId: 'g-9' },
      authoredAt: '2026-12-14T03:00:00.000Z',
      note: '확인 부탁',
      ...fields,
    });
    const local = await requestCorrection(
      db,
      { businessDate: '2026-12-14', intentId: intent(), note: '' },
      { ...ctx, actor: therapist },
    );
    const operations = [
      operation('day-close-request:from-tablet'),
      operation('day-close-request:other-realm', { realmId: 'realm-2' }),
      operation('day-close-request:other-store', { storeId: 'STORE-2' }),
      operation('day-close-request:long-note', { note: '가'.repeat(501) }),
      operation('close-review:1', {
        kind: 'review',
        requestId: local.record.id,
        closeId: 'day-close:x',
        closeRevision: 1,
      }),
    ];
    expect(await pullCloseRequests(db, 'realm-1', 'STORE-1', async () => ({ operations }))).toBe(2);
    const day = await loadDay(db, 'STORE-1', '2026-12-14', legacy);
    expect(day.openRequests.map((r) => [r.id, r.note, r.requestedBy])).toEqual([
      ['day-close-request:from-tablet', '확인 부탁', 'STAFF-T'],
    ]);
    expect(day.requests.find((r) => r.id === local.record.id)?.reviewedByCloseId).toBe('day-close:x');
    expect(await pullCloseRequests(db, 'realm-1', 'STORE-1', async () => ({ operations }))).toBe(0);
  });

  it('refuses a snapshot whose staff amounts do not add up to the total', async () => {
    const db = await shop();
    await sell(db, 80_000);
    const { snapshot } = await loadDay(db, 'STORE-1', '2026-12-14', legacy);
    const broken = { ...snapshot, staff: [{ ...snapshot.staff[0], amount: 79_000 }] };
    expect(() => checkSnapshot(broken)).toThrow(expect.objectContaining({ code: 'DAILY_CLOSE_TOTAL_MISMATCH' }));
    expect(() => checkSnapshot({ ...snapshot, extra: 1 })).toThrow(
      expect.objectContaining({ code: 'DAILY_CLOSE_SNAPSHOT_INVALID' }),
    );
    expect(() => checkSnapshot(snapshot)).not.toThrow();
  });

  it('marks a close received only on a receipt that names it', async () => {
    const db = await shop();
    await sell(db, 80_000);
    const { record } = await confirmDay(db, '2026-12-14');
    const sent: Record<string, unknown>[] = [];
    const answering =
      (answer: (request: Record<string, unknown>) => unknown) => async (request: Record<string, unknown>) => {
        sent.push(request);
        return answer(request);
      };
    const close = record.close as { id: string; revision: number };
    const wrong = answering((r) => ({
      acknowledged: true,
      closeId: close.id,
      revision: 2,
      contentHash: r.contentHash,
      receivedAt: '2026-12-14T06:00:00.000Z',
    }));
    expect(await code(pushPendingCloses(db, wrong, director, 'STORE-1'))).toBe('DAILY_CLOSE_RECEIPT_MISMATCH');
    expect((await loadDay(db, 'STORE-1', '2026-12-14', legacy)).state).toBe('pending_delivery');
    // Another manager's close waits for its own manager.
    expect(await pushPendingCloses(db, wrong, { ...director, id: 'STAFF-OTHER' }, 'STORE-1')).toEqual({
      delivered: 0,
      awaitingAuthority: 1,
    });
    const right = answering((r) => ({
      acknowledged: true,
      closeId: close.id,
      revision: close.revision,
      contentHash: r.contentHash,
      receivedAt: '2026-12-14T06:00:00.000Z',
    }));
    expect(await pushPendingCloses(db, right, director, 'STORE-1')).toEqual({ delivered: 1, awaitingAuthority: 0 });
    expect(sent[1]).toEqual({
      action: 'close.push',
      storeId: 'STORE-1',
      close: record.close,
      contentHash: canonicalDigest(record.close),
    });
    expect((await loadDay(db, 'STORE-1', '2026-12-14', legacy)).state).toBe('received');
  });
});

describe('the texts of a failed close step', () => {
  const GENERIC = '마감 원본은 보관되어 있습니다. 본사 연결·전달 상태를 확인해주세요.';
  it.each([
    [
      'HQ_CUSTODY_MISSING',
      'delivery',
      '맡겨 둔 전달 대기함을 찾지 못했습니다. 마감 원본은 남아 있으며 대기함 복구 확인이 필요합니다.',
    ],
    [
      'HQ_CUSTODY_INTEGRITY_FAILED',
      'delivery',
      '전달 대기함의 원본 검사가 맞지 않아 보류했습니다. 마감 기록은 덮어쓰지 않습니다.',
    ],
    [
      'HQ_CUSTODY_CENTRAL_REVIEW_REQUIRED',
      'delivery',
      '이전 연결에서 확정한 마감입니다. 새 본사로 자동 전송하지 않고 원본을 보관합니다. 전달 대상 재확인이 필요합니다.',
    ],
    [
      'HQ_RETAINED_DELIVERY_REVIEW_REQUIRED',
      'delivery',
      '개인별 기록 정리 후 집계입니다. 미전송 이전본은 자동 승인하지 않으므로 전달 내용을 확인하고 명시 승인해주세요.',
    ],
    [
      'HQ_CUSTODY_ORIGINAL_REAPPEARED',
      'delivery',
      '정리한 날짜의 원문이 다시 나타나 전달을 보류했습니다. 직원자료 요청에서 현재 결과를 확인해주세요.',
    ],
    [
      'HQ_CUSTODY_MISSING',
      'confirm',
      '맡겨 둔 전달 대기함을 찾지 못했습니다. 마감 원본은 남아 있으며 대기함 복구 확인이 필요합니다.',
    ],
    [
      'DAILY_LOCAL_CLEANUP_IN_PROGRESS',
      'confirm',
      '이 PC 마감 정리가 진행 중입니다. 직원자료 요청에서 같은 요청을 먼저 확인해주세요.',
    ],
    [
      'DAILY_LOCAL_CLEANUP_IN_PROGRESS',
      'delivery',
      '이 PC의 마감 정리가 진행 중입니다. 직원자료 요청에서 같은 요청을 이어가거나 현재 결과를 확인해주세요.',
    ],
    ['HQ_CLOSE_DESTINATION_CHANGED', 'confirm', '확인 중 마감 전달 대상이 바뀌었습니다. 새 내용을 확인해주세요.'],
    [
      'HQ_CLOSE_DESTINATION_CHANGED',
      'delivery',
      '확정할 때 승인한 본사 연결과 현재 연결이 다릅니다. 원본을 보관하고 전달을 보류했습니다.',
    ],
    ['DAILY_CLOSE_PREVIEW_STALE', 'delivery', '확인 중 판매·예약 내용이 바뀌었습니다. 새 내용을 확인해주세요.'],
    ['HQ_SOMETHING_NEW', 'delivery', GENERIC],
    ['HQ_SOMETHING_NEW', 'confirm', GENERIC],
  ] as const)('%s while %s', (code, stage, text) => {
    expect(closeFailureText(code, stage, 'ignored for known codes')).toBe(text);
  });

  it("keeps a failure's own message for other codes, else the generic line", () => {
    expect(closeFailureText('LOCAL_STORE_BUSY', 'confirm', '저장소가 바쁩니다.')).toBe('저장소가 바쁩니다.');
    expect(closeFailureText('LOCAL_STORE_BUSY', 'delivery', null)).toBe(GENERIC);
  });

  it.each([
    [null, null],
    [{ state: 'pending' }, null],
    [{ custody: { accepted: true, code: null } }, null],
    [{ custody: { accepted: true, code: '' } }, null],
    [{ custody: { accepted: true, code: 'HQ_CUSTODY_MISSING' } }, 'HQ_CUSTODY_MISSING'],
  ])('the box holds %j under %j', (record, code) => {
    expect(heldCode(record)).toBe(code);
  });
});

describe('the delivery target of a day', () => {
  const central = {
    configured: true,
    directoryBusiness: true,
    dailyCloseTarget: 'HQ-STORE-7',
    dailyCloseTargetCode: 'HQ-CLOSE-7',
    stores: [
      { id: 'HQ-STORE-1', name: '다른 매장' },
      { id: 'HQ-STORE-7', name: '본사 등록 매장' },
    ],
  };
  it.each([
    ['a central connection', central, ['central', 'HQ-STORE-7', '본사 등록 매장', 'HQ-CLOSE-7']],
    [
      'a store list in pages',
      { ...central, stores: { items: central.stores } },
      ['central', 'HQ-STORE-7', '본사 등록 매장', 'HQ-CLOSE-7'],
    ],
    [
      'a target outside the store list',
      { ...central, dailyCloseTarget: 'HQ-STORE-9' },
      ['central', 'HQ-STORE-9', null, 'HQ-CLOSE-7'],
    ],
    ['the legacy push', { configured: true, dailyCloseTarget: 'HQ-STORE-7' }, ['legacy', null, null, null]],
    ['no status', null, ['legacy', null, null, null]],
  ])('names %s', (_case, status, [mode, target, name, code]) => {
    expect(deliveryOf(status)).toMatchObject({
      deliveryMode: mode,
      deliveryTarget: target,
      deliveryStoreName: name,
      deliveryTargetCode: code,
    });
  });

  it('answers them with the day it loads', async () => {
    const db = await openClinicDatabase(`qv-close-names-${Date.now()}`, { announce: () => undefined });
    const found = deliveryOf(central);
    const day = await loadDay(db, 'STORE-1', '2026-12-14', found);
    expect(day).toMatchObject({
      deliveryMode: 'central',
      deliveryTarget: 'HQ-STORE-7',
      deliveryStoreName: '본사 등록 매장',
      deliveryTargetCode: 'HQ-CLOSE-7',
    });
    expect(await loadDay(db, 'STORE-1', '2026-12-14', legacy)).toMatchObject({
      deliveryStoreName: null,
      deliveryTargetCode: null,
    });
    expect(Object.keys(day)).not.toContain('code');
    db.close();
  });
});
