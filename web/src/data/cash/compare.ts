/**
 * Views that set the cash ledger beside other records without changing either:
 * internal sales against receipts per visit of one customer, and the day
 * summary of the ledger that headquarters receives.
 */
import { ClientError } from '../../base/errors';
import { koCollator, live, str, type AnyRecord } from '../customers/common';
import { answeredId, chainRoot, currentSales } from '../sales/ledger';
import { SCHEMAS } from '../business/keys';
import { activeEntries, CASH_METHODS, periodTotals, type CashMethod } from './ledger';

export interface VisitRow {
  key: string;
  label: string;
  sale: number;
  receipt: number;
  refund: number;
  net: number;
  difference: number;
  saleCount: number;
  receiptCount: number;
  refundCount: number;
}

const NO_VISIT = '방문 연결 없음';
const UNKNOWN_VISIT = '정리되었거나 확인되지 않는 방문';

function saleAmount(sale: AnyRecord): number {
  if (typeof sale.internalSaleAmount === 'number') return sale.internalSaleAmount;
  const lines = Array.isArray(sale.lines) ? (sale.lines as AnyRecord[]) : [];
  return lines.reduce((sum, line) => sum + Number(line.internalSaleAmount ?? 0), 0);
}

/** "판매·수납 대조": one customer's sales and receipts per visit within from–to. */
export function salesAgainstReceipts(
  customerId: string,
  from: string,
  to: string,
  saleEntries: AnyRecord[],
  cashEntries: AnyRecord[],
  visits: AnyRecord[],
): VisitRow[] {
  const rows = new Map<string, VisitRow>();
  const visitById = new Map(visits.map((v) => [str(v.id), v]));
  const row = (visitId: string): VisitRow => {
    const key = visitId || '-';
    let found = rows.get(key);
    if (!found) {
      const visit = visitById.get(visitId);
      const label = !visitId
        ? NO_VISIT
        : !visit || !live(visit)
          ? UNKNOWN_VISIT
          : `${str(visit.date)} · ${str(visit.round) || '방문'}`;
      found = {
        key,
        label,
        sale: 0,
        receipt: 0,
        refund: 0,
        net: 0,
        difference: 0,
        saleCount: 0,
        receiptCount: 0,
        refundCount: 0,
      };
      rows.set(key, found);
    }
    return found;
  };
  const mine = saleEntries.filter((e) => e.customerId === customerId);
  const byId = new Map(mine.map((e) => [str(e.id), e]));
  for (const sale of currentSales(mine)) {
    const root = answeredId(sale) ? chainRoot(sale, byId) : sale;
    const date = str(root.saleDate) || str(sale.saleDate);
    if (date < from || date > to) continue;
    const target = row(str(sale.visitId));
    target.sale += saleAmount(sale);
    target.saleCount += 1;
  }
  for (const entry of activeEntries(cashEntries)) {
    if (entry.customerId !== customerId || str(entry.date) < from || str(entry.date) > to) continue;
    const target = row(str(entry.visitId));
    if (entry.kind === 'receipt') {
      target.receipt += Number(entry.amount);
      target.receiptCount += 1;
    } else {
      target.refund += Number(entry.amount);
      target.refundCount += 1;
    }
  }
  for (const target of rows.values()) {
    target.net = target.receipt - target.refund;
    target.difference = target.sale - target.net;
  }
  return [...rows.values()].sort((a, b) => koCollator.compare(a.label, b.label) || (a.key < b.key ? -1 : 1));
}

export interface CashSummary {
  schema: string;
  storeId: string;
  businessDate: string;
  basis: 'recorded_cash_ledger';
  scope: 'this_pc_records';
  methods: Record<CashMethod, { receipt: number; refund: number; receiptCount: number; refundCount: number }>;
}

const LIMIT = 1e12;

/** The day's summary over the store's active entries; every value checked before it is sent. */
export function cashSummary(entries: AnyRecord[], storeId: string, businessDate: string): CashSummary {
  const { methods } = periodTotals(
    entries.filter((e) => e.storeId === storeId),
    businessDate,
    businessDate,
  );
  const out = {} as CashSummary['methods'];
  for (const method of CASH_METHODS) {
    const { receipt, refund, receiptCount, refundCount } = methods[method];
    for (const [amount, count] of [
      [receipt, receiptCount],
      [refund, refundCount],
    ]) {
      if (amount > LIMIT || count > LIMIT || (amount === 0) !== (count === 0) || amount < count) {
        throw new ClientError('CASH_DATA', '장부 금액·수단을 확인하지 못했습니다. 0원으로 처리하지 않습니다.');
      }
    }
    out[method] = { receipt, refund, receiptCount, refundCount };
  }
  return {
    schema: SCHEMAS.cashSummary,
    storeId,
    businessDate,
    basis: 'recorded_cash_ledger',
    scope: 'this_pc_records',
    methods: out,
  };
}

export interface StatementRow {
  id: string;
  date: string;
  kind: string;
  method: string;
  amount: number;
  cancelled: boolean;
}

export interface CustomerStatement {
  storeName: string;
  customerLine: string;
  periodLine: string;
  rows: StatementRow[];
  receipts: number;
  refunds: number;
  net: number;
}

export const STATEMENT_FOOTNOTE =
  '매장에서 작성한 장부의 확인용 내역입니다. 카드 전표·현금영수증·세금계산서가 아니며, 청구액·미수금·이용권 잔액을 뜻하지 않습니다. 취소된 기록은 합계에서 제외했습니다. 인쇄 후 기록이 정정될 수 있습니다.';

/**
 * "수납·환급 내역서": the customer's receipts and refunds dated in the period, by
 * date, creation time and id; cancelled ones listed but left out of the totals.
 * It carries no staff names or memos.
 */
export function customerStatement(
  customer: AnyRecord,
  entries: AnyRecord[],
  from: string,
  to: string,
  storeName: string,
): CustomerStatement {
  if (from > to) throw new ClientError('CASH_INPUT', '시작 날짜가 종료 날짜보다 늦습니다. 조회 기간을 확인해주세요.');
  const mine = entries.filter((e) => e.customerId === customer.id);
  const active = new Set(activeEntries(mine).map((e) => str(e.id)));
  const rows = mine
    .filter((e) => (e.kind === 'receipt' || e.kind === 'refund') && str(e.date) >= from && str(e.date) <= to)
    .sort((a, b) =>
      `${str(a.date)}|${str(a.createdAt)}|${str(a.id)}` < `${str(b.date)}|${str(b.createdAt)}|${str(b.id)}` ? -1 : 1,
    )
    .map((e) => ({
      id: str(e.id),
      date: str(e.date),
      kind: e.kind === 'receipt' ? '수납' : '환급',
      method: str(e.method),
      amount: Number(e.amount),
      cancelled: !active.has(str(e.id)),
    }));
  const sum = (kind: string) => rows.filter((r) => r.kind === kind && !r.cancelled).reduce((s, r) => s + r.amount, 0);
  const receipts = sum('수납');
  const refunds = sum('환급');
  return {
    storeName: storeName.trim() || '매장명 미입력',
    customerLine: `${str(customer.name)} 고객님`,
    periodLine: `조회 기간: ${from} ~ ${to}`,
    rows,
    receipts,
    refunds,
    net: receipts - refunds,
  };
}
