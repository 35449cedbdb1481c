/**
 * The monthly plan of the business workspace: drafts of plans, observed prices and the
 * automatic check validated, the goal figures and the program target table computed from
 * the plan, the month's aggregate, program activity and price references. Pure.
 */
import { ClientError } from '../../base/errors';
import { withoutKeptOriginals } from '../appointments/kept';
import { str, type AnyRecord } from '../customers/common';
import { isCalendarDate } from '../seoul';

export const HOME_REGION = '우리 동네';
export const MAX_TARGETS = 100;

export const GOAL_MESSAGES = {
  numbers: '목표 금액·일수·시간을 확인해주세요.',
  tooManyTargets: '프로그램 목표는 100개 이내로 설정해주세요.',
  target: '프로그램 중복·목표 횟수·예상 금액을 확인해주세요.',
  month: '확인할 연월을 선택해주세요.',
  priceUrl: '공개 가격 출처의 웹 주소를 입력해주세요.',
  priceFields: '업체·프로그램·가격·시간·확인일을 입력해주세요.',
  interval: '자동 확인 간격을 선택해주세요.',
  kind: '지원하지 않는 운영 작업입니다.',
  program: '현재 매장에 등록된 프로그램을 선택해주세요.',
} as const;

const invalid = (message: string) => new ClientError('BUSINESS_INPUT_INVALID', message);
const whole = (value: unknown, min: number, max: number): value is number =>
  Number.isSafeInteger(value) && (value as number) >= min && (value as number) <= max;
const text = (value: unknown, max: number) => {
  const trimmed = str(value).trim();
  return trimmed.length <= max ? trimmed : null;
};

export const isMonthText = (value: unknown): value is string =>
  typeof value === 'string' && /^\d{4}-(0[1-9]|1[0-2])$/.test(value);

export interface ProgramTarget {
  programId: string;
  targetVisits: number;
  expectedSpend: number;
}

export interface PlanDraft {
  month: string;
  region: string;
  revenueTarget: number;
  expectedSpend: number;
  workingDays: number;
  workingMinutes: number;
  resources: number;
  averageDuration: number;
  programTargets: ProgramTarget[];
}

/** A new plan's starting values. */
export function newPlan(month: string): PlanDraft {
  return {
    month,
    region: HOME_REGION,
    revenueTarget: 0,
    expectedSpend: 80_000,
    workingDays: 22,
    workingMinutes: 480,
    resources: 2,
    averageDuration: 60,
    programTargets: [],
  };
}

/** The plan as stored, or BUSINESS_INPUT_INVALID with the first rule it breaks. */
export function validatePlan(draft: AnyRecord): PlanDraft {
  if (!isMonthText(draft.month)) throw invalid(GOAL_MESSAGES.month);
  const region = text(draft.region, 160);
  if (
    region === null ||
    !whole(draft.revenueTarget, 0, 1_000_000_000) ||
    !whole(draft.expectedSpend, 1, 10_000_000) ||
    !whole(draft.workingDays, 1, 31) ||
    !whole(draft.workingMinutes, 1, 1440) ||
    !whole(draft.resources, 1, 100) ||
    !whole(draft.averageDuration, 1, 720)
  ) {
    throw invalid(GOAL_MESSAGES.numbers);
  }
  const targets = Array.isArray(draft.programTargets) ? (draft.programTargets as AnyRecord[]) : null;
  if (targets === null) throw invalid(GOAL_MESSAGES.target);
  if (targets.length > MAX_TARGETS) throw invalid(GOAL_MESSAGES.tooManyTargets);
  const seen = new Set<string>();
  const programTargets = targets.map((target) => {
    const programId = str(target?.programId);
    if (
      programId === '' ||
      programId.length > 160 ||
      seen.has(programId) ||
      !whole(target.targetVisits, 0, 10_000) ||
      !whole(target.expectedSpend, 0, 10_000_000)
    ) {
      throw invalid(GOAL_MESSAGES.target);
    }
    seen.add(programId);
    return { programId, targetVisits: target.targetVisits as number, expectedSpend: target.expectedSpend as number };
  });
  return {
    month: draft.month,
    region: region || HOME_REGION,
    revenueTarget: draft.revenueTarget as number,
    expectedSpend: draft.expectedSpend as number,
    workingDays: draft.workingDays as number,
    workingMinutes: draft.workingMinutes as number,
    resources: draft.resources as number,
    averageDuration: draft.averageDuration as number,
    programTargets,
  };
}

/** An http(s) address in its normalised form, or null. */
export function normaliseSourceUrl(value: unknown): string | null {
  const raw = str(value).trim();
  if (raw === '' || raw.length > 4096) return null;
  try {
    const url = new URL(raw);
    if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.hostname === '') return null;
    if (url.username !== '' || url.password !== '') return null;
    return url.href;
  } catch {
    return null;
  }
}

export interface PriceDraft {
  programId: string | null;
  region: string;
  businessName: string;
  programName: string;
  category: string;
  price: number;
  duration: number;
  sourceUrl: string;
  observedDate: string;
  promotion: boolean;
  active: boolean;
}

/** The observed price as stored, or BUSINESS_INPUT_INVALID. */
export function validatePrice(draft: AnyRecord): PriceDraft {
  const region = text(draft.region, 160);
  const businessName = text(draft.businessName, 160);
  const programName = text(draft.programName, 160);
  const category = text(draft.category, 160);
  const date = str(draft.observedDate);
  const realDate = isCalendarDate(date);
  if (
    region === null ||
    category === null ||
    !businessName ||
    !programName ||
    !whole(draft.price, 0, 100_000_000) ||
    !whole(draft.duration, 1, 720) ||
    !realDate
  ) {
    throw invalid(GOAL_MESSAGES.priceFields);
  }
  const sourceUrl = normaliseSourceUrl(draft.sourceUrl);
  if (sourceUrl === null) throw invalid(GOAL_MESSAGES.priceUrl);
  const programId = str(draft.programId).trim();
  return {
    programId: programId || null,
    region,
    businessName,
    programName,
    category,
    price: draft.price as number,
    duration: draft.duration as number,
    sourceUrl,
    observedDate: date,
    promotion: draft.promotion === true,
    active: draft.active !== false,
  };
}

export function validateAutomation(draft: AnyRecord): { enabled: boolean; intervalMinutes: 5 | 15 | 30 } {
  if (![5, 15, 30].includes(draft.intervalMinutes as number)) throw invalid(GOAL_MESSAGES.interval);
  return { enabled: draft.enabled === true, intervalMinutes: draft.intervalMinutes as 5 | 15 | 30 };
}

export interface GoalFigures {
  targetVisits: number;
  dailyTarget: number;
  maximumVisits: number;
  remainingRevenue: number | null;
  remainingVisits: number | null;
  capacityExceeded: boolean;
  booked: number;
}

/** What the month's goal asks of the shop, against this PC's aggregate of the month. */
export function goalFigures(plan: PlanDraft, amount: number | null, booked: number): GoalFigures {
  const targetVisits = Math.ceil(plan.revenueTarget / plan.expectedSpend);
  const maximumVisits = Math.floor((plan.workingDays * plan.workingMinutes * plan.resources) / plan.averageDuration);
  const remainingRevenue = amount === null ? null : Math.max(0, plan.revenueTarget - amount);
  return {
    targetVisits,
    dailyTarget: Math.ceil(targetVisits / plan.workingDays),
    maximumVisits,
    remainingRevenue,
    remainingVisits: remainingRevenue === null ? null : Math.ceil(remainingRevenue / plan.expectedSpend),
    capacityExceeded: targetVisits > maximumVisits,
    booked,
  };
}

/** The middle value, or the rounded mean of the two middle values; null for none. */
export function median(values: number[]): number | null {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[middle] : Math.round((sorted[middle - 1] + sorted[middle]) / 2);
}

export const sixtyMinutePrice = (price: number, duration: number) => Math.round((price * 60) / duration);

export interface PriceReference {
  median: number | null;
  count: number;
  firstDate: string | null;
  lastDate: string | null;
}

/** The shop's active observed prices of a program in the plan's region (any region when it is empty). */
export function priceReference(prices: AnyRecord[], programId: string, region: string): PriceReference {
  const usable = prices.filter(
    (price) =>
      price.active !== false &&
      !price.deletedAt &&
      str(price.programId) === programId &&
      (region === '' || str(price.region) === region) &&
      Number.isSafeInteger(price.price) &&
      Number(price.duration) > 0,
  );
  const dates = usable.map((price) => str(price.observedDate)).sort();
  return {
    median: median(usable.map((price) => sixtyMinutePrice(Number(price.price), Number(price.duration)))),
    count: usable.length,
    firstDate: dates[0] ?? null,
    lastDate: dates[dates.length - 1] ?? null,
  };
}

export interface ProgramActivity {
  completed: number;
  scheduled: number;
}

/**
 * Per program: the month's visits whose care record is complete (once per distinct program
 * performed), and the month's live appointments from today on (once per distinct program).
 */
export function programActivity(
  month: string,
  today: string,
  visits: AnyRecord[],
  careRecords: AnyRecord[],
  appointments: AnyRecord[],
): Map<string, ProgramActivity> {
  const activity = new Map<string, ProgramActivity>();
  const row = (programId: string) => {
    const found = activity.get(programId) ?? { completed: 0, scheduled: 0 };
    activity.set(programId, found);
    return found;
  };
  const latestByVisit = new Map<string, AnyRecord>();
  for (const record of careRecords) {
    if (record.deletedAt) continue;
    const visitId = str(record.visitId);
    const earlier = latestByVisit.get(visitId);
    if (!earlier || str(record.updatedAt) > str(earlier.updatedAt)) latestByVisit.set(visitId, record);
  }
  for (const visit of visits) {
    if (visit.deletedAt || !str(visit.date).startsWith(month)) continue;
    const record = latestByVisit.get(str(visit.id));
    if (!record || record.status !== 'complete' || str(record.customerId) !== str(visit.customerId)) continue;
    const items = Array.isArray(record.performedCareItems) ? (record.performedCareItems as AnyRecord[]) : [];
    for (const programId of new Set(items.map((item) => str(item.programId)).filter(Boolean))) {
      row(programId).completed += 1;
    }
  }
  for (const appointment of withoutKeptOriginals(appointments)) {
    const date = str(appointment.date);
    if (appointment.deletedAt || appointment.status === 'cancelled' || !date.startsWith(month) || date < today) {
      continue;
    }
    const segments = Array.isArray(appointment.segments) ? (appointment.segments as AnyRecord[]) : [];
    for (const programId of new Set(segments.map((segment) => str(segment.programId)).filter(Boolean))) {
      row(programId).scheduled += 1;
    }
  }
  return activity;
}

export interface TargetRow {
  programId: string;
  name: string;
  stopped: boolean;
  target: number;
  completed: number;
  remaining: number;
  scheduled: number;
  plannedRevenue: number;
  reference: PriceReference;
  ownSixtyMinutePrice: number | null;
}

export interface TargetTable {
  rows: TargetRow[];
  plannedRevenue: number;
  neededHours: number | null;
  availableHours: number;
  capacity: '시간 부족' | '시간 범위 내' | null;
}

/** The program target table of a plan. */
export function targetTable(
  plan: PlanDraft,
  programs: AnyRecord[],
  activity: Map<string, ProgramActivity>,
  prices: AnyRecord[],
): TargetTable {
  const byId = new Map(programs.map((program) => [str(program.id), program]));
  let neededMinutes: number | null = 0;
  const rows = plan.programTargets.map((target) => {
    const program = byId.get(target.programId);
    const stopped = !program || Boolean(program.deletedAt) || program.active === false;
    const done = activity.get(target.programId) ?? { completed: 0, scheduled: 0 };
    const duration = Number(program?.duration ?? program?.durationMinutes ?? 0);
    if (neededMinutes !== null) neededMinutes = duration > 0 ? neededMinutes + duration * target.targetVisits : null;
    const price = Number(program?.price);
    return {
      programId: target.programId,
      name: str(program?.name) || '기존 프로그램',
      stopped,
      target: target.targetVisits,
      completed: done.completed,
      remaining: Math.max(0, target.targetVisits - done.completed),
      scheduled: done.scheduled,
      plannedRevenue: target.targetVisits * target.expectedSpend,
      reference: priceReference(prices, target.programId, plan.region),
      ownSixtyMinutePrice: duration > 0 && Number.isFinite(price) ? sixtyMinutePrice(price, duration) : null,
    };
  });
  const availableMinutes = plan.workingDays * plan.workingMinutes * plan.resources;
  const needed = neededMinutes as number | null;
  return {
    rows,
    plannedRevenue: rows.reduce((sum, row) => sum + row.plannedRevenue, 0),
    neededHours: needed === null ? null : Math.ceil(needed / 60),
    availableHours: Math.floor(availableMinutes / 60),
    capacity: needed === null ? null : needed > availableMinutes ? '시간 부족' : '시간 범위 내',
  };
}
