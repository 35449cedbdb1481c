/**
 * The sales comparison's filters: staff, category and store. A staff filter is a
 * personal comparison: only staff who are working or on leave may be chosen, and
 * only the months of the personal comparison window count (the 24 months up to
 * and including the current month, or the month of the last server check of
 * headquarters data). Rows of departed or unknown staff and months outside the
 * window leave the personal figures but stay in the store totals.
 */
import { isRecord } from '../../base/records';
import { BUSINESS_KINDS } from '../business/keys';
import { str, type AnyRecord } from '../customers/common';
import { instantMs, isCalendarDate, seoulDate } from '../seoul';
import type { Period, SaleRow } from './statistics';

export interface SalesFilter {
  staffId: string;
  category: string;
  storeId: string;
}

export const NO_FILTER: SalesFilter = { staffId: '', category: '', storeId: '' };
export const PERSONAL_MONTHS = 24;

export type PersonalState = 'available' | 'outside_window' | 'unknown_staff';
export const PERSONAL_LABELS: Record<Exclude<PersonalState, 'available'>, string> = {
  outside_window: '개인 비교 기간 밖',
  unknown_staff: '개인 비교 미확인',
};

/** The staff a personal comparison may choose: working or on leave. */
export function comparableStaff(members: AnyRecord[]): AnyRecord[] {
  return members.filter((m) => !m.deletedAt && ['active', 'leave'].includes(str(m.employmentState) || 'active'));
}

/**
 * The window's first and last month ("YYYY-MM"): it ends with the month of `today`, or with the
 * month of `lastCheck` (the day of the last server check of headquarters data) when that is later.
 */
export function personalWindow(today: string, lastCheck: string | null = null): { from: string; to: string } {
  const until = lastCheck && isCalendarDate(lastCheck) && lastCheck.slice(0, 7) > today.slice(0, 7) ? lastCheck : today;
  const [y, m] = until.split('-').map(Number);
  const first = y * 12 + (m - 1) - (PERSONAL_MONTHS - 1);
  return {
    from: `${Math.floor(first / 12)}-${String((first % 12) + 1).padStart(2, '0')}`,
    to: until.slice(0, 7),
  };
}

/**
 * The Seoul day of the last server check of headquarters data this store received (the newest
 * `lastServiceCheck` of its connection records), or null.
 */
export function lastHeadquartersCheck(records: readonly AnyRecord[], storeId: string): string | null {
  const days = records
    .filter((r) => r.kind === BUSINESS_KINDS.connection && r.storeId === storeId && !r.deletedAt)
    .map((r) => (isRecord(r.lastServiceCheck) ? instantMs(str(r.lastServiceCheck.checkedAt)) : NaN))
    .filter((ms) => Number.isFinite(ms))
    .sort((a, b) => b - a);
  return days.length > 0 ? seoulDate(days[0]) : null;
}

/** Whether a personal figure of `period` can be shown. */
export function personalState(
  filter: SalesFilter,
  members: AnyRecord[],
  period: Period | null,
  window: { from: string; to: string },
): PersonalState {
  if (!filter.staffId || !period) return 'available';
  if (!comparableStaff(members).some((m) => str(m.id) === filter.staffId)) return 'unknown_staff';
  if (period.from.slice(0, 7) < window.from || period.to.slice(0, 7) > window.to) return 'outside_window';
  return 'available';
}

/** The rows a filter keeps; with a staff filter only that member's rows inside the window. */
export function filterRows(
  rows: SaleRow[],
  filter: SalesFilter,
  members: AnyRecord[],
  window: { from: string; to: string },
): SaleRow[] {
  const comparable = new Set(comparableStaff(members).map((m) => str(m.id)));
  return rows.filter(
    (row) =>
      (!filter.category || row.category === filter.category) &&
      (!filter.storeId || row.storeId === filter.storeId) &&
      (!filter.staffId ||
        (row.staffId === filter.staffId &&
          comparable.has(row.staffId) &&
          row.date.slice(0, 7) >= window.from &&
          row.date.slice(0, 7) <= window.to)),
  );
}
