/**
 * "구매한 결합상품에서 순서·시간 넣기": the program rows of a new appointment taken from a bundle
 * the customer bought, in the purchase's order with its durations. Only the order and the
 * times are taken: saving the appointment uses no pass.
 */
import { live, str, type AnyRecord } from '../customers/common';
import { businessDay } from '../seoul';
import type { SegmentInput } from './save';

export const BUNDLE_IMPORT_TEXTS = Object.freeze({
  title: '구매한 결합상품에서 순서·시간 넣기',
  hint: '순서·시간만 불러옵니다. 예약 저장으로 이용권이 차감되지는 않습니다.',
  none: '이 고객이 구매한 결합상품이 없습니다.',
  noCustomer: '고객을 먼저 선택하면 구매한 결합상품을 불러올 수 있습니다.',
  skipped: '현재 사용하지 않는 프로그램은 넣지 않았습니다: ',
  cut: '한 예약에는 프로그램을 12개까지 넣을 수 있어 나머지는 넣지 않았습니다.',
  nothing: '넣을 수 있는 프로그램이 없습니다. 프로그램 목록을 확인해주세요.',
});

export const MAX_SEGMENTS = 12;

/** The customer's purchases registered in this store, newest first. */
export function customerBundlePurchases(purchases: AnyRecord[], customerId: string, storeId: string): AnyRecord[] {
  return purchases
    .filter((p) => live(p) && str(p.customerId) === customerId && str(p.storeId) === storeId)
    .sort((a, b) => str(b.createdAt).localeCompare(str(a.createdAt)) || str(b.id).localeCompare(str(a.id)));
}

/** One line of the purchase list: the bundle's name, the purchase date and the programs in order. */
export function purchaseLabel(purchase: AnyRecord): string {
  const lines = Array.isArray(purchase.lines) ? (purchase.lines as AnyRecord[]) : [];
  return `${str(purchase.bundleName) || '결합상품'} · ${businessDay(purchase.createdAt)} · ${lines
    .map((line) => str(line.name) || '과거 프로그램')
    .join(' → ')}`;
}

export type SegmentRow = Record<keyof SegmentInput, string>;

export interface BundleRows {
  rows: SegmentRow[];
  /** Names of the lines left out because their program is no longer an active program of the store. */
  skipped: string[];
  /** True when lines past the per-appointment limit were left out. */
  cut: boolean;
}

/**
 * The purchase's lines as program rows in order: each line's own duration (else the program's),
 * the program's preparation minutes as clean-up time, and the therapist and room given.
 */
export function bundleSegmentRows(
  purchase: AnyRecord,
  programs: AnyRecord[],
  place: { therapistId: string; roomId: string },
): BundleRows {
  const rows: SegmentRow[] = [];
  const skipped: string[] = [];
  let cut = false;
  for (const line of Array.isArray(purchase.lines) ? (purchase.lines as AnyRecord[]) : []) {
    const program = programs.find((p) => str(p.id) === str(line.programId));
    if (!program || !live(program) || program.active === false || str(program.storeId) !== str(purchase.storeId)) {
      skipped.push(str(line.name) || '과거 프로그램');
      continue;
    }
    if (rows.length === MAX_SEGMENTS) {
      cut = true;
      continue;
    }
    const own = Number.isSafeInteger(line.duration) ? (line.duration as number) : null;
    const duration =
      own ?? (program.durationMinutes as number | undefined) ?? (program.duration as number | undefined) ?? 60;
    rows.push({
      programId: str(program.id),
      duration: String(duration),
      buffer: String(program.preparationMinutes ?? 0),
      therapistId: place.therapistId,
      roomId: place.roomId,
    });
  }
  return { rows, skipped, cut };
}

/** The notice after an import: what was left out, or null when every line was taken. */
export function importNotice(result: BundleRows): string | null {
  if (result.rows.length === 0) return BUNDLE_IMPORT_TEXTS.nothing;
  const parts = [
    result.skipped.length ? BUNDLE_IMPORT_TEXTS.skipped + result.skipped.join(', ') : '',
    result.cut ? BUNDLE_IMPORT_TEXTS.cut : '',
  ].filter(Boolean);
  return parts.length ? parts.join(' ') : null;
}
