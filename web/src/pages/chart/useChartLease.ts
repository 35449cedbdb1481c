/** The hub's edit lease on the detailed chart's record (a chart session of one visit). */
import { draftDifferences } from '../../data/chart/detailed';
import type { StoredRecord } from '../../data/chart/document';
import { EDIT_MESSAGES } from '../../data/chart/editSession';
import { CHART_STORE, type DetailedDraft } from '../../data/chart/store';
import { useEditLease, type LeaseContext, type LeaseRecordKind } from '../work/useEditLease';
import { draftOf, signature } from './detailedDraft';

export { REVIEW_FAILED, REVIEW_LEASE_CHANGED } from '../work/useEditLease';
export const SAVED_NOT_CONFIRMED = '기기 저장 완료 · PC 반영은 연결 후 확인합니다. 별도 초안도 유지합니다.';

/** The chart session's draft rules; names of proposed programs are read from `programs`. */
export function chartLeaseKind(
  visitId: string | null,
  programs: Record<string, unknown>[],
): LeaseRecordKind<DetailedDraft> {
  const names = (id: string) => String(programs.find((program) => String(program.id) === id)?.name ?? id);
  return {
    store: CHART_STORE,
    draftOf: (record: StoredRecord | null) => draftOf(record, visitId),
    signature,
    differences: (latest, kept) =>
      draftDifferences(
        draftOf(latest, visitId) as unknown as Record<string, unknown>,
        kept as unknown as Record<string, unknown>,
        names,
      ),
    savedNotConfirmed: SAVED_NOT_CONFIRMED,
    separateSaved: EDIT_MESSAGES.separateSaved,
  };
}

export function useChartLease(
  context: Omit<LeaseContext<DetailedDraft>, 'kind'> & { visitId: string | null; programs: Record<string, unknown>[] },
) {
  const { visitId, programs, ...rest } = context;
  return useEditLease({ ...rest, kind: chartLeaseKind(visitId, programs) });
}

export type ChartLease = ReturnType<typeof useChartLease>;
