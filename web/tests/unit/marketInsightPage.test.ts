import { describe, expect, it } from 'vitest';
import {
  deferralEntry,
  deferralPresets,
  filterAlerts,
  fromSeoulInput,
  NO_FILTERS,
  periodText,
} from '../../src/pages/market/insightTexts';
import { reportFileProblem, reportInFolder } from '../../src/pages/market/insightReportFiles';

describe('deferral entry in shop time', () => {
  it.each([
    // Seoul is UTC+9: Monday 2026-12-14 10:00 there is 01:00 UTC.
    ['on a Monday', '2026-12-14T01:00:00Z', '2026-12-21 09:00', '2026-12-21 09:00'],
    ['on a Sunday', '2026-12-13T01:00:00Z', '2026-12-14 09:00', '2026-12-20 09:00'],
    [
      'on a Saturday night in Seoul (still Saturday in UTC)',
      '2026-12-19T15:30:00Z',
      '2026-12-21 09:00',
      '2026-12-27 09:00',
    ],
    ['across a year end', '2026-12-31T01:00:00Z', '2027-01-04 09:00', '2027-01-07 09:00'],
  ])('offers the presets %s', (_name, now, nextMonday, inSevenDays) => {
    expect(deferralPresets(Date.parse(now))).toEqual({ nextMonday, inSevenDays });
  });

  const now = Date.parse('2026-12-14T01:00:00Z');
  it.each([
    ['an empty entry', '', { error: '보류 종료 날짜와 시간을 선택하세요.' }],
    ['a date that does not exist', '2026-02-30 09:00', { error: '보류 종료 날짜와 시간을 선택하세요.' }],
    ['an hour out of range', '2026-12-20 24:00', { error: '보류 종료 날짜와 시간을 선택하세요.' }],
    ['the current minute', '2026-12-14 10:00', { error: '보류 종료 시각은 현재보다 미래여야 합니다.' }],
    ['a later time', '2026-12-14 10:01', { until: '2026-12-14T10:01:00+09:00' }],
  ])('judges %s', (_name, value, expected) => {
    expect(deferralEntry(value, now)).toEqual(expected);
  });

  it('reads the entry as Seoul time', () => {
    expect(Date.parse(fromSeoulInput('2026-12-21 09:00') ?? '')).toBe(Date.parse('2026-12-21T00:00:00Z'));
  });
});

describe('alert filters', () => {
  const alerts = [
    {
      fingerprint: 'a',
      title: '가',
      importance: 'low',
      category: 'new_program',
      decisionState: 'unreviewed',
      area: { ring: 'home_town' },
      latestPackageId: 'p1',
    },
    {
      fingerprint: 'b',
      title: '나',
      importance: 'high',
      category: 'new_competitor',
      decisionState: 'deferred',
      deferralExpired: true,
      area: { ring: 'radius_10km' },
      latestPackageId: 'p1',
    },
    {
      fingerprint: 'c',
      title: '다',
      importance: 'critical',
      category: 'new_competitor',
      decisionState: 'acknowledged',
      area: { ring: 'home_town' },
      latestPackageId: 'p1',
    },
    {
      fingerprint: 'd',
      title: '라',
      importance: 'high',
      category: 'review_risk',
      decisionState: 'unreviewed',
      area: { ring: 'home_town' },
      latestPackageId: 'p1',
      deletedAt: '2026-12-01T00:00:00Z',
    },
  ];
  it.each([
    ['nothing', {}, ['a', 'b', 'c']],
    ['an expired deferral by its own state', { decision: 'deferred_expired' }, ['b']],
    ['a deferral that expired is no longer "deferred"', { decision: 'deferred' }, []],
    ['category and ring together', { category: 'new_competitor', ring: 'home_town' }, ['c']],
    ['another report', { report: 'p2' }, []],
  ])('filters by %s', (_name, over, expected) => {
    expect(filterAlerts(alerts, { ...NO_FILTERS, ...over }).map((a) => a.fingerprint)).toEqual(expected);
  });
});

describe('report file', () => {
  const path = 'docs/research/home_town-market/2026-12-14.md';
  it.each([
    ['the expected file', { name: '2026-12-14.md', size: 10 }, path, null],
    ['no expected path', { name: '2026-12-14.md', size: 10 }, null, 'JSON에 기대 보고서 경로가 없습니다.'],
    ['a file over 2 MB', { name: '2026-12-14.md', size: 2_000_001 }, path, '보고서 파일은 2MB 이하여야 합니다.'],
    ['a text file', { name: '2026-12-14.txt', size: 10 }, path, 'Markdown(.md) 보고서만 연결할 수 있습니다.'],
    [
      'another name',
      { name: 'other.md', size: 10 },
      path,
      '기대 파일명 2026-12-14.md과 일치하는 Markdown을 선택하세요.',
    ],
  ])('judges %s', (_name, file, expected, problem) => {
    expect(reportFileProblem(file, expected)).toBe(problem);
  });
});

describe('report in an approved folder', () => {
  const path = 'docs/research/home_town-market/2026-12-14.md';
  const file = (relative: string, size = 10) => ({
    name: relative.split('/').pop() ?? '',
    size,
    webkitRelativePath: relative,
  });
  it.each([
    ['the research folder itself', ['home_town-market/2026-12-14.md', 'home_town-market/notes.md'], 0],
    ['the folder "docs"', ['docs/research/home_town-market/2026-12-14.md'], 0],
    ['a project folder above "docs"', ['shop/README.md', 'shop/docs/research/home_town-market/2026-12-14.md'], 1],
  ])('finds the report when the owner chose %s', (_name, paths, index) => {
    const files = paths.map((relative) => file(relative));
    expect(reportInFolder(files, path)).toEqual({ file: files[index] });
  });

  it.each([
    ['the right name in another folder', ['downloads/2026-12-14.md'], { missing: true }],
    ['the right name in another town', ['docs/research/other-market/2026-12-14.md'], { missing: true }],
    ['an empty folder', [], { missing: true }],
    [
      'two copies of the research folder',
      ['shop/docs/research/home_town-market/2026-12-14.md', 'shop/old/docs/research/home_town-market/2026-12-14.md'],
      { problem: '선택한 폴더에 기대 보고서가 여러 개 있습니다. 시장조사 폴더를 직접 선택하세요.' },
    ],
  ])('does not guess for %s', (_name, paths, expected) => {
    expect(
      reportInFolder(
        paths.map((relative) => file(relative)),
        path,
      ),
    ).toEqual(expected);
  });

  it.each([
    ['a report over 2 MB', path, 2_000_001, '보고서 파일은 2MB 이하여야 합니다.'],
    ['a package without a report path', null, 10, 'JSON에 기대 보고서 경로가 없습니다.'],
  ])('refuses %s', (_name, expected, size, problem) => {
    expect(reportInFolder([file('home_town-market/2026-12-14.md', size)], expected)).toEqual({ problem });
  });
});

describe('report period', () => {
  it.each([
    ['a week', '2026-12-07', '2026-12-14', '2026. 12. 07. ~ 2026. 12. 14.'],
    ['no dates', null, undefined, '기간 없음'],
    ['only an end', null, '2026-12-14', '- ~ 2026. 12. 14.'],
    ['a date that does not exist', '2026-02-30', '2026-03-01', '- ~ 2026. 03. 01.'],
  ])('shows %s', (_name, start, end, expected) => {
    expect(periodText(start, end)).toBe(expected);
  });
});
