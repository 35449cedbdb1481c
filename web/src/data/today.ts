/**
 * Today's work: the working day's booked appointments and visits joined, with
 * whether chart, sale and cash records exist for each row. Read-only: building
 * the list never writes anything.
 */
import { withoutKeptOriginals } from './appointments/kept';
import type { AppointmentRecord } from './appointments/link';
import { koCollator, live, str, type AnyRecord } from './customers/common';
import { linkedAppointmentId } from './customers/intake';
import { isArchived } from './customers/list';
import { businessDay } from './seoul';

export interface TodayRow {
  key: string;
  customer: AnyRecord;
  appointment: AppointmentRecord | null;
  visit: AnyRecord | null;
  /** Minutes after midnight, or null for a visit without appointment. */
  time: number | null;
  removedVisit: boolean;
  chart: string;
  sale: string;
}

export interface TodaySources {
  storeId: string;
  date: string;
  customers: AnyRecord[];
  visits: AnyRecord[];
  appointments: AppointmentRecord[] | null;
  careRecords: AnyRecord[];
  chartSessions: AnyRecord[];
  salesEntries: AnyRecord[];
  includeCancelled: boolean;
}

export const TODAY_TEXTS = Object.freeze({
  chartYes: '저장 기록 있음',
  chartNo: '저장 기록 없음',
  removed: '연결 방문 정리됨',
  beforeVisit: '방문 연결 전',
  saleYes: '판매 기록 있음',
  saleNo: '판매 기록 없음',
  notice: '예약과 방문의 저장된 기록을 연결해 봅니다. 기록이 있다는 표시가 관리 완료나 수납 완료를 뜻하지는 않습니다.',
  empty: '선택한 날짜의 예약·방문 기록이 없습니다.',
  loading: '예약 목록을 확인하고 있습니다. 방문 기록은 먼저 볼 수 있습니다.',
  failed: '예약을 확인하지 못했습니다. 아래 방문 기록과 별개로 예약 목록을 다시 확인해주세요.',
  inactive: '현재 로그인과 자료 준비를 확인하고 있습니다.',
});

const matches = (record: AnyRecord, storeId: string, customerId: string, visitId: string) =>
  live(record) &&
  str(record.storeId) === storeId &&
  str(record.customerId) === customerId &&
  str(record.visitId) === visitId;

/** Whether a sale entry is effective: not voided and not a void itself. */
function effectiveSales(entries: AnyRecord[]): AnyRecord[] {
  const voided = new Set(entries.filter((e) => live(e) && str(e.originalEntryId)).map((e) => str(e.originalEntryId)));
  return entries.filter((e) => live(e) && !str(e.originalEntryId) && !voided.has(str(e.id)) && e.status !== 'void');
}

/** The visit's day in Asia/Seoul: its date, else the day of its creation time. */
function visitDay(visit: AnyRecord): string {
  return businessDay(visit.date) || businessDay(visit.createdAt);
}

export function buildTodayRows(sources: TodaySources): TodayRow[] {
  const { storeId, date } = sources;
  const customers = new Map<string, AnyRecord>();
  for (const c of sources.customers) {
    if (live(c) && str(c.storeId) === storeId && !isArchived(c)) customers.set(str(c.id), c);
  }
  const visits = sources.visits.filter((v) => customers.has(str(v.customerId)));
  const sales = effectiveSales(sources.salesEntries);
  const statuses = (customerId: string, visit: AnyRecord | null, removed: boolean) => {
    if (!visit)
      return { chart: removed ? TODAY_TEXTS.removed : TODAY_TEXTS.beforeVisit, sale: TODAY_TEXTS.beforeVisit };
    const visitId = str(visit.id);
    const chart =
      sources.careRecords.some((r) => matches(r, storeId, customerId, visitId)) ||
      sources.chartSessions.some((r) => matches(r, storeId, customerId, visitId));
    const sale = sales.some((s) => matches(s, storeId, customerId, visitId));
    return {
      chart: chart ? TODAY_TEXTS.chartYes : TODAY_TEXTS.chartNo,
      sale: sale ? TODAY_TEXTS.saleYes : TODAY_TEXTS.saleNo,
    };
  };
  const rows: TodayRow[] = [];
  const used = new Set<string>();
  for (const appointment of withoutKeptOriginals(sources.appointments ?? [])) {
    if (!live(appointment) || appointment.storeId !== storeId || appointment.date !== date) continue;
    const customer = customers.get(appointment.customerId);
    if (!customer) continue;
    if (appointment.status !== 'booked' && !(appointment.status === 'cancelled' && sources.includeCancelled)) continue;
    const linked = visits.filter(
      (v) => str(v.customerId) === appointment.customerId && linkedAppointmentId(v) === appointment.id,
    );
    const alive = linked.filter(live);
    for (const visit of alive) {
      used.add(str(visit.id));
      rows.push({
        key: `${appointment.id}:${str(visit.id)}`,
        customer,
        appointment,
        visit,
        time: appointment.start,
        removedVisit: false,
        ...statuses(appointment.customerId, visit, false),
      });
    }
    if (alive.length === 0) {
      const removed = linked.length > 0;
      rows.push({
        key: `${appointment.id}:none`,
        customer,
        appointment,
        visit: null,
        time: appointment.start,
        removedVisit: removed,
        ...statuses(appointment.customerId, null, removed),
      });
    }
  }
  for (const visit of visits) {
    if (!live(visit) || used.has(str(visit.id)) || visitDay(visit) !== date) continue;
    const customer = customers.get(str(visit.customerId))!;
    rows.push({
      key: `visit:${str(visit.id)}`,
      customer,
      appointment: null,
      visit,
      time: null,
      removedVisit: false,
      ...statuses(str(visit.customerId), visit, false),
    });
  }
  return rows.sort(
    (a, b) =>
      (a.time ?? 1440) - (b.time ?? 1440) ||
      koCollator.compare(str(a.customer.name), str(b.customer.name)) ||
      a.key.localeCompare(b.key),
  );
}

/** The "예약·방문" column. */
export function bookingText(row: TodayRow): string {
  const booking = row.appointment
    ? row.appointment.status === 'cancelled'
      ? '취소 예약'
      : '예약 있음'
    : '예약 연결 없음';
  const visit = row.visit
    ? str(row.visit.round) || '방문 연결됨'
    : row.removedVisit
      ? TODAY_TEXTS.removed
      : TODAY_TEXTS.beforeVisit;
  return `${booking} · ${visit}`;
}
