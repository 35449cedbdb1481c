import { describe, expect, it } from 'vitest';
import { openClinicDatabase } from '../../../src/data/clinicDb';
import { recordSale, reverseSale } from '../../../src/data/sales/ledger';
import { saleHistory } from '../../../src/data/sales/history';

const therapist = { id: 'STAFF-T', role: 'therapist', storeId: 'STORE-1', authenticated: true };
const at = (iso: string) => ({ actor: therapist, deviceId: 'DEV-1', now: new Date(iso) });
const names = (id: unknown, fallback: unknown) => (id === 'P2' ? '전신 케어' : String(fallback || '관리 프로그램'));

describe('internal sale history', () => {
  it('lists the chain from its first record with what each answer changed and marks the head', async () => {
    const db = await openClinicDatabase(`qv-sale-history-${Date.now()}`, { announce: () => undefined });
    const base = { customerId: 'C1', reasonNote: '기타 · 확인' };
    const first = await recordSale(
      db,
      {
        intentId: 'A',
        customerId: 'C1',
        programId: 'P1',
        programSnapshot: { nameSnapshot: '림프 순환' },
        occurredAt: '2026-04-28T00:00:00.000Z',
        listPrice: 50_000,
        discountAmount: 5_000,
      },
      at('2026-04-28T03:00:00Z'),
    );
    const corrected = await reverseSale(
      db,
      {
        ...base,
        action: 'correct',
        originalEntryId: String(first.id),
        intentId: 'B',
        programId: 'P2',
        internalSaleAmount: 40_000,
      },
      at('2026-05-03T02:00:00Z'),
    );
    const cancelled = await reverseSale(
      db,
      { ...base, action: 'cancel', originalEntryId: String(corrected.id), intentId: 'C' },
      at('2026-05-04T02:00:00Z'),
    );
    const entries = await db.readAll('salesLedgerEntries');
    const history = saleHistory(cancelled, entries, names);
    expect(history.firstSaleDate).toBe('2026-04-28');
    expect(history.broken).toBe(false);
    expect(history.events.map((e) => [e.label, e.headMark])).toEqual([
      ['최초 기록', null],
      ['정정', null],
      ['취소', '현재 취소됨 · 합계 제외'],
    ]);
    expect(history.events[1].program).toEqual({ before: '림프 순환', after: '전신 케어' });
    const changed = history.events[1].amounts.filter((a) => a.changed);
    expect(changed).toEqual([{ label: '내부 판매액', before: 50_000, after: 40_000, changed: true }]);
    expect(history.events[2].cancelled).toBe(true);
    expect(history.events[2].amounts.every((a) => !a.changed)).toBe(true);

    // A chain whose first entry is gone (only answers remain) says so and shows what is left.
    const left = entries.filter((e) => e.id !== first.id);
    const partial = saleHistory(corrected, left, names);
    expect(partial.broken).toBe(true);
    expect(partial.events.map((e) => e.label)).toEqual(['정정', '취소']);
    // Another store's entries of the same customer are not part of it.
    const foreign = { ...corrected, id: 'SALES-LEDGER-X', storeId: 'STORE-2', originalEntryId: String(corrected.id) };
    expect(saleHistory(cancelled, [...entries, foreign], names).events).toHaveLength(3);
  });
});
