import { describe, expect, it } from 'vitest';
import { codeOf, failure } from './outcomes';
import { openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import {
  cashEntryId,
  dailyComparison,
  periodTotals,
  saveCashEntry,
  type CashContext,
} from '../../../src/data/cash/ledger';
import { cashSummary, customerStatement } from '../../../src/data/cash/compare';
import { previewCashSummary, sendCashSummary } from '../../../src/data/cash/summary';
import { canonicalDigest } from '../../../src/data/sync/canonical';

const director = { id: 'STAFF-D', role: 'director', storeId: 'STORE-1', authenticated: true };
const ctx: CashContext = { actor: director, deviceId: 'DEV-1', now: new Date('2026-12-14T03:00:00Z') };
let counter = 0;
let uuidCounter = 0;
const uuid = () => `00000000-0000-4000-8000-${String(++uuidCounter).padStart(12, '0')}`;

async function shop(): Promise<ClinicDatabase> {
  const db = await openClinicDatabase(`qv-cash-${Date.now()}-${counter++}`, { announce: () => undefined });
  await db.run(['customers', 'visits'], 'readwrite', async (tx) => {
    await tx.objectStore('customers').put({ id: 'C1', storeId: 'STORE-1', name: '정다온', revision: 1 });
    await tx.objectStore('customers').put({ id: 'C9', storeId: 'STORE-9', name: '다른매장', revision: 1 });
    await tx.objectStore('customers').put({ id: 'CA', storeId: 'STORE-1', name: '보관', archivedAt: '2026-01-01' });
    await tx.objectStore('visits').put({ id: 'V1', storeId: 'STORE-1', customerId: 'C1', date: '2026-12-14' });
    await tx.objectStore('visits').put({ id: 'V9', storeId: 'STORE-1', customerId: 'C9', date: '2026-12-14' });
  });
  return db;
}

const receipt = (fields: Record<string, unknown> = {}) => ({
  requestId: uuid(),
  storeId: 'STORE-1',
  customerId: 'C1',
  kind: 'receipt',
  date: '2026-12-10',
  method: 'card',
  amount: 50_000,
  ...fields,
});
const refund = (of: string, amount: number, fields: Record<string, unknown> = {}) =>
  receipt({ kind: 'refund', referenceId: of, amount, date: '2026-12-11', ...fields });
const voiding = (of: string, fields: Record<string, unknown> = {}) => {
  const {
    method: _m,
    amount: _a,
    ...rest
  } = receipt({ kind: 'void', referenceId: of, memo: '입력 오류', date: '2026-12-12', ...fields });
  return rest;
};

const code = (action: Promise<unknown>) => codeOf(action, 'saved');

describe('cash ledger', () => {
  it('refuses refunds beyond the remaining amount and voids of refunded receipts, in order', async () => {
    const db = await shop();
    const paid = (await saveCashEntry(db, receipt(), ctx)).entry;
    const firstRefund = (await saveCashEntry(db, refund(String(paid.id), 20_000), ctx)).entry;
    const steps: [string, unknown, string][] = [
      ['a second refund of 30,001', refund(String(paid.id), 30_001), 'CASH_REFUND'],
      ['voiding the refunded receipt', voiding(String(paid.id)), 'CASH_HAS_REFUND'],
      ['voiding the refund first', voiding(String(firstRefund.id)), 'saved'],
      ['then the receipt', voiding(String(paid.id)), 'saved'],
      ['voiding the voided receipt again', voiding(String(paid.id)), 'CASH_REFERENCE'],
      ['a refund dated before its receipt', refund(String(paid.id), 1, { date: '2026-12-01' }), 'CASH_REFERENCE'],
    ];
    for (const [, request, expected] of steps) expect(await code(saveCashEntry(db, request, ctx))).toBe(expected);
  });

  it('answers a resent request with the stored entry and refuses changed content under its id', async () => {
    const db = await shop();
    const request = receipt();
    const first = await saveCashEntry(db, request, ctx);
    const again = await saveCashEntry(db, { ...request }, ctx);
    expect(again).toEqual({ entry: first.entry, idempotent: true });
    expect(first.entry.id).toBe(cashEntryId('STORE-1', request.requestId));
    expect(await code(saveCashEntry(db, { ...request, amount: 50_001 }, ctx))).toBe('CASH_REQUEST_CHANGED');
  });

  it('refuses bad input with the rule codes and remembers each rejection for its request', async () => {
    const db = await shop();
    const table: [string, Record<string, unknown>, string][] = [
      ['an unknown member', receipt({ extra: 1 }), 'CASH_INPUT'],
      ['another store', receipt({ storeId: 'STORE-9' }), 'CASH_INPUT'],
      ['a request id that is not a UUID v4', receipt({ requestId: 'abc' }), 'CASH_INPUT'],
      ['a date outside the calendar', receipt({ date: '2026-02-30' }), 'DATE_INVALID'],
      ['a zero amount', receipt({ amount: 0 }), 'CASH_INPUT_AMOUNT'],
      ['a fractional amount', receipt({ amount: 10.5 }), 'CASH_INPUT_AMOUNT'],
      ['an unknown method', receipt({ method: 'points' }), 'CASH_INPUT_AMOUNT'],
      ['a void without memo', voiding('cash:STORE-1:x', { memo: ' ' }), 'CASH_INPUT_AMOUNT'],
      ['a receipt with a reference', receipt({ referenceId: 'cash:STORE-1:x' }), 'CASH_INPUT_REFERENCE'],
      ['a memo with a control character', receipt({ memo: 'a\u0007' }), 'CASH_INPUT'],
      ['a customer of another store', receipt({ customerId: 'C9' }), 'CASH_CUSTOMER'],
      ['an archived customer', receipt({ customerId: 'CA' }), 'CASH_CUSTOMER'],
      ['a visit of another customer', receipt({ visitId: 'V9' }), 'CASH_VISIT'],
      ['a refund of nothing', refund('cash:STORE-1:none', 1), 'CASH_REFERENCE'],
    ];
    for (const [name, request, expected] of table) {
      expect(await code(saveCashEntry(db, request, ctx)), name).toBe(expected);
    }
    // What the director reads for a reference in the wrong place, the ledger's own text.
    const wrongReference: [string, Record<string, unknown>][] = [
      ['a receipt with a reference', receipt({ referenceId: 'cash:STORE-1:x' })],
      ['a refund without one', receipt({ kind: 'refund' })],
      ['a void with an empty one', voiding('', {})],
    ];
    for (const [name, request] of wrongReference) {
      const refused = await failure(() => saveCashEntry(db, request, ctx));
      expect([refused.code, refused.message], name).toEqual([
        'CASH_INPUT_REFERENCE',
        '원수납 또는 취소할 기록을 확인해주세요.',
      ]);
    }
    // The same refused request is refused again the same way; changed content under its id is another refusal.
    const refused = receipt({ customerId: 'C9' });
    expect(await code(saveCashEntry(db, refused, ctx))).toBe('CASH_CUSTOMER');
    expect(await code(saveCashEntry(db, { ...refused, customerId: 'C1' }, ctx))).toBe('CASH_REQUEST_CHANGED');
    expect(await db.readAll('cashLedgerEntries')).toEqual([]);
  });

  it('refuses and remembers a request JSON cannot carry, as the page builds it from any typed amount', async () => {
    const db = await shop();
    const table: [string, Record<string, unknown>, string][] = [
      ['an amount typed with a unit ("8만원")', receipt({ amount: Number.NaN }), 'CASH_INPUT_AMOUNT'],
      ['an endless amount', receipt({ amount: Number.POSITIVE_INFINITY }), 'CASH_INPUT_AMOUNT'],
      ['a missing amount', receipt({ amount: undefined }), 'CASH_INPUT_AMOUNT'],
      ['a big integer amount', receipt({ amount: 80_000n }), 'CASH_INPUT_AMOUNT'],
      ['a memo that is not a text', receipt({ memo: new Date('2026-12-10T00:00:00Z') }), 'CASH_INPUT'],
    ];
    for (const [name, request, expected] of table) {
      const refused = await failure(() => saveCashEntry(db, request, ctx));
      expect([refused.code, refused.message], name).toEqual([
        expected,
        expected === 'CASH_INPUT' ? '수납 대상과 입력 내용을 확인해주세요.' : '금액·수단·취소 사유를 확인해주세요.',
      ]);
      const id = cashEntryId('STORE-1', String(request.requestId));
      const remembered = await db.readOne<Record<string, unknown>>('syncMeta', `cash-rejection:${id}`);
      expect(remembered, name).toMatchObject({ code: expected, actorId: 'STAFF-D' });
      // Sent again as it was, the same refusal; corrected under its id, a changed request.
      expect(await code(saveCashEntry(db, request, ctx)), name).toBe(expected);
      const corrected = { ...request, amount: 80_000, memo: '입금 확인' };
      expect(await code(saveCashEntry(db, corrected, ctx)), name).toBe('CASH_REQUEST_CHANGED');
    }
    // A member left undefined is an absent one: the entry is saved and its original is canonical JSON.
    const { entry } = await saveCashEntry(db, receipt({ visitId: undefined, memo: undefined }), ctx);
    expect(JSON.parse(String(entry.original))).not.toHaveProperty('visitId');
    expect(await db.readAll('cashLedgerEntries')).toHaveLength(1);
  });

  it('refuses everyone but the signed-in director', async () => {
    const db = await shop();
    for (const actor of [null, { ...director, role: 'therapist' }, { ...director, authenticated: false }]) {
      expect(await code(saveCashEntry(db, receipt(), { ...ctx, actor }))).toBe('CASH_AUTH');
    }
  });

  it('totals active entries per method with voided entries excluded, and compares a day with typed totals', async () => {
    const db = await shop();
    const a = (await saveCashEntry(db, receipt({ amount: 50_000 }), ctx)).entry;
    await saveCashEntry(db, receipt({ amount: 30_000, method: 'cash' }), ctx);
    const wrong = (await saveCashEntry(db, receipt({ amount: 99_000, method: 'transfer' }), ctx)).entry;
    await saveCashEntry(db, voiding(String(wrong.id)), ctx);
    await saveCashEntry(db, refund(String(a.id), 20_000, { date: '2026-12-10' }), ctx);
    await saveCashEntry(db, receipt({ amount: 7_000, date: '2026-12-20' }), ctx);
    const entries = await db.readAll('cashLedgerEntries');
    const { methods, total } = periodTotals(entries, '2026-12-01', '2026-12-15');
    expect(methods.card).toEqual({ receipt: 50_000, refund: 20_000, net: 30_000, receiptCount: 1, refundCount: 1 });
    expect(methods.cash).toEqual({ receipt: 30_000, refund: 0, net: 30_000, receiptCount: 1, refundCount: 0 });
    expect(methods.transfer).toEqual({ receipt: 0, refund: 0, net: 0, receiptCount: 0, refundCount: 0 });
    expect(total.net).toBe(60_000);

    const cases: [Record<string, string>, string][] = [
      [{}, 'UNCONFIRMED'],
      [
        {
          'card:receipt': '50000',
          'card:refund': '20000',
          'cash:receipt': '30000',
          'cash:refund': '0',
          'transfer:receipt': '0',
          'transfer:refund': '0',
        },
        'MATCHED',
      ],
      [{ 'card:receipt': '49000' }, 'DIFFERENT'],
    ];
    for (const [typed, status] of cases) expect(dailyComparison(entries, '2026-12-10', typed).status).toBe(status);
    expect(() => periodTotals([...entries, entries[0]], '2026-12-01', '2026-12-31')).toThrow(/중복/);
  });

  it('refuses a summary for tomorrow, does not offer one headquarters holds, and sends one with its digest checked', async () => {
    const db = await shop();
    await saveCashEntry(db, receipt({ amount: 50_000, date: '2026-12-14' }), ctx);
    const held: Record<string, unknown> = { revision: 0, hash: null };
    const sent: Record<string, unknown>[] = [];
    const exchange = async (request: Record<string, unknown>) => {
      sent.push(request);
      if (request.action === 'status') return { configured: true };
      if (request.action === 'cash.summary.list') return held;
      return {
        accepted: true,
        revision: 1,
        hash: canonicalDigest(request.summary),
        receivedAt: '2026-12-14T04:00:00.000Z',
      };
    };
    const now = ctx.now!;
    expect(await code(previewCashSummary(db, exchange, director, '2026-12-15', now))).toBe('CASH_SUMMARY_FUTURE');
    expect(await code(previewCashSummary(db, exchange, { ...director, role: 'therapist' }, '2026-12-14', now))).toBe(
      'CASH_SUMMARY_AUTH',
    );
    expect(sent).toEqual([]);
    const preview = await previewCashSummary(db, exchange, director, '2026-12-14', now);
    expect(preview.unchanged).toBe(false);
    expect(preview.request.summary.methods.card).toEqual({
      receipt: 50_000,
      refund: 0,
      receiptCount: 1,
      refundCount: 0,
    });
    expect(await code(sendCashSummary(db, exchange, director, preview, false, now))).toBe('CASH_INPUT');
    expect(await sendCashSummary(db, exchange, director, preview, true, now)).toEqual({
      revision: 1,
      receivedAt: '2026-12-14T04:00:00.000Z',
    });
    held.hash = canonicalDigest(cashSummary(await db.readAll('cashLedgerEntries'), 'STORE-1', '2026-12-14'));
    held.revision = 1;
    expect((await previewCashSummary(db, exchange, director, '2026-12-14', now)).unchanged).toBe(true);
  });

  it('lists a customer statement in date order with cancelled entries shown but left out of the totals', async () => {
    const db = await shop();
    const paid = (await saveCashEntry(db, receipt({ amount: 50_000, date: '2026-12-03' }), ctx)).entry;
    await saveCashEntry(db, refund(String(paid.id), 20_000, { date: '2026-12-05' }), ctx);
    const wrong = (await saveCashEntry(db, receipt({ amount: 9_000, date: '2026-12-01' }), ctx)).entry;
    await saveCashEntry(db, voiding(String(wrong.id)), ctx);
    const customer = { id: 'C1', name: '정다온' };
    const statement = customerStatement(
      customer,
      await db.readAll('cashLedgerEntries'),
      '2026-12-01',
      '2026-12-31',
      '',
    );
    expect(statement.rows.map((r) => [r.date, r.kind, r.amount, r.cancelled])).toEqual([
      ['2026-12-01', '수납', 9_000, true],
      ['2026-12-03', '수납', 50_000, false],
      ['2026-12-05', '환급', 20_000, false],
    ]);
    expect([statement.receipts, statement.refunds, statement.net]).toEqual([50_000, 20_000, 30_000]);
    expect([statement.storeName, statement.customerLine, statement.periodLine]).toEqual([
      '매장명 미입력',
      '정다온 고객님',
      '조회 기간: 2026-12-01 ~ 2026-12-31',
    ]);
    expect(() => customerStatement(customer, [], '2026-12-31', '2026-12-01', '')).toThrow(/시작 날짜가 종료 날짜보다/);
  });
});
