import { describe, expect, it } from 'vitest';
import { EMPTY_CHECK_IN, checkInProblem, precautionSummary, type CheckInDraft } from '../../../src/data/care/checkIn';

const ready: CheckInDraft = { ...EMPTY_CHECK_IN, bodyAreaIds: ['neck'], state: 'none', selectedAction: 'new' };
const active = { id: 'EP-1', status: 'active' };
const complete = { id: 'EP-1', status: 'complete' };

describe('return check-in before saving', () => {
  it.each<[string, Partial<CheckInDraft>, Record<string, unknown> | null, boolean, boolean, string | null]>([
    ['a complete new-cycle choice', {}, null, false, false, null],
    [
      'no area and no goal',
      { bodyAreaIds: [] },
      null,
      false,
      false,
      '오늘 우선관리 부위 또는 목표를 하나 이상 선택해주세요.',
    ],
    ['"other" without its note', { goalIds: ['other'] }, null, false, false, '기타 우선관리 내용을 짧게 남겨주세요.'],
    ['no precaution state', { state: '' }, null, false, false, '새로운 주의사항을 선택해주세요.'],
    [
      'a precaution without tag or note',
      { state: 'present' },
      null,
      false,
      false,
      '주의 태그를 선택하거나 짧은 메모를 남겨주세요.',
    ],
    [
      'no cycle choice',
      { selectedAction: '' },
      null,
      false,
      false,
      '이전 주기 재개 또는 새 주기 시작을 직접 선택해주세요.',
    ],
    [
      'resuming without a cycle',
      { selectedAction: 'resume' },
      null,
      false,
      false,
      '재개할 관리주기가 없습니다. 새 주기를 시작해주세요.',
    ],
    [
      'reopening a completed cycle unconfirmed',
      { selectedAction: 'resume' },
      complete,
      false,
      false,
      '완료 이력을 유지하고 재개한다는 내용을 확인해주세요.',
    ],
    [
      'a new cycle over an active one unconfirmed',
      {},
      active,
      false,
      true,
      '진행 중 주기를 완료하고 새 주기를 시작한다는 내용을 확인해주세요.',
    ],
    [
      'a choice against the recommendation without reason',
      {},
      null,
      true,
      false,
      '추천과 다른 선택의 사유를 하나 선택해주세요.',
    ],
    [
      'the reason "other" without its note',
      { overrideReasonCode: 'other' },
      null,
      true,
      false,
      '기타 선택 사유를 입력해주세요.',
    ],
    [
      'completing the active cycle for "other" without its note',
      { completeActiveEpisode: true, completeReasonCode: 'other' },
      active,
      false,
      true,
      '기타 완료 사유를 입력해주세요.',
    ],
  ])('%s', (_name, change, previous, needsOverride, activeNew, expected) => {
    expect(checkInProblem({ ...ready, ...change }, previous, needsOverride, activeNew)).toBe(expected);
  });

  it('words the precautions with their tags and note, and nothing before a state is chosen', () => {
    expect(precautionSummary({ ...ready, state: 'present', tags: ['allergy', 'medication'], note: ' 꽃가루 ' })).toBe(
      '새로운 주의사항: 있음 · 알레르기 · 복용약 변화 · 꽃가루',
    );
    expect(precautionSummary({ ...ready, state: '' })).toBe('');
  });
});
