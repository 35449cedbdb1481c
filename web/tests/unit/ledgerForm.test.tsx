// "수납·환급 기록": an amount typed as a person writes it ("8만원") is refused by the amount rule,
// the refused request is let go (the field can be corrected and saved as a new request), and
// nothing is stored but the remembered refusal; the amount field takes the focus back.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { openClinicDatabase, type ClinicDatabase } from '../../src/data/clinicDb';
import { LedgerSection } from '../../src/pages/receipts/LedgerSection';
import { clinicDatabase } from '../../src/state/clinicDatabase';
import { session } from '../../src/state/session';
import { waitFor } from '../support/waits';

const ACTOR = { id: 'st-1', storeId: 'store-1', role: 'director', authenticated: true } as never;
const CUSTOMER = { id: 'QV-240301-01', storeId: 'store-1', name: '김하늘', revision: 1 };

let database: ClinicDatabase | null = null;

afterEach(() => {
  session.set({ actor: null, lastActor: null, lockReason: 'startup', pendingSwitch: null });
  clinicDatabase.set({ database: null, error: null });
  database?.close();
  database = null;
  document.body.replaceChildren();
});

async function section() {
  database = await openClinicDatabase(`qv-ledger-form-${Date.now()}-${Math.random()}`, {
    announce: () => undefined,
  });
  await database.run('customers', 'readwrite', (tx) => tx.objectStore('customers').put(CUSTOMER));
  // The window's database and signed-in director, the context the page's saves run in.
  clinicDatabase.set({ database, error: null });
  session.set({ actor: ACTOR, lastActor: null, lockReason: null, pendingSwitch: null });
  const root = document.body.appendChild(document.createElement('div'));
  render(
    <LedgerSection
      db={database}
      actor={ACTOR}
      entries={[]}
      customers={[CUSTOMER]}
      customerId={CUSTOMER.id}
      visits={[]}
      visitId={null}
      reload={() => undefined}
      onPending={() => undefined}
      onUnsaved={() => undefined}
    />,
    root,
  );
  return root;
}

const amount = (root: HTMLElement) => root.querySelector<HTMLInputElement>('input[aria-label="금액"]')!;
const button = (root: HTMLElement) => root.querySelector<HTMLButtonElement>('form[aria-label="장부 기록"] button')!;

/** Types into the amount field; the page has drawn what was typed when it returns. */
function type(root: HTMLElement, value: string) {
  act(() => {
    amount(root).value = value;
    amount(root).dispatchEvent(new Event('input', { bubbles: true }));
  });
}

const save = (root: HTMLElement) =>
  root.querySelector('form[aria-label="장부 기록"]')!.dispatchEvent(new Event('submit', { cancelable: true }));

describe('the cash ledger form', () => {
  it('gives the focus to 취소 사유 when a void without its reason is refused', async () => {
    const root = await section();
    const kind = root.querySelector<HTMLSelectElement>('select[aria-label="종류"]')!;
    act(() => {
      kind.value = 'void';
      kind.dispatchEvent(new Event('change', { bubbles: true }));
    });
    const reason = () => root.querySelector<HTMLInputElement>('input[aria-label="취소 사유"]');
    await waitFor(() => expect(reason()).not.toBeNull());
    button(root).focus();
    save(root);
    await waitFor(() =>
      expect(root.querySelector('[role=alert]')?.textContent).toBe('금액·수단·취소 사유를 확인해주세요.'),
    );
    await waitFor(() => expect(document.activeElement).toBe(reason()));
    expect(await database!.readAll('cashLedgerEntries')).toEqual([]);
  });

  it.each(['8만원', '80,000', '1e5'])(
    'refuses the amount "%s" by its rule and leaves the field to correct',
    async (typed) => {
      const root = await section();
      type(root, typed);
      // Saved by a press on "장부에 저장", which has the focus then.
      button(root).focus();
      save(root);
      await waitFor(() =>
        expect(root.querySelector('[role=alert]')?.textContent).toBe('금액·수단·취소 사유를 확인해주세요.'),
      );
      // The refused amount is corrected where it was typed: its field has the focus again.
      await waitFor(() => expect(document.activeElement).toBe(amount(root)));
      expect(amount(root).disabled).toBe(false);
      expect(amount(root).value).toBe(typed);
      expect(button(root).textContent).toBe('장부에 저장');
      const [rejection] = await database!.readAll<Record<string, unknown>>('syncMeta');
      expect(rejection).toMatchObject({ code: 'CASH_INPUT_AMOUNT' });

      // Corrected, the same form saves a new request.
      type(root, '80000');
      save(root);
      await waitFor(() =>
        expect(root.querySelector('[role=status]')?.textContent).toBe(
          '장부에 저장했습니다. 기존 판매·혜택 내역은 그대로입니다.',
        ),
      );
      const entries = await database!.readAll<Record<string, unknown>>('cashLedgerEntries');
      expect(entries.map((e) => [e.amount, e.method, e.customerId])).toEqual([[80_000, 'card', CUSTOMER.id]]);
      expect(`cash-rejection:${String(entries[0].id)}`).not.toBe(rejection.id);
    },
  );
});
