/**
 * The month's aggregate for headquarters ("QV-HQ-AGGREGATE-1"), from this PC's records only:
 * current internal sales of the month by program and staff member, the month's appointments
 * by start hour and the shop's program catalogue. No customer names or contacts enter it.
 */
import { live, str, type AnyRecord } from '../customers/common';
import { answeredId, chainRoot, currentSales } from '../sales/ledger';

export const AGGREGATE_SCHEMA = 'QV-HQ-AGGREGATE-1';
const UNASSIGNED = 'unassigned';

export interface MonthAggregate {
  schema: string;
  storeId: string;
  month: string;
  generatedAt: string;
  basis: 'manual_internal_sales';
  scope: 'this_pc_records';
  total: { records: number; customers: number; amount: number | null; discount: number | null };
  programs: { programId: string; name: string; amount: number; quantity: number }[];
  staff: { staffId: string; name: string; records: number; customers: number; amount: number; discount: number }[];
  reservations: {
    count: number;
    booked: number;
    cancelled: number;
    hours: { hour: number; booked: number; cancelled: number }[];
  };
  catalog: {
    id: string;
    name: string;
    category: string;
    price: number;
    duration: number;
    active: boolean;
    revision: number;
  }[];
}

const byKey = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export function monthAggregate(input: {
  storeId: string;
  month: string;
  generatedAt: string;
  sales: AnyRecord[];
  appointments: AnyRecord[];
  programs: AnyRecord[];
  staff: AnyRecord[];
}): MonthAggregate {
  const { storeId, month } = input;
  const all = input.sales.filter((entry) => str(entry.storeId) === storeId);
  const byId = new Map(all.map((entry) => [str(entry.id), entry]));
  const current = currentSales(all).filter((entry) => str(entry.saleDate).startsWith(month));
  const programNames = new Map(input.programs.map((program) => [str(program.id), str(program.name)]));
  const staffNames = new Map(
    input.staff.map((member) => [str(member.id), str(member.name) || str(member.displayName)]),
  );
  const customers = new Set<string>();
  const programs = new Map<string, MonthAggregate['programs'][number]>();
  const staff = new Map<string, MonthAggregate['staff'][number] & { customerSet: Set<string> }>();
  let amount = 0;
  let discount = 0;
  for (const sale of current) {
    const saleAmount = Number(sale.internalSaleAmount ?? 0);
    const saleDiscount = Number(sale.discountAmount ?? 0);
    const root = answeredId(sale) ? chainRoot(sale, byId) : sale;
    const customerId = str(sale.customerId);
    customers.add(customerId);
    amount += saleAmount;
    discount += saleDiscount;
    const staffId =
      str(sale.responsibleStaffId) ||
      str(root.responsibleStaffId) ||
      str(sale.salesStaffId) ||
      str(root.salesStaffId) ||
      UNASSIGNED;
    const member = staff.get(staffId) ?? {
      staffId,
      name: staffNames.get(staffId) || '담당 미지정',
      records: 0,
      customers: 0,
      amount: 0,
      discount: 0,
      customerSet: new Set<string>(),
    };
    member.records += 1;
    member.amount += saleAmount;
    member.discount += saleDiscount;
    member.customerSet.add(customerId);
    staff.set(staffId, member);
    const hasLines = Array.isArray(sale.lines) && sale.lines.length > 0;
    const lines = hasLines ? (sale.lines as AnyRecord[]) : [sale];
    for (const line of lines) {
      const programId = str(line.programId) || str(sale.programId);
      const key = programId || 'unassigned-program';
      const row = programs.get(key) ?? {
        programId: key,
        name: (str(line.nameSnapshot) || programNames.get(programId) || '미지정').slice(0, 160),
        amount: 0,
        quantity: 0,
      };
      row.amount += hasLines ? Number(line.amount ?? 0) : saleAmount;
      row.quantity += Number(line.quantity ?? 1);
      programs.set(key, row);
    }
  }
  const hours = Array.from({ length: 24 }, (_, hour) => ({ hour, booked: 0, cancelled: 0 }));
  let booked = 0;
  let cancelled = 0;
  for (const appointment of input.appointments) {
    if (!live(appointment) || str(appointment.storeId) !== storeId || !str(appointment.date).startsWith(month)) {
      continue;
    }
    const hour = Math.min(23, Math.max(0, Math.floor(Number(appointment.start ?? 0) / 60)));
    if (appointment.status === 'cancelled') {
      cancelled += 1;
      hours[hour].cancelled += 1;
    } else {
      booked += 1;
      hours[hour].booked += 1;
    }
  }
  return {
    schema: AGGREGATE_SCHEMA,
    storeId,
    month,
    generatedAt: input.generatedAt,
    basis: 'manual_internal_sales',
    scope: 'this_pc_records',
    total: {
      records: current.length,
      customers: customers.size,
      amount: current.length === 0 ? null : amount,
      discount: current.length === 0 ? null : discount,
    },
    programs: [...programs.values()].sort((a, b) => byKey(a.programId, b.programId)),
    staff: [...staff.values()]
      .map(({ customerSet, ...row }) => ({ ...row, customers: customerSet.size }))
      .sort((a, b) => byKey(a.staffId, b.staffId)),
    reservations: { count: booked + cancelled, booked, cancelled, hours },
    catalog: input.programs
      .filter((program) => !program.deletedAt && (!program.storeId || str(program.storeId) === storeId))
      .map((program) => ({
        id: str(program.id),
        name: str(program.name),
        category: str(program.category),
        price: Number(program.price ?? 0),
        duration: Number(program.duration ?? program.durationMinutes ?? 0),
        active: program.active !== false,
        revision: Number(program.revision ?? 0),
      }))
      .sort((a, b) => byKey(a.id, b.id)),
  };
}
