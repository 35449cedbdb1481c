import { describe, expect, it } from 'vitest';
import { codeOf } from './outcomes';
import { openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import { saveCashEntry } from '../../../src/data/cash/ledger';
import { loadCashLedger, loadSettlement, saveSettlement } from '../../../src/data/cash/settlement';
import { narrowView } from '../../../src/data/cash/settlementView';
import { recordSale, reverseSale } from '../../../src/data/sales/ledger';

const director = { id: 'STAFF-D', role: 'director', storeId: 'STORE-1', authenticated: true };
const ctx = { actor: director, deviceId: 'DEV-1', now: new Date('2026-12-14T03:00:00Z') };
let counter = 0;
let ids = 0;
const uuid = () => `00000000-0000-4000-8000-${String(++ids).padStart(12, '0')}`;

async function shop() {
  const db = await openClinicDatabase(`qv-settle-${Date.now()}-${counter++}`, { announce: () => undefined });
  await db.run(['customers', 'visits'], 'readwrite', async (tx) => {
    await tx.objectStore('customers').put({ id: 'C1', storeId: 'STORE-1', name: '정다온', revision: 4 });
    await tx
      .objectStore('visits')
      .put({ id: 'V1', storeId: 'STORE-1', customerId: 'C1', date: '2026-12-14', revision: 1 });
  });
  const sale = await recordSale(
    db,
    {
      customerId: 'C1',
      visitId: 'V1',
      programId: 'P1',
      occurredAt: '2026-12-14T01:00:00Z',
      listPrice: 80_000,
      storeId: 'STORE-1',
    },
    ctx,
  );
  const receipt = (
    await saveCashEntry(
      db,
      {
        requestId: uuid(),
        storeId: 'STORE-1',
        customerId: 'C1',
        kind: 'receipt',
        date: '2026-12-14',
        method: 'card',
        amount: 50_000,
      },
      ctx,
    )
  ).entry;
  return { db, sale, receipt };
}

async function settle(db: ClinicDatabase, fields: Record<string, unknown>) {
  const view = await loadSettlement(db, 'C1');
  return saveSettlement(
    db,
    {
      requestId: uuid(),
      storeId: 'STORE-1',
      customerId: 'C1',
      customerRevision: 4,
      expectedRevision: view.revision,
      confirmed: true,
      ...fields,
    },
    ctx,
  );
}

const code = (action: Promise<unknown>) => codeOf(action, 'saved');

describe('customer settlement', () => {
  it('applies a card receipt to a charge, refuses more than what is outstanding, and settles the rest', async () => {
    const { db, sale, receipt } = await shop();
    const charge = (
      await settle(db, {
        kind: 'charge',
        visitId: 'V1',
        saleEntryId: sale.id,
        date: '2026-12-14',
        amount: 80_000,
        label: '전신 케어',
      })
    ).entry;
    const applied = await settle(db, { kind: 'cash', chargeId: charge.id, cashEntryId: receipt.id, amount: 50_000 });
    const view = applied.view.charges[0];
    expect([view.status, view.cash, view.outstanding]).toEqual(['partial', 50_000, 30_000]);
    expect(applied.view.totals).toEqual({ charged: 80_000, cash: 50_000, benefit: 0, outstanding: 30_000 });
    const second = (
      await saveCashEntry(
        db,
        {
          requestId: uuid(),
          storeId: 'STORE-1',
          customerId: 'C1',
          kind: 'receipt',
          date: '2026-12-14',
          method: 'cash',
          amount: 40_000,
        },
        ctx,
      )
    ).entry;
    expect(await code(settle(db, { kind: 'cash', chargeId: charge.id, cashEntryId: second.id, amount: 30_001 }))).toBe(
      'CUSTOMER_SETTLEMENT_EXCESS',
    );
    const rest = await settle(db, { kind: 'cash', chargeId: charge.id, cashEntryId: second.id, amount: 30_000 });
    expect(rest.view.charges[0].status).toBe('settled');
    expect(rest.view.state).toBe('settled');
  });

  it('narrows the view to one visit: its charges, their applications and corrections, with their own totals', async () => {
    const { db, sale, receipt } = await shop();
    await db.run('visits', 'readwrite', async (tx) => {
      await tx.objectStore('visits').put({ id: 'V2', storeId: 'STORE-1', customerId: 'C1', date: '2026-12-15' });
    });
    // The first charge names only the sale: its visit is the sale's.
    const onSale = (
      await settle(db, { kind: 'charge', saleEntryId: sale.id, date: '2026-12-14', amount: 80_000, label: '판매' })
    ).entry;
    const onVisit = (
      await settle(db, { kind: 'charge', visitId: 'V2', date: '2026-12-15', amount: 30_000, label: '방문' })
    ).entry;
    const applied = (await settle(db, { kind: 'cash', chargeId: onVisit.id, cashEntryId: receipt.id, amount: 10_000 }))
      .entry;
    const undone = (await settle(db, { kind: 'reverse', originalEntryId: applied.id, reason: '배분 오류' })).entry;
    const onSaleCash = (
      await settle(db, { kind: 'cash', chargeId: onSale.id, cashEntryId: receipt.id, amount: 20_000 })
    ).entry;
    const whole = await loadSettlement(db, 'C1');
    const cases: [string, unknown[], unknown, string][] = [
      [
        'V1',
        [onSale.id, onSaleCash.id],
        { charged: 80_000, cash: 20_000, benefit: 0, outstanding: 60_000 },
        'outstanding',
      ],
      [
        'V2',
        [onVisit.id, applied.id, undone.id],
        { charged: 30_000, cash: 0, benefit: 0, outstanding: 30_000 },
        'outstanding',
      ],
      ['V-NONE', [], { charged: 0, cash: 0, benefit: 0, outstanding: 0 }, 'unconfirmed'],
    ];
    for (const [visitId, ids, totals, state] of cases) {
      const narrow = narrowView(whole, visitId);
      expect(narrow.entries.map((e) => e.id).sort()).toEqual([...ids].sort());
      expect([narrow.totals, narrow.state, narrow.revision]).toEqual([totals, state, whole.revision]);
    }
  });

  it('puts the charge into review when a refund leaves less than what was applied, or the sale is corrected', async () => {
    const { db, sale, receipt } = await shop();
    const charge = (
      await settle(db, {
        kind: 'charge',
        visitId: 'V1',
        saleEntryId: sale.id,
        date: '2026-12-14',
        amount: 80_000,
        label: '전신 케어',
      })
    ).entry;
    await settle(db, { kind: 'cash', chargeId: charge.id, cashEntryId: receipt.id, amount: 40_000 });
    await saveCashEntry(
      db,
      {
        requestId: uuid(),
        storeId: 'STORE-1',
        customerId: 'C1',
        kind: 'refund',
        date: '2026-12-14',
        method: 'card',
        amount: 20_000,
        referenceId: receipt.id,
      },
      ctx,
    );
    let view = await loadSettlement(db, 'C1');
    expect(view.charges[0].status).toBe('review_required');
    expect(view.charges[0].reasons).toEqual(['수납·환급 배분 다시 확인']);
    expect([view.charges[0].outstanding, view.totals.outstanding, view.state]).toEqual([null, null, 'review_required']);

    const other = await shop();
    const otherCharge = (
      await settle(other.db, {
        kind: 'charge',
        saleEntryId: other.sale.id,
        date: '2026-12-14',
        amount: 80_000,
        label: '전신 케어',
      })
    ).entry;
    expect(otherCharge.kind).toBe('charge');
    await reverseSale(
      other.db,
      {
        customerId: 'C1',
        action: 'correct',
        originalEntryId: String(other.sale.id),
        internalSaleAmount: 70_000,
        reasonNote: '금액 오입력',
      },
      ctx,
    );
    view = await loadSettlement(other.db, 'C1');
    expect(view.charges[0].reasons).toEqual(['청구 근거 변경·정리 확인']);
  });

  it('refuses by its rules and answers a repeated request with the stored entry', async () => {
    const { db, sale, receipt } = await shop();
    const chargeRequest = { kind: 'charge', visitId: 'V1', date: '2026-12-14', amount: 80_000, label: '방문 청구' };
    const first = await settle(db, chargeRequest);
    const charge = first.entry;
    const repeat = await saveSettlement(db, { ...(charge.command as object) }, ctx);
    expect(repeat.idempotent).toBe(true);
    expect(await code(saveSettlement(db, { ...(charge.command as object), amount: 1 }, ctx))).toBe(
      'CUSTOMER_SETTLEMENT_DUPLICATE',
    );
    const table: [string, Record<string, unknown>, string][] = [
      [
        'a second charge for the visit',
        { kind: 'charge', saleEntryId: sale.id, date: '2026-12-14', amount: 1, label: 'x' },
        'CUSTOMER_SETTLEMENT_CHARGE',
      ],
      [
        'another customer revision',
        { kind: 'charge', visitId: 'V1', date: '2026-12-14', amount: 1, label: 'x', customerRevision: 3 },
        'CUSTOMER_SETTLEMENT_STALE',
      ],
      [
        'a stale view revision',
        { kind: 'cash', chargeId: charge.id, cashEntryId: receipt.id, amount: 1, expectedRevision: 0 },
        'CUSTOMER_SETTLEMENT_CONFLICT',
      ],
      [
        'an unknown receipt',
        { kind: 'cash', chargeId: charge.id, cashEntryId: 'cash:STORE-1:none', amount: 1 },
        'CUSTOMER_SETTLEMENT_SOURCE',
      ],
      [
        'more than the receipt holds',
        { kind: 'cash', chargeId: charge.id, cashEntryId: receipt.id, amount: 50_001 },
        'CUSTOMER_SETTLEMENT_EXCESS',
      ],
      [
        'an unknown member',
        { kind: 'reverse', originalEntryId: charge.id, reason: '오류', extra: 1 },
        'CUSTOMER_SETTLEMENT_INPUT',
      ],
      // Amounts a form can make of what was typed, which JSON cannot carry.
      [
        'an amount typed with a unit ("8만원")',
        { kind: 'cash', chargeId: charge.id, cashEntryId: receipt.id, amount: Number.NaN },
        'CUSTOMER_SETTLEMENT_INPUT',
      ],
      [
        'an endless charge',
        { kind: 'charge', visitId: 'V1', date: '2026-12-14', amount: Number.POSITIVE_INFINITY, label: 'x' },
        'CUSTOMER_SETTLEMENT_INPUT',
      ],
    ];
    for (const [name, fields, expected] of table) expect(await code(settle(db, fields)), name).toBe(expected);
    // Each rule refusal (not a stale one) is remembered for its request, those JSON cannot carry included.
    const remembered = (await db.readAll<Record<string, unknown>>('syncMeta')).filter((r) =>
      String(r.id).startsWith('settlement-rejection:'),
    );
    expect(remembered.map((r) => r.code)).toEqual([
      'CUSTOMER_SETTLEMENT_CHARGE',
      'CUSTOMER_SETTLEMENT_SOURCE',
      'CUSTOMER_SETTLEMENT_EXCESS',
      'CUSTOMER_SETTLEMENT_INPUT',
      'CUSTOMER_SETTLEMENT_INPUT',
      'CUSTOMER_SETTLEMENT_INPUT',
    ]);
    const applied = (await settle(db, { kind: 'cash', chargeId: charge.id, cashEntryId: receipt.id, amount: 10_000 }))
      .entry;
    expect(await code(settle(db, { kind: 'reverse', originalEntryId: charge.id, reason: '청구 오류' }))).toBe(
      'CUSTOMER_SETTLEMENT_REVERSED',
    );
    await settle(db, { kind: 'reverse', originalEntryId: applied.id, reason: '배분 오류' });
    const voided = await settle(db, { kind: 'reverse', originalEntryId: charge.id, reason: '청구 오류' });
    expect(voided.view.charges[0].status).toBe('void');
    expect(await code(settle(db, { kind: 'reverse', originalEntryId: charge.id, reason: '다시' }))).toBe(
      'CUSTOMER_SETTLEMENT_REVERSED',
    );
  });

  it('refuses a stored entry that was changed', async () => {
    const { db } = await shop();
    const charge = (
      await settle(db, { kind: 'charge', visitId: 'V1', date: '2026-12-14', amount: 80_000, label: '방문 청구' })
    ).entry;
    await db.run('customerSettlementEntries', 'readwrite', (tx) =>
      tx
        .objectStore('customerSettlementEntries')
        .put({ ...charge, command: { ...(charge.command as object), amount: 1 } }),
    );
    expect(await code(loadSettlement(db, 'C1'))).toBe('CUSTOMER_SETTLEMENT_DATA');
  });
});

describe("the store's cash ledger read", () => {
  it("gives the store's cash entries and every charge with its visit, status and outstanding amount", async () => {
    const { db, sale, receipt } = await shop();
    const charge = (
      await settle(db, { kind: 'charge', saleEntryId: sale.id, date: '2026-12-14', amount: 80_000, label: '판매' })
    ).entry;
    await settle(db, { kind: 'cash', chargeId: charge.id, cashEntryId: receipt.id, amount: 50_000 });
    await db.run('cashLedgerEntries', 'readwrite', (tx) =>
      tx.objectStore('cashLedgerEntries').put({ ...receipt, id: 'cash:STORE-2:other', storeId: 'STORE-2' }),
    );
    const ledger = await loadCashLedger(db, director);
    expect(ledger.entries.map((e) => e.id)).toEqual([receipt.id]);
    expect(ledger.settlementCharges).toEqual([
      { customerId: 'C1', visitId: 'V1', status: 'partial', outstanding: 30_000 },
    ]);
  });

  it('fails as a whole when a stored settlement entry was changed, and refuses anyone but a director', async () => {
    const { db } = await shop();
    const charge = (
      await settle(db, { kind: 'charge', visitId: 'V1', date: '2026-12-14', amount: 80_000, label: '방문 청구' })
    ).entry;
    expect(await code(loadCashLedger(db, { ...director, role: 'therapist' }))).toBe('CASH_AUTH');
    await db.run('customerSettlementEntries', 'readwrite', (tx) =>
      tx
        .objectStore('customerSettlementEntries')
        .put({ ...charge, command: { ...(charge.command as object), amount: 1 } }),
    );
    expect(await code(loadCashLedger(db, director))).toBe('CUSTOMER_SETTLEMENT_DATA');
  });
});
