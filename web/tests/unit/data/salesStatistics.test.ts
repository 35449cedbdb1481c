import { describe, expect, it } from 'vitest';
import { openClinicDatabase } from '../../../src/data/clinicDb';
import {
  change,
  comparisonPeriod,
  currentPeriod,
  figures,
  saleRows,
  share,
  trend,
  type SaleRow,
} from '../../../src/data/sales/statistics';
import { deleteProgram, newProgram, saveProgram } from '../../../src/data/programs/catalogue';

const sale = (id: string, fields: Record<string, unknown>) => ({
  id,
  action: 'post',
  storeId: 'S',
  customerId: 'C1',
  programId: 'P1',
  nameSnapshot: '전신 케어',
  categorySnapshot: '체형',
  internalSaleAmount: 10_000,
  responsibleStaffId: 'ST',
  ...fields,
});

describe('sales statistics', () => {
  it('puts a sale corrected in June into May, and leaves out sales with a bad date or amount', () => {
    const entries = [
      sale('A', { saleDate: '2026-05-10', occurredAt: '2026-05-10T01:00:00Z' }),
      sale('B', {
        action: 'correct',
        originalEntryId: 'A',
        saleDate: '2026-05-10',
        occurredAt: '2026-06-02T01:00:00Z',
        internalSaleAmount: 12_000,
      }),
      sale('C', { saleDate: 'soon' }),
      sale('D', { saleDate: '2026-05-11', internalSaleAmount: -1 }),
    ];
    const { rows, excluded } = saleRows(entries);
    expect(rows).toEqual([
      {
        date: '2026-05-10',
        amount: 12_000,
        staffId: 'ST',
        storeId: 'S',
        customerId: 'C1',
        programId: 'P1',
        name: '전신 케어',
        category: '체형',
      },
    ]);
    expect(excluded).toBe(2);
  });

  it('cuts the comparison to the elapsed span of a partial period', () => {
    const table: [string, 'month' | 'quarter' | 'year', 'year' | 'previous', [string, string], [string, string]][] = [
      ['15 May, same period last year', 'month', 'year', ['2026-05-01', '2026-05-15'], ['2025-05-01', '2025-05-15']],
      ['15 May, the month before', 'month', 'previous', ['2026-05-01', '2026-05-15'], ['2026-04-01', '2026-04-15']],
      ['a quarter', 'quarter', 'previous', ['2026-04-01', '2026-05-15'], ['2026-01-01', '2026-02-14']],
    ];
    for (const [name, unit, kind, now, before] of table) {
      const current = currentPeriod(unit, '2026-05-15', '2026-05-15');
      expect([current.from, current.to], name).toEqual(now);
      const previous = comparisonPeriod(unit, current, kind)!;
      expect([previous.from, previous.to], name).toEqual(before);
    }
    const ended = currentPeriod('month', '2026-04-03', '2026-05-15');
    expect([ended.to, ended.partial, ended.label]).toEqual(['2026-04-30', false, '2026년 4월']);
    expect(comparisonPeriod('month', ended, 'none')).toBeNull();
  });

  it('never shows a missing comparison as zero or as a rate', () => {
    const row = (date: string, amount: number): SaleRow => ({
      date,
      amount,
      staffId: '',
      storeId: '',
      customerId: 'C',
      programId: '',
      name: '',
      category: '',
    });
    const current = currentPeriod('month', '2026-05-15', '2026-05-15');
    const previous = comparisonPeriod('month', current, 'year');
    const cases: [SaleRow[], string][] = [
      [[row('2026-05-02', 100)], 'no_comparison_records'],
      [[row('2025-05-02', 100)], 'no_current_records'],
      [[row('2026-05-02', 100), row('2025-05-02', 0)], 'zero_comparison_amount'],
      [[row('2026-05-02', 150), row('2025-05-02', 100)], 'available'],
    ];
    for (const [rows, state] of cases)
      expect(change(figures(rows, current), figures(rows, previous)).state).toBe(state);
    expect(change(figures([], current), null).state).toBe('not_requested');
    const points = trend('month', [row('2026-05-02', 100)], current, previous);
    expect(points).toHaveLength(31);
    expect(points[1]).toEqual({ key: '02', current: 100, comparison: 0 });
    expect(points[20].current).toBeNull();
  });

  it('shows the five largest of seven groups and one group of the other two', () => {
    const rows = [70, 60, 50, 40, 30, 20, 10].map((amount, i) => ({
      date: '2026-05-01',
      amount,
      staffId: '',
      storeId: '',
      customerId: '',
      programId: '',
      name: `P${i}`,
      category: '',
    }));
    const { groups, total } = share(rows, (r) => r.name);
    expect(total).toBe(280);
    expect(groups.map((g) => [g.name, g.amount])).toEqual([
      ['P0', 70],
      ['P1', 60],
      ['P2', 50],
      ['P3', 40],
      ['P4', 30],
      ['기타 2개', 30],
    ]);
  });
});

describe('program catalogue', () => {
  const director = { id: 'STAFF-D', role: 'director', storeId: 'S', authenticated: true, authGrantId: 'g' };
  it('hides a program a benefit account names, deletes an unlinked one and refuses therapists and stale saves', async () => {
    const db = await openClinicDatabase(`qv-programs-${Date.now()}`, { announce: () => undefined });
    const ctx = { actor: director, deviceId: 'DEV' };
    const linked = await saveProgram(db, { ...newProgram(), name: '전신 케어' }, 0, ctx);
    const free = await saveProgram(db, { ...newProgram(), name: '얼굴 케어', category: '얼굴' }, 0, ctx);
    await db.run('benefitAccounts', 'readwrite', (tx) =>
      tx.objectStore('benefitAccounts').put({ id: 'ACC', customerId: 'C', programIds: [linked.id] }),
    );
    const hidden = await deleteProgram(db, String(linked.id), ctx);
    expect([hidden.hidden, hidden.record.active, hidden.record.deletionDisposition]).toEqual([
      true,
      false,
      'hidden_benefit_reference',
    ]);
    const deleted = await deleteProgram(db, String(free.id), ctx);
    expect(deleted.hidden).toBe(false);
    expect(typeof deleted.record.deletedAt).toBe('string');
    await expect(
      saveProgram(db, { ...newProgram(), name: 'x' }, 0, { ...ctx, actor: { ...director, role: 'therapist' } }),
    ).rejects.toMatchObject({ code: 'FORBIDDEN' });
    await expect(
      saveProgram(db, { ...newProgram(), id: String(linked.id), name: '전신' }, 0, ctx),
    ).rejects.toMatchObject({ code: 'STALE_REVISION' });
  });
});
