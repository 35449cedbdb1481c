/**
 * The customer list: rows with their visits, the search over names, phones,
 * concerns and last visits, and the three orders of the customers page.
 */
import { formatPhone } from '../phone';
import { koCollator, live, str, type AnyRecord } from './common';

export type CustomerSort = 'recent' | 'name' | 'registered';

export interface CustomerRow {
  customer: AnyRecord;
  id: string;
  name: string;
  /** Visits not deleted, newest first. */
  visits: AnyRecord[];
  lastVisit: string | null;
  visitCount: number;
}

export const NO_VISIT_TEXT = '방문 기록 없음';
export const NO_HITS_TITLE = '검색 결과가 없습니다.';
export const NO_HITS_HINT = '이름·연락처·고민 또는 최근 방문일을 다시 확인해주세요.';

/** Newest first: date, then creation time, then id. */
export function compareVisitsNewestFirst(a: AnyRecord, b: AnyRecord): number {
  return (
    str(b.date).localeCompare(str(a.date)) ||
    str(b.createdAt).localeCompare(str(a.createdAt)) ||
    str(b.id).localeCompare(str(a.id))
  );
}

/** Whether a customer has been put aside as a test customer. */
export function isArchived(customer: AnyRecord): boolean {
  return customer.archived === true;
}

/** Rows of the customers not deleted (nor archived), each with its live visits. */
export function customerRows(customers: AnyRecord[], visits: AnyRecord[]): CustomerRow[] {
  const byCustomer = new Map<string, AnyRecord[]>();
  for (const visit of visits) {
    if (!live(visit)) continue;
    const key = str(visit.customerId);
    const list = byCustomer.get(key) ?? [];
    list.push(visit);
    byCustomer.set(key, list);
  }
  return customers
    .filter((customer) => live(customer) && !isArchived(customer))
    .map((customer) => {
      const own = (byCustomer.get(str(customer.id)) ?? []).sort(compareVisitsNewestFirst);
      return {
        customer,
        id: str(customer.id),
        name: str(customer.name),
        visits: own,
        lastVisit: own.length > 0 ? str(own[0].date) || null : null,
        visitCount: own.length,
      };
    });
}

/** "12회 방문" or the missing-visit text. */
export function visitCountText(row: CustomerRow): string {
  return `${row.visitCount}회 방문`;
}

export function lastVisitText(row: CustomerRow): string {
  return row.lastVisit ?? NO_VISIT_TEXT;
}

/** Rows matching the query (trimmed, lower-cased); digits also match the phone's digits. */
export function searchCustomers(rows: CustomerRow[], query: string): CustomerRow[] {
  return customerSearchIndex(rows).search(query);
}

/** The type-ahead's look-up over one list of rows; hits keep the list's order. */
export interface CustomerSearchIndex {
  search(query: string): CustomerRow[];
}

// Fields are joined with a character no typed query holds, so a hit never spans two fields.
const FIELD_SEPARATOR = '\u0000';

/**
 * Keeps each row's searched text lower-cased once, so a keystroke is one pass of substring tests;
 * a query that extends the previous one looks only among the previous hits.
 */
export function customerSearchIndex(rows: CustomerRow[]): CustomerSearchIndex {
  const texts = rows.map((row) => {
    const c = row.customer;
    return [str(c.name), str(c.phone), str(c.phoneNormalized), str(c.concern), lastVisitText(row)]
      .join(FIELD_SEPARATOR)
      .toLowerCase();
  });
  const digits = rows.map((row) =>
    [str(row.customer.phone), str(row.customer.phoneNormalized)]
      .map((field) => field.replace(/\D/g, ''))
      .join(FIELD_SEPARATOR),
  );
  let last: { query: string; positions: number[] } | null = null;
  return {
    search(query: string): CustomerRow[] {
      const q = query.trim().toLowerCase();
      if (q === '') return rows;
      const digitQuery = /^[\d\s-]+$/.test(q) ? q.replace(/\D/g, '') : '';
      // Every hit of a longer query is a hit of its prefix (the digit rule included).
      const candidates = last !== null && q.startsWith(last.query) ? last.positions : null;
      const positions: number[] = [];
      const test = (i: number) => {
        if (texts[i].includes(q) || (digitQuery !== '' && digits[i].includes(digitQuery))) positions.push(i);
      };
      if (candidates) for (const i of candidates) test(i);
      else for (let i = 0; i < rows.length; i++) test(i);
      last = { query: q, positions };
      return positions.map((i) => rows[i]);
    },
  };
}

export function sortCustomers(rows: CustomerRow[], sort: CustomerSort): CustomerRow[] {
  const tie = (a: CustomerRow, b: CustomerRow) => koCollator.compare(a.name, b.name) || a.id.localeCompare(b.id);
  const sorted = [...rows];
  if (sort === 'recent') {
    sorted.sort((a, b) => (b.lastVisit ?? '').localeCompare(a.lastVisit ?? '') || tie(a, b));
  } else if (sort === 'registered') {
    sorted.sort((a, b) => str(b.customer.createdAt).localeCompare(str(a.customer.createdAt)) || tie(a, b));
  } else {
    sorted.sort(tie);
  }
  return sorted;
}

/** "고객 12명" or, while searching, "3명 검색됨". */
export function countText(total: number, hits: number, searching: boolean): string {
  return searching ? `${hits}명 검색됨` : `고객 ${total}명`;
}

/** The phone as shown: the stored text, else the formatted digits. */
export function phoneText(customer: AnyRecord): string {
  const phone = str(customer.phone);
  return phone !== '' ? phone : formatPhone(str(customer.phoneNormalized));
}

/**
 * The questionnaire's search over all customers: names with spaces removed and
 * lower-cased, phone digits; exact hits first, then prefixes, then the rest, list
 * order kept within a rank.
 */
export function rankCustomerMatches(rows: CustomerRow[], query: string): CustomerRow[] {
  const q = query.replace(/\s/g, '').toLowerCase();
  if (q === '') return [];
  const digits = q.replace(/\D/g, '');
  const ranked: CustomerRow[][] = [[], [], []];
  for (const row of rows) {
    const name = row.name.replace(/\s/g, '').toLowerCase();
    const phone = str(row.customer.phoneNormalized) || str(row.customer.phone).replace(/\D/g, '');
    const candidates = [name, ...(digits !== '' ? [phone] : [])];
    const needle = (field: string) => (field === phone ? digits : q);
    let rank = -1;
    for (const field of candidates) {
      const n = needle(field);
      if (n === '') continue;
      if (field === n) rank = rank === -1 ? 0 : Math.min(rank, 0);
      else if (field.startsWith(n)) rank = rank === -1 ? 1 : Math.min(rank, 1);
      else if (field.includes(n)) rank = rank === -1 ? 2 : Math.min(rank, 2);
    }
    if (rank >= 0) ranked[rank].push(row);
  }
  return ranked.flat();
}

/** The customers page's reading sizes in points (PC layout), kept per web-view profile. */
export const READING_SIZES = [9, 10.5, 12, 13.5, 15, 16.5, 18] as const;
export const READING_SIZE_KEY = 'qv.pc.customers.fontPoints';
export const DEFAULT_READING_SIZE = 10.5;

/** A kept reading size: the stored text when it is exactly one of the sizes, else the default. */
export function readingSizeOf(stored: string | null): number {
  if (stored === null || !/^\d+(\.\d+)?$/.test(stored.trim())) return DEFAULT_READING_SIZE;
  const points = Number(stored.trim());
  return (READING_SIZES as readonly number[]).includes(points) ? points : DEFAULT_READING_SIZE;
}

/**
 * The customer switcher's hits: the list's search over the store's customers,
 * newest visit first; none before anything is typed.
 */
export function switcherHits(rows: CustomerRow[], query: string): CustomerRow[] {
  return query.trim() === '' ? [] : sortCustomers(searchCustomers(rows, query), 'recent');
}
