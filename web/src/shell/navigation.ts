/** Remembered layout of the staff navigation on a PC host. */
import type { PageId } from '../data/pages';

export const COMPACT_NAVIGATION_KEY = 'qv.staff.navigation.compact.v1';
/** Below this window width the PC sidebar becomes a drawer (the style sheet's breakpoint). */
export const DRAWER_WIDTH_THRESHOLD = 840;

export function readCompactNavigation(): boolean {
  try {
    return localStorage.getItem(COMPACT_NAVIGATION_KEY) === '1';
  } catch {
    return false;
  }
}

export function writeCompactNavigation(compact: boolean): void {
  try {
    if (compact) localStorage.setItem(COMPACT_NAVIGATION_KEY, '1');
    else localStorage.removeItem(COMPACT_NAVIGATION_KEY);
  } catch {
    // The layout is only a preference.
  }
}

/**
 * What an item of the compact sidebar shows in place of its hidden name: one or
 * two syllables that fit the narrow column on one line. The name stays the
 * item's accessible name and tooltip.
 */
export const NAVIGATION_MARKS: Record<PageId, string> = {
  today: '오늘',
  appointments: '예약',
  customers: '고객',
  chart: '차팅',
  records: '이력',
  benefits: '혜택',
  receipts: '수납',
  programs: '프로',
  sales: '통계',
  market: '분석',
  settings: '설정',
};
export const NOTICES_MARK = '공지';
export const INTAKE_MARK = '문진';
export const WORK_WINDOW_MARK = '새 창';
export const EXPAND_MARK = '»';
export const COLLAPSE_MARK = '«';
export const EXIT_MARK = '종료';
