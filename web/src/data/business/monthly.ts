/**
 * The month's aggregate for headquarters ("QV-HQ-AGGREGATE-1"), from this PC's records only:
 * current internal sales of the month by program and staff member, the month's appointments
 * by start hour and the shop's program catalogue. No customer names or contacts enter it.
 */
import { withoutKeptOriginals } from '../appointments/kept';
import { live, str, type AnyRecord } from '../customers/common';
import { answeredId, chainRoot, currentSales } from '../sales/ledger';
import { reservationHours, staffRows, tallyStaff, type StaffTally } from './salesTally';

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
  const staff: StaffTally = new Map();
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
    tallyStaff(staff, staffId, () => staffNames.get(staffId) || '담당 미지정', {
      customerId,
      amount: saleAmount,
      discount: saleDiscount,
    });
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
  const reservations = reservationHours(
    withoutKeptOriginals(input.appointments).filter(
      (appointment) =>
        live(appointment) && str(appointment.storeId) === storeId && str(appointment.date).startsWith(month),
    ),
  );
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
    staff: staffRows(staff),
    reservations,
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
