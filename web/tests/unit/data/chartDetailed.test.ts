import { describe, expect, it } from 'vitest';
import { applyMeasurements, measurementRows, planComparison, resetView, won } from '../../../src/data/chart/detailed';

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
