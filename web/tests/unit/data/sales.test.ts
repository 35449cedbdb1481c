import { describe, expect, it } from 'vitest';
import { failure } from './outcomes';
import { openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import { CLINIC_STORE_NAMES } from '../../../src/data/clinicSchema';
import {
  cancelledSales,
  currentSales,
  recordSale,
  reverseSale,
  saleHeads,
  saleTotals,
  type SalesContext,
} from '../../../src/data/sales/ledger';

const therapist = { id: 'STAFF-T', role: 'therapist', storeId: 'STORE-1', authenticated: true };
const at = (iso: string): SalesContext => ({ actor: therapist, deviceId: 'DEV-1', now: new Date(iso) });
const ctx = at('2026-05-03T02:00:00Z');
let counter = 0;

async function dump(db: ClinicDatabase): Promise<string> {
  return db.run([...CLINIC_STORE_NAMES], 'readonly', async (tx) => {
    const out: Record<string, unknown[]> = {};
    for (const name of CLINIC_STORE_NAMES) out[name] = await tx.objectStore(name).getAll();
    return JSON.stringify(out);
  });
}

async function shop(): Promise<ClinicDatabase> {
  const db = await openClinicDatabase(`qv-sales-${Date.now()}-${counter++}`, { announce: () => undefined });
  await db.run(['visits'], 'readwrite', async (tx) => {
    await tx
      .objectStore('visits')
      .put({ id: 'V1', storeId: 'STORE-1', customerId: 'C1', responsibleTherapistId: 'STAFF-R' });
    await tx.objectStore('visits').put({ id: 'V2', storeId: 'STORE-1', customerId: 'C2' });
  });
  return db;
}

const sale = {
  intentId: 'internal-sale-A',
  customerId: 'C1',
  visitId: 'V1',
  programId: 'P1',
  programSnapshot: { nameSnapshot: '림프 순환', categorySnapshot: '' },
  occurredAt: '2026-04-28T00:00:00.000Z',
  listPrice: 50_000,
  discountAmount: 0,
};

describe('internal sales ledger', () => {
  it('keeps one entry per intent: the same content answers it, other content is refused', async () => {
    const db = await shop();
    const first = await recordSale(db, sale, ctx);
    expect(first).toMatchObject({
      id: 'SALES-LEDGER-internal-sale-A',
      action: 'post',
      internalSaleAmount: 50_000,
      categorySnapshot: '미분류',
      saleDate: '2026-04-28',
      responsibleStaffId: 'STAFF-R',
      revision: 1,
    });
    const before = await dump(db);
    expect(await recordSale(db, { ...sale }, at('2026-05-04T00:00:00Z'))).toMatchObject({
      idempotent: true,
      revision: 1,
    });
    expect(await dump(db)).toBe(before);
    expect(await failure(() => recordSale(db, { ...sale, listPrice: 40_000 }, ctx))).toMatchObject({
      code: 'IDEMPOTENCY_CONFLICT',
    });
    expect(await failure(() => recordSale(db, { ...sale, customerId: 'C2', visitId: null }, ctx))).toMatchObject({
      message: '다른 고객이나 매장의 판매 기록 ID를 다시 사용할 수 없습니다.',
    });
    expect(await dump(db)).toBe(before);
  });

  it('walks post → correct → cancel → restore and keeps the first sale date', async () => {
    const db = await shop();
    const a = await recordSale(db, sale, ctx);
    const reverse = (action: 'cancel' | 'restore' | 'correct', original: string, extra = {}) =>
      reverseSale(
        db,
        {
          customerId: 'C1',
          action,
          originalEntryId: original,
          intentId: `${action}-${original}`,
          reasonNote: '고객 요청',
          ...extra,
        },
        ctx,
      );
    const b = await reverse('correct', String(a.id), { listPrice: 45_000, internalSaleAmount: 45_000 });
    expect(b).toMatchObject({
      saleDate: '2026-04-28',
      originalEntryId: a.id,
      listPrice: 45_000,
      reasonCode: 'correct',
    });
    const c = await reverse('cancel', String(b.id));
    expect(c).toMatchObject({ listPrice: 45_000, action: 'cancel' });
    const mid = await db.readAll<Record<string, unknown>>('salesLedgerEntries');
    expect(cancelledSales(mid).map((e) => e.id)).toEqual([c.id]);
    expect(currentSales(mid)).toEqual([]);
    const d = await reverse('restore', String(c.id));
    const all = await db.readAll<Record<string, unknown>>('salesLedgerEntries');
    expect(currentSales(all).map((e) => e.id)).toEqual([d.id]);
    expect(cancelledSales(all)).toEqual([]);
    const before = await dump(db);
    expect(await failure(() => reverse('cancel', String(a.id), { intentId: 'cancel-again' }))).toMatchObject({
      code: 'ALREADY_REVERSED',
      message: '현재 처리 가능한 최신 내부 판매 원장이 아닙니다.',
    });
    expect(await reverse('restore', String(c.id))).toMatchObject({ idempotent: true, id: d.id });
    expect(await dump(db)).toBe(before);
  });

  it.each([
    ['no signed-in staff', { context: { actor: { ...therapist, authenticated: false } } }, 'FORBIDDEN'],
    ['a visit of another customer', { request: { visitId: 'V2' } }, 'CUSTOMER_OWNERSHIP_MISMATCH'],
    ['a negative amount', { request: { discountAmount: -1 } }, 'INVALID_INPUT'],
    ['a text amount', { request: { serviceAmount: '1000' } }, 'INVALID_INPUT'],
    ['no program', { request: { programId: ' ' } }, 'INVALID_INPUT'],
  ])('record sale refuses %s and writes nothing', async (_name, setup, code) => {
    const db = await shop();
    const s = setup as { request?: Record<string, unknown>; context?: Partial<SalesContext> };
    const before = await dump(db);
    expect(
      (await failure(() => recordSale(db, { ...sale, ...s.request } as never, { ...ctx, ...s.context }))).code,
    ).toBe(code);
    expect(await dump(db)).toBe(before);
  });

  it.each([
    ['no reason note', { reasonNote: '' }, 'INVALID_INPUT', '내부 판매 취소 사유가 필요합니다.'],
    [
      'an unknown entry',
      { originalEntryId: 'SALES-LEDGER-none' },
      'NOT_FOUND',
      '원본 내부 판매 원장을 찾을 수 없습니다.',
    ],
    [
      'another customer',
      { customerId: 'C2' },
      'CUSTOMER_OWNERSHIP_MISMATCH',
      '내부 판매 원장의 고객 소유권이 일치하지 않습니다.',
    ],
    [
      'a restore of a current sale',
      { action: 'restore' },
      'ALREADY_REVERSED',
      '현재 처리 가능한 최신 내부 판매 원장이 아닙니다.',
    ],
    [
      'a correction to a negative amount',
      { action: 'correct', listPrice: -1 },
      'INVALID_INPUT',
      'listPrice 금액이 올바르지 않습니다.',
    ],
  ])('reverse sale refuses %s and writes nothing', async (_name, fields, code, message) => {
    const db = await shop();
    const a = await recordSale(db, sale, ctx);
    const before = await dump(db);
    const error = await failure(() =>
      reverseSale(
        db,
        {
          customerId: 'C1',
          action: 'cancel',
          originalEntryId: String(a.id),
          intentId: 'x',
          reasonNote: '입력 오류',
          ...fields,
        } as never,
        ctx,
      ),
    );
    expect(error).toMatchObject({ code, message });
    expect(await dump(db)).toBe(before);
  });

  it('rounds amounts and totals the current sales on two bases', async () => {
    const db = await shop();
    const one = await recordSale(
      db,
      { ...sale, intentId: 'one', internalSaleAmount: 12_345.6, quantity: 2, consumptionValue: 7 },
      ctx,
    );
    expect(one.internalSaleAmount).toBe(12_346);
    await recordSale(
      db,
      { ...sale, intentId: 'two', customerId: 'C3', visitId: null, listPrice: 10_000, mileageAmount: 1_000 },
      ctx,
    );
    const entries = await db.readAll<Record<string, unknown>>('salesLedgerEntries');
    expect(saleTotals(entries)).toEqual({
      basis: 'manual_internal_sales',
      count: 2,
      customers: 2,
      internalSaleAmount: 22_346,
      listPrice: 110_000,
      discountAmount: 0,
      mileageAmount: 1_000,
      serviceAmount: 0,
      consumption: { basis: 'care_consumption_value', consumptionValue: 7 },
    });
  });

  it('reads legacy links and stops at a loop', () => {
    const entries = [
      { id: 'A', status: 'posted', occurredAt: '2026-01-01' },
      { id: 'B', originalRecordId: 'A', status: 'reversed', occurredAt: '2026-01-02' },
      { id: 'X', originalEntryId: 'Y', action: 'post', occurredAt: '2026-01-03' },
      { id: 'Y', originalEntryId: 'X', action: 'post', occurredAt: '2026-01-04' },
    ];
    expect(saleHeads(entries).map((e) => e.id)).toEqual(['B']);
    expect(currentSales(entries)).toEqual([]);
  });
});
