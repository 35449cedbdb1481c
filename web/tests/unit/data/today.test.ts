import { describe, expect, it } from 'vitest';
import type { SettlementCharge } from '../../../src/data/cash/settlement';
import { cashText, settlementText, type CashState } from '../../../src/data/today';

const visit = { id: 'V1', customerId: 'C1' };
const row = { visit };
const receipt = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  kind: 'receipt',
  visitId: 'V1',
  amount: 10_000,
  ...extra,
});
const ready = (entries: Record<string, unknown>[], settlementCharges: SettlementCharge[] | null = null): CashState => ({
  state: 'ready',
  entries,
  settlementCharges,
});
const charge = (status: string, outstanding: unknown, visitId = 'V1') =>
  ({ customerId: 'C1', visitId, status, outstanding }) as SettlementCharge;

describe("today's cash column", () => {
  it.each([
    ['loading', row, { state: 'loading' } as CashState, '확인 중'],
    ['a failed read is never "no receipt"', row, { state: 'failed' } as CashState, '확인 실패'],
    ['a failed read without visit', { visit: null }, { state: 'failed' } as CashState, '확인 실패'],
    ['no visit', { visit: null }, ready([receipt('R1')]), '방문 연결 전'],
    ['no entry of the visit', row, ready([receipt('R1', { visitId: 'V2' })]), '연결 수납 없음'],
    ['a receipt', row, ready([receipt('R1')]), '수납 기록 있음'],
    [
      'a refund comes first',
      row,
      ready([receipt('R1'), { id: 'F1', kind: 'refund', visitId: 'V1', referenceId: 'R1' }]),
      '수납·환급 기록 확인',
    ],
    [
      'a voided receipt and its void are left out',
      row,
      ready([receipt('R1'), { id: 'X1', kind: 'void', referenceId: 'R1', visitId: 'V1' }]),
      '연결 수납 없음',
    ],
  ])('%s', (_name, given, cash, expected) => {
    expect(cashText(given, cash)).toBe(expected);
  });
});

describe("today's settlement column", () => {
  it.each([
    ['no settlement charges supplied', row, ready([]), null],
    ['loading', row, { state: 'loading' } as CashState, '확인 중'],
    ['failed', row, { state: 'failed' } as CashState, '확인 실패'],
    ['no visit', { visit: null }, ready([], []), '방문 연결 전'],
    ['no charge of the visit', row, ready([], [charge('unpaid', 5_000, 'V2')]), '확정 청구 없음'],
    ['only a voided charge', row, ready([], [charge('void', null)]), '확정 청구 없음'],
    ['one unpaid charge', row, ready([], [charge('unpaid', 1_234_500)]), '외상 1,234,500원'],
    [
      'outstanding amounts add up, settled ones count zero',
      row,
      ready([], [charge('partial', 30_000), charge('settled', 0), charge('void', null), charge('unpaid', 5_000)]),
      '외상 35,000원',
    ],
    ['everything settled', row, ready([], [charge('settled', 0), charge('settled', 0)]), '확정 청구 충당 완료'],
    [
      'a charge in review',
      row,
      ready([], [charge('unpaid', 5_000), charge('review_required', null)]),
      '청구·충당 확인 필요',
    ],
    ['an unknown status', row, ready([], [charge('paid', 0)]), '청구·충당 확인 필요'],
    ['a negative outstanding amount', row, ready([], [charge('partial', -1)]), '청구·충당 확인 필요'],
    ['a fractional outstanding amount', row, ready([], [charge('partial', 0.5)]), '청구·충당 확인 필요'],
    ['an outstanding amount as text', row, ready([], [charge('unpaid', '5000')]), '청구·충당 확인 필요'],
    [
      'a sum beyond safe integers',
      row,
      ready([], [charge('unpaid', Number.MAX_SAFE_INTEGER), charge('unpaid', 2)]),
      '청구·충당 확인 필요',
    ],
  ])('%s', (_name, given, cash, expected) => {
    expect(settlementText(given, cash)).toBe(expected);
  });
});
