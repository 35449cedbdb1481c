import { describe, expect, it } from 'vitest';
import { openClinicDatabase } from '../../../src/data/clinicDb';
import {
  checkExtraCareRule,
  extraCareFormError,
  extraCareGuidance,
  extraCareLabel,
} from '../../../src/data/benefits/extraCare';
import { registerAccount } from '../../../src/data/benefits/ledger';

const names = (id: string) => (id === 'BAL' ? '내부 잔액 A' : '');

describe('membership extra-care rules', () => {
  it.each([
    ['a percentage on a price', { type: 'percentage_discount', value: 15 }, 70000, '70,000원 × 85% = 59,500원'],
    [
      'a percentage without a price',
      { type: 'percentage_discount', value: 15 },
      null,
      '기준 금액 확인 후 15% 할인 적용',
    ],
    ['a fixed deduction', { type: 'fixed_deduction', value: 20000 }, 15000, '15,000원 - 20,000원 = 0원'],
    [
      'a fixed deduction without a price',
      { type: 'fixed_deduction', value: 5000 },
      0,
      '기준 금액 확인 후 5,000원 차감',
    ],
    [
      'a balance deduction',
      { type: 'balance_deduction', value: 10000, sourceAccountId: 'BAL' },
      50000,
      '내부 잔액 A에서 10,000원 차감',
    ],
    [
      'an unnamed balance',
      { type: 'balance_deduction', value: 0, sourceAccountId: 'X' },
      50000,
      '지정 내부 잔액에서 0원 차감',
    ],
    ['no rule', { type: 'none', value: 0 }, 50000, null],
  ])('guides %s', (_name, rule, price, text) => {
    expect(extraCareGuidance(rule, price, names)).toBe(text);
  });

  it.each([
    [{ type: 'percentage_discount', value: 15 }, '추가 관리 15% 할인'],
    [{ type: 'fixed_deduction', value: 12000 }, '추가 관리 12,000원 정액 차감'],
    [{ type: 'balance_deduction', value: 3000, sourceAccountId: 'BAL' }, '내부 잔액 차감 · 내부 잔액 A · 3,000원'],
    [{ type: 'balance_deduction', value: 0, sourceAccountId: 'BAL' }, '내부 잔액 차감 · 내부 잔액 A'],
    [null, '별도 추가관리 규칙 없음'],
  ])('labels %j', (rule, text) => {
    expect(extraCareLabel(rule, names)).toBe(text);
  });

  it.each([
    ['none', '', '', null],
    ['percentage_discount', '', '', '추가관리 할인·차감 값을 입력하세요.'],
    ['fixed_deduction', '-1', '', '추가관리 할인·차감 값을 입력하세요.'],
    ['percentage_discount', '101', '', '정률 할인은 0~100%로 입력하세요.'],
    ['balance_deduction', '1000', '', '추가관리 차감에 사용할 내부 잔액을 선택하세요.'],
    ['balance_deduction', '1000', 'BAL', null],
  ])('the form checks %s %j', (type, value, source, error) => {
    expect(extraCareFormError(type, value, source)).toBe(error);
  });

  it('the store keeps a membership rule in its stored form, refuses a malformed one and drops rules on other kinds', async () => {
    expect(() => checkExtraCareRule({ type: 'percentage_discount', value: 120 })).toThrow(
      expect.objectContaining({ code: 'INVALID_INPUT' }),
    );
    expect(() => checkExtraCareRule({ type: 'bonus', value: 1 })).toThrow(
      expect.objectContaining({ code: 'INVALID_INPUT' }),
    );
    const db = await openClinicDatabase(`qv-extra-care-${Date.now()}`, { announce: () => undefined });
    await db.run('customers', 'readwrite', (tx) =>
      tx.objectStore('customers').put({ id: 'C1', storeId: 'STORE-1', name: '정다온', revision: 1 }),
    );
    const context = { actor: { id: 'D', role: 'director', storeId: 'STORE-1', authenticated: true }, deviceId: 'DEV' };
    const base = {
      customerId: 'C1',
      name: '정액제',
      initialValue: 8,
      validFrom: '2026-01-01',
      validUntil: '2026-12-31',
    };
    const rule = { type: 'balance_deduction', value: 5000, sourceAccountId: ' BAL ', extra: true };
    const membership = await registerAccount(
      db,
      { ...base, intentId: 'm1', type: 'membership', extraCareRule: rule },
      context,
    );
    expect(membership.accounts![0].extraCareRule).toEqual({
      type: 'balance_deduction',
      value: 5000,
      sourceAccountId: 'BAL',
    });
    const pass = await registerAccount(db, { ...base, intentId: 'p1', type: 'pass', extraCareRule: rule }, context);
    expect(pass.accounts![0].extraCareRule).toBeNull();
    await expect(
      registerAccount(
        db,
        { ...base, intentId: 'm2', type: 'membership', extraCareRule: { type: 'fixed_deduction', value: -1 } },
        context,
      ),
    ).rejects.toMatchObject({ code: 'INVALID_INPUT' });
    expect(await db.readAll('benefitAccounts')).toHaveLength(2);
  });
});
