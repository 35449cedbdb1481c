/**
 * The four-pillars reference of a customer: year, month, day and hour pillars of
 * the sexagenary calendar at Korean standard time as a fixed UTC+9, the five
 * elements, ten gods and twelve shinsal; the major-luck periods and the pillars
 * of a chosen date are in `fourPillarsLuck.ts`. The lunar-solar conversion and
 * the day's sexagenary index come from the Korean lunar calendar package (KASI
 * tables); the solar terms are found
 * with the astronomy package as the moments the sun's apparent ecliptic longitude
 * reaches each term's value. Nothing here is stored or sent.
 */
import { SearchSunLongitude } from 'astronomy-engine';
import KoreanLunarCalendar from 'korean-lunar-calendar';
import { ClientError } from '../../base/errors';
import { SEOUL_OFFSET_MS, seoulDate, seoulParts } from '../seoul';

export const RULE_VERSION = 'qv-kst-reference-1';
export const ANALYSIS_VERSION = 'qv-kst-analysis-1';
export const TIMEZONE_TEXT = 'Asia/Seoul (UTC+9 고정)';
export const STEMS = ['갑', '을', '병', '정', '무', '기', '경', '신', '임', '계'];
export const STEMS_HANJA = ['甲', '乙', '丙', '丁', '戊', '己', '庚', '辛', '壬', '癸'];
export const BRANCHES = ['자', '축', '인', '묘', '진', '사', '오', '미', '신', '유', '술', '해'];
export const BRANCHES_HANJA = ['子', '丑', '寅', '卯', '辰', '巳', '午', '未', '申', '酉', '戌', '亥'];
export const ELEMENTS = ['목', '화', '토', '금', '수'];
const BRANCH_ELEMENT = [4, 2, 0, 0, 2, 1, 1, 2, 3, 3, 2, 4];
const HIDDEN_STEM = [9, 5, 0, 1, 4, 2, 3, 5, 6, 7, 4, 8];
const TEN_GODS: ReadonlyArray<readonly [string, string]> = [
  ['비견', '겁재'],
  ['식신', '상관'],
  ['편재', '정재'],
  ['편관', '정관'],
  ['편인', '정인'],
];
export const SHINSAL = [
  '겁살',
  '재살',
  '천살',
  '지살',
  '년살',
  '월살',
  '망신살',
  '장성살',
  '반안살',
  '역마살',
  '육해살',
  '화개살',
];

/** The twelve month-bounding terms: search month, longitude, name, month index. */
export const TERMS: ReadonlyArray<readonly [number, number, string, number]> = [
  [1, 285, '소한', 11],
  [2, 315, '입춘', 0],
  [3, 345, '경칩', 1],
  [4, 15, '청명', 2],
  [5, 45, '입하', 3],
  [6, 75, '망종', 4],
  [7, 105, '소서', 5],
  [8, 135, '입추', 6],
  [9, 165, '백로', 7],
  [10, 195, '한로', 8],
  [11, 225, '입동', 9],
  [12, 255, '대설', 10],
];

export const KST_MS = SEOUL_OFFSET_MS;
const MINUTE = 60_000;
export const DAY = 86_400_000;
export const UNCERTAINTY = 3 * MINUTE;

export const MESSAGES = {
  birthFormat: '생년월일을 연도 4자리와 월·일로 입력해주세요.',
  calendar: '생일이 양력인지 음력인지 확인해 선택해주세요.',
  range: '현재 계산 범위는 1920년부터 2050년까지입니다.',
  leapSolar: '윤달은 음력 생일에서만 선택할 수 있습니다.',
  leapType: '음력 윤달 여부를 확인해주세요.',
  lunarMissing: '음력 날짜와 윤달 여부를 확인해주세요. 해당 윤달이 없는 해일 수 있습니다.',
  solarMissing: '실제로 존재하는 생년월일인지 확인해주세요.',
  solarRange: '변환된 양력 생일이 계산 범위(1920–2050년)를 벗어납니다.',
  future: '미래 생일은 계산할 수 없습니다. 입력 날짜를 확인해주세요.',
  time: '출생시간은 00:00–23:59로 입력하거나, 모르면 비워 두세요.',
  termYear: '절기 계산 연도를 확인해주세요.',
  termMissing: '절기 시각을 계산하지 못했습니다. 입력 날짜를 확인해주세요.',
  noTerm: '날짜에 맞는 절기를 찾지 못했습니다.',
  periodFormat: '조회 날짜를 양력 연도 4자리와 월·일로 입력해주세요.',
  periodReal: '실제로 존재하는 조회 날짜인지 확인해주세요.',
  periodRange: '조회 날짜는 출생일부터 만 80세 생일까지 선택해주세요.',
  periodTermYear: '기간 절기 계산 연도를 확인해주세요.',
} as const;

export const fail = (message: string) => new ClientError('FOUR_PILLARS_INPUT', message);

// ---- Solar terms --------------------------------------------------------------

export interface Term {
  name: string;
  monthIndex: number;
  at: number;
}

const termCache = new Map<number, Term[]>();
const TERM_CACHE_YEARS = 4;

/** The twelve terms of a Gregorian year, remembered for at most four years at a time. */
export function termsOfYear(year: number, minYear = 1919, maxYear = 2050, message: string = MESSAGES.termYear): Term[] {
  if (!Number.isInteger(year) || year < minYear || year > maxYear) throw fail(message);
  const cached = termCache.get(year);
  if (cached) return cached;
  const terms = TERMS.map(([month, longitude, name, monthIndex]) => {
    const found = SearchSunLongitude(longitude, new Date(Date.UTC(year, month - 1, 1)), 10);
    if (!found) throw fail(MESSAGES.termMissing);
    return { name, monthIndex, at: found.date.getTime() };
  });
  if (termCache.size >= TERM_CACHE_YEARS) termCache.delete(termCache.keys().next().value as number);
  termCache.set(year, terms);
  return terms;
}

/** The cache's years, oldest first (for tests of the four-year bound). */
export function cachedTermYears(): number[] {
  return [...termCache.keys()];
}

// ---- Pillars ------------------------------------------------------------------

export interface Pillar {
  key: string;
  stem: number | null;
  branch: number | null;
  text: string | null;
  hanja?: string;
  stemElement?: string;
  branchElement?: string;
  stemTenGod?: string;
  branchTenGod?: string;
  shinsal?: string | null;
  alternatives?: string[];
  /** Why a period pillar is undecided. */
  reason?: 'PERIOD_SOLAR_TERM_DAY';
  reasonText?: string;
}

export function pillarText(stem: number, branch: number): string {
  return `${STEMS[stem]}${BRANCHES[branch]}`;
}

export const mod = (n: number, m: number) => ((n % m) + m) % m;

export function tenGod(stem: number, dayStem: number): string {
  const r = mod(Math.floor(stem / 2) - Math.floor(dayStem / 2), 5);
  return TEN_GODS[r][stem % 2 === dayStem % 2 ? 0 : 1];
}

export function shinsal(branch: number, yearBranch: number): string {
  const start = [5, 2, 11, 8][yearBranch % 4];
  return SHINSAL[mod(branch - start, 12)];
}

/** Year and month pillar of the moment `t` (UTC milliseconds). */
export function yearMonthAt(t: number, minYear = 1919, maxYear = 2050, message: string = MESSAGES.termYear) {
  const year = seoulParts(t).year;
  const current = termsOfYear(year, minYear, maxYear, message);
  const ipchun = current.find((term) => term.name === '입춘')!;
  const number = t < ipchun.at ? year - 1 : year;
  const n = mod(number - 4, 60);
  const yearStem = n % 10;
  const yearBranch = n % 12;
  const candidates = [...termsOfYear(year - 1, minYear - 1, maxYear, message), ...current]
    .filter((term) => term.at <= t)
    .sort((a, b) => a.at - b.at);
  const last = candidates.at(-1);
  if (!last) throw fail(MESSAGES.noTerm);
  const m = last.monthIndex;
  return {
    year: { stem: yearStem, branch: yearBranch },
    month: { stem: mod((yearStem % 5) * 2 + 2 + m, 10), branch: (m + 2) % 12 },
  };
}

/** The sexagenary day of a solar date from the lunar calendar package. */
export function dayPillarOf(year: number, month: number, day: number): { stem: number; branch: number } {
  const calendar = new KoreanLunarCalendar();
  if (!calendar.setSolarDate(year, month, day)) throw fail(MESSAGES.solarMissing);
  const index = calendar.getGapJaIndex();
  return { stem: index.cheongan.day, branch: index.ganji.day };
}

export interface NatalInput {
  birthDate: unknown;
  calendar: unknown;
  leapMonth: unknown;
  time: unknown;
}

export interface Natal {
  ruleVersion: typeof RULE_VERSION;
  solarDate: string;
  lunarDate: string;
  lunarLeap: boolean;
  time: string | null;
  pillars: { year: Pillar; month: Pillar; day: Pillar; hour: Pillar };
  elements: Array<{ label: string; count: number }>;
  countedCharacters: number;
  dayElement: string;
  warnings: string[];
  /** The birth moment (UTC milliseconds) and the window of possible moments. */
  moment: number;
  window: [number, number];
}

export const pad = (n: number, w = 2) => String(n).padStart(w, '0');

export const kstDate = (t: number): string => seoulDate(t);

/** Midnight of a date at UTC+9, as UTC milliseconds. */
export function kstMidnight(year: number, month: number, day: number): number {
  return Date.UTC(year, month - 1, day) - KST_MS;
}

const PILLAR_LABELS: Record<string, string> = { year: '년주', month: '월주', day: '일주', hour: '시주' };

export function decided(key: string, stem: number, branch: number, dayStem: number, yearBranch: number | null): Pillar {
  return {
    key,
    stem,
    branch,
    text: pillarText(stem, branch),
    hanja: `${STEMS_HANJA[stem]}${BRANCHES_HANJA[branch]}`,
    stemElement: ELEMENTS[Math.floor(stem / 2)],
    branchElement: ELEMENTS[BRANCH_ELEMENT[branch]],
    stemTenGod: key === 'day' ? '일간 (나)' : tenGod(stem, dayStem),
    branchTenGod: tenGod(HIDDEN_STEM[branch], dayStem),
    shinsal: yearBranch === null ? null : shinsal(branch, yearBranch),
  };
}

export function undecided(key: string, alternatives: string[]): Pillar {
  return { key, stem: null, branch: null, text: null, alternatives };
}

/** The natal pillars of `input` as of `now`. */
export function natalPillars(input: NatalInput, now: Date = new Date()): Natal {
  const raw = typeof input.birthDate === 'string' ? input.birthDate.trim() : '';
  const match = /^(\d{4})-?(\d{2})-?(\d{2})$/.exec(raw);
  if (!match || (raw.length !== 8 && raw.length !== 10) || (raw.length === 10 && raw[4] !== '-')) {
    throw fail(MESSAGES.birthFormat);
  }
  if (input.calendar !== 'solar' && input.calendar !== 'lunar') throw fail(MESSAGES.calendar);
  const [y, m, d] = [Number(match[1]), Number(match[2]), Number(match[3])];
  if (y < 1920 || y > 2050) throw fail(MESSAGES.range);
  if (input.calendar === 'solar' && input.leapMonth === true) throw fail(MESSAGES.leapSolar);
  if (typeof input.leapMonth !== 'boolean') throw fail(MESSAGES.leapType);

  const calendar = new KoreanLunarCalendar();
  if (input.calendar === 'lunar') {
    if (!calendar.setLunarDate(y, m, d, input.leapMonth)) throw fail(MESSAGES.lunarMissing);
  } else {
    const real = new Date(Date.UTC(y, m - 1, d));
    if (real.getUTCMonth() !== m - 1 || real.getUTCDate() !== d || !calendar.setSolarDate(y, m, d)) {
      throw fail(MESSAGES.solarMissing);
    }
  }
  const solar = calendar.getSolarCalendar();
  const lunar = calendar.getLunarCalendar();
  const solarDate = `${pad(solar.year, 4)}-${pad(solar.month)}-${pad(solar.day)}`;
  if (solarDate < '1920-01-01' || solarDate > '2050-12-31') throw fail(MESSAGES.solarRange);
  if (solarDate > kstDate(now.getTime())) throw fail(MESSAGES.future);
  const timeText = typeof input.time === 'string' ? input.time.trim() : '';
  const timeMatch = /^(\d{2}):(\d{2})$/.exec(timeText);
  if (timeText !== '' && (!timeMatch || Number(timeMatch[1]) > 23 || Number(timeMatch[2]) > 59))
    throw fail(MESSAGES.time);
  const hour = timeMatch ? Number(timeMatch[1]) : null;
  const minute = timeMatch ? Number(timeMatch[2]) : 0;

  const midnight = kstMidnight(solar.year, solar.month, solar.day);
  const moment = midnight + (hour ?? 0) * 3_600_000 + minute * MINUTE;
  const terms = [...termsOfYear(solar.year), ...termsOfYear(solar.year - 1, 1919)];
  let window: [number, number];
  if (hour !== null) {
    const near = terms.some((term) => Math.abs(term.at - moment) <= UNCERTAINTY);
    window = near ? [moment - UNCERTAINTY, moment + UNCERTAINTY] : [moment, moment];
  } else {
    window = [midnight - UNCERTAINTY, midnight + DAY + UNCERTAINTY];
  }
  const start = yearMonthAt(window[0]);
  const end = yearMonthAt(window[1]);
  const day = dayPillarOf(solar.year, solar.month, solar.day);
  const sameYear = start.year.stem === end.year.stem && start.year.branch === end.year.branch;
  const sameMonth = start.month.stem === end.month.stem && start.month.branch === end.month.branch;
  const yearBranch = sameYear ? start.year.branch : null;
  const alternatives = (a: { stem: number; branch: number }, b: { stem: number; branch: number }) => [
    pillarText(a.stem, a.branch),
    pillarText(b.stem, b.branch),
  ];
  const pillars = {
    year: sameYear
      ? decided('year', start.year.stem, start.year.branch, day.stem, yearBranch)
      : undecided('year', alternatives(start.year, end.year)),
    month: sameMonth
      ? decided('month', start.month.stem, start.month.branch, day.stem, yearBranch)
      : undecided('month', alternatives(start.month, end.month)),
    day: decided('day', day.stem, day.branch, day.stem, yearBranch),
    hour:
      hour === null
        ? undecided('hour', [])
        : (() => {
            const h = Math.floor((hour + 1) / 2) % 12;
            return decided('hour', mod((day.stem % 5) * 2 + h, 10), h, day.stem, yearBranch);
          })(),
  };
  const counts = [0, 0, 0, 0, 0];
  for (const pillar of Object.values(pillars)) {
    if (pillar.stem === null || pillar.branch === null) continue;
    counts[Math.floor(pillar.stem / 2)] += 1;
    counts[BRANCH_ELEMENT[pillar.branch]] += 1;
  }
  const warnings: string[] = [];
  if (hour === null) warnings.push('출생시간을 몰라 시주는 계산하지 않았습니다.');
  if (!sameYear || !sameMonth) {
    warnings.push(
      hour !== null
        ? '절기가 바뀌는 시각에 가까워 년주·월주의 가능한 값을 함께 표시합니다.'
        : '이 생일에는 절기가 바뀝니다. 출생시간 확인 전에는 년주·월주의 일부를 확정할 수 없습니다.',
    );
  }
  if (solar.year < 1962 || solar.year === 1987 || solar.year === 1988) {
    warnings.push(
      '한국 표준시 UTC+9 고정 기준입니다. 당시 표준시·서머타임을 보정하는 만세력과는 차이가 날 수 있습니다.',
    );
  }
  if (hour === 23) warnings.push('23시에는 당일 일간으로 자시를 계산합니다. 일주가 바뀌는 기준은 자정(00:00)입니다.');
  return {
    ruleVersion: RULE_VERSION,
    solarDate,
    lunarDate: `${pad(lunar.year, 4)}-${pad(lunar.month)}-${pad(lunar.day)}`,
    lunarLeap: lunar.intercalation === true,
    time: hour === null ? null : `${pad(hour)}:${pad(minute)}`,
    pillars,
    elements: ELEMENTS.map((label, i) => ({ label, count: counts[i] })),
    countedCharacters: counts.reduce((a, b) => a + b, 0),
    dayElement: ELEMENTS[Math.floor(day.stem / 2)],
    warnings,
    moment,
    window,
  };
}

export function pillarLabel(key: string): string {
  return PILLAR_LABELS[key] ?? key;
}
