/**
 * Today's work: the working day's booked appointments and visits joined, with
 * whether chart, sale and cash records exist for each row. Read-only: building
 * the list never writes anything.
 */
import { withoutKeptOriginals } from './appointments/kept';
import { activeEntries } from './cash/ledger';
import type { SettlementCharge } from './cash/settlement';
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
  cashChecking: '확인 중',
  cashFailed: '확인 실패',
  cashFailedNotice: '수납 상태를 확인하지 못했습니다. 수납 없음으로 처리하지 않습니다.',
  cashRefund: '수납·환급 기록 확인',
  cashYes: '수납 기록 있음',
  cashNo: '연결 수납 없음',
  noCharge: '확정 청구 없음',
  chargeReview: '청구·충당 확인 필요',
  chargeSettled: '확정 청구 충당 완료',
});

/** The director's cash ledger as the page holds it: loading, failed, or read. */
export type CashState =
  | { state: 'loading' }
  | { state: 'failed' }
  | { state: 'ready'; entries: AnyRecord[]; settlementCharges: SettlementCharge[] | null };

/**
 * The cash column of a row: refunds first, then any entry; voided entries and
 * the voids themselves are left out. While the ledger loads or after it failed
 * the column says so and never claims that no receipt exists.
 */
export function cashText(row: Pick<TodayRow, 'visit'>, cash: CashState): string {
  if (cash.state === 'loading') return TODAY_TEXTS.cashChecking;
  if (cash.state === 'failed') return TODAY_TEXTS.cashFailed;
  if (!row.visit) return TODAY_TEXTS.beforeVisit;
  const visitId = str(row.visit.id);
  const own = activeEntries(cash.entries).filter((e) => str(e.visitId) === visitId);
  if (own.some((e) => e.kind === 'refund')) return TODAY_TEXTS.cashRefund;
  return own.length > 0 ? TODAY_TEXTS.cashYes : TODAY_TEXTS.cashNo;
}

/**
 * The settlement column of a row, or null when the ledger supplies no
 * settlement charges. Voided charges are left out; a charge in any other state
 * than unpaid, partial or settled, or with an outstanding amount that is not a
 * whole non-negative number, asks for a check instead of adding up.
 */
export function settlementText(row: Pick<TodayRow, 'visit'>, cash: CashState): string | null {
  if (cash.state === 'loading') return TODAY_TEXTS.cashChecking;
  if (cash.state === 'failed') return TODAY_TEXTS.cashFailed;
  if (!cash.settlementCharges) return null;
  if (!row.visit) return TODAY_TEXTS.beforeVisit;
  const visitId = str(row.visit.id);
  const charges = cash.settlementCharges.filter((c) => c.visitId === visitId && c.status !== 'void');
  if (charges.length === 0) return TODAY_TEXTS.noCharge;
  let outstanding = 0;
  for (const charge of charges) {
    const amount = charge.outstanding;
    if (
      !SETTLED_STATES.has(charge.status) ||
      typeof amount !== 'number' ||
      !Number.isSafeInteger(amount) ||
      amount < 0
    ) {
      return TODAY_TEXTS.chargeReview;
    }
    outstanding += amount;
  }
  if (!Number.isSafeInteger(outstanding)) return TODAY_TEXTS.chargeReview;
  return outstanding > 0 ? `외상 ${outstanding.toLocaleString('ko-KR')}원` : TODAY_TEXTS.chargeSettled;
}

const SETTLED_STATES: ReadonlySet<string> = new Set(['unpaid', 'partial', 'settled']);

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
