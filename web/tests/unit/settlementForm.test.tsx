// The customer settlement's form checks what was typed before anything is sent: money written
// as a person writes it ("8만원") and a day of receipt after today are answered next to their
// field in Korean, and nothing is saved.
import { render } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import { openClinicDatabase, type ClinicDatabase } from '../../src/data/clinicDb';
import { SettlementSection } from '../../src/pages/receipts/SettlementSection';
import { waitFor } from '../support/waits';

const ACTOR = { id: 'st-1', storeId: 'store-1', role: 'director' } as never;
const CUSTOMER = { id: 'QV-240301-01', storeId: 'store-1', name: '김하늘', revision: 1 };
const TODAY = new Date(Date.now() + 9 * 3600 * 1000).toISOString().slice(0, 10);
const VISIT = { id: 'VISIT-1', storeId: 'store-1', customerId: CUSTOMER.id, date: TODAY, round: '1회차', revision: 1 };
const UNKNOWN = '정산 요청의 결과를 확인하지 못했습니다.';

let database: ClinicDatabase | null = null;

afterEach(() => {
  database?.close();
  database = null;
  document.body.replaceChildren();
});

async function section() {
  database = await openClinicDatabase(`qv-settlement-form-${Date.now()}-${Math.random()}`, {
    announce: () => undefined,
  });
  const root = document.body.appendChild(document.createElement('div'));
  render(
    <SettlementSection
      db={database}
      actor={ACTOR}
      customer={CUSTOMER}
      entries={[]}
      sales={[]}
      visits={[VISIT]}
      benefitAccounts={[]}
      visitId={null}
      onPending={() => undefined}
      onUnsaved={() => undefined}
      openBenefits={() => undefined}
    />,
    root,
  );
  await waitFor(() => expect(root.querySelector('[aria-label="정산 합계"]')).not.toBeNull());
  return root;
}

const press = (root: HTMLElement, name: string) =>
  [...root.querySelectorAll('button')].find((button) => button.textContent?.trim() === name)!.click();

async function type(root: HTMLElement, label: string, value: string) {
  const input = await waitFor(() => {
    const found = root.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`);
    expect(found).not.toBeNull();
    return found!;
  });
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

async function send(root: HTMLElement) {
  const tick = root.querySelector<HTMLInputElement>('form[aria-label="정산 입력"] input[type=checkbox]')!;
  if (!tick.checked) tick.click();
  root.querySelector('form[aria-label="정산 입력"]')!.dispatchEvent(new Event('submit', { cancelable: true }));
}

/** The problem shown under the field `label`, once there is one. */
const problemOf = (root: HTMLElement, label: string) =>
  waitFor(() => {
    const input = root.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!;
    expect(input.getAttribute('aria-invalid')).toBe('true');
    return document.getElementById(input.getAttribute('aria-describedby')!)!.textContent;
  });

describe('the settlement form', () => {
  it.each([
    ['1. 최종 청구 정하기', '청구액', '8만원', '청구액은 숫자로만 입력해주세요. 예: 8만원은 80000'],
    ['1. 최종 청구 정하기', '청구액', '80,000', '청구액은 숫자로만 입력해주세요. 예: 8만원은 80000'],
    ['2. 받은 돈 기록', '받은 금액', '8만원', '받은 금액은 숫자로만 입력해주세요. 예: 8만원은 80000'],
    ['2. 받은 돈 기록', '받은 금액', '0', '받은 금액은 1원 이상이어야 합니다.'],
  ])('%s: "%s" of %s is answered next to the field and not sent', async (step, label, typed, text) => {
    const root = await section();
    press(root, step);
    await type(root, label, typed);
    await send(root);
    expect(await problemOf(root, label)).toBe(text);
    expect(root.textContent).not.toContain(UNKNOWN);
    expect(await database!.readAll('customerSettlementEntries')).toEqual([]);
    expect(await database!.readAll('cashLedgerEntries')).toEqual([]);
  });

  it('answers a day of receipt after today in Korean, in the page', async () => {
    const root = await section();
    press(root, '2. 받은 돈 기록');
    await type(root, '받은 금액', '80000');
    await type(root, '받은 날짜', '2999-01-01');
    await send(root);
    expect(await problemOf(root, '받은 날짜')).toBe(`받은 날짜는 오늘(${TODAY})보다 늦을 수 없습니다.`);
    expect(await database!.readAll('cashLedgerEntries')).toEqual([]);
  });
});
