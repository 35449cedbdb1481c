/**
 * "관리·고객 상세": the care and customer figures of a period ("오늘", "이번 달",
 * "전체") and a category, drawn from the current internal sales, the benefit
 * uses, visits, proposals and completed care. Sales and care value are kept
 * apart: care value is the catalogue price of completed care, never a payment.
 * A rate over fewer customers (or decisions) than the sample threshold is marked
 * as a small sample; a rate without any sample is no rate at all.
 */
import { live, str, type AnyRecord } from '../customers/common';
import { addDays } from '../seoul';
import { businessDate, currentSales } from './ledger';

export type DetailPeriod = 'today' | 'month' | 'all';
export const DETAIL_PERIODS: [DetailPeriod, string][] = [
  ['today', '오늘'],
  ['month', '이번 달'],
  ['all', '전체'],
];

export interface Rate {
  numerator: number;
  denominator: number;
  /** "표본 없음", or the whole percentage with " · 표본 부족" below the threshold. */
  text: string;
  small: boolean;
}

export function rateOf(numerator: number, denominator: number, minimum: number): Rate {
  if (denominator <= 0) return { numerator, denominator, text: '표본 없음', small: true };
  const percent = `${Math.round((numerator / denominator) * 100)}%`;
  const small = denominator < minimum;
  return { numerator, denominator, text: small ? `${percent} · 표본 부족` : percent, small };
}

export interface DetailSources {
  salesEntries: AnyRecord[];
  benefitEntries: AnyRecord[];
  visits: AnyRecord[];
  proposals: AnyRecord[];
  careRecords: AnyRecord[];
  programs: AnyRecord[];
}

export interface DetailOptions {
  period: DetailPeriod;
  /** A category of the sales' snapshots, or '' for all. */
  category: string;
  today: string;
  windowDays: number;
  minimumSample: number;
}

export interface GroupFigures {
  key: string;
  care: number;
  sales: number;
  amount: number;
  benefit: number;
}

export interface ProgramFigures {
  programId: string;
  name: string;
  customers: number;
  sales: number;
  amount: number;
  discount: Rate | null;
  mileage: Rate | null;
  service: Rate | null;
  returnVisit: Rate;
  reRegistration: Rate;
}

export interface Details {
  amount: number;
  deducted: number;
  firstVisits: number;
  returnVisits: number;
  averagePerSale: number | null;
  conversion: Rate;
  reRegistration: Rate;
  programs: ProgramFigures[];
  customers: GroupFigures[];
  staff: GroupFigures[];
  careWeek: { date: string; count: number; value: number }[];
}

const num = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

function inPeriod(date: string, options: DetailOptions): boolean {
  if (!date) return false;
  if (options.period === 'today') return date === options.today;
  if (options.period === 'month') return date.slice(0, 7) === options.today.slice(0, 7) && date <= options.today;
  return date <= options.today;
}

const categoryOf = (record: AnyRecord) =>
  str(record.categorySnapshot) || str(record.programCategorySnapshot) || '미분류';

export function salesDetails(sources: DetailSources, options: DetailOptions): Details {
  const matches = (record: AnyRecord) => !options.category || categoryOf(record) === options.category;
  const all = currentSales(sources.salesEntries).map((sale) => ({
    sale,
    date: str(sale.saleDate) || businessDate(sale.occurredAt),
  }));
  const sales = all.filter(({ sale, date }) => inPeriod(date, options) && matches(sale));
  const programs = new Map(sources.programs.map((p) => [str(p.id), p]));
  const price = (programId: unknown) => num(programs.get(str(programId))?.price);
  const visits = sources.visits.filter(live);
  const visitById = new Map(visits.map((v) => [str(v.id), v]));
  const visitDate = (v: AnyRecord | undefined) => (v ? str(v.date) || businessDate(v.createdAt) : '');

  // A customer returns when a visit follows a sale within the window; re-registers when a
  // further current sale of the same program does.
  const returned = (customerId: string, date: string) =>
    visits.some(
      (v) =>
        str(v.customerId) === customerId && visitDate(v) > date && visitDate(v) <= addDays(date, options.windowDays),
    );
  const reRegistered = (customerId: string, programId: string, date: string, id: string) =>
    all.some(
      (other) =>
        str(other.sale.id) !== id &&
        str(other.sale.customerId) === customerId &&
        str(other.sale.programId) === programId &&
        other.date > date &&
        other.date <= addDays(date, options.windowDays),
    );

  // Benefit uses, net of their cancels, in won: amounts and points as they are, sessions at catalogue price.
  const inCategory = (programId: unknown) =>
    !options.category || str(programs.get(str(programId))?.category) === options.category;
  const uses = sources.benefitEntries.filter(
    (e) =>
      live(e) && num(e.usageDelta) !== 0 && inPeriod(businessDate(e.occurredAt), options) && inCategory(e.programId),
  );
  const useValue = (e: AnyRecord) => -num(e.delta) * (e.unit === 'session' ? price(e.programId) : 1);
  const periodVisits = visits.filter((v) => inPeriod(visitDate(v), options));
  const first = periodVisits.filter((v) => str(v.round).includes('첫 방문')).length;
  const proposals = sources.proposals.filter(
    (p) => live(p) && inPeriod(businessDate(p.createdAt), options) && matches(p),
  );
  const chosen = proposals.filter(
    (p) => p.status === 'selected' || all.some(({ sale }) => str(sale.proposalId) === str(p.id)),
  ).length;
  const amount = sales.reduce((sum, { sale }) => sum + num(sale.internalSaleAmount), 0);

  const buyers = new Set(sales.map(({ sale }) => str(sale.customerId)));
  const reRegisteredCustomers = new Set(
    sales
      .filter(({ sale, date }) => reRegistered(str(sale.customerId), str(sale.programId), date, str(sale.id)))
      .map(({ sale }) => str(sale.customerId)),
  );

  const byProgram = new Map<string, typeof sales>();
  for (const entry of sales) {
    const key = str(entry.sale.programId);
    byProgram.set(key, [...(byProgram.get(key) ?? []), entry]);
  }
  const programFigures: ProgramFigures[] = [...byProgram.entries()].map(([programId, list]) => {
    const customers = new Set(list.map(({ sale }) => str(sale.customerId)));
    const back = new Set(
      list.filter(({ sale, date }) => returned(str(sale.customerId), date)).map(({ sale }) => str(sale.customerId)),
    );
    const again = new Set(
      list
        .filter(({ sale, date }) => reRegistered(str(sale.customerId), programId, date, str(sale.id)))
        .map(({ sale }) => str(sale.customerId)),
    );
    const listTotal = list.reduce((sum, { sale }) => sum + num(sale.listPrice) * (num(sale.quantity) || 1), 0);
    const part = (field: string) =>
      listTotal > 0
        ? rateOf(
            list.reduce((sum, { sale }) => sum + num(sale[field]), 0),
            listTotal,
            0,
          )
        : null;
    return {
      programId,
      name: str(list[0].sale.nameSnapshot) || str(programs.get(programId)?.name) || '프로그램 미지정',
      customers: customers.size,
      sales: list.length,
      amount: list.reduce((sum, { sale }) => sum + num(sale.internalSaleAmount), 0),
      discount: part('discountAmount'),
      mileage: part('mileageAmount'),
      service: part('serviceAmount'),
      returnVisit: rateOf(back.size, customers.size, options.minimumSample),
      reRegistration: rateOf(again.size, customers.size, options.minimumSample),
    };
  });
  programFigures.sort((a, b) => b.amount - a.amount || a.name.localeCompare(b.name, 'ko'));

  const completed = sources.careRecords.filter((c) => live(c) && c.status === 'complete');
  const careDate = (c: AnyRecord) =>
    visitDate(visitById.get(str(c.visitId))) || businessDate(c.completedAt ?? c.updatedAt);
  const careItems = (c: AnyRecord) =>
    Array.isArray(c.performedCareItems) ? (c.performedCareItems as AnyRecord[]) : [];
  const periodCare = completed.filter(
    (c) => inPeriod(careDate(c), options) && careItems(c).some((item) => inCategory(item.programId ?? item.id)),
  );

  const group = (
    keyOfSale: (s: AnyRecord) => string,
    keyOfCare: (c: AnyRecord) => string,
    keyOfUse: (e: AnyRecord) => string,
  ) => {
    const map = new Map<string, GroupFigures>();
    const at = (key: string) => {
      if (!map.has(key)) map.set(key, { key, care: 0, sales: 0, amount: 0, benefit: 0 });
      return map.get(key)!;
    };
    for (const { sale } of sales) {
      const g = at(keyOfSale(sale));
      g.sales += 1;
      g.amount += num(sale.internalSaleAmount);
    }
    for (const care of periodCare) at(keyOfCare(care)).care += 1;
    for (const use of uses) at(keyOfUse(use)).benefit += useValue(use);
    return [...map.values()].sort((a, b) => b.amount - a.amount || b.care - a.care || a.key.localeCompare(b.key));
  };

  const careWeek = Array.from({ length: 7 }, (_, i) => addDays(options.today, i - 6)).map((date) => {
    const day = completed.filter((c) => careDate(c) === date);
    return {
      date,
      count: day.length,
      value: day.reduce((sum, c) => sum + careItems(c).reduce((s, item) => s + price(item.programId ?? item.id), 0), 0),
    };
  });

  return {
    amount,
    deducted: uses.reduce((sum, e) => sum + useValue(e), 0),
    firstVisits: first,
    returnVisits: periodVisits.length - first,
    averagePerSale: sales.length ? Math.round(amount / sales.length) : null,
    conversion: rateOf(chosen, proposals.length, options.minimumSample),
    reRegistration: rateOf(reRegisteredCustomers.size, buyers.size, options.minimumSample),
    programs: programFigures,
    customers: group(
      (s) => str(s.customerId),
      (c) => str(c.customerId),
      (e) => str(e.customerId),
    ),
    staff: group(
      (s) => str(s.responsibleStaffId),
      (c) => str(c.therapistId) || str(visitById.get(str(c.visitId))?.responsibleTherapistId),
      (e) => str(e.actorId),
    ),
    careWeek,
  };
}
