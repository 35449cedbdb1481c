/**
 * The sections of the business workspace ("매장 분석") in their fixed order with their
 * groups. A section is offered only when the workspace has the operations it needs.
 */
export type MarketSectionId =
  | 'consulting'
  | 'settlement'
  | 'directory'
  | 'ai-credits'
  | 'support'
  | 'documents'
  | 'employee-data'
  | 'update-reviews'
  | 'headquarters'
  | 'sources';

export interface MarketSection {
  id: MarketSectionId;
  label: string;
  group: '매장 운영' | '소통·자료' | '연결·관리';
}

export const MARKET_SECTIONS: readonly MarketSection[] = [
  { id: 'consulting', label: '매장 현황·목표', group: '매장 운영' },
  { id: 'settlement', label: '관리사 정산', group: '매장 운영' },
  { id: 'directory', label: '매장·직원 관리', group: '매장 운영' },
  { id: 'ai-credits', label: 'AI 이용 내역', group: '매장 운영' },
  { id: 'support', label: '불편·개선 제보', group: '소통·자료' },
  { id: 'documents', label: '안내 문서·확인', group: '소통·자료' },
  { id: 'employee-data', label: '직원자료 요청', group: '소통·자료' },
  { id: 'update-reviews', label: '업데이트 검토', group: '연결·관리' },
  { id: 'headquarters', label: '본사 연결·마감', group: '연결·관리' },
  { id: 'sources', label: '외부 조사 자료', group: '연결·관리' },
];

/** The sections whose operations exist, in workspace order, grouped. */
export function offeredMarketSections(available: ReadonlySet<MarketSectionId>) {
  const groups: Array<{ group: string; sections: MarketSection[] }> = [];
  for (const section of MARKET_SECTIONS) {
    if (!available.has(section.id)) continue;
    const last = groups[groups.length - 1];
    if (last?.group === section.group) last.sections.push(section);
    else groups.push({ group: section.group, sections: [section] });
  }
  return groups;
}

/** The section to show: the chosen one while offered, else the first offered ("consulting" first). */
export function shownMarketSection(chosen: MarketSectionId, available: ReadonlySet<MarketSectionId>) {
  if (available.has(chosen)) return chosen;
  return MARKET_SECTIONS.find((section) => available.has(section.id))?.id ?? null;
}

export const isMonth = (value: unknown): value is string =>
  typeof value === 'string' && /^\d{4}-(0[1-9]|1[0-2])$/.test(value);

/** `count` months ending with `last`, newest first. */
export function recentMonths(last: string, count: number): string[] {
  const [year, month] = last.split('-').map(Number);
  return Array.from({ length: count }, (_, i) => {
    const index = year * 12 + (month - 1) - i;
    return `${Math.floor(index / 12)}-${String((index % 12) + 1).padStart(2, '0')}`;
  });
}

export const monthLabel = (month: string) => `${month.slice(0, 4)}년 ${Number(month.slice(5, 7))}월`;
