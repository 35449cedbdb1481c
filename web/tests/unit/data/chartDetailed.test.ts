import { describe, expect, it } from 'vitest';
import {
  applyMeasurements,
  draftDifferences,
  isNewerStored,
  measurementRows,
  planComparison,
  resetView,
  won,
} from '../../../src/data/chart/detailed';

const row = (overrides: Record<string, string> = {}) => ({
  id: 'measurement:m1',
  viewId: 'front',
  label: '어깨 높이 차',
  value: '1.5',
  unit: 'cm',
  ...overrides,
});

describe('visit measurements', () => {
  it.each([
    ['0', null],
    ['-2.5', null],
    ['+.5', null],
    ['1e3', '1번째 측정값을 숫자로 입력해주세요. 0도 입력할 수 있습니다.'],
    ['12,5', '1번째 측정값을 숫자로 입력해주세요. 0도 입력할 수 있습니다.'],
    ['', '1번째 측정값을 숫자로 입력해주세요. 0도 입력할 수 있습니다.'],
  ])('the value %j', (value, problem) => {
    const applied = applyMeasurements({}, [row({ value })]);
    expect('problem' in applied ? applied.problem : null).toBe(problem);
  });

  it.each([
    [[row({ viewId: '' })], '1번째 측정 위치를 선택해주세요.'],
    [[row(), row({ id: 'measurement:m2', label: ' '.repeat(3) })], '2번째 항목명을 60자 이내로 입력해주세요.'],
    [[row({ label: 'a'.repeat(61) })], '1번째 항목명을 60자 이내로 입력해주세요.'],
    [[row({ unit: 'a'.repeat(13) })], '1번째 단위를 12자 이내로 입력해주세요.'],
    [[row(), row()], '측정 항목을 다시 열어주세요. 기존 기록은 유지됩니다.'],
    [[row({ id: 'measurement:a b' })], '측정 항목을 다시 열어주세요. 기존 기록은 유지됩니다.'],
  ])('rows %#: %s', (rows, problem) => {
    const applied = applyMeasurements({}, rows);
    expect('problem' in applied ? applied.problem : null).toBe(problem);
  });

  it('replaces the measurements and keeps every other key and the entries of another format', () => {
    const records = {
      'front-긴장': { side: '좌', severity: 2 },
      'measurement:old': { schemaVersion: 1, kind: 'measurement', viewId: 'back', label: '골반', value: 1, unit: 'cm' },
      'measurement:v2': { schemaVersion: 2, note: 'later format' },
    };
    expect(measurementRows(records)).toEqual({
      rows: [{ id: 'measurement:old', viewId: 'back', label: '골반', value: '1', unit: 'cm' }],
      kept: 1,
    });
    const applied = applyMeasurements(records, [row({ value: '0', label: ' 어깨 ' })]);
    expect(applied).toEqual({
      records: {
        'front-긴장': { side: '좌', severity: 2 },
        'measurement:v2': { schemaVersion: 2, note: 'later format' },
        'measurement:m1': {
          schemaVersion: 1,
          kind: 'measurement',
          viewId: 'front',
          label: '어깨',
          value: 0,
          unit: 'cm',
        },
      },
    });
  });

  it('resetting the front view keeps the back view and every measurement', () => {
    const records = {
      'front-긴장': { side: '좌', severity: 2 },
      'front-목': { side: '우', severity: 1 },
      'back-긴장': { side: '양쪽', severity: 3 },
      'measurement:m1': { schemaVersion: 1, kind: 'measurement', viewId: 'front', label: 'x', value: 1, unit: 'cm' },
    };
    expect(Object.keys(resetView(records, 'front', ['긴장', '목']))).toEqual(['back-긴장', 'measurement:m1']);
  });
});

describe('program comparison', () => {
  it('one session, four at 95 % and the recommended count at 90 %, rounded to 1,000 won', () => {
    expect(planComparison(80_000, 8)).toEqual([
      { label: '1회 관리', sessions: 1, total: 80_000, perSession: 80_000 },
      { label: '단기 집중', sessions: 4, total: 304_000, perSession: 76_000 },
      { label: '정기 관리', sessions: 8, total: 576_000, perSession: 72_000 },
    ]);
    expect(planComparison(55_500, 3)[2]).toEqual({
      label: '정기 관리',
      sessions: 3,
      total: 150_000,
      perSession: 50_000,
    });
    expect(won(1_234_000)).toBe('1,234,000원');
  });
});

describe('a stored session arriving while the chart is open', () => {
  const loaded = { id: 'CHART-V1', revision: 3, updatedAt: '2026-12-14T03:00:00.000Z', payload: { memo: 'a' } };
  it.each([
    ['nothing loaded yet', null, loaded, true],
    ['a higher revision', loaded, { ...loaded, revision: 4 }, true],
    [
      'a lower revision updated later',
      loaded,
      { ...loaded, revision: 2, updatedAt: '2026-12-14T04:00:00.000Z' },
      false,
    ],
    ['the same revision updated later', loaded, { ...loaded, updatedAt: '2026-12-14T03:00:01.000Z' }, true],
    ['the same revision updated earlier', loaded, { ...loaded, updatedAt: '2026-12-14T02:59:59.000Z' }, false],
    ['an identical copy', loaded, structuredClone(loaded), false],
  ])('%s', (_name, before, incoming, newer) => {
    expect(isNewerStored(before, incoming)).toBe(newer);
  });
});

describe('the review of a kept draft', () => {
  const base = {
    visitId: 'V1',
    domain: 'body',
    activeViewId: 'front',
    assessment: '일반 기록',
    records: { 'front-어깨 높이': { side: '좌', severity: 2 } },
    customFields: [],
    memo: '처음 메모',
    annotationsByView: {},
    selectedPrograms: [],
  };
  it('lists only the members that differ, labelled and readable', () => {
    const draft = {
      ...base,
      memo: '고친 메모',
      assessment: '중간 평가',
      records: {
        'front-어깨 높이': { severity: 2, side: '좌' },
        'measurement:a': {
          schemaVersion: 1,
          kind: 'measurement',
          viewId: 'back',
          label: '골반 높이',
          value: 0,
          unit: 'cm',
        },
      },
      annotationsByView: { front: [{ id: 'm1' }, { id: 'm2' }] },
      selectedPrograms: ['P1'],
    };
    const rows = draftDifferences(base, draft, (id) => (id === 'P1' ? '전신 케어 60분' : id));
    expect(rows.map((row) => [row.label, row.latest, row.draft])).toEqual([
      ['평가', '일반 기록', '중간 평가'],
      ['빠른 기록', '체형 전면 · 어깨 높이: 좌 2', '체형 전면 · 어깨 높이: 좌 2\n체형 후면 · 골반 높이: 0 cm'],
      ['메모', '처음 메모', '고친 메모'],
      ['부위별 차팅 표시', '없음', '체형 전면 2개'],
      ['추천 프로그램', '없음', '전신 케어 60분'],
    ]);
  });

  it('members in another order are no difference, and an unknown member keeps its name', () => {
    expect(draftDifferences(base, { ...base, records: { 'front-어깨 높이': { severity: 2, side: '좌' } } })).toEqual(
      [],
    );
    expect(draftDifferences({ specialNote: '가' }, { specialNote: '나', extra: 1 }).map((row) => row.label)).toEqual([
      '회차 특이사항',
      'extra',
    ]);
  });
});
