/**
 * Reading other records beside the one being written: the reference list of the
 * customer's other saved records, and the picture comparison of the PC's and the
 * phone's record of one date, with the marks that only one side has.
 */
import { canonicalJson } from '../sync/canonical';
import { seoulTime } from '../seoul';
import type { WorkspaceRecord } from './document';
import type { Annotation } from './views';

export const ORIGIN_NAMES = { pc: 'PC', mobile: '휴대폰', legacy: '기존' } as const;

const byDateThenAtDescending = (a: WorkspaceRecord, b: WorkspaceRecord) =>
  b.date.localeCompare(a.date) || b.at.localeCompare(a.at) || a.id.localeCompare(b.id);

/** The customer's other saved records: not deleted, not restricted, not the one being written. */
export function referenceRecords(
  records: readonly WorkspaceRecord[],
  writingId: string | null,
  restricted: ReadonlySet<string>,
): WorkspaceRecord[] {
  return records
    .filter(
      (record) =>
        !record.preview &&
        record.saved !== null &&
        !record.remoteDeleted &&
        !record.saved.deletedAt &&
        !restricted.has(record.id) &&
        record.id !== writingId,
    )
    .sort(byDateThenAtDescending);
}

const timeOf = (at: string) => (at && !Number.isNaN(Date.parse(at)) ? seoulTime(at) : '');

/** date · time · author · origin, as the reference list names a record. */
export function referenceLabel(record: WorkspaceRecord): string {
  return [record.date, timeOf(record.at), record.author, ORIGIN_NAMES[record.origin]].filter(Boolean).join(' · ');
}

/** The dates that have a PC or phone record, newest first. */
export function comparisonDates(records: readonly WorkspaceRecord[]): string[] {
  const dates = new Set(records.filter((record) => record.origin !== 'legacy').map((record) => record.date));
  return [...dates].sort((a, b) => b.localeCompare(a));
}

/** One device's records of a date, newest first. */
export function sideRecords(
  records: readonly WorkspaceRecord[],
  date: string,
  origin: 'pc' | 'mobile',
): WorkspaceRecord[] {
  return records.filter((record) => record.origin === origin && record.date === date).sort(byDateThenAtDescending);
}

/** A side's entry in its record choice: author and time, " · 저장 전" when never saved. */
export function sideLabel(record: WorkspaceRecord): string {
  return `${[record.author, timeOf(record.at)].filter(Boolean).join(' · ')}${record.saved ? '' : ' · 저장 전'}`;
}

/** An annotation without the members that only tell when and as what it was made. */
function markKey(mark: Annotation): string {
  const {
    id: _id,
    createdAt: _created,
    updatedAt: _updated,
    ...rest
  } = mark as Annotation & {
    createdAt?: unknown;
    updatedAt?: unknown;
  };
  try {
    return canonicalJson(rest);
  } catch {
    return JSON.stringify(rest);
  }
}

/** The marks of `side` that do not occur on `other`. */
export function marksOnlyOn(side: readonly Annotation[], other: readonly Annotation[]): Annotation[] {
  const theirs = new Set(other.map(markKey));
  return side.filter((mark) => !theirs.has(markKey(mark)));
}

/** The count line of one side: its total, and its differing marks when both sides exist. */
export function countLine(side: readonly Annotation[], other: readonly Annotation[] | null): string {
  const total = `전체 ${side.length}개`;
  return other === null ? `${total} · 반대쪽 기록 미수신` : `${total} · 다른 표시 ${marksOnlyOn(side, other).length}개`;
}
