import { describe, expect, it } from 'vitest';
import { availability, consumptionPreview, showRemaining, showValue } from '../../../src/data/benefits/view';

const pass = { id: 'A', type: 'pass', unit: 'session', status: 'active', currentValue: 1, programIds: ['P1'] };
const membership = {
  id: 'M',
  type: 'membership',
  unit: 'session',
  status: 'active',
  currentValue: 10,
  programIds: [],
  monthlyLimit: 4,
};
const uses = ['01', '02', '03', '04'].map((day) => ({
  id: `U${day}`,
  accountId: 'M',
  action: 'consume',
  delta: -1,
  usageDelta: 1,
  occurredAt: `2026-12-${day}T01:00:00Z`,
}));

describe('benefit display', () => {
  it.each([
    ['blocked by the exchange', { ...pass }, true, 'P1', 'BENEFIT_REVIEW_REQUIRED', '양쪽 원본 확인 필요'],
    ['paused', { ...pass, status: 'paused' }, false, 'P1', 'BENEFIT_INACTIVE', '사용 중지'],
    ['starting tomorrow', { ...pass, validFrom: '2026-12-15' }, false, 'P1', 'BENEFIT_EXPIRED', '2026.12.15부터 사용'],
    ['ended yesterday', { ...pass, validUntil: '2026-12-13' }, false, 'P1', 'BENEFIT_EXPIRED', '2026.12.13 만료'],
    ['for another program', { ...pass }, false, 'P2', 'PROGRAM_NOT_INCLUDED', '비포함 프로그램'],
    ['used up', { ...pass, currentValue: 0 }, false, 'P1', 'INSUFFICIENT_BENEFIT', '소진'],
    ['usable', { ...pass }, false, 'P1', 'AVAILABLE', '사용 가능'],
  ])('an account %s', (_name, account, blocked, program, code, label) => {
    expect(availability(account, [], '2026-12-14', program, blocked)).toEqual({ code, label });
  });

  it('reads a membership at its monthly limit and warns on the preview, the use still posted', () => {
    expect(availability(membership, uses, '2026-12-14', null)).toEqual({
      code: 'LIMIT_EXCEEDED',
      label: '월 한도 4회 도달',
    });
    const preview = consumptionPreview({
      accounts: [membership],
      entries: uses,
      sources: [{ accountId: 'M', quantity: '1', appliedValue: '' }],
      programId: 'P1',
      total: '',
      today: '2026-12-14',
      mixedEnabled: true,
    });
    expect(preview.rows[0]).toMatchObject({
      status: 'warning',
      text: '월 한도 4회 중 4회 이용 · 사용 기록은 저장됩니다',
    });
    expect(preview.canPost).toBe(true);
  });

  it.each([
    ['30,000 + 20,000 = 50,000', '50000', []],
    ['a total of 49,999', '49999', ['TOTAL_MISMATCH']],
    ['no total', '', ['VALUATION_REQUIRED']],
  ])('two sources with %s', (_name, total, codes) => {
    const preview = consumptionPreview({
      accounts: [
        { ...pass, currentValue: 5 },
        { id: 'B', type: 'balance', unit: 'amount', status: 'active', currentValue: 100_000 },
      ],
      entries: [],
      sources: [
        { accountId: 'B', quantity: '30000', appliedValue: '30000' },
        { accountId: 'A', quantity: '1', appliedValue: '20000' },
      ],
      programId: 'P1',
      total,
      today: '2026-12-14',
      mixedEnabled: true,
    });
    expect(preview.errors.map((e) => e.code)).toEqual(codes);
    expect(preview.canPost).toBe(codes.length === 0);
  });

  it('shows an over-used pass as 0 with the excess, and signed values', () => {
    const preview = consumptionPreview({
      accounts: [pass],
      entries: [],
      sources: [{ accountId: 'A', quantity: '2', appliedValue: '' }],
      programId: 'P1',
      total: '',
      today: '2026-12-14',
      mixedEnabled: true,
    });
    expect(preview.rows[0]).toMatchObject({ status: 'warning', text: '초과 사용 1회 · 사용 기록은 저장됩니다' });
    expect(showRemaining(-1, 'session')).toBe('0회 · 초과 사용 1회');
    expect(showValue(12345.678, 'amount', true)).toBe('+12,345.68원');
    expect(showValue(null, 'point')).toBe('확인 필요');
  });
});
