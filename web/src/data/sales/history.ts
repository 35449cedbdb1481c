/**
 * "원본·변경 이력" of an internal sale: every entry of the sale's chain, from its
 * first record through each answer, with what each one changed. Entries are never
 * edited, so the history is the chain itself.
 */
import { str, type AnyRecord } from '../customers/common';
import { answeredId, businessDate, chainRoot, saleHeads, SALE_EVENT_LABELS } from './ledger';

export const SALE_AMOUNTS: ReadonlyArray<[string, string]> = [
  ['listPrice', '정가'],
  ['internalSaleAmount', '내부 판매액'],
  ['discountAmount', '할인'],
  ['mileageAmount', '마일리지 사용액(원)'],
  ['serviceAmount', '서비스'],
];
export const CANCEL_NOTE = '위 금액의 기록을 취소했습니다. 실제 결제 환불은 아닙니다.';
export const BROKEN_CHAIN = '연결된 원본 일부를 확인하지 못했습니다. 현재 남아 있는 기록만 표시합니다.';

export interface SaleChange {
  label: string;
  before: number | null;
  after: number | null;
  changed: boolean;
}

export interface SaleEvent {
  entry: AnyRecord;
  label: string;
  /** "현재 반영값", "현재 취소됨 · 합계 제외" on the chain's head, else null. */
  headMark: string | null;
  program: { before: string | null; after: string };
  amounts: SaleChange[];
  cancelled: boolean;
}

export interface SaleHistory {
  events: SaleEvent[];
  firstSaleDate: string;
  broken: boolean;
}

const amountOf = (entry: AnyRecord | null, key: string): number | null =>
  entry && typeof entry[key] === 'number' && Number.isFinite(entry[key]) ? (entry[key] as number) : null;

const byCreation = (a: AnyRecord, b: AnyRecord) => {
  const at = (e: AnyRecord) => str(e.createdAt) || str(e.occurredAt);
  return at(a) < at(b) ? -1 : at(a) > at(b) ? 1 : str(a.id) < str(b.id) ? -1 : str(a.id) > str(b.id) ? 1 : 0;
};

export function eventLabel(entry: AnyRecord): string {
  return SALE_EVENT_LABELS[str(entry.action)] ?? SALE_EVENT_LABELS[str(entry.status)] ?? '기록';
}

/** The history of `sale` among `entries` (the customer's); `programName` names a program id. */
export function saleHistory(
  sale: AnyRecord,
  entries: AnyRecord[],
  programName: (id: unknown, fallback: unknown) => string,
): SaleHistory {
  const own = entries.filter((e) => e.customerId === sale.customerId && str(e.storeId) === str(sale.storeId));
  const byId = new Map(own.map((e) => [str(e.id), e]));
  const root = chainRoot(sale, byId);
  const children = new Map<string, AnyRecord[]>();
  for (const entry of own) {
    const parent = answeredId(entry);
    if (!parent) continue;
    children.set(parent, [...(children.get(parent) ?? []), entry]);
  }
  const head = saleHeads(own).find((candidate) => str(chainRoot(candidate, byId).id) === str(root.id)) ?? null;
  const events: SaleEvent[] = [];
  const seen = new Set<string>();
  const visit = (entry: AnyRecord, parent: AnyRecord | null) => {
    if (seen.has(str(entry.id))) return;
    seen.add(str(entry.id));
    const cancelled = entry.action === 'cancel' || (entry.action === undefined && entry.status === 'reversed');
    const after = programName(entry.programId, entry.nameSnapshot);
    const before = parent ? programName(parent.programId, parent.nameSnapshot) : null;
    events.push({
      entry,
      label: eventLabel(entry),
      headMark: head && head.id === entry.id ? (cancelled ? '현재 취소됨 · 합계 제외' : '현재 반영값') : null,
      program: { before: before !== null && before !== after ? before : null, after },
      amounts: SALE_AMOUNTS.map(([key, label]) => {
        const now = amountOf(entry, key);
        const was = parent ? amountOf(parent, key) : null;
        return { label, before: was, after: now, changed: !!parent && was !== now };
      }),
      cancelled,
    });
    for (const child of [...(children.get(str(entry.id)) ?? [])].sort(byCreation)) visit(child, entry);
  };
  visit(root, null);
  return {
    events,
    firstSaleDate: businessDate(root.saleDate) || businessDate(root.occurredAt),
    broken: answeredId(root) !== '',
  };
}
