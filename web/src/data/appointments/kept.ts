/**
 * Device originals kept beside the appointments that replaced them: a record a settled review
 * or an acknowledged adoption left with `syncDisposition` "local_original_only", and an
 * older-form record whose adopted appointment (`adoptedFrom` its id) already exists while the
 * adoption waits for the hub. The booking behind such an original is the shop's appointment
 * that replaced it (or, after a review, the PC's version), so every figure, list or check over
 * the shop's appointments reads the records without them: counting both would count one
 * booking twice.
 */
import { live, str, type AnyRecord } from '../customers/common';

export const KEPT_ORIGINAL = 'local_original_only';

/** The records that are the shop's appointments: every record but the device originals kept apart. */
export function withoutKeptOriginals<T extends object>(records: readonly T[]): T[] {
  const rows = records as readonly AnyRecord[];
  const adopted = new Set(rows.filter((r) => live(r) && str(r.adoptedFrom)).map((r) => str(r.adoptedFrom)));
  return rows.filter((r) => r.syncDisposition !== KEPT_ORIGINAL && !adopted.has(str(r.id))) as T[];
}
