import { render } from 'preact';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { scaledLimit } from '../../../tests/support/loadScale.mjs';
import { waitFor as waitUntil } from '../support/waits';
import { PAGE_MODULES, SCREEN_MODULES } from '../../src/pages/registry';
import type { PageProps } from '../../src/pages/types';
import { App } from '../../src/shell/App';
import { customerLookup } from '../../src/shell/customers';
import { lockWindow, session, signIn, type Actor } from '../../src/state/session';
import { setWindowWork, windowWork } from '../../src/state/windowWork';

// Lazily loaded screens take longer while the other test files run beside this one;
// the modules are loaded once before the tests, and each wait and test has room to spare.
const WAIT_MS = 15_000;
const TEST_MS = scaledLimit(60_000);
const waitFor = (check: () => void) => waitUntil(check, WAIT_MS);

vi.mock('../../src/pages/records/RecordsPage', () => ({
  default: (props: PageProps) => (
    <section>
      <h1>고객 이력</h1>
      <button type="button" onClick={() => props.setDirty(true)}>
        수정
      </button>
    </section>
  ),
}));

// A customers page that holds what its staff member opened and typed in its own state, as the
// real page holds its dialogs and their input, and reports typed input as unsaved.
vi.mock('../../src/pages/customers/CustomersPage', async () => {
  const { useState } = await import('preact/hooks');
  return {
    default: function CustomersPage(props: PageProps) {
      const [dialog, setDialog] = useState(false);
      return (
        <section>
          <h1>고객</h1>
          <p data-testid="selected">{props.customer ?? ''}</p>
          <button type="button" onClick={() => props.selectCustomer('c-1')}>
            고르기
          </button>
          <button type="button" onClick={() => setDialog(true)}>
            등록
          </button>
          {dialog && (
            <div role="dialog">
              <input
                name="name"
                onInput={(event) => props.setDirty(event.currentTarget.value !== '')}
                aria-label="이름"
              />
            </div>
          )}
        </section>
      );
    },
  };
});

const actor = (id: string, role: Actor['role']): Actor => ({
  id,
  displayName: id,
  role,
  storeId: 'store-1',
  authenticated: true,
  authorizationSource: 'paired-native-pin',
});

const settle = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

let root: HTMLElement;
const heading = () => root.querySelector('h1')?.textContent;
const nav = (page: string) => root.querySelector<HTMLButtonElement>(`nav [data-page=${page}]`)!;
const navPages = () => [...root.querySelectorAll('nav [data-page]')].map((item) => item.getAttribute('data-page'));

beforeEach(() => {
  history.replaceState(null, '', '/?mode=staff');
  session.set({ actor: null, lastActor: null, lockReason: 'startup', pendingSwitch: null });
  customerLookup.set(null);
  setWindowWork({ dirty: false });
  root = document.createElement('div');
  document.body.append(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
  vi.unstubAllGlobals();
});

beforeAll(async () => {
  await Promise.all([...Object.values(PAGE_MODULES), ...Object.values(SCREEN_MODULES)].map((load) => load()));
}, TEST_MS);

describe('staff application', { timeout: TEST_MS }, () => {
  it('shows the sign-in screen until a staff member is signed in', async () => {
    render(<App />, root);
    await settle();
    await waitFor(() => expect(heading()).toBe('오늘의 업무 시작'));
    signIn(actor('st-1', 'therapist'));
    await settle();
    await waitFor(() => {
      expect(heading()).toBe('차팅');
      expect(location.search).toBe('?mode=staff&page=chart');
    });
    expect(document.title).toBe('쿼베인 | 관리 차팅');
  });

  it('a locked window keeps its work inert behind the sign-in screen and continues after unlocking', async () => {
    signIn(actor('st-1', 'director'));
    render(<App />, root);
    await settle();
    nav('records').click();
    await waitFor(() => expect(heading()).toBe('고객 이력'));
    lockWindow('manual');
    await settle();
    const surface = root.querySelector<HTMLElement>('.qv-shell')!;
    expect(surface.getAttribute('aria-hidden')).toBe('true');
    expect(surface.hasAttribute('inert')).toBe(true);
    await waitFor(() => expect(root.querySelector('.qv-lock-layer h1')?.textContent).toBe('오늘의 업무 시작'));
    expect(surface.querySelector('h1')?.textContent).toBe('고객 이력');
    signIn(actor('st-1', 'director'));
    await settle();
    expect(root.querySelector('.qv-lock-layer')).toBeNull();
    expect(heading()).toBe('고객 이력');
    lockWindow('manual');
    await settle();
    signIn(actor('st-2', 'director'));
    await settle();
    await waitFor(() => expect(heading()).toBe('고객'));
  });

  it('asks before leaving a page with unsaved changes', async () => {
    signIn(actor('st-1', 'director'));
    render(<App />, root);
    await settle();
    nav('records').click();
    await waitFor(() => expect(heading()).toBe('고객 이력'));
    [...root.querySelectorAll('button')].find((button) => button.textContent === '수정')!.click();
    await settle();
    const confirm = vi.fn().mockReturnValueOnce(false).mockReturnValueOnce(true);
    Object.defineProperty(window, 'confirm', { configurable: true, writable: true, value: confirm });
    nav('chart').click();
    await settle();
    expect(confirm).toHaveBeenLastCalledWith('저장하지 않은 관리 기록 작업이 있습니다. 변경사항을 버리고 이동할까요?');
    await waitFor(() => expect(heading()).toBe('고객 이력'));
    nav('chart').click();
    await settle();
    await waitFor(() => expect(heading()).toBe('차팅'));
    nav('records').click();
    await settle();
    nav('customers').click();
    await settle();
    expect(confirm).toHaveBeenCalledTimes(2);
    await waitFor(() => expect(heading()).toBe('고객'));
  });

  it('a role that loses the page goes to chart; another staff member starts at customers', async () => {
    signIn(actor('st-1', 'director'));
    render(<App />, root);
    await settle();
    nav('sales').click();
    await settle();
    await waitFor(() => expect(heading()).toBe('관리기록 통계'));
    session.set({ actor: { ...actor('st-1', 'therapist') }, lastActor: null, lockReason: null, pendingSwitch: null });
    await settle();
    await waitFor(() => expect(heading()).toBe('차팅'));
    expect(navPages()).not.toContain('sales');
    signIn(actor('st-2', 'therapist'));
    await settle();
    await waitFor(() => {
      expect(heading()).toBe('고객');
      expect(location.search).toBe('?mode=staff&page=customers');
    });
  });

  it("another staff member's sign-in on the customers page gives a fresh page: no dialog, no input, no customer, nothing unsaved", async () => {
    signIn(actor('st-1', 'director'));
    render(<App />, root);
    await settle();
    nav('customers').click();
    await waitFor(() => expect(heading()).toBe('고객'));
    const press = (text: string) =>
      [...root.querySelectorAll('button')].find((button) => button.textContent === text)!.click();
    press('고르기');
    press('등록');
    await settle();
    const name = root.querySelector<HTMLInputElement>('[role=dialog] input')!;
    name.value = '감사용 이름';
    name.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
    expect(windowWork.get().dirty).toBe(true);
    expect(root.querySelector('[data-testid=selected]')?.textContent).toBe('c-1');

    lockWindow('manual');
    await waitFor(() => expect(root.querySelector('.qv-lock-layer')).not.toBeNull());
    // The same staff member unlocking continues where the work stopped: once the lock is gone,
    // the dialog holds what was typed (a surface drawn anew would have none).
    signIn(actor('st-1', 'director'));
    await waitFor(() => {
      expect(root.querySelector('.qv-lock-layer')).toBeNull();
      expect(root.querySelector<HTMLInputElement>('[role=dialog] input')?.value).toBe('감사용 이름');
      expect(windowWork.get().dirty).toBe(true);
    });

    lockWindow('manual');
    await settle();
    signIn(actor('st-2', 'therapist'));
    await settle();
    await waitFor(() => {
      expect(heading()).toBe('고객');
      expect(root.querySelector('[role=dialog]')).toBeNull();
      expect(root.querySelector('[data-testid=selected]')?.textContent).toBe('');
      expect(location.search).toBe('?mode=staff&page=customers');
      expect(windowWork.get().dirty).toBe(false);
    });
    // What the next staff member types is their unsaved work again.
    press('등록');
    await settle();
    const next = root.querySelector<HTMLInputElement>('[role=dialog] input')!;
    expect(next.value).toBe('');
    next.value = '새 이름';
    next.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
    expect(windowWork.get().dirty).toBe(true);
  });

  it('a selected customer missing from the clinic database opens customers', async () => {
    history.replaceState(null, '', '/?mode=staff&page=records&customer=ghost&visit=v-1');
    signIn(actor('st-1', 'therapist'));
    render(<App />, root);
    await waitFor(() => expect(heading()).toBe('고객 이력'));
    expect(location.search).toBe('?mode=staff&page=records&customer=ghost&visit=v-1');
    customerLookup.set(async (id) => id !== 'ghost');
    // The address follows the page drawn (an effect after the draw; a loaded page draws at once).
    await waitFor(() => {
      expect(heading()).toBe('고객');
      expect(location.search).toBe('?mode=staff&page=customers');
    });
  });
});
