/**
 * Pages, modes and the address of a window: which pages exist, which of them a
 * role may open on which host and edition, and how the address carries them.
 */
import type { Edition } from './clientFormats';
import { isRole, type Role } from './roles';

export const PAGE_IDS = [
  'today',
  'appointments',
  'customers',
  'chart',
  'records',
  'benefits',
  'receipts',
  'programs',
  'sales',
  'market',
  'settings',
] as const;
export type PageId = (typeof PAGE_IDS)[number];

export const PAGE_LABELS: Record<PageId, string> = {
  today: '오늘의 업무',
  appointments: '예약',
  customers: '고객',
  chart: '차팅',
  records: '고객 이력',
  benefits: '이용 혜택',
  receipts: '수납 장부',
  programs: '프로그램',
  sales: '관리기록 통계',
  market: '매장 분석',
  settings: '설정',
};

/** Work-window pages in the order the native side knows them. */
export const WORK_WINDOW_PAGES = [
  'customers',
  'chart',
  'records',
  'appointments',
  'benefits',
  'programs',
  'sales',
] as const;
export type WorkWindowPage = (typeof WORK_WINDOW_PAGES)[number];

export const NAVIGATION_GROUPS: ReadonlyArray<{ title: string; pages: readonly PageId[] }> = [
  { title: '주요 업무', pages: ['today', 'appointments', 'customers', 'chart'] },
  { title: '고객 관리', pages: ['records', 'benefits', 'receipts'] },
  { title: '운영', pages: ['programs', 'sales', 'market', 'settings'] },
];

export const DEFAULT_PAGE: PageId = 'chart';
export const HEADQUARTERS_PAGES: readonly PageId[] = ['market', 'settings'];
const MANAGER_PAGES: readonly PageId[] = ['sales', 'market', 'receipts'];
const PC_ONLY_PAGES: readonly PageId[] = ['today', 'receipts'];

export function isPageId(value: unknown): value is PageId {
  return typeof value === 'string' && (PAGE_IDS as readonly string[]).includes(value);
}

export function isWorkWindowPage(value: unknown): value is WorkWindowPage {
  return typeof value === 'string' && (WORK_WINDOW_PAGES as readonly string[]).includes(value);
}

/** Features that decide some pages on a PC host. */
export interface PageFeatures {
  appointments: boolean;
  cashLedger: boolean;
  businessWorkspace: boolean;
  storeAnalysis: boolean;
}

/** The features of this client: the cash ledger is given only to an effective director. */
export function defaultFeatures(role: Role | null): PageFeatures {
  return { appointments: true, cashLedger: role === 'director', businessWorkspace: true, storeAnalysis: true };
}

export interface AvailabilityContext {
  role: Role | null;
  edition: Edition;
  pcHost: boolean;
  features: PageFeatures;
}

/** Rules 1 to 3: page, role and edition, regardless of host. */
export function passesRoleAndEdition(page: unknown, role: Role | null, edition: Edition): page is PageId {
  if (!isPageId(page) || !isRole(role)) return false;
  if (MANAGER_PAGES.includes(page) && role !== 'director' && role !== 'hq') return false;
  if (edition === 'headquarters' && !HEADQUARTERS_PAGES.includes(page)) return false;
  return true;
}

export function isPageAvailable(page: unknown, context: AvailabilityContext): page is PageId {
  if (!passesRoleAndEdition(page, context.role, context.edition)) return false;
  const { pcHost, features } = context;
  if (!pcHost) return !PC_ONLY_PAGES.includes(page);
  switch (page) {
    case 'today':
    case 'appointments':
      return features.appointments;
    case 'receipts':
      return features.cashLedger;
    case 'market':
      return features.businessWorkspace || features.storeAnalysis;
    default:
      return true;
  }
}

export function availablePages(context: AvailabilityContext): PageId[] {
  return PAGE_IDS.filter((page) => isPageAvailable(page, context));
}

/** Whether a page may stay open (or be opened from the address) for a role. */
export function keepsPage(page: unknown, context: AvailabilityContext): page is PageId {
  if (!passesRoleAndEdition(page, context.role, context.edition)) return false;
  if (page === 'today') return context.pcHost && context.features.appointments;
  return true;
}

/**
 * The page a window falls back to: "chart", or in an edition without it the
 * first page the role may keep (the headquarters edition has no chart page).
 */
export function fallbackPage(context: AvailabilityContext): PageId {
  if (keepsPage(DEFAULT_PAGE, context)) return DEFAULT_PAGE;
  return PAGE_IDS.find((page) => keepsPage(page, context)) ?? DEFAULT_PAGE;
}

export type Mode = 'staff' | 'intake';

/** Below this inner width a window opened without a mode starts in intake mode. */
export const INTAKE_WIDTH_THRESHOLD = 900;

export interface AddressState {
  mode: Mode;
  page: PageId;
  customer: string | null;
  visit: string | null;
}

export function parseAddress(search: string, innerWidth: number, context: AvailabilityContext): AddressState {
  const query = new URLSearchParams(search);
  const read = (key: string) => {
    const value = query.get(key)?.trim() ?? '';
    return value === '' ? null : value;
  };
  const modeValue = read('mode');
  const mode: Mode =
    modeValue === 'staff' || modeValue === 'intake'
      ? modeValue
      : innerWidth < INTAKE_WIDTH_THRESHOLD
        ? 'intake'
        : 'staff';
  const pageValue = read('page');
  const page = keepsPage(pageValue, context) ? pageValue : fallbackPage(context);
  return { mode, page, customer: read('customer'), visit: read('visit') };
}

/** The address after a change: the path and fragment stay, the query carries the state. */
export function addressFor(current: URL, state: AddressState): string {
  const url = new URL(current.href);
  url.searchParams.set('mode', state.mode);
  if (state.customer) url.searchParams.set('customer', state.customer);
  else url.searchParams.delete('customer');
  if (state.visit) url.searchParams.set('visit', state.visit);
  else url.searchParams.delete('visit');
  if (isPageId(state.page)) url.searchParams.set('page', state.page);
  else url.searchParams.delete('page');
  return `${url.pathname}${url.search}${url.hash}`;
}

const WORK_WINDOW_TITLES: Record<string, string> = {
  customers: '고객',
  chart: '차팅',
  records: '고객 이력',
  appointments: '예약',
  benefits: '이용 혜택',
  programs: '프로그램',
  sales: '매출',
};

export function documentTitle(mode: Mode, page: PageId, secondary: boolean): string {
  if (mode === 'intake') return '쿼베인 | 첫 방문 설문';
  if (secondary) return `쿼베인 | ${WORK_WINDOW_TITLES[page] ?? '업무'}`;
  return '쿼베인 | 관리 차팅';
}

const UNSAVED_NAMES: Partial<Record<PageId, string>> = {
  appointments: '예약',
  customers: '고객관리',
  chart: '차팅',
  records: '관리 기록',
  benefits: '고객 혜택',
  programs: '프로그램',
  market: '시장 인사이트',
  settings: '운영 설정',
};

export function unsavedChangesQuestion(page: PageId): string {
  return `저장하지 않은 ${UNSAVED_NAMES[page] ?? '현재 화면'} 작업이 있습니다. 변경사항을 버리고 이동할까요?`;
}

/** Label of a work window for a page, or null for the main window or an unknown label. */
export function workWindowLabel(page: WorkWindowPage): string {
  return `work-${page}`;
}

export function isWindowLabel(label: unknown): label is string {
  if (label === 'main') return true;
  return typeof label === 'string' && label.startsWith('work-') && isWorkWindowPage(label.slice(5));
}
