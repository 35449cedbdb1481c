import { describe, expect, it } from 'vitest';
import {
  comparisonDates,
  countLine,
  marksOnlyOn,
  referenceLabel,
  referenceRecords,
  sideLabel,
  sideRecords,
} from '../../../src/data/chart/compare';
import type { WorkspaceRecord } from '../../../src/data/chart/document';
import type { Annotation } from '../../../src/data/chart/views';

const record = (id: string, extra: Partial<WorkspaceRecord> = {}): WorkspaceRecord =>
  ({
    id,
    visitId: null,
    date: '2026-12-14',
    at: '2026-12-14T01:00:00.000Z',
    origin: 'pc',
    author: '관리사',
    saved: { id, revision: 1, deletedAt: null },
    legacy: false,
    draft: { content: { blocks: [], drawings: {} } },
    history: [],
    ...extra,
  }) as unknown as WorkspaceRecord;

const mark = (id: string, x: number, extra: Partial<Annotation> = {}): Annotation => ({
  id,
  tool: 'point',
  symptom: 'pain',
  label: '통증',
  color: '#c00',
  severity: 3,
  text: '',
  points: [{ x, y: 0.5 }],
  ...extra,
});

describe('the reference records', () => {
  it('lists the other saved records, newest first, and names them', () => {
    const records = [
      record('A', { date: '2026-12-13' }),
      record('B', { at: '2026-12-14T02:00:00.000Z' }),
      record('C'),
      record('WRITING'),
      record('NEW', { saved: null }),
      record('GONE', { saved: { id: 'GONE', revision: 2, deletedAt: '2026-12-14T00:00:00Z' } as never }),
      record('ELSEWHERE', { remoteDeleted: true }),
      record('HIDDEN'),
      record('LIVE', { preview: true }),
      record('OLD', { origin: 'legacy', legacy: true, date: '2026-11-01', author: '기존 기록' }),
    ];
    const listed = referenceRecords(records, 'WRITING', new Set(['HIDDEN']));
    expect(listed.map((r) => r.id)).toEqual(['B', 'C', 'A', 'OLD']);
    expect(referenceLabel(listed[0])).toBe('2026-12-14 · 11:00 · 관리사 · PC');
    expect(referenceLabel(listed[3])).toBe('2026-11-01 · 10:00 · 기존 기록 · 기존');
  });
});

describe('the picture comparison', () => {
  it('offers the dates with PC or phone records and each side newest first', () => {
    const records = [
      record('P1'),
      record('P2', { at: '2026-12-14T03:00:00.000Z', saved: null }),
      record('M1', { origin: 'mobile', date: '2026-12-15' }),
      record('L1', { origin: 'legacy', legacy: true, date: '2026-12-20' }),
    ];
    expect(comparisonDates(records)).toEqual(['2026-12-15', '2026-12-14']);
    expect(sideRecords(records, '2026-12-14', 'pc').map((r) => r.id)).toEqual(['P2', 'P1']);
    expect(sideRecords(records, '2026-12-14', 'mobile')).toEqual([]);
    expect(sideLabel(records[1])).toBe('관리사 · 12:00 · 저장 전');
    expect(sideLabel(records[0])).toBe('관리사 · 10:00');
  });

  it('compares marks without their ids and times', () => {
    const pc = [mark('a', 0.1), mark('b', 0.2, { createdAt: '2026-12-14T01:00:00Z' }), mark('c', 0.3)];
    const phone = [mark('x', 0.1), mark('y', 0.2, { createdAt: '2026-12-14T05:00:00Z' }), mark('z', 0.4)];
    expect(marksOnlyOn(pc, phone).map((m) => m.id)).toEqual(['c']);
    expect(marksOnlyOn(phone, pc).map((m) => m.id)).toEqual(['z']);
    expect(marksOnlyOn(pc, [mark('s', 0.1, { severity: 4 })]).map((m) => m.id)).toEqual(['a', 'b', 'c']);
    expect(countLine(pc, phone)).toBe('전체 3개 · 다른 표시 1개');
    expect(countLine(pc, null)).toBe('전체 3개 · 반대쪽 기록 미수신');
  });
});
