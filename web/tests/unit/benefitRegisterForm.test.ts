// The benefits page's check of the register form before anything is stored: the value it cannot
// read as a number is answered as such, not as a value below 0.
import { describe, expect, it } from 'vitest';
import type { ClinicDatabase } from '../../src/data/clinicDb';
import type { DialogState, RegisterDialog } from '../../src/pages/benefits/dialogs';
import { benefitSaves } from '../../src/pages/benefits/saves';

const NUMBERS_ONLY = '등록 금액·횟수·마일리지는 숫자로만 입력하세요. 예: 10회는 10';
const AT_LEAST_ZERO = '등록 금액·횟수·마일리지는 0 이상으로 입력하세요.';

const dialog = (value: string): RegisterDialog => ({
  kind: 'register',
  intent: 'intent-1',
  type: 'pass',
  name: '얼굴 관리 10회권',
  value,
  programs: ['PROGRAM-FACE'],
  from: '',
  until: '',
  monthly: '',
  period: '',
  ruleType: '',
  ruleValue: '',
  ruleSource: '',
  error: null,
  dirty: true,
});

/** The error the form shows after "등록" with `value`; nothing may reach the store. */
async function registerError(value: string): Promise<string | null> {
  let shown: DialogState | null = null;
  const { saveRegister } = benefitSaves({
    db: null as unknown as ClinicDatabase,
    customerId: 'CUST-1',
    visitId: 'VISIT-1',
    writableAccounts: [],
    entries: [],
    programs: [],
    today: '2026-12-16',
    mixedEnabled: false,
    manager: true,
    context: () => {
      throw new Error('the form was sent');
    },
    setDialog: (update) => {
      shown = typeof update === 'function' ? update(shown) : update;
    },
    settle: () => {
      throw new Error('the form was stored');
    },
    fail: (failure) => {
      throw failure;
    },
  });
  await saveRegister(dialog(value));
  return (shown as DialogState | null)?.error ?? null;
}

describe('the benefit register form', () => {
  it.each([
    ['10회', NUMBERS_ONLY],
    ['5만', NUMBERS_ONLY],
    ['1,000', NUMBERS_ONLY],
    ['-1', AT_LEAST_ZERO],
    ['  ', AT_LEAST_ZERO],
  ])('answers the value "%s" with its own text', async (value, text) => {
    expect(await registerError(value)).toBe(text);
  });
});
