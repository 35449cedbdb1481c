import { describe, expect, it } from 'vitest';
import { codeOf } from './outcomes';
import { openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import { cashEntryId, saveCashEntry } from '../../../src/data/cash/ledger';
import {
  linkInboxRow,
  loadInbox,
  mergeInbox,
  reviewReasonOf,
  syncInbox,
  tossComparison,
  type InboxRow,
  type TossPayment,
} from '../../../src/data/cash/toss';
import {
  filterCounts,
  findCustomers,
  loadHistoryPage,
  postHistoryPayment,
  workState,
} from '../../../src/data/cash/tossHistory';
import type { BusinessExchange } from '../../../src/data/business/exchange';

const director = { id: 'STAFF-D', role: 'director', storeId: 'STORE-1', authenticated: true };
const now = new Date('2026-12-14T06:00:00Z');
let counter = 0;
let ids = 0;
const uuid = () => `00000000-0000-4000-8000-${String(++ids).padStart(12, '0')}`;

const payment = (id: string, fields: Partial<TossPayment> = {}): TossPayment => ({
  id,
  orderId: `order-${id}`,
  state: 'APPROVED',
  sourceType: 'CARD',
  amount: 30_000,
  approvedAt: '2026-12-14T01:00:00Z',
  cancelledAt: null,
  updatedAt: '2026-12-14T01:00:00Z',
  ...fields,
});
const cancelled = (id: string, fields: Partial<TossPayment> = {}) =>
  payment(id, {
    state: 'CANCELLED',
    cancelledAt: '2026-12-14T03:00:00Z',
    updatedAt: '2026-12-14T03:00:00Z',
    ...fields,
  });

async function shop(): Promise<ClinicDatabase> {
  const db = await openClinicDatabase(`qv-toss-${Date.now()}-${counter++}`, { announce: () => undefined });
  await db.run(['customers', 'visits'], 'readwrite', async (tx) => {
    await tx.objectStore('customers').put({ id: 'C1', storeId: 'STORE-1', name: '정다온', phone: '010-1234-5678' });
    await tx.objectStore('customers').put({ id: 'C2', storeId: 'STORE-1', name: '한결', phone: '010-2222-9999' });
    await tx.objectStore('customers').put({ id: 'CA', storeId: 'STORE-1', name: '보관', archivedAt: '2026-01-01' });
    await tx.objectStore('visits').put({ id: 'V1', storeId: 'STORE-1', customerId: 'C1', date: '2026-12-14' });
  });
  return db;
}

/** An exchange answering the inbox reads with `payments` and recording what it was asked. */
function posExchange(payments: () => unknown[], asked: unknown[] = []): BusinessExchange {
  return (async (request: Record<string, unknown>) => {
    asked.push(request);
    if (request.action === 'toss.comparison.history') {
      return { merchantId: 'M-1', items: payments(), nextCursor: null };
    }
    return { merchantId: 'M-1', payments: payments() };
  }) as unknown as BusinessExchange;
}

/** Refreshes the inbox of 2026-12-14 from `exchange`, for one hour or the whole day. */
const refresh = (db: ClinicDatabase, exchange: BusinessExchange, hour: number | null = null) =>
  syncInbox(db, exchange, director, { businessDate: '2026-12-14', hour, mode: 'refresh' }, now);

const ledgerCount = (db: ClinicDatabase) =>
  db.run('cashLedgerEntries', 'readonly', (tx) => tx.objectStore('cashLedgerEntries').count());

const code = (action: Promise<unknown>) => codeOf(action, 'saved');

describe('Toss inbox', () => {
  it('holds a payment that cannot be taken as it is for review, with the first reason that applies', () => {
    const cases: [string, TossPayment, string | null][] = [
      ['a plain card approval', payment('a'), null],
      ['a plain cancellation', cancelled('b'), null],
      ['a time without zone', payment('c', { approvedAt: '2026-12-14T10:00:00' }), 'UNKNOWN_TIMEZONE'],
      ['a gift voucher', payment('d', { sourceType: 'GIFT_CARD' }), 'UNSUPPORTED_METHOD'],
      ['no method at all', payment('e', { sourceType: null }), 'UNSUPPORTED_METHOD'],
      ['nothing paid', payment('f', { amount: 0 }), 'ZERO_AMOUNT'],
      ['an undefined state', payment('g', { state: 'UNDEFINED' }), 'MISSING_APPROVAL'],
      ['no approval time', payment('h', { approvedAt: null }), 'MISSING_APPROVAL'],
      ['approved after its update', payment('i', { approvedAt: '2026-12-14T02:00:00Z' }), 'INVALID_TIME_ORDER'],
      ['cancelled before its approval', cancelled('l', { cancelledAt: '2026-12-14T00:30:00Z' }), 'INVALID_TIME_ORDER'],
      ['cancelled without a time', cancelled('j', { cancelledAt: null }), 'MISSING_CANCELLATION'],
      ['approved yet cancelled', payment('k', { cancelledAt: '2026-12-14T01:00:00Z' }), 'STATE_CONFLICT'],
    ];
    for (const [name, p, reason] of cases) expect([name, reviewReasonOf(p)]).toEqual([name, reason]);
  });

  it('takes a newer reading, ignores an older one and marks a changed approval for good', () => {
    const first = mergeInbox([], 'STORE-1', 'M-1', [payment('a'), payment('b'), payment('c')], uuid);
    const keyOf = (id: string) => JSON.stringify(['toss-place', 'M-1', id]);
    expect(first.map((r) => r.key).sort()).toEqual(['a', 'b', 'c'].map(keyOf).sort());
    const later = '2026-12-14T05:00:00Z';
    const cases: [string, TossPayment, string | null, number][] = [
      ['a later cancellation of an approval', cancelled('a', { updatedAt: later }), null, 30_000],
      [
        'a later reading with another amount',
        payment('b', { amount: 31_000, updatedAt: later }),
        'CHANGED_PAYMENT',
        31_000,
      ],
      [
        'an older reading with another amount',
        payment('c', { amount: 1, updatedAt: '2026-12-13T00:00:00Z' }),
        null,
        30_000,
      ],
    ];
    const merged = mergeInbox(
      first,
      'STORE-1',
      'M-1',
      cases.map(([, p]) => p),
      uuid,
    );
    for (const [name, p, reason, amount] of cases) {
      const row = merged.find((r) => r.key === keyOf(p.id))!;
      expect([name, row.reviewReason, row.payment.amount]).toEqual([name, reason, amount]);
    }
    // The request ids of a row stay those it got when it first arrived.
    expect(merged.find((r) => r.key === keyOf('a'))!.receiptRequestId).toBe(
      first.find((r) => r.key === keyOf('a'))!.receiptRequestId,
    );
    // A same-time reading with other content, and a moved cancellation, mark the row changed; so does anything after.
    const sameTime = mergeInbox(merged, 'STORE-1', 'M-1', [payment('c', { orderId: 'other' })], uuid);
    expect(sameTime.find((r) => r.key === keyOf('c'))!.reviewReason).toBe('CHANGED_PAYMENT');
    const moved = mergeInbox(
      merged,
      'STORE-1',
      'M-1',
      [cancelled('a', { cancelledAt: '2026-12-14T04:00:00Z', updatedAt: '2026-12-14T06:00:00Z' })],
      uuid,
    );
    expect(moved.find((r) => r.key === keyOf('a'))!.reviewReason).toBe('CHANGED_PAYMENT');
    const after = mergeInbox(
      sameTime,
      'STORE-1',
      'M-1',
      [payment('c', { orderId: 'order-c', updatedAt: '2026-12-15T00:00:00Z' })],
      uuid,
    );
    expect(after.find((r) => r.key === keyOf('c'))!.reviewReason).toBe('CHANGED_PAYMENT');
  });

  it('refuses an answer with a malformed payment and keeps the inbox as it was', async () => {
    const db = await shop();
    await refresh(
      db,
      posExchange(() => [payment('a')]),
    );
    const bad = posExchange(() => [payment('b'), { id: 'c', state: 'APPROVED', amount: -5 }]);
    expect(
      await code(syncInbox(db, bad, director, { businessDate: '2026-12-14', hour: 10, mode: 'refresh' }, now)),
    ).toBe('TOSS_RECEIPTS_PROVIDER_INVALID');
    expect(
      await code(syncInbox(db, bad, director, { businessDate: '2026-12-15', hour: null, mode: 'refresh' }, now)),
    ).toBe('TOSS_INPUT');
    expect((await loadInbox(db, director)).map((r) => r.payment.id)).toEqual(['a']);
  });

  it('links an approval as a receipt and a cancellation as a receipt with its whole refund, once', async () => {
    const db = await shop();
    const asked: unknown[] = [];
    const exchange = posExchange(
      () => [payment('a'), cancelled('b', { amount: 45_000 }), payment('c', { sourceType: 'POINT' })],
      asked,
    );
    const { rows } = await refresh(db, exchange, 10);
    expect(asked).toEqual([
      { action: 'toss.receipts.refresh', storeId: 'STORE-1', businessDate: '2026-12-14', hour: 10 },
    ]);
    const row = (id: string) => rows.find((r) => r.payment.id === id)!;

    const approval = await linkInboxRow(
      db,
      director,
      { key: row('a').key, customerId: 'C1', visitId: 'V1' },
      'DEV-1',
      now,
    );
    expect([approval.receiptId, approval.refundId]).toEqual([cashEntryId('STORE-1', row('a').receiptRequestId), null]);
    const cancellation = await linkInboxRow(db, director, { key: row('b').key, customerId: 'C2' }, 'DEV-1', now);
    const entries = await db.run('cashLedgerEntries', 'readonly', (tx) => tx.objectStore('cashLedgerEntries').getAll());
    const shape = (e: Record<string, unknown>) => [
      e.kind,
      e.customerId,
      e.date,
      e.method,
      e.amount,
      e.memo,
      e.referenceId ?? null,
    ];
    expect(entries.map(shape).sort()).toEqual(
      [
        ['receipt', 'C1', '2026-12-14', 'card', 30_000, '토스 승인 내역 연결', null],
        ['receipt', 'C2', '2026-12-14', 'card', 45_000, '토스 승인 내역 연결', null],
        ['refund', 'C2', '2026-12-14', 'card', 45_000, '토스 취소 내역 연결', cancellation.receiptId],
      ].sort(),
    );

    const again = await linkInboxRow(
      db,
      director,
      { key: row('a').key, customerId: 'C1', visitId: 'V1' },
      'DEV-1',
      now,
    );
    expect(again).toEqual({ ...approval, idempotent: true });
    const refusals: [string, () => Promise<unknown>, string][] = [
      [
        'another customer for a confirmed link',
        () => linkInboxRow(db, director, { key: row('a').key, customerId: 'C2' }, null, now),
        'TOSS_LINK_CONFIRMED',
      ],
      [
        'a payment held for review',
        () => linkInboxRow(db, director, { key: row('c').key, customerId: 'C1' }, null, now),
        'TOSS_INBOX_REVIEW',
      ],
      [
        'a row that is not in the inbox',
        () => linkInboxRow(db, director, { key: 'nothing', customerId: 'C1' }, null, now),
        'TOSS_INBOX_MISSING',
      ],
      [
        'a therapist',
        () => linkInboxRow(db, { ...director, role: 'therapist' }, { key: row('a').key, customerId: 'C1' }, null, now),
        'CASH_AUTH',
      ],
    ];
    for (const [name, action, expected] of refusals) expect([name, await code(action())]).toEqual([name, expected]);
    const after = await ledgerCount(db);
    expect(after).toBe(3);
  });

  it('takes an existing receipt only when it matches the payment and was not refunded', async () => {
    const db = await shop();
    const { rows } = await refresh(
      db,
      posExchange(() => [payment('a')]),
    );
    const receipt = (fields: Record<string, unknown>) =>
      saveCashEntry(
        db,
        {
          requestId: uuid(),
          storeId: 'STORE-1',
          customerId: 'C1',
          kind: 'receipt',
          date: '2026-12-14',
          method: 'card',
          amount: 30_000,
          ...fields,
        },
        { actor: director, deviceId: null, now },
      ).then((r) => String(r.entry.id));
    const cash = await receipt({ method: 'cash' });
    const refunded = await receipt({});
    await saveCashEntry(
      db,
      {
        requestId: uuid(),
        storeId: 'STORE-1',
        customerId: 'C1',
        kind: 'refund',
        referenceId: refunded,
        date: '2026-12-14',
        method: 'card',
        amount: 1,
      },
      { actor: director, deviceId: null, now },
    );
    const plain = await receipt({});
    for (const [existing, expected] of [
      [cash, 'TOSS_EXISTING_RECEIPT'],
      [refunded, 'TOSS_EXISTING_RECEIPT'],
      [plain, 'saved'],
    ]) {
      expect(
        await code(
          linkInboxRow(db, director, { key: rows[0].key, customerId: 'C1', existingReceiptId: existing }, null, now),
        ),
      ).toBe(expected);
    }
    const count = await ledgerCount(db);
    expect(count).toBe(4);
  });

  it('compares each row with the ledger and counts receipts of those days that no row links', () => {
    const rows = mergeInbox(
      [],
      'STORE-1',
      'M-1',
      [
        payment('match'),
        payment('refunded'),
        cancelled('waiting'),
        payment('changed'),
        payment('candidate'),
        payment('alone', { amount: 7_000 }),
        payment('odd', { amount: 0 }),
      ],
      uuid,
    );
    const row = (id: string) => rows.find((r) => r.payment.id === id)!;
    const link = (r: InboxRow) => Object.assign(r, { customerId: 'C1' });
    ['match', 'refunded', 'waiting', 'changed'].forEach((id) => link(row(id)));
    const receiptOf = (r: InboxRow, fields: Record<string, unknown> = {}) => ({
      id: cashEntryId('STORE-1', r.receiptRequestId),
      kind: 'receipt',
      customerId: 'C1',
      date: '2026-12-14',
      method: 'card',
      amount: 30_000,
      ...fields,
    });
    const entries = [
      receiptOf(row('match')),
      receiptOf(row('refunded')),
      {
        id: 'r-1',
        kind: 'refund',
        referenceId: cashEntryId('STORE-1', row('refunded').receiptRequestId),
        amount: 5_000,
        method: 'card',
        date: '2026-12-14',
      },
      receiptOf(row('waiting')),
      receiptOf(row('changed'), { amount: 29_000 }),
      { id: 'manual', kind: 'receipt', customerId: 'C2', date: '2026-12-14', method: 'card', amount: 30_000 },
    ];
    const { rows: compared, totals } = tossComparison(rows, entries);
    const status = Object.fromEntries(compared.map((c) => [c.row.payment.id, c.status]));
    expect(status).toEqual({
      match: 'AMOUNT_MATCHED',
      refunded: 'REFUND_REVIEW',
      waiting: 'CANCELLATION_UNCONFIRMED',
      changed: 'LEDGER_CHANGED',
      candidate: 'MANUAL_CANDIDATE',
      alone: 'UNLINKED',
      odd: 'SOURCE_REVIEW',
    });
    expect(totals).toEqual({ rows: 7, matched: 1, linkedReceipts: 4, linkedRefunds: 1, unlinkedReceipts: 1 });
  });
});

describe('Toss history', () => {
  it('gives each payment its work state from what this PC recorded about it', () => {
    const seen = payment('a');
    const cases: [string, TossPayment, Record<string, unknown> | null, string][] = [
      ['nothing recorded', seen, null, 'unlinked'],
      ['a posting under way', seen, { state: 'pending', payment: seen }, 'pending'],
      ['posted', seen, { state: 'posted', payment: seen }, 'posted'],
      ['posted, then the amount changed', payment('a', { amount: 1 }), { state: 'posted', payment: seen }, 'review'],
      ['posted, then cancelled', cancelled('a'), { state: 'posted', payment: seen }, 'review'],
      [
        'a transfer without zone',
        payment('a', { sourceType: 'ACCOUNT_TRANSFER', approvedAt: '2026-12-14T10:00:00' }),
        null,
        'review',
      ],
    ];
    for (const [name, p, record, state] of cases) expect([name, workState(p, record)]).toEqual([name, state]);
  });

  it('posts a payment once to the chosen customer and keeps that customer for the posting', async () => {
    const db = await shop();
    const exchange = posExchange(() => [payment('a'), cancelled('b')]);
    const page = await loadHistoryPage(db, exchange, director, null);
    expect(filterCounts(page.items)).toEqual({ all: 2, actionable: 2, unlinked: 1, pending: 0, review: 1, posted: 0 });
    const [plain, gone] = page.items;
    expect(
      await code(postHistoryPayment(db, director, { item: plain, customerId: 'C1', ticked: false }, null, now)),
    ).toBe('CASH_INPUT');
    expect(
      await code(postHistoryPayment(db, director, { item: gone, customerId: 'C1', ticked: true }, null, now)),
    ).toBe('TOSS_INBOX_REVIEW');
    const first = await postHistoryPayment(
      db,
      director,
      { item: plain, customerId: 'C1', visitId: 'V1', ticked: true },
      null,
      now,
    );
    expect(first.message).toBe('고객의 수납 장부에 기록했습니다. 본사에는 합계 전달에서 보낼 수 있습니다.');
    const reloaded = await loadHistoryPage(db, exchange, director, null);
    expect(reloaded.items.map((i) => i.state)).toEqual(['posted', 'review']);
    const again = await postHistoryPayment(
      db,
      director,
      { item: reloaded.items[0], customerId: 'C1', visitId: 'V1', ticked: true },
      null,
      now,
    );
    expect(again).toEqual({
      entryId: first.entryId,
      message: '이미 저장한 수납을 확인했습니다. 중복으로 기록하지 않았습니다.',
    });
    expect(
      await code(
        postHistoryPayment(db, director, { item: reloaded.items[0], customerId: 'C2', ticked: true }, null, now),
      ),
    ).toBe('TOSS_LINK_CONFIRMED');
    const count = await ledgerCount(db);
    expect(count).toBe(1);
  });

  it('never records one payment twice across the inbox and the history', async () => {
    const db = await shop();
    const exchange = posExchange(() => [payment('a'), payment('b')]);
    const { rows } = await refresh(db, exchange);
    const key = (id: string) => rows.find((r) => r.payment.id === id)!.key;
    await linkInboxRow(db, director, { key: key('a'), customerId: 'C1' }, null, now);
    const page = await loadHistoryPage(db, exchange, director, null);
    const item = (id: string) => page.items.find((i) => i.payment.id === id)!;
    expect([item('a').state, item('b').state]).toEqual(['posted', 'unlinked']);
    expect(
      await code(postHistoryPayment(db, director, { item: item('a'), customerId: 'C1', ticked: true }, null, now)),
    ).toBe('TOSS_ALREADY_LINKED');
    await postHistoryPayment(db, director, { item: item('b'), customerId: 'C1', ticked: true }, null, now);
    expect(await code(linkInboxRow(db, director, { key: key('b'), customerId: 'C1' }, null, now))).toBe(
      'TOSS_ALREADY_LINKED',
    );
    const count = await ledgerCount(db);
    expect(count).toBe(2);
  });

  it('releases a link or a posting the ledger refused by its rules, so that another customer can be chosen', async () => {
    const db = await shop();
    const exchange = posExchange(() => [payment('a'), payment('b')]);
    const { rows } = await refresh(db, exchange);
    const key = rows.find((r) => r.payment.id === 'a')!.key;
    expect(await code(linkInboxRow(db, director, { key, customerId: 'CA' }, null, now))).toBe('CASH_CUSTOMER');
    const released = (await loadInbox(db, director)).find((r) => r.key === key)!;
    const written = await ledgerCount(db);
    expect([released.customerId, written]).toEqual([null, 0]);
    expect(await code(linkInboxRow(db, director, { key, customerId: 'C2' }, null, now))).toBe('saved');

    const item = (await loadHistoryPage(db, exchange, director, null)).items.find((i) => i.payment.id === 'b')!;
    expect(await code(postHistoryPayment(db, director, { item, customerId: 'CA', ticked: true }, null, now))).toBe(
      'CASH_CUSTOMER',
    );
    expect(await code(postHistoryPayment(db, director, { item, customerId: 'C1', ticked: true }, null, now))).toBe(
      'saved',
    );
    const owners = await db.run('cashLedgerEntries', 'readonly', (tx) => tx.objectStore('cashLedgerEntries').getAll());
    expect(owners.map((e) => e.customerId).sort()).toEqual(['C1', 'C2']);
  });

  it('finds customers by name, the last four phone digits or the customer number', () => {
    const customers = [
      { id: 'QV-1', name: '정다온', phone: '010-1234-5678' },
      { id: 'QV-2', name: '한결', phone: '01022225678' },
      { id: 'QV-3', name: '다온비', phone: '010-9999-0000' },
    ];
    const cases: [string, string[]][] = [
      ['다온', ['QV-1', 'QV-3']],
      ['5678', ['QV-1', 'QV-2']],
      ['qv-2', ['QV-2']],
      ['567', []],
      ['  ', []],
    ];
    for (const [query, expected] of cases)
      expect([query, findCustomers(customers, query).map((c) => c.id)]).toEqual([query, expected]);
  });
});
