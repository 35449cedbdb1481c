import { describe, expect, it } from 'vitest';
import {
  bundleSegmentRows,
  customerBundlePurchases,
  importNotice,
  purchaseLabel,
} from '../../../src/data/appointments/bundleImport';

const program = (id: string, minutes: number, preparation: number, extra = {}) => ({
  id,
  storeId: 'S1',
  name: id,
  durationMinutes: minutes,
  preparationMinutes: preparation,
  active: true,
  ...extra,
});
const programs = [program('P-BODY', 60, 10), program('P-FACE', 40, 5), program('P-OLD', 30, 0, { active: false })];
const line = (programId: string, name: string, duration: unknown) => ({ programId, name, duration });
const purchase = (lines: object[], extra = {}) => ({
  id: 'BUNDLE-PURCHASE-1',
  storeId: 'S1',
  customerId: 'C1',
  bundleName: '바디 집중 3회',
  createdAt: '2026-12-01T02:00:00.000Z',
  lines,
  ...extra,
});
const place = { therapistId: 'therapist-2', roomId: 'room-1' };

describe('bundle import into the appointment editor', () => {
  it.each<[string, object[], Array<[string, string, string]>, string[], boolean]>([
    [
      'keeps the purchase order and each line’s own duration, with the program’s clean-up time',
      [line('P-FACE', '얼굴', 50), line('P-BODY', '바디', 60)],
      [
        ['P-FACE', '50', '5'],
        ['P-BODY', '60', '10'],
      ],
      [],
      false,
    ],
    [
      'falls back to the program’s duration when the line has none',
      [line('P-BODY', '바디', null)],
      [['P-BODY', '60', '10']],
      [],
      false,
    ],
    [
      'leaves out lines whose program is hidden or gone, naming them',
      [line('P-OLD', '옛 관리', 30), line('P-GONE', '', 30), line('P-BODY', '바디', 60)],
      [['P-BODY', '60', '10']],
      ['옛 관리', '과거 프로그램'],
      false,
    ],
    [
      'stops at twelve programs',
      Array.from({ length: 13 }, () => line('P-FACE', '얼굴', 40)),
      Array.from({ length: 12 }, (): [string, string, string] => ['P-FACE', '40', '5']),
      [],
      true,
    ],
  ])('%s', (_name, lines, rows, skipped, cut) => {
    const result = bundleSegmentRows(purchase(lines), programs, place);
    expect(result.rows.map((r) => [r.programId, r.duration, r.buffer])).toEqual(rows);
    expect(result.rows.every((r) => r.therapistId === 'therapist-2' && r.roomId === 'room-1')).toBe(true);
    expect(result.skipped).toEqual(skipped);
    expect(result.cut).toBe(cut);
  });

  it('does not take a program of another store', () => {
    const other = [program('P-BODY', 60, 10, { storeId: 'S2' })];
    expect(bundleSegmentRows(purchase([line('P-BODY', '바디', 60)]), other, place).rows).toEqual([]);
  });

  it('words what was left out', () => {
    expect(importNotice({ rows: [], skipped: ['옛 관리'], cut: false })).toBe(
      '넣을 수 있는 프로그램이 없습니다. 프로그램 목록을 확인해주세요.',
    );
    expect(importNotice({ rows: [{} as never], skipped: ['옛 관리'], cut: true })).toBe(
      '현재 사용하지 않는 프로그램은 넣지 않았습니다: 옛 관리 한 예약에는 프로그램을 12개까지 넣을 수 있어 나머지는 넣지 않았습니다.',
    );
    expect(importNotice({ rows: [{} as never], skipped: [], cut: false })).toBeNull();
  });

  it("lists only the customer's purchases of this store, newest first", () => {
    const list = customerBundlePurchases(
      [
        purchase([], { id: 'A', createdAt: '2026-11-01T00:00:00.000Z' }),
        purchase([], { id: 'B', createdAt: '2026-12-01T00:00:00.000Z' }),
        purchase([], { id: 'C', customerId: 'C2' }),
        purchase([], { id: 'D', storeId: 'S2' }),
      ],
      'C1',
      'S1',
    );
    expect(list.map((p) => p.id)).toEqual(['B', 'A']);
    expect(purchaseLabel(purchase([line('P-FACE', '얼굴', 40), line('P-BODY', '바디', 60)]))).toBe(
      '바디 집중 3회 · 2026-12-01 · 얼굴 → 바디',
    );
  });
});
