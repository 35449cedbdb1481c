/** What the internal-sale forms share: intent ids, the amount fields and their checks. */
import { SALE_AMOUNTS } from '../../data/sales/history';
import type { AnyRecord } from '../../data/customers/common';

export const won = new Intl.NumberFormat('ko-KR');
const BASE36 = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ';

/** prefix + "-" + base-36 milliseconds + "-" + eight upper-case base-36 random characters. */
export function saleIntent(prefix: string): string {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  return `${prefix}-${Date.now().toString(36)}-${[...bytes].map((b) => BASE36[b % 36]).join('')}`;
}

/** The amounts as typed, or null when one is not a number of at least 0. */
export function typedAmounts(amounts: Record<string, string>): Record<string, number> | null {
  const values = Object.fromEntries(SALE_AMOUNTS.map(([key]) => [key, Number(amounts[key])]));
  return SALE_AMOUNTS.some(([key]) => (amounts[key] ?? '').trim() === '' || !(values[key] >= 0)) ? null : values;
}

export function amountsOfEntry(entry: AnyRecord): Record<string, string> {
  return Object.fromEntries(SALE_AMOUNTS.map(([key]) => [key, String(entry[key] ?? 0)]));
}

export function snapshotOfProgram(program: AnyRecord | undefined) {
  return {
    nameSnapshot: String(program?.name ?? ''),
    categorySnapshot: String(program?.category ?? ''),
    durationSnapshot: (program?.durationMinutes as number | undefined) ?? null,
    listPriceSnapshot: (program?.price as number | undefined) ?? null,
  };
}
