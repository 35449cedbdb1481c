/**
 * The major-luck periods of a four-pillars reference and the analysis of a chosen
 * date against the natal pillars (its pillars, the relations between them, the
 * element balance). Built on the natal pillars of `fourPillars.ts`.
 */
import {
  ANALYSIS_VERSION,
  BRANCHES,
  DAY,
  KST_MS,
  MESSAGES,
  STEMS,
  TIMEZONE_TEXT,
  UNCERTAINTY,
  decided,
  fail,
  kstMidnight,
  mod,
  pad,
  pillarLabel,
  pillarText,
  termsOfYear,
  undecided,
  yearMonthAt,
  type Natal,
  type Pillar,
} from './fourPillars';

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
