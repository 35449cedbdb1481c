/**
 * The four-pillars reference of a customer: year, month, day and hour pillars of
 * the sexagenary calendar at Korean standard time as a fixed UTC+9, the five
 * elements, ten gods and twelve shinsal, the major-luck periods and the pillars of
 * a chosen date. The lunar-solar conversion and the day's sexagenary index come
 * from the Korean lunar calendar package (KASI tables); the solar terms are found
 * with the astronomy package as the moments the sun's apparent ecliptic longitude
 * reaches each term's value. Nothing here is stored or sent.
 */
import { SearchSunLongitude } from 'astronomy-engine';
import KoreanLunarCalendar from 'korean-lunar-calendar';
import { ClientError } from '../../base/errors';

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

const KST_MS = 9 * 3_600_000;
const MINUTE = 60_000;
const DAY = 86_400_000;
const UNCERTAINTY = 3 * MINUTE;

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

const fail = (message: string) => new ClientError('FOUR_PILLARS_INPUT', message);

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

const mod = (n: number, m: number) => ((n % m) + m) % m;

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
  const year = new Date(t + KST_MS).getUTCFullYear();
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

const pad = (n: number, w = 2) => String(n).padStart(w, '0');

export function kstDate(t: number): string {
  const d = new Date(t + KST_MS);
  return `${pad(d.getUTCFullYear(), 4)}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
}

/** Midnight of a date at UTC+9, as UTC milliseconds. */
export function kstMidnight(year: number, month: number, day: number): number {
  return Date.UTC(year, month - 1, day) - KST_MS;
}

const PILLAR_LABELS: Record<string, string> = { year: '년주', month: '월주', day: '일주', hour: '시주' };

function decided(key: string, stem: number, branch: number, dayStem: number, yearBranch: number | null): Pillar {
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

function undecided(key: string, alternatives: string[]): Pillar {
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

// ---- Major luck -----------------------------------------------------------------

export interface Daewoon {
  status: 'available' | 'unavailable';
  reason?: string;
  reasonText?: string;
  direction?: '순행' | '역행';
  startAge?: number;
  startAt?: string;
  startPrecision?: 'calendar-conversion-estimate';
  periods?: Array<{
    index: number;
    label: string;
    fromAge: number;
    toAge: number;
    from: string;
    to: string;
    pillar: Pillar | null;
  }>;
  basis?: Record<string, unknown>;
}

/** Adds whole years and months by the calendar (a missing day becomes the month's last), at UTC+9. */
function addCalendar(t: number, years: number, months: number): number {
  const d = new Date(t + KST_MS);
  const index = d.getUTCFullYear() * 12 + d.getUTCMonth() + years * 12 + months;
  const year = Math.floor(index / 12);
  const month = index % 12;
  const last = new Date(Date.UTC(year, month + 1, 0)).getUTCDate();
  const shifted = Date.UTC(
    year,
    month,
    Math.min(d.getUTCDate(), last),
    d.getUTCHours(),
    d.getUTCMinutes(),
    d.getUTCSeconds(),
    d.getUTCMilliseconds(),
  );
  return shifted - KST_MS;
}

export function majorLuck(natal: Natal, directionBasis: unknown, rangeEnd: number): Daewoon {
  const unavailable = (reason: string, reasonText: string): Daewoon => ({ status: 'unavailable', reason, reasonText });
  if (directionBasis !== 'male' && directionBasis !== 'female') {
    return unavailable(
      'DIRECTION_BASIS_REQUIRED',
      '대운 순행·역행 계산에 사용할 남·여 기준을 직접 선택해주세요. 이름이나 원국으로 추론하지 않습니다.',
    );
  }
  if (natal.time === null) {
    return unavailable(
      'BIRTH_TIME_REQUIRED',
      '출생시간이 없어 대운 시작 나이를 확정하지 않았습니다. 원국과 선택 기간은 계속 볼 수 있습니다.',
    );
  }
  const year = Number(natal.solarDate.slice(0, 4));
  const terms = [year - 1, year, year + 1].flatMap((y) => termsOfYear(y, 1919, 2051)).sort((a, b) => a.at - b.at);
  if (terms.some((term) => Math.abs(term.at - natal.moment) <= UNCERTAINTY)) {
    return unavailable(
      'BIRTH_NEAR_SOLAR_TERM',
      '출생시각이 절입 전후 3분 이내여서 정밀한 대운 시작을 만들지 않았습니다.',
    );
  }
  const { year: yp, month: mp } = natal.pillars;
  if (yp.stem === null || mp.stem === null || mp.branch === null) {
    return unavailable(
      'NATAL_YEAR_MONTH_UNCERTAIN',
      '절입 경계의 년주·월주가 미확정이어서 대운을 확정하지 않았습니다.',
    );
  }
  const yang = yp.stem % 2 === 0;
  const forward = (directionBasis === 'male') === yang;
  const reference = forward
    ? terms.find((t) => t.at > natal.moment)!
    : [...terms].reverse().find((t) => t.at < natal.moment)!;
  const distanceDays = Math.abs(reference.at - natal.moment) / DAY;
  const startAge = distanceDays / 3;
  const lifeDays = distanceDays * 120;
  const years = Math.floor(lifeDays / 360);
  const months = Math.floor((lifeDays - years * 360) / 30);
  const rest = lifeDays - years * 360 - months * 30;
  const start = Math.round(addCalendar(natal.moment, years, months) + rest * DAY);
  const step = forward ? 1 : -1;
  const periods: NonNullable<Daewoon['periods']> = [];
  const iso = (t: number) => new Date(t).toISOString();
  if (start > natal.moment) {
    periods.push({
      index: 0,
      label: '대운 시작 전',
      fromAge: 0,
      toAge: Math.min(startAge, 80),
      from: iso(natal.moment),
      to: iso(start),
      pillar: null,
    });
  }
  for (let k = 1; k <= 9; k++) {
    const fromAge = startAge + 10 * (k - 1);
    const from = addCalendar(start, 0, 120 * (k - 1));
    if (fromAge >= 80 || from >= rangeEnd) break;
    const to = k === 9 ? rangeEnd : Math.min(addCalendar(start, 0, 120 * k), rangeEnd);
    const stem = mod(mp.stem + k * step, 10);
    const branch = mod(mp.branch + k * step, 12);
    periods.push({
      index: k,
      label: `제${k} 대운`,
      fromAge,
      toAge: Math.min(startAge + 10 * k, 80),
      from: iso(from),
      to: iso(to),
      pillar: decided('daewoon', stem, branch, natal.pillars.day.stem!, yp.branch),
    });
  }
  return {
    status: 'available',
    direction: forward ? '순행' : '역행',
    startAge,
    startAt: iso(start),
    startPrecision: 'calendar-conversion-estimate',
    periods,
    basis: {
      ruleVersion: ANALYSIS_VERSION,
      directionBasis,
      yearPolarity: yang ? '양' : '음',
      termName: reference.name,
      termAt: iso(reference.at),
      distanceDays,
      daysPerAgeYear: 3,
      calendarConversion: '3일=1년·1일=4개월·1개월=30일 환산 후 양력 달력에 더한 시작 추정값',
      timezone: TIMEZONE_TEXT,
      termSet: '12절입',
      uncertaintyMinutes: 3,
    },
  };
}

// ---- Chosen date ---------------------------------------------------------------

export interface Relation {
  name: '천간합' | '지지육합' | '지지충';
  text: string;
}

function relationsOf(a: Pillar, aLabel: string, b: Pillar, bLabel: string): Relation[] {
  if (a.stem === null || b.stem === null || a.branch === null || b.branch === null) return [];
  const out: Relation[] = [];
  const line = (name: Relation['name'], ac: string, bc: string) =>
    `${aLabel} ${a.text}의 ${ac}와 ${bLabel} ${b.text}의 ${bc}: ${name} 관계입니다.`;
  if (Math.abs(a.stem - b.stem) === 5) out.push({ name: '천간합', text: line('천간합', STEMS[a.stem], STEMS[b.stem]) });
  if ((a.branch + b.branch) % 12 === 1)
    out.push({ name: '지지육합', text: line('지지육합', BRANCHES[a.branch], BRANCHES[b.branch]) });
  if (Math.abs(a.branch - b.branch) === 6)
    out.push({ name: '지지충', text: line('지지충', BRANCHES[a.branch], BRANCHES[b.branch]) });
  return out;
}

export interface Analysis {
  ruleVersion: typeof ANALYSIS_VERSION;
  natal: Natal;
  range: { fromDate: string; toDate: string; maxAge: 80 };
  daewoon: Daewoon;
  natalRelations: Relation[];
  period: {
    date: string;
    year: Pillar;
    month: Pillar;
    day: Pillar;
    activeDaewoon: NonNullable<Daewoon['periods']>[number] | null;
    activeDaewoonAlternatives: NonNullable<Daewoon['periods']>;
    relations: Relation[];
  };
  warnings: string[];
  calculationBasis: Record<string, unknown>;
}

/** The sexagenary day of a date by the fixed count from 2000-01-07, a 갑자 day. */
export function dayPillarByCount(date: string): { stem: number; branch: number } {
  const [y, m, d] = date.split('-').map(Number);
  const n = mod(Math.round((Date.UTC(y, m - 1, d) - Date.UTC(2000, 0, 7)) / DAY), 60);
  return { stem: n % 10, branch: n % 12 };
}

export function analyse(natal: Natal, directionBasis: unknown, date: string): Analysis {
  const [by, bm, bd] = natal.solarDate.split('-').map(Number);
  const rangeEndDate = (() => {
    const last = new Date(Date.UTC(by + 80, bm, 0)).getUTCDate();
    return `${pad(by + 80, 4)}-${pad(bm)}-${pad(Math.min(bd, last))}`;
  })();
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!match) throw fail(MESSAGES.periodFormat);
  const [y, m, d] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const real = new Date(Date.UTC(y, m - 1, d));
  if (y < 1920 || y > 2130 || real.getUTCMonth() !== m - 1 || real.getUTCDate() !== d) throw fail(MESSAGES.periodReal);
  if (date < natal.solarDate || date > rangeEndDate) throw fail(MESSAGES.periodRange);
  const [ey, em, ed] = rangeEndDate.split('-').map(Number);
  const rangeEnd = kstMidnight(ey, em, ed) + DAY;
  const daewoon = majorLuck(natal, directionBasis, rangeEnd);

  const dayStart = kstMidnight(y, m, d);
  const a = yearMonthAt(dayStart - UNCERTAINTY, 1919, 2131, MESSAGES.periodTermYear);
  const b = yearMonthAt(dayStart + DAY + UNCERTAINTY, 1919, 2131, MESSAGES.periodTermYear);
  const dayStem = natal.pillars.day.stem!;
  const yearBranch = natal.pillars.year.branch;
  const periodPillar = (
    key: string,
    p: { stem: number; branch: number },
    q: { stem: number; branch: number },
  ): Pillar =>
    p.stem === q.stem && p.branch === q.branch
      ? decided(key, p.stem, p.branch, dayStem, yearBranch)
      : {
          ...undecided(key, [pillarText(p.stem, p.branch), pillarText(q.stem, q.branch)]),
          shinsal: null,
          reason: 'PERIOD_SOLAR_TERM_DAY',
          reasonText: '선택한 하루에 절입이 바뀌거나 전후 3분 경계가 닿아 두 후보를 함께 표시합니다.',
        };
  const year = periodPillar('year', a.year, b.year);
  const month = periodPillar('month', a.month, b.month);
  const dp = dayPillarByCount(date);
  const day = decided('day', dp.stem, dp.branch, dayStem, yearBranch);
  const overlapping = (daewoon.periods ?? []).filter(
    (p) => Date.parse(p.from) < dayStart + DAY && Date.parse(p.to) > dayStart,
  );
  const activeDaewoon = overlapping.length === 1 ? overlapping[0] : null;

  const natalList: Array<[Pillar, string]> = (['year', 'month', 'day', 'hour'] as const).map((k) => [
    natal.pillars[k],
    pillarLabel(k),
  ]);
  const natalRelations: Relation[] = [];
  for (let i = 0; i < natalList.length; i++) {
    for (let j = i + 1; j < natalList.length; j++) {
      natalRelations.push(...relationsOf(natalList[i][0], natalList[i][1], natalList[j][0], natalList[j][1]));
    }
  }
  const periodList: Array<[Pillar, string]> = [
    [year, '세운'],
    [month, '절기 월운'],
    [day, '일진'],
    ...(activeDaewoon?.pillar ? ([[activeDaewoon.pillar, activeDaewoon.label]] as Array<[Pillar, string]>) : []),
  ];
  const relations = periodList.flatMap(([p, l]) => natalList.flatMap(([q, ql]) => relationsOf(p, l, q, ql)));
  const warnings = [...natal.warnings];
  warnings.push(
    daewoon.status === 'unavailable'
      ? daewoon.reasonText!
      : '대운 시작 날짜는 명시한 기산·달력 환산 규칙의 추정값이며, 유파·역사적 표준시 보정에 따라 달라질 수 있습니다.',
  );
  if (year.stem === null || month.stem === null) {
    warnings.push('선택 날짜의 절입 경계는 가능한 간지를 함께 표시하며 미확정 후보의 관계를 단정하지 않습니다.');
  }
  if (overlapping.length > 1) warnings.push('선택 날짜 중 대운 구간이 바뀌므로 대운 후보를 함께 표시합니다.');
  return {
    ruleVersion: ANALYSIS_VERSION,
    natal,
    range: { fromDate: natal.solarDate, toDate: rangeEndDate, maxAge: 80 },
    daewoon,
    natalRelations,
    period: {
      date,
      year,
      month,
      day,
      activeDaewoon,
      activeDaewoonAlternatives: overlapping.length > 1 ? overlapping : [],
      relations,
    },
    warnings,
    calculationBasis: {
      timezone: TIMEZONE_TEXT,
      termSet: '12절입',
      uncertaintyMinutes: 3,
      ruleVersion: ANALYSIS_VERSION,
    },
  };
}
