/**
 * The market research package contract: its value sets, timestamps, public addresses,
 * the content digest and the weekly check schedule. Everything here is pure.
 */
import { isCalendarDate } from '../seoul';

export const CONTRACT: ReadonlyArray<readonly [string, string]> = [
  ['contractId', 'qv.market-insight.v1'],
  ['schemaVersion', '1.0.0'],
  ['documentType', 'market_insight_import'],
  ['origin', 'qv_market_research'],
  ['visibility', 'director_owner'],
  ['importMode', 'explicit_file_or_approved_local_folder'],
];

export const HOME_RING = 'home_town';
export const RINGS: Record<string, string> = {
  [HOME_RING]: '우리 동네',
  radius_10km: '반경 약 10km',
  wide_comparison: '광역 비교권',
};
export const REPORT_FOLDER = `docs/research/${HOME_RING}-market/`;

export const RUN_TYPES: Record<string, string> = {
  initial_baseline: '초기 기준선',
  weekly_delta: '주간 변화 점검',
  monthly_full: '월간 전체 점검',
};
export const CATEGORIES: Record<string, string> = {
  new_competitor: '새 경쟁업체',
  price_promotion_change: '가격/프로모션 변화',
  new_program: '신규 프로그램',
  review_risk: '후기 위험',
  search_visibility_change: '검색 노출 변화',
  scheduled_check_overdue: '정기점검 지연',
};
export const IMPORTANCE: Record<string, string> = { critical: '긴급', high: '중요', medium: '보통', low: '낮음' };
export const IMPORTANCE_WEIGHT: Record<string, number> = { critical: 4, high: 3, medium: 2, low: 1 };
export const CHANGE_BASES: Record<string, string> = {
  first_baseline: '첫 기준선',
  previous_snapshot: '이전 점검 대비',
  source_published_update: '출처 게시 변경',
  schedule_state: '정기 일정 상태',
};
export const FACT_TYPES: Record<string, string> = {
  public_fact: '공개 사실',
  derived_observation: '파생 관찰',
  hypothesis: '검증 가설',
};
export const CONFIDENCE: Record<string, string> = { high: '높음', medium: '보통', low: '낮음' };
export const SOURCE_TYPES: Record<string, string> = {
  public_statistics: '공공 통계',
  public_business_status: '공개 사업자 상태',
  map_listing: '지도 등록정보',
  official_site: '공식 사이트',
  owned_blog: '업체 운영 블로그',
  review_blog: '공개 후기 블로그',
  search_result_set: '검색 결과 묶음',
};
export const DECISIONS: Record<string, string> = {
  unreviewed: '미확인',
  acknowledged: '확인함',
  deferred: '보류',
  deferred_expired: '보류 종료 · 다시 확인 필요',
};

const TIMESTAMP = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d{1,9})?(Z|([+-])(\d{2}):(\d{2}))$/;

function realDate(y: number, m: number, d: number): boolean {
  if (m < 1 || m > 12 || d < 1) return false;
  const date = new Date(Date.UTC(y, m - 1, d));
  date.setUTCFullYear(y);
  return date.getUTCMonth() === m - 1 && date.getUTCDate() === d;
}

/** The instant of a zoned ISO timestamp in milliseconds; null when it is not one. */
export function timestampMs(value: unknown): number | null {
  if (typeof value !== 'string' || value.length > 64) return null;
  const match = TIMESTAMP.exec(value);
  if (!match) return null;
  const [y, mo, d, h, mi, s] = match.slice(1, 7).map(Number);
  if (!realDate(y, mo, d) || h > 23 || mi > 59 || s > 59) return null;
  let offset = 0;
  if (match[8] !== 'Z') {
    const zh = Number(match[10]);
    const zm = Number(match[11]);
    if (zh > 14 || zm > 59 || (zh === 14 && zm !== 0)) return null;
    offset = (match[9] === '-' ? -1 : 1) * (zh * 60 + zm);
  }
  const fraction = match[7] ? Number(`0${match[7]}`) * 1000 : 0;
  return Date.UTC(y, mo - 1, d, h, mi, s) + Math.floor(fraction) - offset * 60_000;
}

/** Whether `value` is a "YYYY-MM-DD" date of the calendar. */
export { isCalendarDate };

const PRIVATE_SUFFIXES = ['.localhost', '.local', '.internal', '.lan'];

function privateIpv4(host: string): boolean {
  const parts = host.split('.');
  if (parts.length !== 4 || parts.some((part) => !/^\d{1,3}$/.test(part) || Number(part) > 255)) return false;
  const [a, b] = parts.map(Number);
  return (
    a === 0 ||
    a === 10 ||
    a === 127 ||
    (a === 169 && b === 254) ||
    (a === 172 && b >= 16 && b <= 31) ||
    (a === 192 && b === 168)
  );
}

/** The 32 hexadecimal digits of an IPv6 address as the URL parser writes it (compressed, no IPv4 tail). */
function ipv6Digits(address: string): string | null {
  const halves = address.split('::');
  if (halves.length > 2) return null;
  const head = halves[0] ? halves[0].split(':') : [];
  const tail = halves.length === 2 && halves[1] ? halves[1].split(':') : [];
  const missing = 8 - head.length - tail.length;
  if (missing < 0 || (halves.length === 1 && missing !== 0)) return null;
  const groups = [...head, ...Array<string>(missing).fill('0'), ...tail];
  if (groups.some((group) => !/^[0-9a-f]{1,4}$/.test(group))) return null;
  return groups.map((group) => group.padStart(4, '0')).join('');
}

function privateIpv6(host: string): boolean {
  if (!host.startsWith('[')) return false;
  const digits = ipv6Digits(host.slice(1, -1).toLowerCase());
  if (digits === null) return true;
  if (/^0{32}$/.test(digits) || /^0{31}1$/.test(digits)) return true;
  if (/^f[cd]/.test(digits) || /^fe[89ab]/.test(digits)) return true;
  return digits.startsWith(`${'0'.repeat(20)}ffff`);
}

/** Whether `value` is a public http(s) address: a host, no credentials, no local or private host. */
export function isPublicUrl(value: unknown): boolean {
  if (typeof value !== 'string' || value.length < 1 || value.length > 4096) return false;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return false;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return false;
  if (url.username !== '' || url.password !== '' || url.hostname === '') return false;
  const host = url.hostname.toLowerCase();
  if (host === 'localhost' || PRIVATE_SUFFIXES.some((suffix) => host.endsWith(suffix))) return false;
  return !privateIpv4(host) && !privateIpv6(host);
}

function canonical(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`;
  if (value !== null && typeof value === 'object') {
    const record = value as Record<string, unknown>;
    const keys = Object.keys(record)
      .filter((key) => record[key] !== undefined)
      .sort();
    return `{${keys.map((key) => `${JSON.stringify(key)}:${canonical(record[key])}`).join(',')}}`;
  }
  return JSON.stringify(value) ?? 'null';
}

/** The FNV-1a 64-bit hash over the UTF-16 code units of `text`, as 16 hexadecimal digits. */
export function fnv1a64(text: string): string {
  let hash = 0xcbf29ce484222325n;
  const prime = 0x100000001b3n;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= BigInt(text.charCodeAt(i));
    hash = (hash * prime) & 0xffffffffffffffffn;
  }
  return hash.toString(16).padStart(16, '0');
}

/** "fnv1a64:" + the hash of the value as JSON with every object's keys sorted. */
export function contentDigest(value: unknown): string {
  return `fnv1a64:${fnv1a64(canonical(value))}`;
}

export type ScheduleState = 'unknown' | 'normal' | 'waiting' | 'overdue';

export interface Schedule {
  state: ScheduleState;
  isOverdue: boolean;
  overdueAt: string | null;
  overdueByMinutes: number;
}

const DAY_MS = 86_400_000;

/** The weekly check's state at `now`: overdue 24 hours after a next check that brought no success. */
export function evaluateSchedule(lastSuccess: unknown, nextScheduled: unknown, now: number): Schedule {
  const last = timestampMs(lastSuccess);
  const next = timestampMs(nextScheduled);
  if (last === null || next === null)
    return { state: 'unknown', isOverdue: false, overdueAt: null, overdueByMinutes: 0 };
  const overdueAt = new Date(next + DAY_MS).toISOString();
  if (last >= next) return { state: 'normal', isOverdue: false, overdueAt, overdueByMinutes: 0 };
  if (now >= next + DAY_MS) {
    return {
      state: 'overdue',
      isOverdue: true,
      overdueAt,
      overdueByMinutes: Math.floor((now - next - DAY_MS) / 60_000),
    };
  }
  return { state: now >= next ? 'waiting' : 'normal', isOverdue: false, overdueAt, overdueByMinutes: 0 };
}
