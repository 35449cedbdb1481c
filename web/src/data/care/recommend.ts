/**
 * The return check-in's cycle recommendation: resume the previous care cycle,
 * start a new one, or leave it to staff. It advises only; staff choose.
 */
import { ClientError } from '../../base/errors';
import { daysBetween } from '../customers/common';

export type Recommendation = 'resume' | 'new' | 'review';

export interface RecommendationInput {
  checkInDate: string;
  lastVisitDate: string | null;
  thresholdDays: number;
  episodeStatus: string | null;
  previousGoals: string[];
  previousBodyAreas: string[];
  currentGoals: string[];
  currentBodyAreas: string[];
  hasPreviousEpisode?: boolean;
}

export interface Reason {
  code: string;
  message: string;
}

export interface RecommendationResult {
  recommendation: Recommendation;
  reasons: Reason[];
  thresholdDays: number;
  elapsedDays: number | null;
}

export const THRESHOLD_MESSAGE = '장기 미방문 기준은 양의 정수여야 합니다.';
export const RECOMMENDATION_FAILED = '관리주기 추천을 계산하지 못했습니다.';
export const RECOMMENDATION_ERROR: Reason = {
  code: 'RECOMMENDATION_ERROR',
  message: '추천 근거를 계산하지 못해 관리사 판단이 필요합니다.',
};

const REASONS = {
  noPrevious: { code: 'NO_PREVIOUS_EPISODE', message: '기존 관리주기가 없어 새 주기를 시작합니다.' },
  completed: { code: 'EPISODE_COMPLETED', message: '직전 관리주기가 완료되었습니다.' },
  status: { code: 'MISSING_EPISODE_STATUS', message: '직전 관리주기 상태를 확인할 수 없습니다.' },
  goal: { code: 'GOAL_CHANGED', message: '오늘의 핵심 목표가 직전 주기와 다릅니다.' },
  area: { code: 'BODY_AREA_CHANGED', message: '오늘의 핵심 부위가 직전 주기와 다릅니다.' },
  conflict: { code: 'CONFLICTING_VISIT_DATE', message: '마지막 방문일이 현재 체크인 날짜보다 늦습니다.' },
  lastVisit: { code: 'MISSING_LAST_VISIT_DATE', message: '마지막 방문일을 확인할 수 없습니다.' },
  context: { code: 'MISSING_GOAL_CONTEXT', message: '직전·현재 목표 또는 부위 정보가 부족합니다.' },
  same: { code: 'SAME_ACTIVE_CONTEXT', message: '같은 관리 맥락이며 장기 미방문 기준에 도달하지 않았습니다.' },
} as const;

/** Distinct, trimmed, non-empty ids. */
export function cleanIds(list: unknown): string[] {
  if (!Array.isArray(list)) return [];
  return [
    ...new Set(
      list
        .filter((v): v is string => typeof v === 'string')
        .map((v) => v.trim())
        .filter(Boolean),
    ),
  ];
}

const sameSet = (a: string[], b: string[]) => a.length === b.length && a.every((v) => b.includes(v));

export function recommendReturnCycle(input: RecommendationInput): RecommendationResult {
  const threshold = input.thresholdDays;
  if (!Number.isSafeInteger(threshold) || threshold <= 0) throw new ClientError('INVALID_INPUT', THRESHOLD_MESSAGE);
  const elapsed = input.lastVisitDate ? daysBetween(input.lastVisitDate, input.checkInDate) : null;
  const answer = (recommendation: Recommendation, ...reasons: Reason[]): RecommendationResult => ({
    recommendation,
    reasons: reasons.map((r) => ({ ...r })),
    thresholdDays: threshold,
    elapsedDays: elapsed,
  });
  if (input.hasPreviousEpisode === false) return answer('new', REASONS.noPrevious);
  if (input.episodeStatus === 'complete') return answer('new', REASONS.completed);
  if (input.episodeStatus !== 'active') return answer('review', REASONS.status);
  const [pg, pa, cg, ca] = [
    input.previousGoals,
    input.previousBodyAreas,
    input.currentGoals,
    input.currentBodyAreas,
  ].map(cleanIds);
  const goalsComparable = pg.length > 0 && cg.length > 0;
  const areasComparable = pa.length > 0 && ca.length > 0;
  const changed: Reason[] = [];
  if (goalsComparable && !sameSet(pg, cg)) changed.push(REASONS.goal);
  if (areasComparable && !sameSet(pa, ca)) changed.push(REASONS.area);
  if (changed.length > 0) return answer('new', ...changed);
  if (elapsed !== null && elapsed < 0) return answer('review', REASONS.conflict);
  if (elapsed !== null && elapsed >= threshold) {
    return answer('new', {
      code: 'LONG_ABSENCE',
      message: `${elapsed}일 경과하여 ${threshold}일 기준에 도달했습니다.`,
    });
  }
  if (elapsed === null || (!goalsComparable && !areasComparable)) {
    const reasons: Reason[] = [];
    if (elapsed === null) reasons.push(REASONS.lastVisit);
    if (!goalsComparable && !areasComparable) reasons.push(REASONS.context);
    return answer('review', ...reasons);
  }
  return answer('resume', REASONS.same);
}

/** The recommendation the page shows; a failure becomes "review" with the error reason. */
export function safeRecommendation(input: RecommendationInput): RecommendationResult & { error: string | null } {
  try {
    return { ...recommendReturnCycle(input), error: null };
  } catch (error) {
    const message = error instanceof Error && error.message ? error.message : RECOMMENDATION_FAILED;
    return {
      recommendation: 'review',
      reasons: [{ ...RECOMMENDATION_ERROR }],
      thresholdDays: input.thresholdDays,
      elapsedDays: null,
      error: message,
    };
  }
}

/** The card's day line: "89일 경과 · 기준까지 1일 남음" and its variants. */
export function dayLine(elapsed: number | null, threshold: number): string {
  if (elapsed === null) return '경과일 확인 필요';
  const tail =
    elapsed < threshold
      ? `기준까지 ${threshold - elapsed}일 남음`
      : elapsed === threshold
        ? '오늘 장기 미방문 기준 도달'
        : `기준을 ${elapsed - threshold}일 초과`;
  return `${elapsed}일 경과 · ${tail}`;
}

export const RECOMMENDATION_TITLES: Record<Recommendation, string> = {
  resume: '이전 관리주기 재개 추천',
  new: '새 관리주기 시작 추천',
  review: '관리사 판단 필요',
};
