/** The detailed chart's editor draft made from a stored chart session, and its signature. */
import { isRecord } from '../../base/records';
import type { StoredRecord } from '../../data/chart/document';
import type { DetailedDraft } from '../../data/chart/store';

export const ASSESSMENTS = ['일반 기록', '최초 평가', '중간 평가', '최종 평가'] as const;

export function draftOf(record: StoredRecord | null, visitId: string | null): DetailedDraft {
  const payload = isRecord(record?.payload) ? record.payload : {};
  return {
    visitId: (record?.visitId as string | null | undefined) ?? visitId,
    domain: typeof record?.activeDomain === 'string' ? record.activeDomain : 'body',
    activeViewId: typeof record?.activeViewId === 'string' ? record.activeViewId : 'front',
    assessment:
      typeof record?.assessment === 'string' && (ASSESSMENTS as readonly string[]).includes(record.assessment)
        ? record.assessment
        : '일반 기록',
    records: isRecord(payload.records) ? structuredClone(payload.records) : {},
    customFields: Array.isArray(payload.customFields) ? [...(payload.customFields as string[])] : [],
    memo: typeof payload.memo === 'string' ? payload.memo : '',
    annotationsByView: isRecord(payload.annotationsByView)
      ? (structuredClone(payload.annotationsByView) as DetailedDraft['annotationsByView'])
      : {},
    selectedPrograms: Array.isArray(payload.selectedPrograms) ? [...(payload.selectedPrograms as string[])] : [],
  };
}

/** The draft's signature, domain and view left out. */
export const signature = (draft: DetailedDraft) => JSON.stringify({ ...draft, domain: null, activeViewId: null });
