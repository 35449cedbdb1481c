/**
 * The return check-in's vocabulary (body areas, goals, precautions), its draft with the first
 * problem before saving, and the precaution line kept with the visit.
 */
import type { AnyRecord } from '../customers/common';
import { dottedDate } from '../seoul';

export const BODY_AREAS: ReadonlyArray<[string, string]> = [
  ['face', '얼굴 균형'],
  ['tmj', '악관절'],
  ['neck', '목·어깨'],
  ['back', '등·허리'],
  ['pelvis', '골반·하체'],
  ['skin', '피부'],
  ['review', '상담 후 확인'],
  ['other', '기타'],
];
export const GOALS: ReadonlyArray<[string, string]> = [
  ['pain-relief', '통증·불편 완화'],
  ['circulation', '부종·순환'],
  ['body-balance', '체형 균형'],
  ['face-balance', '얼굴 균형'],
  ['skin-condition', '피부 컨디션'],
  ['relaxation', '긴장 완화'],
  ['review', '상담 후 확인'],
  ['other', '기타'],
];
export const PRECAUTION_STATES: ReadonlyArray<[string, string]> = [
  ['none', '없음'],
  ['present', '있음'],
  ['review', '확인 필요'],
];
export const PRECAUTION_TAGS: ReadonlyArray<[string, string]> = [
  ['allergy', '알레르기'],
  ['acute-pain', '급성 통증'],
  ['bruise-wound', '멍·상처'],
  ['skin-reaction', '피부 반응'],
  ['medical-treatment', '치료·시술 중'],
  ['medication', '복용약 변화'],
  ['pregnancy', '임신·산후'],
  ['other', '기타'],
];
/** The check-in's fields as its page names them. */
export const CHECK_IN_LABELS = Object.freeze({
  bodyAreas: '부위',
  goals: '목표',
  otherNote: '기타 우선관리',
  precautionState: '주의사항 상태',
  precautionTags: '주의 태그',
  precautionNote: '주의 메모',
  overrideReason: '추천과 다른 선택 사유',
  overrideReasonNote: '기타 사유',
});
export const label = (list: ReadonlyArray<[string, string]>, id: string) => list.find(([k]) => k === id)?.[1] ?? id;
export const dotted = dottedDate;

export interface CheckInDraft {
  bodyAreaIds: string[];
  goalIds: string[];
  otherNote: string;
  state: string;
  tags: string[];
  note: string;
  selectedProgramCandidateIds: string[];
  selectedAction: '' | 'resume' | 'new';
  overrideReasonCode: string;
  overrideReasonNote: string;
  completedResumeConfirmed: boolean;
  completeActiveEpisode: boolean;
  completeReasonCode: string;
  completeReasonNote: string;
}

export const EMPTY_CHECK_IN: CheckInDraft = {
  bodyAreaIds: [],
  goalIds: [],
  otherNote: '',
  state: '',
  tags: [],
  note: '',
  selectedProgramCandidateIds: [],
  selectedAction: '',
  overrideReasonCode: '',
  overrideReasonNote: '',
  completedResumeConfirmed: false,
  completeActiveEpisode: false,
  completeReasonCode: 'new-episode',
  completeReasonNote: '',
};

/**
 * The first problem of a check-in before saving, in the order staff meet the fields; null when
 * it may be saved. `previous` is the customer's latest care cycle; `needsOverride` and
 * `activeNew` say whether the choice differs from the recommendation and completes an active cycle.
 */
export function checkInProblem(
  draft: CheckInDraft,
  previous: AnyRecord | null,
  needsOverride: boolean,
  activeNew: boolean,
): string | null {
  if (draft.bodyAreaIds.length === 0 && draft.goalIds.length === 0)
    return '오늘 우선관리 부위 또는 목표를 하나 이상 선택해주세요.';
  if ((draft.bodyAreaIds.includes('other') || draft.goalIds.includes('other')) && draft.otherNote.trim() === '') {
    return '기타 우선관리 내용을 짧게 남겨주세요.';
  }
  if (!draft.state) return '새로운 주의사항을 선택해주세요.';
  if (draft.state !== 'none' && draft.tags.length === 0 && draft.note.trim() === '')
    return '주의 태그를 선택하거나 짧은 메모를 남겨주세요.';
  if (!draft.selectedAction) return '이전 주기 재개 또는 새 주기 시작을 직접 선택해주세요.';
  if (draft.selectedAction === 'resume' && !previous) return '재개할 관리주기가 없습니다. 새 주기를 시작해주세요.';
  if (draft.selectedAction === 'resume' && previous?.status === 'complete' && !draft.completedResumeConfirmed) {
    return '완료 이력을 유지하고 재개한다는 내용을 확인해주세요.';
  }
  if (activeNew && !draft.completeActiveEpisode)
    return '진행 중 주기를 완료하고 새 주기를 시작한다는 내용을 확인해주세요.';
  if (needsOverride && !draft.overrideReasonCode) return '추천과 다른 선택의 사유를 하나 선택해주세요.';
  if (draft.overrideReasonCode === 'other' && draft.overrideReasonNote.trim() === '')
    return '기타 선택 사유를 입력해주세요.';
  if (activeNew && draft.completeReasonCode === 'other' && draft.completeReasonNote.trim() === '')
    return '기타 완료 사유를 입력해주세요.';
  return null;
}

/** The line of today's new precautions kept in the visit's concern note. */
export const precautionSummary = (draft: CheckInDraft) =>
  draft.state
    ? [
        `새로운 주의사항: ${label(PRECAUTION_STATES, draft.state)}`,
        ...draft.tags.map((t) => label(PRECAUTION_TAGS, t)),
        draft.note.trim(),
      ]
        .filter(Boolean)
        .join(' · ')
    : '';
