/**
 * The sales comparison of the sales page: rows from the current internal sales
 * (one per line, or one per sale), periods by month, quarter or year with a
 * comparison period cut to the same elapsed span, figures, the trend by day or
 * month and the share by group. A missing comparison is a state of its own,
 * never 0원 and never a growth rate. These are internal figures, not payments.
 */
import { str, type AnyRecord } from '../customers/common';
import { answeredId, chainRoot, currentSales } from './ledger';

export type Unit = 'month' | 'quarter' | 'year';
export type Comparison = 'year' | 'previous' | 'none';

export interface SaleRow {
  date: string;
  amount: number;
  staffId: string;
  storeId: string;
  customerId: string;
  programId: string;
  name: string;
  category: string;
}

const DATE = /^\d{4}-\d{2}-\d{2}$/;

function lineAmount(value: unknown): number | null {
  return Number.isSafeInteger(value) && (value as number) >= 0 ? (value as number) : null;
}

/** Rows of the current sales, with the count of sales left out for a bad date or amount. */
export function saleRows(entries: AnyRecord[]): { rows: SaleRow[]; excluded: number } {
  const byId = new Map(entries.map((e) => [str(e.id), e]));
  const rows: SaleRow[] = [];
  let excluded = 0;
  for (const sale of currentSales(entries)) {
    const root = answeredId(sale) ? chainRoot(sale, byId) : sale;
    const date = str(root.saleDate) || str(sale.saleDate);
    const staffId = str(sale.responsibleStaffId) || str(root.responsibleStaffId);
    const base = { date, staffId, storeId: str(sale.storeId), customerId: str(sale.customerId) };
    const lines = Array.isArray(sale.lines) ? (sale.lines as AnyRecord[]) : null;
    const parts = lines ?? [sale];
    const amounts = parts.map((part) => lineAmount(part.internalSaleAmount));
    const totalOk =
      !lines ||
      !sale.totals ||
      amounts.reduce<number>((sum, a) => sum + (a ?? 0), 0) === Number((sale.totals as AnyRecord).internalSaleAmount);
    if (!DATE.test(date) || amounts.some((a) => a === null) || !totalOk) {
      excluded += 1;
      continue;
    }
    parts.forEach((part, i) => {
      const hasCategory = 'categorySnapshot' in part;
      rows.push({
        ...base,
        amount: amounts[i] as number,
        programId: str(part.programId),
        name: str(part.nameSnapshot) || '프로그램 미지정',
        category: !hasCategory ? '분류 정보 없음' : str(part.categorySnapshot) || '미분류',
      });
    });
  }
  return { rows, excluded };
}

export interface Period {
  from: string;
  to: string;
  label: string;
  /** False when the period has not begun by today. */
  begun: boolean;
  partial: boolean;
}

const pad = (n: number) => String(n).padStart(2, '0');
const iso = (y: number, m: number, d: number) => `${y}-${pad(m)}-${pad(d)}`;
const lastDay = (y: number, m: number) => new Date(Date.UTC(y, m, 0)).getUTCDate();

function bounds(unit: Unit, year: number, month: number): { from: string; end: string; label: string } {
  if (unit === 'month')
    return { from: iso(year, month, 1), end: iso(year, month, lastDay(year, month)), label: `${year}년 ${month}월` };
  if (unit === 'quarter') {
    const q = Math.floor((month - 1) / 3);
    return {
      from: iso(year, q * 3 + 1, 1),
      end: iso(year, q * 3 + 3, lastDay(year, q * 3 + 3)),
      label: `${year}년 ${q + 1}분기`,
    };
  }
  return { from: iso(year, 1, 1), end: iso(year, 12, 31), label: `${year}년` };
}

/** The current period of `anchor`, ending today when it has not ended yet. */
export function currentPeriod(unit: Unit, anchor: string, today: string): Period {
  const [year, month] = anchor.split('-').map(Number);
  const { from, end, label } = bounds(unit, year, month);
  const partial = end > today;
  return {
    from,
    to: partial ? today : end,
    label: partial ? `${label} (오늘까지)` : label,
    begun: from <= today,
    partial,
  };
}

function shiftMonths(date: string, months: number): string {
  const [y, m, d] = date.split('-').map(Number);
  const total = y * 12 + (m - 1) + months;
  const year = Math.floor(total / 12);
  const month = (total % 12) + 1;
  return iso(year, month, Math.min(d, lastDay(year, month)));
}

const span = { month: 1, quarter: 3, year: 12 } as const;

/** The comparison period, cut to the current period's elapsed days when the current one is partial. */
export function comparisonPeriod(unit: Unit, current: Period, comparison: Comparison): Period | null {
  if (comparison === 'none') return null;
  const back = comparison === 'year' ? 12 : span[unit];
  const start = shiftMonths(current.from, -back);
  const [y, m] = start.split('-').map(Number);
  const { end, label } = bounds(unit, y, m);
  const elapsed = (Date.parse(current.to) - Date.parse(current.from)) / 86_400_000;
  const cut = new Date(Date.parse(start) + elapsed * 86_400_000).toISOString().slice(0, 10);
  const to = current.partial && cut < end ? cut : end;
  return { from: start, to, label, begun: true, partial: current.partial };
}

export type ChangeState =
  | 'available'
  | 'not_requested'
  | 'no_comparison_records'
  | 'no_current_records'
  | 'zero_comparison_amount'
  | 'comparison_unavailable';

export const CHANGE_LABELS: Record<ChangeState, string> = {
  available: '',
  not_requested: '비교 안 함',
  no_comparison_records: '비교 기록 없음',
  no_current_records: '현재 기록 없음',
  zero_comparison_amount: '비교 기준액 0원',
  comparison_unavailable: '비교 불가',
};

export interface Figures {
  amount: number;
  records: number;
  customers: number;
  average: number | null;
}

export function figures(rows: SaleRow[], period: Period | null): Figures {
  const inside = period && period.begun ? rows.filter((r) => r.date >= period.from && r.date <= period.to) : [];
  const amount = inside.reduce((sum, r) => sum + r.amount, 0);
  return {
    amount,
    records: inside.length,
    customers: new Set(inside.map((r) => r.customerId)).size,
    average: inside.length ? Math.round(amount / inside.length) : null,
  };
}

export function change(
  current: Figures,
  previous: Figures | null,
): { state: ChangeState; delta?: number; rate?: number } {
  if (!previous) return { state: 'not_requested' };
  if (current.records === 0) return { state: 'no_current_records' };
  if (previous.records === 0) return { state: 'no_comparison_records' };
  const delta = current.amount - previous.amount;
  if (previous.amount === 0) return { state: 'zero_comparison_amount', delta };
  return { state: 'available', delta, rate: delta / previous.amount };
}

export function rateText(rate: number): string {
  const value = (rate * 100).toFixed(1);
  return `${rate > 0 ? '+' : ''}${value}%`;
}

export interface TrendPoint {
  key: string;
  current: number | null;
  comparison: number | null;
}

/** One point per day of month (1 to the longer month) or per month of a quarter or year; absent outside a period. */
export function trend(unit: Unit, rows: SaleRow[], current: Period, previous: Period | null): TrendPoint[] {
  const daysOf = (period: Period) => {
    const [y, m] = period.from.split('-').map(Number);
    return lastDay(y, m);
  };
  const count = unit === 'month' ? Math.max(daysOf(current), previous ? daysOf(previous) : 0) : span[unit];
  const point = (period: Period | null, index: number): number | null => {
    if (!period || !period.begun) return null;
    let prefix: string;
    if (unit === 'month') {
      if (index + 1 > daysOf(period)) return null;
      prefix = `${period.from.slice(0, 8)}${pad(index + 1)}`;
      if (prefix > period.to) return null;
    } else {
      prefix = shiftMonths(period.from, index).slice(0, 7);
      if (`${prefix}-01` > period.to) return null;
    }
    return rows
      .filter((r) => r.date.startsWith(prefix) && r.date >= period.from && r.date <= period.to)
      .reduce((sum, r) => sum + r.amount, 0);
  };
  return Array.from({ length: count }, (_, i) => ({
    key: pad(i + 1),
    current: point(current, i),
    comparison: point(previous, i),
  }));
}

export interface ShareGroup {
  name: string;
  amount: number;
  share: number;
}

/** Amounts per group by amount then name; the five largest and "기타 N개" when more than six remain. */
export function share(rows: SaleRow[], group: (row: SaleRow) => string): { groups: ShareGroup[]; total: number } {
  const sums = new Map<string, number>();
  for (const row of rows) sums.set(group(row), (sums.get(group(row)) ?? 0) + row.amount);
  const total = [...sums.values()].reduce((a, b) => a + b, 0);
  const sorted = [...sums.entries()]
    .map(([name, amount]) => ({ name, amount, share: total ? amount / total : 0 }))
    .sort((a, b) => b.amount - a.amount || (a.name < b.name ? -1 : 1));
  const positive = sorted.filter((g) => g.amount > 0);
  if (positive.length <= 6) return { groups: positive, total };
  const rest = positive.slice(5);
  const restAmount = rest.reduce((a, g) => a + g.amount, 0);
  return {
    groups: [
      ...positive.slice(0, 5),
      { name: `기타 ${rest.length}개`, amount: restAmount, share: total ? restAmount / total : 0 },
    ],
    total,
  };
}
