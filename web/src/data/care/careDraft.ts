/**
 * The care record editor's draft: made from a stored care record, its signature, and the
 * fields where a kept separate draft differs from the latest record, in the review's words.
 */
import { live, str, type AnyRecord } from '../customers/common';
import type { Difference } from '../chart/detailed';
import { ASSESSMENT_TYPES, NOT_CHECKED, RESPONSE_LEVELS, RESPONSE_TAGS, type CareDraft } from './history';

export type CareEditorDraft = Omit<CareDraft, 'expectedRevision'>;

/** The record kind of care records in the hub's edit lease, and the record id of a visit's care record. */
export const CARE_RECORD_KIND = 'careRecord';
export const careRecordId = (visitId: string) => `CARE-${visitId}`;

export const CARE_LEASE_MESSAGES = Object.freeze({
  separateSaved: '별도 초안을 이 기기에 보관했습니다. PC 기록은 변경하지 않았습니다.',
  separateFooter: '별도 초안 기기 보관 완료 · PC 반영 전',
  notConfirmed: '기기 저장 완료 · PC 반영 대기. 별도 초안도 유지합니다.',
  syncFailed: '기기 저장 완료 · PC 연결 후 반영합니다. 별도 초안은 유지합니다.',
  deferred: 'PC 변경 반영 대기',
  deferredFooter: 'PC 변경을 확인했습니다. 편집 상태가 안정되면 반영합니다.',
});

/** The text a recommended program no longer in the store's list stands under. */
export const REMOVED_PROGRAM = '현재 프로그램 목록에서 제거됨';

/** The recommended program ids after choosing `id`: added at the end, or removed when chosen. */
export function toggleRecommended(ids: readonly string[], id: string): string[] {
  return ids.includes(id) ? ids.filter((x) => x !== id) : [...new Set([...ids, id])];
}

export interface RecommendChoice {
  id: string;
  label: string;
  chosen: boolean;
  removed: boolean;
}

/**
 * The choices of "추천 프로그램": the store's listed programs, then every chosen id the list no
 * longer holds (hidden or deleted), kept so that it can be seen and taken off.
 */
export function recommendChoices(programs: readonly AnyRecord[], ids: readonly string[]): RecommendChoice[] {
  const listed = programs.filter((p) => live(p) && p.active !== false && str(p.id) !== '');
  const listedIds = new Set(listed.map((p) => str(p.id)));
  return [
    ...listed.map((p) => ({
      id: str(p.id),
      label: str(p.name) || '프로그램명 미입력',
      chosen: ids.includes(str(p.id)),
      removed: false,
    })),
    ...[...new Set(ids)]
      .filter((id) => !listedIds.has(id))
      .map((id) => ({ id, label: REMOVED_PROGRAM, chosen: true, removed: true })),
  ];
}

/**
 * Whether `incoming` replaces the loaded care record: a higher revision, or the same revision
 * updated later. An identical or older one is ignored.
 */
export function isNewerCareRecord(loaded: AnyRecord | null, incoming: AnyRecord): boolean {
  if (!loaded) return true;
  const before = Number(loaded.revision ?? 0);
  const after = Number(incoming.revision ?? 0);
  if (after !== before) return after > before;
  return str(incoming.updatedAt) > str(loaded.updatedAt);
}

export function careDraftOf(record: AnyRecord | null): CareEditorDraft {
  return {
    specialNote: str(record?.specialNote),
    beforeNote: str(record?.beforeNote),
    responseNote: str(record?.responseNote),
    nextVisitNote: str(record?.nextVisitNote),
    beforeAfterNote: str(record?.beforeAfterNote),
    performedCareItems: Array.isArray(record?.performedCareItems) ? (record.performedCareItems as AnyRecord[]) : [],
    responseLevel: typeof record?.responseLevel === 'number' ? record.responseLevel : null,
    responseTags: Array.isArray(record?.responseTags) ? (record.responseTags as string[]) : [],
    recommendedProgramIds: Array.isArray(record?.recommendedProgramIds)
      ? (record.recommendedProgramIds as string[])
      : [],
    assessmentType: str(record?.assessmentType) || 'none',
  };
}

export const careSignature = (draft: CareEditorDraft) => JSON.stringify(careDraftOf(draft as AnyRecord));

export const CARE_FIELD_LABELS: Readonly<Record<string, string>> = Object.freeze({
  specialNote: '회차 특이사항',
  beforeNote: '관리 전 확인',
  responseNote: '관리 후 고객 표현',
  nextVisitNote: '다음 방문 확인',
  beforeAfterNote: '전후·과정 메모',
  performedCareItems: '진행한 프로그램',
  responseLevel: '고객 반응',
  responseTags: '반응 태그',
  recommendedProgramIds: '추천 프로그램',
  assessmentType: '평가 구분',
});

const TAG_LABELS = new Map<string, string>([...RESPONSE_TAGS, NOT_CHECKED]);

/** A care record field's value as the editor's review shows it ("없음" when nothing is written). */
export function careFieldText(field: string, value: unknown, names: (programId: string) => string): string {
  const list = (items: string[]) => (items.length === 0 ? '없음' : items.join(', '));
  switch (field) {
    case 'performedCareItems':
      return list(
        (value as AnyRecord[]).map((item) => str(item.nameSnapshot) || names(str(item.programId)) || '과거 프로그램'),
      );
    case 'responseLevel': {
      const level = RESPONSE_LEVELS.find(([number]) => number === value);
      return level ? `${level[0]} ${level[1]}` : '없음';
    }
    case 'responseTags':
      return list((value as string[]).map((tag) => TAG_LABELS.get(tag) ?? tag));
    case 'recommendedProgramIds':
      return list((value as string[]).map((id) => names(id)));
    case 'assessmentType':
      return ASSESSMENT_TYPES.find(([id]) => id === value)?.[1] ?? String(value);
    default:
      return str(value) === '' ? '없음' : str(value);
  }
}

/** Every field of the kept draft that differs from the latest record's, in the editor's field order. */
export function careDifferences(
  latest: AnyRecord | null,
  kept: CareEditorDraft,
  names: (programId: string) => string = (id) => id,
): Difference[] {
  const base = careDraftOf(latest);
  const mine = careDraftOf(kept as AnyRecord);
  return Object.keys(CARE_FIELD_LABELS)
    .filter(
      (field) =>
        JSON.stringify(base[field as keyof CareEditorDraft]) !== JSON.stringify(mine[field as keyof CareEditorDraft]),
    )
    .map((field) => ({
      field,
      label: CARE_FIELD_LABELS[field],
      latest: careFieldText(field, base[field as keyof CareEditorDraft], names),
      draft: careFieldText(field, mine[field as keyof CareEditorDraft], names),
    }));
}
