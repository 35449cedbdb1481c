/**
 * The device section's line about the last synchronisation of this device: what the
 * hub acknowledged and what this device applied from it, under a label that says
 * whether the run finished, was held back, failed or needs a look.
 */
import type { SyncActivity } from './scheduler';

/** How a run ended, as the line's label reads it. */
export type CycleStatus = 'success' | 'partial_success' | 'blocked' | 'failed';

export interface CycleOutcome {
  cycleStatus: CycleStatus | null;
  hubReachable: boolean;
  errorCode: string | null;
  errorCount: number;
  rejectedCount: number | null;
  conflictCount: number | null;
  acknowledgedCount: number | null;
  appliedPullCount: number | null;
}

export const RESULT_LABELS = {
  unknown: '기록 맞추기 결과 확인 필요',
  blocked: '기록 맞추기 보류',
  failed: '기록 맞추기 미완료',
  partial: '일부 반영 · 확인 필요',
  connection: '처리 응답 · 연결 확인 필요',
  done: '이번 기록 맞추기 완료',
} as const;

const UNKNOWN_COUNT = '미확인';

/**
 * The outcome of a finished run: a run that threw failed; one without a configured hub
 * profile was held back; any other run finished, completely or in part.
 */
export function cycleOutcome(activity: SyncActivity): CycleOutcome {
  const result = activity.result;
  if (!result) {
    return {
      cycleStatus: 'failed',
      hubReachable: false,
      errorCode: activity.errorCode,
      errorCount: 1,
      rejectedCount: null,
      conflictCount: null,
      acknowledgedCount: null,
      appliedPullCount: null,
    };
  }
  const partial = result.rejectedCount > 0 || result.conflictCount > 0;
  return {
    cycleStatus: !result.configured ? 'blocked' : partial ? 'partial_success' : 'success',
    hubReachable: result.hubReachable,
    errorCode: result.errorCode ?? null,
    errorCount: result.failedCount,
    rejectedCount: result.rejectedCount,
    conflictCount: result.conflictCount,
    acknowledgedCount: result.acknowledgedCount,
    appliedPullCount: result.appliedPullCount,
  };
}

/** The label: the status first, then rejected or conflicted work, then the connection. */
export function resultLabel(outcome: CycleOutcome): string {
  const known = outcome.cycleStatus;
  if (known !== 'success' && known !== 'partial_success' && known !== 'blocked' && known !== 'failed') {
    return RESULT_LABELS.unknown;
  }
  if (known === 'blocked') return RESULT_LABELS.blocked;
  if (known === 'failed') return RESULT_LABELS.failed;
  if (known === 'partial_success' || (outcome.rejectedCount ?? 0) > 0 || (outcome.conflictCount ?? 0) > 0) {
    return RESULT_LABELS.partial;
  }
  if (!outcome.hubReachable || outcome.errorCode || outcome.errorCount > 0) return RESULT_LABELS.connection;
  return RESULT_LABELS.done;
}

const count = (value: number | null) => (value === null ? UNKNOWN_COUNT : `${value}건`);

/** "PC 반영 N건 · 이 기기에 받은 변경 M건", each count "미확인" when not known. */
export function resultCounts(outcome: CycleOutcome): string {
  return `PC 반영 ${count(outcome.acknowledgedCount)} · 이 기기에 받은 변경 ${count(outcome.appliedPullCount)}`;
}
