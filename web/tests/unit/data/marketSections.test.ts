import { describe, expect, it } from 'vitest';
import {
  monthLabel,
  offeredMarketSections,
  recentMonths,
  shownMarketSection,
  type MarketSectionId,
} from '../../../src/data/business/sections';

const set = (...ids: MarketSectionId[]) => new Set<MarketSectionId>(ids);

describe('business workspace sections', () => {
  it('groups the offered sections in workspace order', () => {
    const groups = offeredMarketSections(set('sources', 'consulting', 'headquarters'));
    expect(groups.map((g) => [g.group, g.sections.map((s) => s.label)])).toEqual([
      ['매장 운영', ['매장 현황·목표']],
      ['연결·관리', ['본사 연결·마감', '외부 조사 자료']],
    ]);
  });

  it.each([
    ['consulting', set('consulting', 'sources'), 'consulting'],
    ['sources', set('consulting', 'sources'), 'sources'],
    ['consulting', set('headquarters', 'sources'), 'headquarters'],
    ['settlement', set('sources'), 'sources'],
    ['consulting', set(), null],
  ] as const)('chosen %s among the offered shows %s', (chosen, offered, shown) => {
    expect(shownMarketSection(chosen, offered)).toBe(shown);
  });

  it('lists recent months across a year boundary', () => {
    expect(recentMonths('2026-02', 3)).toEqual(['2026-02', '2026-01', '2025-12']);
    expect(monthLabel('2026-02')).toBe('2026년 2월');
  });
});
