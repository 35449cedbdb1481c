/** What the day's snapshot and the month's aggregate count alike: sales by staff, reservations by hour. */
import type { AnyRecord } from '../customers/common';

export interface StaffRow {
  staffId: string;
  name: string;
  records: number;
  customers: number;
  amount: number;
  discount: number;
}

export type StaffTally = Map<string, StaffRow & { customerSet: Set<string> }>;

/** Counts one sale for its staff member; `name` is asked only for a member not met before. */
export function tallyStaff(
  staff: StaffTally,
  staffId: string,
  name: () => string,
  sale: { customerId: string; amount: number; discount: number },
): void {
  const row = staff.get(staffId) ?? {
    staffId,
    name: name(),
    records: 0,
    customers: 0,
    amount: 0,
    discount: 0,
    customerSet: new Set<string>(),
  };
  row.records += 1;
  row.amount += sale.amount;
  row.discount += sale.discount;
  row.customerSet.add(sale.customerId);
  staff.set(staffId, row);
}

/** The tally's rows by staff id, each with its number of distinct customers. */
export function staffRows(staff: StaffTally): StaffRow[] {
  return [...staff.values()]
    .map(({ customerSet, ...row }) => ({ ...row, customers: customerSet.size }))
    .sort((a, b) => (a.staffId < b.staffId ? -1 : a.staffId > b.staffId ? 1 : 0));
}

/** Reservations by the hour they start; cancelled ones counted apart. */
export function reservationHours(appointments: Iterable<AnyRecord>) {
  const hours = Array.from({ length: 24 }, (_, hour) => ({ hour, booked: 0, cancelled: 0 }));
  let booked = 0;
  let cancelled = 0;
  for (const appointment of appointments) {
    const hour = Math.min(23, Math.max(0, Math.floor(Number(appointment.start ?? 0) / 60)));
    if (appointment.status === 'cancelled') {
      cancelled += 1;
      hours[hour].cancelled += 1;
    } else {
      booked += 1;
      hours[hour].booked += 1;
    }
  }
  return { count: booked + cancelled, booked, cancelled, hours };
}
