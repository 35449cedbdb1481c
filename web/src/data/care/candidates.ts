/**
 * The programs a return check-in may take into the new visit's quick-record
 * draft: those performed at the customer's last visit that has any, and every
 * active program of the store for a direct choice. Taking them over records a
 * draft only; nothing is marked as done.
 */
import { live, str, type AnyRecord } from '../customers/common';

export interface ProgramCandidate {
  candidateId: string;
  sourceVisitId: string | null;
  /** The date of the source visit, for previous candidates. */
  sourceDate: string | null;
  programId: string;
  nameSnapshot: string;
  categorySnapshot: string;
  durationSnapshot: number | null;
  listPriceSnapshot: number | null;
}

const NO_NAME = '프로그램명 미입력';
const numberOrNull = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : null);

/**
 * Among the customer's other visits (not deleted), newest first by date then
 * update time, the first whose care record (not deleted) has performed programs
 * gives one candidate per performed program.
 */
export function previousProgramCandidates(
  customerId: string,
  visits: AnyRecord[],
  careRecords: AnyRecord[],
  skipVisitId: string | null = null,
): ProgramCandidate[] {
  const ordered = visits
    .filter((v) => v.customerId === customerId && live(v) && v.id !== skipVisitId)
    .sort((a, b) => str(b.date).localeCompare(str(a.date)) || str(b.updatedAt).localeCompare(str(a.updatedAt)));
  for (const visit of ordered) {
    const record = careRecords.find((r) => r.visitId === visit.id && live(r));
    const items = Array.isArray(record?.performedCareItems) ? (record!.performedCareItems as AnyRecord[]) : [];
    const performed = items.filter((item) => str(item.programId) !== '');
    if (performed.length === 0) continue;
    return performed.map((item, position) => ({
      candidateId: `PREVIOUS-${str(visit.id)}-${str(item.programId)}-${position}`,
      sourceVisitId: str(visit.id),
      sourceDate: str(visit.date) || null,
      programId: str(item.programId),
      nameSnapshot: str(item.nameSnapshot) || NO_NAME,
      categorySnapshot: str(item.categorySnapshot),
      durationSnapshot: numberOrNull(item.durationSnapshot),
      listPriceSnapshot: numberOrNull(item.listPriceSnapshot),
    }));
  }
  return [];
}

/** Every active, not deleted program of the store as a direct candidate. */
export function directProgramCandidates(programs: AnyRecord[], storeId: string): ProgramCandidate[] {
  return programs
    .filter((p) => p.storeId === storeId && live(p) && p.active !== false)
    .map((p) => ({
      candidateId: `direct-${str(p.id)}`,
      sourceVisitId: null,
      sourceDate: null,
      programId: str(p.id),
      nameSnapshot: str(p.name) || NO_NAME,
      categorySnapshot: str(p.category),
      durationSnapshot: numberOrNull(p.durationMinutes),
      listPriceSnapshot: numberOrNull(p.price),
    }));
}

/** Candidates in order with each id kept once. */
export function uniqueCandidates(...lists: ProgramCandidate[][]): ProgramCandidate[] {
  const seen = new Set<string>();
  return lists.flat().filter((c) => (seen.has(c.candidateId) ? false : (seen.add(c.candidateId), true)));
}

/** The draft's performed items: the selected candidates in list order, one per program. */
export function draftItems(candidates: ProgramCandidate[], selected: ReadonlySet<string>): AnyRecord[] {
  const programs = new Set<string>();
  const items: AnyRecord[] = [];
  for (const candidate of candidates) {
    if (!selected.has(candidate.candidateId) || programs.has(candidate.programId)) continue;
    programs.add(candidate.programId);
    items.push({
      programId: candidate.programId,
      nameSnapshot: candidate.nameSnapshot,
      categorySnapshot: candidate.categorySnapshot,
      durationSnapshot: candidate.durationSnapshot,
      listPriceSnapshot: candidate.listPriceSnapshot,
    });
  }
  return items;
}
