/**
 * The daily snapshot of a business day and its source basis: the day's current
 * internal sales by staff member and program, and the day's appointments by
 * hour, taken from this PC's records. The snapshot is checked member by member
 * before a close is built from it.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { live, str, type AnyRecord } from '../customers/common';
import { answeredId, chainRoot, currentSales } from '../sales/ledger';
import { withoutKeptOriginals } from '../appointments/kept';
import { canonicalDigest, canonicalJson } from '../sync/canonical';
import { SCHEMAS } from './keys';
import { reservationHours, staffRows, tallyStaff, type StaffTally } from './salesTally';

export const CLOSE_MESSAGES: Record<string, string> = {
  DAILY_CLOSE_TOTAL_MISMATCH: '직원별·프로그램별 합계가 전체 합계와 다릅니다. 판매 기록을 확인해주세요.',
  DAILY_CLOSE_SNAPSHOT_INVALID: '마감 집계의 형식을 확인하지 못했습니다. 판매·예약 기록을 확인해주세요.',
  DAILY_CLOSE_INVALID: '마감 기록의 형식을 확인하지 못했습니다.',
  DAILY_CLOSE_SCOPE_MISMATCH: '현재 매장의 마감만 확정할 수 있습니다.',
  HQ_CLOSE_DESTINATION_CHANGED: '확인 중 마감 전달 대상이 바뀌었습니다. 새 내용을 확인해주세요.',
  DAILY_CLOSE_MANAGER_REQUIRED: '매장관리자가 마감을 확정해주세요.',
  DAILY_CLOSE_TARGET_INVALID: '마감 전달 대상을 다시 확인해주세요.',
  DAILY_CLOSE_CONFIRMATION_REQUIRED: '마감 내용을 확인한 뒤 확정해주세요.',
  DAILY_CLOSE_INTENT_REUSED: '같은 마감 요청의 내용이 다릅니다. 새로 확인해주세요.',
  DAILY_CLOSE_PREVIEW_STALE: '확인 중 판매·예약 내용이 바뀌었습니다. 새 내용을 확인해주세요.',
  DAILY_CLOSE_REQUESTS_CHANGED: '직원의 확인 요청이 바뀌었습니다. 새 요청까지 확인한 뒤 확정해주세요.',
  DAILY_LOCAL_CLEANUP_IN_PROGRESS: '이 PC 마감 정리가 진행 중입니다. 직원자료 요청에서 같은 요청을 먼저 확인해주세요.',
  DAILY_CLOSE_DATE_INVALID: '미래 날짜는 마감할 수 없습니다.',
  DAILY_CLOSE_STALE: '마감 내용이 바뀌었습니다. 최신 마감을 확인해주세요.',
  DAILY_CLOSE_UNCHANGED: '이전 마감과 같은 집계입니다.',
  DAILY_CLOSE_REQUEST_INVALID: '확인할 날짜와 메모를 확인해주세요.',
  DAILY_CLOSE_REQUEST_REUSED: '같은 확인 요청의 내용이 다릅니다.',
  CLOSE_REQUEST_AUTHOR_REQUIRED: '현재 직원의 연결 정보를 확인해주세요. 입력 내용은 그대로 유지됩니다.',
  CLOSE_REQUEST_SCOPE_MISMATCH: '이전 PC의 확인 요청입니다. 연결 정보를 확인해주세요.',
};

const fail = (code: string, message = CLOSE_MESSAGES[code]) => new ClientError(code, message);

const ID = /^[A-Za-z0-9_:.-]{1,160}$/;
const MAX = 1e12;
const count = (value: unknown) => Number.isSafeInteger(value) && (value as number) >= 0 && (value as number) <= MAX;
const quantity = (value: unknown) => typeof value === 'number' && Number.isFinite(value) && value >= 0 && value <= MAX;
const exactly = (value: unknown, keys: string[]) =>
  isRecord(value) && Object.keys(value).sort().join(',') === [...keys].sort().join(',');

export interface DailySnapshot {
  schema: string;
  storeId: string;
  businessDate: string;
  basis: 'manual_internal_sales';
  scope: 'this_pc_records';
  total: { records: number; customers: number; amount: number; discount: number };
  programs: { programId: string; name: string; amount: number; quantity: number }[];
  staff: { staffId: string; name: string; records: number; customers: number; amount: number; discount: number }[];
  reservations: {
    count: number;
    booked: number;
    cancelled: number;
    hours: { hour: number; booked: number; cancelled: number }[];
  };
}

const UNASSIGNED_STAFF = 'unassigned';

/** The sale entries of the store whose business date is `date` (every entry of those chains). */
export function daySales(entries: AnyRecord[], storeId: string, date: string): AnyRecord[] {
  return entries.filter((e) => str(e.storeId) === storeId && str(e.saleDate) === date);
}

/** The shop's live appointments of the date; device originals kept apart are copies of other bookings. */
export function dayAppointments(appointments: AnyRecord[], storeId: string, date: string): AnyRecord[] {
  return withoutKeptOriginals(appointments).filter(
    (a) => live(a) && str(a.storeId) === storeId && str(a.date) === date,
  );
}

/** The snapshot of one day from the store's sale entries and appointments. */
export function computeSnapshot(
  storeId: string,
  date: string,
  saleEntries: AnyRecord[],
  appointments: AnyRecord[],
  staffNames: Map<string, string>,
): DailySnapshot {
  const all = saleEntries.filter((e) => str(e.storeId) === storeId);
  const byId = new Map(all.map((e) => [str(e.id), e]));
  const current = currentSales(all).filter((e) => str(e.saleDate) === date);
  const staff: StaffTally = new Map();
  const programs = new Map<string, DailySnapshot['programs'][number]>();
  const customers = new Set<string>();
  let amount = 0;
  let discount = 0;
  for (const sale of current) {
    const saleAmount = Number(sale.internalSaleAmount ?? 0);
    const saleDiscount = Number(sale.discountAmount ?? 0);
    const root = answeredId(sale) ? chainRoot(sale, byId) : sale;
    const staffId = str(sale.responsibleStaffId) || str(root.responsibleStaffId) || UNASSIGNED_STAFF;
    const customerId = str(sale.customerId);
    customers.add(customerId);
    amount += saleAmount;
    discount += saleDiscount;
    tallyStaff(
      staff,
      staffId,
      () => staffNames.get(staffId) ?? (staffId === UNASSIGNED_STAFF ? '담당 미지정' : '직원'),
      {
        customerId,
        amount: saleAmount,
        discount: saleDiscount,
      },
    );
    const programId = str(sale.programId) || 'unassigned-program';
    const program = programs.get(programId) ?? {
      programId,
      name: (str(sale.nameSnapshot) || '프로그램 미지정').slice(0, 160),
      amount: 0,
      quantity: 0,
    };
    program.amount += saleAmount;
    program.quantity += Number(sale.quantity ?? 1);
    programs.set(programId, program);
  }
  const reservations = reservationHours(dayAppointments(appointments, storeId, date));
  const byKey =
    <T>(key: (item: T) => string) =>
    (a: T, b: T) =>
      key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0;
  return {
    schema: SCHEMAS.snapshot,
    storeId,
    businessDate: date,
    basis: 'manual_internal_sales',
    scope: 'this_pc_records',
    total: { records: current.length, customers: customers.size, amount, discount },
    programs: [...programs.values()].sort(byKey((p) => p.programId)),
    staff: staffRows(staff),
    reservations,
  };
}

const SALE_BASIS = [
  'id',
  'revision',
  'customerId',
  'originalEntryId',
  'originalRecordId',
  'action',
  'status',
  'responsibleStaffId',
  'salesStaffId',
  'occurredAt',
  'updatedAt',
  'deletedAt',
  'lines',
  'totals',
];
const APPOINTMENT_BASIS = [
  'id',
  'revision',
  'customerId',
  'status',
  'date',
  'start',
  'segments',
  'updatedAt',
  'deletedAt',
];

const pick = (record: AnyRecord, keys: string[]) => Object.fromEntries(keys.map((key) => [key, record[key] ?? null]));
const byId = (a: AnyRecord, b: AnyRecord) => (str(a.id) < str(b.id) ? -1 : str(a.id) > str(b.id) ? 1 : 0);

/** The digest of the day's sale entries and appointments (deleted ones included: a deletion changes it). */
export function sourceBasis(
  storeId: string,
  date: string,
  saleEntries: AnyRecord[],
  appointments: AnyRecord[],
): string {
  const sales = daySales(saleEntries, storeId, date)
    .map((e) => pick(e, SALE_BASIS))
    .sort(byId);
  const day = withoutKeptOriginals(appointments)
    .filter((a) => str(a.storeId) === storeId && str(a.date) === date)
    .map((a) => pick(a, APPOINTMENT_BASIS))
    .sort(byId);
  return canonicalDigest({ sales, appointments: day });
}

/** Compares a stored basis given as text or as its digest. */
export function sameBasis(stored: unknown, current: string, text?: string): boolean {
  return typeof stored === 'string' && (stored === current || (text !== undefined && stored === text));
}

/** Checks every member of a snapshot; the totals first, then the form. */
export function checkSnapshot(snapshot: unknown): DailySnapshot {
  const invalid = () => fail('DAILY_CLOSE_SNAPSHOT_INVALID');
  const s = snapshot as DailySnapshot;
  if (
    !exactly(s, ['schema', 'storeId', 'businessDate', 'basis', 'scope', 'total', 'programs', 'staff', 'reservations'])
  )
    throw invalid();
  if (s.schema !== SCHEMAS.snapshot || s.basis !== 'manual_internal_sales' || s.scope !== 'this_pc_records') {
    throw invalid();
  }
  if (!ID.test(str(s.storeId)) || !/^\d{4}-\d{2}-\d{2}$/.test(str(s.businessDate))) throw invalid();
  const t = s.total;
  if (
    !exactly(t, ['records', 'customers', 'amount', 'discount']) ||
    ![t.records, t.customers, t.amount, t.discount].every(count)
  ) {
    throw invalid();
  }
  if (t.customers > t.records) throw invalid();
  if (!Array.isArray(s.programs) || s.programs.length > 2000 || !Array.isArray(s.staff) || s.staff.length > 500) {
    throw invalid();
  }
  let previous = '';
  for (const p of s.programs) {
    if (!exactly(p, ['programId', 'name', 'amount', 'quantity']) || !ID.test(str(p.programId))) throw invalid();
    if (p.programId <= previous || typeof p.name !== 'string' || p.name.length > 160) throw invalid();
    if (!count(p.amount) || !quantity(p.quantity)) throw invalid();
    previous = p.programId;
  }
  previous = '';
  for (const m of s.staff) {
    if (!exactly(m, ['staffId', 'name', 'records', 'customers', 'amount', 'discount']) || !ID.test(str(m.staffId))) {
      throw invalid();
    }
    if (m.staffId <= previous || typeof m.name !== 'string') throw invalid();
    if (![m.records, m.customers, m.amount, m.discount].every(count) || m.customers > m.records) throw invalid();
    previous = m.staffId;
  }
  const r = s.reservations;
  if (!exactly(r, ['count', 'booked', 'cancelled', 'hours']) || ![r.count, r.booked, r.cancelled].every(count)) {
    throw invalid();
  }
  if (!Array.isArray(r.hours) || r.hours.length !== 24) throw invalid();
  r.hours.forEach((h, i) => {
    if (!exactly(h, ['hour', 'booked', 'cancelled']) || h.hour !== i || !count(h.booked) || !count(h.cancelled)) {
      throw invalid();
    }
  });
  const sum = <T>(items: T[], pickValue: (item: T) => number) => items.reduce((a, item) => a + pickValue(item), 0);
  if (
    sum(s.staff, (m) => m.records) !== t.records ||
    sum(s.staff, (m) => m.amount) !== t.amount ||
    sum(s.staff, (m) => m.discount) !== t.discount ||
    sum(s.programs, (p) => p.amount) !== t.amount
  ) {
    throw fail('DAILY_CLOSE_TOTAL_MISMATCH');
  }
  if (
    r.count !== r.booked + r.cancelled ||
    sum(r.hours, (h) => h.booked) !== r.booked ||
    sum(r.hours, (h) => h.cancelled) !== r.cancelled
  ) {
    throw invalid();
  }
  return s;
}

export const snapshotText = (snapshot: DailySnapshot) => canonicalJson(snapshot);
