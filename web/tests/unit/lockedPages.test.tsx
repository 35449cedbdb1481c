// The pages of a locked window keep their staff member's input: a page's form with typed input
// stays mounted behind the sign-in screen, so the same staff member unlocking finds the input
// where it was and the window still holds unsaved work; another staff member's unlock asks first.
import { render } from 'preact';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { completeSignIn, SWITCH_STAFF_QUESTION } from '../../src/session/controller';
import { App } from '../../src/shell/App';
import { lockWindow, session, signIn, type Actor } from '../../src/state/session';
import { windowWork } from '../../src/state/windowWork';
import { scaledLimit } from '../../../tests/support/loadScale.mjs';
import { CSV_DIRECTOR } from '../support/csvFile';
import { pageFixture } from '../support/pageFixture';
import { waitFor } from '../support/waits';

vi.mock('../../src/state/host', async (original) => ({
  ...(await original<typeof import('../../src/state/host')>()),
  currentHost: () => ({ packaged: true, native: false, platform: 'windows', deviceKind: 'desktop_client', pc: true }),
}));

const WAIT_MS = 10_000;
const TEST_MS = scaledLimit(60_000);
const THERAPIST: Actor = { ...CSV_DIRECTOR, id: 'st-2', displayName: '관리사', role: 'therapist' };
const CUSTOMER = { id: 'QV-240301-01', storeId: 'store-1', name: '김하늘', revision: 1 };

const fixture = pageFixture('qv-locked-pages', {
  before: () => {
    history.replaceState(null, '', '/?mode=staff');
    session.set({ actor: null, lastActor: null, lockReason: 'startup', pendingSwitch: null });
  },
  after: () => vi.unstubAllGlobals(),
});

beforeAll(async () => {
  await fixture.database.run('customers', 'readwrite', (tx) => tx.objectStore('customers').put(CUSTOMER));
});

const surface = () => fixture.root.querySelector<HTMLElement>('.qv-shell');

function type(field: HTMLInputElement, text: string) {
  field.value = text;
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

const button = (text: string) =>
  [...(surface()?.querySelectorAll<HTMLButtonElement>('button') ?? [])].find(
    (candidate) => candidate.textContent?.trim() === text && !candidate.disabled,
  );

async function press(text: string) {
  await waitFor(() => expect(button(text)).toBeTruthy(), WAIT_MS);
  button(text)!.click();
}

interface PageCase {
  page: string;
  /** Opens the page's form and gives the field typed into. */
  open(): Promise<HTMLInputElement>;
  /** The field, as the surface shows it now. */
  field(): HTMLInputElement | null;
}

const amountField = () =>
  surface()?.querySelector<HTMLInputElement>('form[aria-label="장부 기록"] input[aria-label="금액"]') ?? null;
const regionField = () =>
  [...(surface()?.querySelectorAll<HTMLLabelElement>('[role=dialog][aria-label="운영 목표"] label') ?? [])]
    .find((label) => label.querySelector('span')?.textContent === '지역')
    ?.querySelector('input') ?? null;

const PAGES: PageCase[] = [
  {
    page: 'receipts',
    async open() {
      await waitFor(() => expect(surface()?.querySelector('select[aria-label="고객"]')).toBeTruthy(), WAIT_MS);
      await waitFor(() => {
        const select = surface()!.querySelector<HTMLSelectElement>('select[aria-label="고객"]')!;
        if (select.value !== CUSTOMER.id) {
          select.value = CUSTOMER.id;
          select.dispatchEvent(new Event('change', { bubbles: true }));
        }
        expect(amountField()).toBeTruthy();
      }, WAIT_MS);
      return amountField()!;
    },
    field: amountField,
  },
  {
    page: 'market',
    async open() {
      await press('목표·운영 여건 설정');
      await waitFor(() => expect(regionField()).toBeTruthy(), WAIT_MS);
      return regionField()!;
    },
    field: regionField,
  },
];

/** Signs the director in, opens `page` and types `text` into its form. */
async function typeOn(page: PageCase, text: string) {
  signIn(CSV_DIRECTOR);
  render(<App />, fixture.root);
  await waitFor(() => expect(fixture.root.querySelector(`nav [data-page=${page.page}]`)).toBeTruthy(), WAIT_MS);
  fixture.root.querySelector<HTMLButtonElement>(`nav [data-page=${page.page}]`)!.click();
  type(await page.open(), text);
  await waitFor(() => {
    expect(page.field()?.value).toBe(text);
    expect(windowWork.get().dirty).toBe(true);
  }, WAIT_MS);
}

describe('a page of a locked window', { timeout: TEST_MS }, () => {
  for (const page of PAGES) {
    it(`${page.page}: keeps its typed input behind the lock for the same staff member`, async () => {
      await typeOn(page, '50000');
      lockWindow('manual');
      await waitFor(() => expect(fixture.root.querySelector('.qv-lock-layer')).not.toBeNull(), WAIT_MS);
      // Locked, the page holds the input and the window its unsaved work.
      await waitFor(() => expect(page.field()?.value).toBe('50000'), WAIT_MS);
      expect(windowWork.get().dirty).toBe(true);

      const confirm = vi.fn(() => true);
      vi.stubGlobal('confirm', confirm);
      expect(completeSignIn({ ...CSV_DIRECTOR }, confirm)).toBe(true);
      await waitFor(() => {
        expect(fixture.root.querySelector('.qv-lock-layer')).toBeNull();
        expect(page.field()?.value).toBe('50000');
      }, WAIT_MS);
      expect(confirm).not.toHaveBeenCalled();
    });

    it(`${page.page}: another staff member's unlock asks first, then starts a fresh surface`, async () => {
      await typeOn(page, '70000');
      lockWindow('manual');
      await waitFor(() => expect(fixture.root.querySelector('.qv-lock-layer')).not.toBeNull(), WAIT_MS);
      const confirm = vi.fn(() => true);
      expect(completeSignIn(THERAPIST, confirm)).toBe(true);
      expect(confirm).toHaveBeenCalledWith(SWITCH_STAFF_QUESTION);
      await waitFor(() => {
        expect(fixture.root.querySelector('.qv-lock-layer')).toBeNull();
        expect(page.field()).toBeNull();
        expect(location.search).toBe('?mode=staff&page=customers');
        expect(windowWork.get().dirty).toBe(false);
      }, WAIT_MS);
    });
  }
});
