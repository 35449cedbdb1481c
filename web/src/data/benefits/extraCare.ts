/**
 * The extra-care rule of a membership: what an additional care on top of the
 * membership costs. The page only shows the rule and its guidance for a price;
 * nothing here is applied to an account.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { str, type AnyRecord } from '../customers/common';

export const EXTRA_CARE_TYPES: ReadonlyArray<[string, string]> = [
  ['none', '별도 규칙 없음'],
  ['percentage_discount', '정률 할인'],
  ['fixed_deduction', '정액 차감'],
  ['balance_deduction', '내부 잔액 차감'],
];

const won = new Intl.NumberFormat('ko-KR', { maximumFractionDigits: 2 });

/** The form's checks of a rule before registration; null when the rule is acceptable. */
export function extraCareFormError(type: string, value: string, sourceAccountId: string): string | null {
  if (type === 'none') return null;
  const number = value.trim() === '' ? NaN : Number(value);
  if (!(number >= 0)) return '추가관리 할인·차감 값을 입력하세요.';
  if (type === 'percentage_discount' && number > 100) return '정률 할인은 0~100%로 입력하세요.';
  if (type === 'balance_deduction' && !sourceAccountId) return '추가관리 차감에 사용할 내부 잔액을 선택하세요.';
  return null;
}

/** The rule as stored: {type, value, sourceAccountId (balance deduction only)}, or null. */
export function extraCareRule(type: string, value: string, sourceAccountId: string): AnyRecord | null {
  if (type === 'none') return { type: 'none', value: 0 };
  return {
    type,
    value: Number(value),
    ...(type === 'balance_deduction' ? { sourceAccountId } : {}),
  };
}

/** The store operation's check: a known type, a value of at least 0 (at most 100 for a percentage). */
export function checkExtraCareRule(rule: unknown): AnyRecord | null {
  if (rule === null || rule === undefined) return null;
  const refuse = () => new ClientError('INVALID_INPUT', 'extraCareRule 값이 올바르지 않습니다.');
  if (!isRecord(rule) || !EXTRA_CARE_TYPES.some(([type]) => type === rule.type)) throw refuse();
  const value = rule.value;
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) throw refuse();
  if (rule.type === 'percentage_discount' && value > 100) throw refuse();
  if (rule.type === 'balance_deduction') {
    if (!str(rule.sourceAccountId).trim()) throw refuse();
    return { type: rule.type, value, sourceAccountId: str(rule.sourceAccountId).trim() };
  }
  return { type: rule.type, value };
}

/** The rule's label on a membership card. */
export function extraCareLabel(rule: unknown, accountName: (id: string) => string): string {
  if (!isRecord(rule) || rule.type === 'none') return '별도 추가관리 규칙 없음';
  const value = Number(rule.value);
  if (rule.type === 'percentage_discount') return `추가 관리 ${won.format(value)}% 할인`;
  if (rule.type === 'fixed_deduction') return `추가 관리 ${won.format(value)}원 정액 차감`;
  const name = accountName(str(rule.sourceAccountId)) || '지정 내부 잔액';
  return `내부 잔액 차감 · ${name}${value > 0 ? ` · ${won.format(value)}원` : ''}`;
}

/** The guidance for a base price (null or 0 when the program has none). */
export function extraCareGuidance(
  rule: unknown,
  price: number | null,
  accountName: (id: string) => string,
): string | null {
  if (!isRecord(rule) || rule.type === 'none') return null;
  const value = Number(rule.value);
  const base = price && price > 0 ? price : null;
  if (rule.type === 'percentage_discount') {
    if (base === null) return `기준 금액 확인 후 ${won.format(value)}% 할인 적용`;
    const result = Math.max(0, Math.round((base * (100 - value)) / 100));
    return `${won.format(base)}원 × ${won.format(100 - value)}% = ${won.format(result)}원`;
  }
  if (rule.type === 'fixed_deduction') {
    if (base === null) return `기준 금액 확인 후 ${won.format(value)}원 차감`;
    return `${won.format(base)}원 - ${won.format(value)}원 = ${won.format(Math.max(0, base - value))}원`;
  }
  const name = accountName(str(rule.sourceAccountId)) || '지정 내부 잔액';
  return `${name}에서 ${won.format(value)}원 차감`;
}
