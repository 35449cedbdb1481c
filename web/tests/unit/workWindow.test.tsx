import { render } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { waitFor as waitUntil } from '../support/waits';

const waitFor = (check: () => void) => waitUntil(check, 5_000);
import { FREEZE_TITLE, unfreezeWindow } from '../../src/exit/freeze';
import type { PageProps } from '../../src/pages/types';
import { resetSessionController } from '../../src/session/controller';
import { App } from '../../src/shell/App';
import { session } from '../../src/state/session';
import { loadWindowContext } from '../../src/shell/windowContext';
import type { FakeHostController } from '../support/fakeHost';

// Lazily loaded screens take longer while the other test files run beside this one.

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

const ID = `exit_${'ab'.repeat(16)}`;
const status = {
  paired: true,
  networkConnected: true,
  authenticated: true,
  actorId: 'STAFF-DEMO-DIRECTOR',
  actorRole: 'director',
  actorDisplayName: '데모 실장',
  storeId: 'STORE-DEFAULT',
  authorizationSource: 'paired-native-pin',
  attributionAuthGrantId: 'grant-1',
};

let host: FakeHostController;
let root: HTMLElement;

beforeEach(async () => {
  history.replaceState(null, '', '/?mode=staff&page=records');
  resetSessionController();
  session.set({ actor: null, lastActor: null, lockReason: 'startup', pendingSwitch: null });
  host = installQvFakeHost({
    label: 'work-records',
    answers: { hub_status: { resolve: status }, desktop_work_window_exit_reply: { resolve: null } },
  });
  vi.stubGlobal(
    'BroadcastChannel',
    class {
      postMessage() {}
      close() {}
    },
  );
  Object.defineProperty(navigator, 'locks', { configurable: true, value: {} });
  await loadWindowContext(true);
  root = document.createElement('div');
  root.id = 'root';
  document.body.append(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
  unfreezeWindow();
  vi.unstubAllGlobals();
});

describe('a work window asked whether it may close', () => {
  it('with unsaved input it freezes and says its drafts were not kept', async () => {
    render(<App />, root);
    await waitFor(() => expect(root.querySelector('h1')?.textContent).toBe('고객 이력'));
    await waitFor(() => expect(host.listeners().map((entry) => entry.event)).toContain('desktop-work-exit-probe'));
    [...root.querySelectorAll('button')].find((button) => button.textContent === '수정')!.click();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(host.emit('desktop-work-exit-probe', { requestId: ID, reason: 'full_exit' })).toBe(1);
    await waitFor(() =>
      expect(
        host.calls.filter((call) => call.command === 'desktop_work_window_exit_reply').map((call) => call.args),
      ).toEqual([
        { requestId: ID, dirty: true, recording: false, clinicDatabaseVersion: null, draftsPreserved: false },
      ]),
    );
    expect(document.body.textContent).toContain(FREEZE_TITLE);
    expect(root.getAttribute('aria-hidden')).toBe('true');
    host.emit('desktop-work-exit-release', {});
    expect(document.body.textContent).not.toContain(FREEZE_TITLE);
    expect(root.querySelector('h1')?.textContent).toBe('고객 이력');
    // A work window offers no full exit of its own.
    expect(root.textContent).not.toContain('프로그램 전체 종료');
  });
});
