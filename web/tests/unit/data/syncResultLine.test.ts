import { describe, expect, it } from 'vitest';
import type { CycleResult } from '../../../src/data/sync/cycleRun';
import { cycleOutcome, resultCounts, resultLabel, type CycleOutcome } from '../../../src/data/sync/resultLine';
import type { SyncActivity } from '../../../src/data/sync/scheduler';

const outcome = (extra: Partial<CycleOutcome>): CycleOutcome => ({
  cycleStatus: 'success',
  hubReachable: true,
  errorCode: null,
  errorCount: 0,
  rejectedCount: 0,
  conflictCount: 0,
  acknowledgedCount: 2,
  appliedPullCount: 1,
  ...extra,
});

describe('the sync result label', () => {
  it.each([
    ['a clean run', {}, '이번 기록 맞추기 완료'],
    ['no status', { cycleStatus: null }, '기록 맞추기 결과 확인 필요'],
    ['an unknown status', { cycleStatus: 'odd' as never }, '기록 맞추기 결과 확인 필요'],
    ['held back, even with rejections', { cycleStatus: 'blocked', rejectedCount: 2 }, '기록 맞추기 보류'],
    ['failed, even unreachable', { cycleStatus: 'failed', hubReachable: false }, '기록 맞추기 미완료'],
    ['partly done', { cycleStatus: 'partial_success' }, '일부 반영 · 확인 필요'],
    ['a rejected operation', { rejectedCount: 1 }, '일부 반영 · 확인 필요'],
    ['a conflict before a connection fault', { conflictCount: 1, hubReachable: false }, '일부 반영 · 확인 필요'],
    ['the hub not reached', { hubReachable: false }, '처리 응답 · 연결 확인 필요'],
    ['an error code', { errorCode: 'HUB_PULL_FAILED' }, '처리 응답 · 연결 확인 필요'],
    ['failed operations', { errorCount: 3 }, '처리 응답 · 연결 확인 필요'],
  ] as const)('%s', (_name, extra, label) => {
    expect(resultLabel(outcome(extra as Partial<CycleOutcome>))).toBe(label);
  });

  it('counts, and "미확인" where a count is not known', () => {
    expect(resultCounts(outcome({}))).toBe('PC 반영 2건 · 이 기기에 받은 변경 1건');
    expect(resultCounts(outcome({ acknowledgedCount: 0, appliedPullCount: null }))).toBe(
      'PC 반영 0건 · 이 기기에 받은 변경 미확인',
    );
  });
});

const result = (extra: Partial<CycleResult>): CycleResult =>
  ({
    configured: true,
    stagedCount: 0,
    pushedCount: 3,
    acknowledgedCount: 3,
    conflictCount: 0,
    rejectedCount: 0,
    pulledCount: 4,
    appliedPullCount: 4,
    failedCount: 0,
    hubReachable: true,
    lastPulledServerSeq: 9,
    summary: {},
    ...extra,
  }) as CycleResult;

const activity = (value: Partial<SyncActivity>): SyncActivity => ({
  running: false,
  customerId: null,
  reason: null,
  result: null,
  stage: 'result',
  errorCode: null,
  startedAt: '2026-09-24T01:00:00Z',
  checkedAt: '2026-09-24T01:00:01Z',
  ...value,
});

describe('a scheduler run as the line reads it', () => {
  it.each([
    ['a clean run', activity({ result: result({}) }), '이번 기록 맞추기 완료', 'PC 반영 3건 · 이 기기에 받은 변경 4건'],
    [
      'no hub profile yet',
      activity({ result: result({ configured: false, acknowledgedCount: 0, appliedPullCount: 0 }) }),
      '기록 맞추기 보류',
      'PC 반영 0건 · 이 기기에 받은 변경 0건',
    ],
    [
      'a run that threw',
      activity({ errorCode: 'AUTH_REQUIRED', stage: 'authorization' }),
      '기록 맞추기 미완료',
      'PC 반영 미확인 · 이 기기에 받은 변경 미확인',
    ],
    [
      'a rejection',
      activity({ result: result({ rejectedCount: 1 }) }),
      '일부 반영 · 확인 필요',
      'PC 반영 3건 · 이 기기에 받은 변경 4건',
    ],
    [
      'a push that failed while the pull went through',
      activity({ result: result({ failedCount: 2, acknowledgedCount: 0 }) }),
      '처리 응답 · 연결 확인 필요',
      'PC 반영 0건 · 이 기기에 받은 변경 4건',
    ],
    [
      'a pull that failed',
      activity({ result: result({ errorCode: 'HUB_PULL_FAILED', hubReachable: false, appliedPullCount: 0 }) }),
      '처리 응답 · 연결 확인 필요',
      'PC 반영 3건 · 이 기기에 받은 변경 0건',
    ],
  ])('%s', (_name, run, label, counts) => {
    const seen = cycleOutcome(run);
    expect(resultLabel(seen)).toBe(label);
    expect(resultCounts(seen)).toBe(counts);
  });
});
