import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { waitFor } from '../support/waits';
import { FREEZE_TITLE, freezeWindow, unfreezeWindow, windowFrozen } from '../../src/exit/freeze';
import {
  EXIT_CONFIRMATION,
  EXIT_FAILED_MESSAGE,
  EXIT_REQUEST_FAILED_MESSAGE,
  EXIT_REQUEST_INVALID_MESSAGE,
  EXIT_WORK_WINDOWS_OPEN_MESSAGE,
  handleHostExitRequested,
  requestHostExit,
  resetHostExit,
  type ExitDialogs,
} from '../../src/exit/hostExit';
import { runInstallStartupProbe, type ProbeClock } from '../../src/exit/installStartup';
import { startExitCoordination } from '../../src/exit/lifecycle';
import { handleWorkExitProbe, listenWorkExit } from '../../src/exit/workExit';
import { invoke } from '../../src/native/bridge';
import { clinicLink, type ClinicDatabaseState } from '../../src/state/clinicLink';
import { setWindowWork } from '../../src/state/windowWork';
import type { FakeAnswer, FakeHostController } from '../support/fakeHost';

const ID = `exit_${'0123456789abcdef'.repeat(2)}`;
const STARTUP = `startup_${'fedcba9876543210'.repeat(2)}`;

let host: FakeHostController;
const install = (answers: Record<string, FakeAnswer | FakeAnswer[]> = {}, label = 'main') =>
  (host = installQvFakeHost({ label, answers }));
const sent = (command: string) => host.calls.filter((call) => call.command === command).map((call) => call.args);

function dialogs(answer: boolean) {
  const alerts: string[] = [];
  const questions: string[] = [];
  const value: ExitDialogs = {
    confirm: (question) => {
      questions.push(question);
      return answer;
    },
    alert: (message) => void alerts.push(message),
  };
  return { value, alerts, questions };
}

beforeAll(async () => {
  installQvFakeHost();
  await invoke('app_build_info');
});

beforeEach(() => {
  document.body.innerHTML = '<div id="root"><button id="work">work</button></div>';
  resetHostExit();
  unfreezeWindow();
  setWindowWork({ dirty: false, recording: false, exitSaver: null });
  clinicLink.set(null);
});

afterEach(() => {
  unfreezeWindow();
  vi.useRealTimers();
});

describe('full exit in the main window', () => {
  it.each([
    ['another contract version', { contractVersion: 2, requestId: ID }],
    ['an extra member', { contractVersion: 1, requestId: ID, reason: 'tray' }],
    ['upper-case digits', { contractVersion: 1, requestId: ID.toUpperCase() }],
    ['31 digits', { contractVersion: 1, requestId: ID.slice(0, -1) }],
    ['no payload', null],
  ])('ignores a payload with %s', async (_name, payload) => {
    install();
    const { value, questions } = dialogs(true);
    expect(await handleHostExitRequested(payload, value)).toBe('ignored');
    expect(questions).toEqual([]);
    expect(host.calls).toEqual([]);
  });

  it('declining answers confirmed false with the same request id', async () => {
    install({ desktop_host_exit_respond: { resolve: { state: 'cancelled', nativeAvailable: true } } });
    const { value, questions } = dialogs(false);
    expect(await handleHostExitRequested({ contractVersion: 1, requestId: ID }, value)).toBe('cancelled');
    expect(questions).toEqual([EXIT_CONFIRMATION]);
    expect(EXIT_CONFIRMATION.split('\n\n')).toHaveLength(3);
    expect(sent('desktop_host_exit_respond')).toEqual([{ requestId: ID, confirmed: false }]);
    expect(windowFrozen.get()).toBe(false);
  });

  it('accepting freezes the window until the program ends and ignores later events', async () => {
    install({ desktop_host_exit_respond: { resolve: { state: 'exiting' } } });
    const { value } = dialogs(true);
    expect(await handleHostExitRequested({ contractVersion: 1, requestId: ID }, value)).toBe('exiting');
    expect(sent('desktop_host_exit_respond')).toEqual([{ requestId: ID, confirmed: true }]);
    expect(windowFrozen.get()).toBe(true);
    expect(document.body.textContent).toContain(FREEZE_TITLE);
    expect(await handleHostExitRequested({ contractVersion: 1, requestId: ID }, value)).toBe('ignored');
  });

  it.each([
    ['a refused probe', { resolve: { state: 'cancelled' } }, 'cancelled', null],
    [
      'open work windows',
      { reject: { code: 'DESKTOP_HOST_EXIT_WORK_WINDOWS_OPEN' } },
      'failed',
      EXIT_WORK_WINDOWS_OPEN_MESSAGE,
    ],
    [
      'an expired request',
      { reject: { code: 'DESKTOP_HOST_EXIT_REQUEST_INVALID' } },
      'failed',
      EXIT_REQUEST_INVALID_MESSAGE,
    ],
    ['an unknown answer', { resolve: { state: 'closing' } }, 'failed', EXIT_FAILED_MESSAGE],
  ])('%s leaves the exiting state', async (_name, answer, outcome, alert) => {
    install({ desktop_host_exit_respond: answer as FakeAnswer });
    const { value, alerts } = dialogs(true);
    expect(await handleHostExitRequested({ contractVersion: 1, requestId: ID }, value)).toBe(outcome);
    expect(windowFrozen.get()).toBe(false);
    expect(alerts).toEqual(alert ? [alert] : []);
  });

  it('the exit button ignores a second press while its call runs and reports a failure', async () => {
    install({ desktop_host_exit_request: { reject: { code: 'DESKTOP_HOST_EXIT_REQUEST_INVALID' }, delayMs: 10 } });
    const { value, alerts } = dialogs(true);
    await Promise.all([requestHostExit(value), requestHostExit(value)]);
    expect(sent('desktop_host_exit_request')).toHaveLength(1);
    expect(alerts).toEqual([EXIT_REQUEST_FAILED_MESSAGE]);
  });
});

describe('work-exit probe', () => {
  it('ignores a malformed request id: no freeze, no reply', async () => {
    install({}, 'work-chart');
    expect(await handleWorkExitProbe({ requestId: `exit_${'a'.repeat(31)}`, reason: 'full_exit' })).toBeNull();
    expect(await handleWorkExitProbe({ requestId: ID, reason: 'shutdown' })).toBeNull();
    expect(windowFrozen.get()).toBe(false);
    expect(host.calls).toEqual([]);
  });

  it('a clean window replies drafts preserved without running a saver', async () => {
    install({ desktop_work_window_exit_reply: { resolve: null } }, 'work-chart');
    const saver = vi.fn(async () => true);
    setWindowWork({ exitSaver: saver });
    await handleWorkExitProbe({ requestId: ID, reason: 'full_exit' });
    expect(saver).not.toHaveBeenCalled();
    expect(sent('desktop_work_window_exit_reply')).toEqual([
      { requestId: ID, dirty: false, recording: false, clinicDatabaseVersion: null, draftsPreserved: true },
    ]);
    expect(windowFrozen.get()).toBe(true);
  });

  it.each([
    ['a saver that keeps the draft', async () => true, false, true],
    ['a saver that fails', async () => false, false, false],
    ['a saver that throws', async () => Promise.reject(new Error('x')), false, false],
    ['an open dialog', async () => true, true, false],
  ])('a dirty window with %s', async (_name, saver, dialogOpen, preserved) => {
    install({ desktop_work_window_exit_reply: { resolve: null } }, 'work-chart');
    if (dialogOpen) document.body.insertAdjacentHTML('beforeend', '<dialog open>열린 창</dialog>');
    setWindowWork({ dirty: true, exitSaver: saver });
    const reply = await handleWorkExitProbe({ requestId: ID, reason: 'full_exit' });
    expect(reply).toEqual({
      requestId: ID,
      dirty: true,
      recording: false,
      clinicDatabaseVersion: null,
      draftsPreserved: preserved,
    });
  });

  it('a window that becomes dirty while the reply is taken does not count as preserved', async () => {
    install({}, 'work-chart');
    const state: ClinicDatabaseState = { ready: true, failed: false, recovering: false, version: 16 };
    clinicLink.set({
      state: () => state,
      security: () => ({}),
      recordSyncProfile: async () => {},
      reload: async () => {},
    });
    const reply = handleWorkExitProbe({ requestId: ID, reason: 'full_exit' });
    setWindowWork({ dirty: true });
    expect(await reply).toMatchObject({ dirty: true, draftsPreserved: false });
  });

  it('an update install reports the opened database version', async () => {
    install({}, 'work-records');
    const state: ClinicDatabaseState = { ready: true, failed: false, recovering: false, version: 16 };
    clinicLink.set({
      state: () => state,
      security: () => ({}),
      recordSyncProfile: async () => {},
      reload: async () => {},
    });
    setWindowWork({ dirty: true, recording: true });
    expect(await handleWorkExitProbe({ requestId: ID, reason: 'update_install' })).toEqual({
      requestId: ID,
      dirty: true,
      recording: true,
      clinicDatabaseVersion: 16,
      draftsPreserved: null,
    });
  });

  it('stays frozen while the context says so, and unfreezes on release', async () => {
    vi.useFakeTimers();
    install(
      {
        desktop_work_window_context: [
          { resolve: { label: 'work-chart', available: true, exitFrozen: true } },
          { reject: { code: 'WORK_WINDOW_BUSY' } },
          { resolve: { label: 'work-chart', available: true, exitFrozen: false } },
        ],
        desktop_work_window_exit_reply: { reject: { code: 'WORK_WINDOW_EXIT_STALE' } },
      },
      'work-chart',
    );
    const replied = handleWorkExitProbe({ requestId: ID, reason: 'full_exit' });
    await vi.advanceTimersByTimeAsync(0);
    await replied;
    await vi.advanceTimersByTimeAsync(2_000);
    expect(windowFrozen.get()).toBe(true);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(windowFrozen.get()).toBe(false);
    expect(sent('desktop_work_window_context')).toHaveLength(3);

    const stop = await listenWorkExit();
    host.emit('desktop-work-exit-probe', { requestId: ID, reason: 'update_install' });
    await vi.advanceTimersByTimeAsync(0);
    expect(windowFrozen.get()).toBe(true);
    host.emit('desktop-work-exit-release', {});
    expect(windowFrozen.get()).toBe(false);
    stop();
  });
});

describe('exit coordination of a window', () => {
  // The native side probes every application window, "main" included, and waits
  // for each reply: a main window that never answered made every exit wait out the
  // probe's limit and then ask about unsaved input that did not exist.
  it.each([
    ['main', ['desktop-host-exit-requested', 'desktop-work-exit-probe', 'desktop-work-exit-release']],
    ['work-chart', ['desktop-work-exit-probe', 'desktop-work-exit-release']],
  ])('%s listens to %j and answers a probe during its own exit', async (label, events) => {
    install(
      {
        desktop_host_exit_respond: { hang: true },
        desktop_work_window_exit_reply: { resolve: null },
        windows_install_startup_probe: { resolve: { active: false } },
      },
      label,
    );
    const stop = startExitCoordination({ secondary: label !== 'main' });
    await waitFor(() => expect(host.listeners()).toHaveLength(events.length));
    expect(
      host
        .listeners()
        .map((entry) => entry.event)
        .sort(),
    ).toEqual([...events].sort());

    if (label === 'main') {
      vi.stubGlobal('confirm', () => true);
      host.emit('desktop-host-exit-requested', { contractVersion: 1, requestId: ID });
      await waitFor(() => expect(sent('desktop_host_exit_respond')).toHaveLength(1));
      vi.unstubAllGlobals();
    }
    host.emit('desktop-work-exit-probe', { requestId: ID, reason: 'full_exit' });
    await waitFor(() => expect(sent('desktop_work_window_exit_reply')).toHaveLength(1));
    expect(sent('desktop_work_window_exit_reply')[0]).toEqual({
      requestId: ID,
      dirty: false,
      recording: false,
      clinicDatabaseVersion: null,
      draftsPreserved: true,
    });
    expect(windowFrozen.get()).toBe(true);
    stop();
    await waitFor(() => expect(host.listeners()).toHaveLength(0));
  });
});

describe('freezing a window', () => {
  it('makes the surface and every dialog inert, swallows keys, and restores everything', () => {
    document.body.insertAdjacentHTML('beforeend', '<div role="dialog" aria-modal="true" id="modal"></div>');
    const root = document.getElementById('root')!;
    const modal = document.getElementById('modal')!;
    const keys: string[] = [];
    const listener = (event: KeyboardEvent) => keys.push(event.key);
    document.addEventListener('keydown', listener);
    freezeWindow();
    expect(root.inert).toBe(true);
    expect(root.getAttribute('aria-hidden')).toBe('true');
    expect(modal.inert).toBe(true);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }));
    expect(keys).toEqual([]);
    unfreezeWindow();
    expect(root.inert).toBe(false);
    expect(root.hasAttribute('aria-hidden')).toBe(false);
    expect(modal.inert).toBe(false);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'b', bubbles: true }));
    expect(keys).toEqual(['b']);
    document.removeEventListener('keydown', listener);
  });
});

describe('install-startup probe', () => {
  const fakeClock = (): ProbeClock & { t: number } => {
    const clock = {
      t: 0,
      now: () => clock.t,
      sleep: async (ms: number) => {
        clock.t += ms;
      },
    };
    return clock;
  };
  const state: ClinicDatabaseState = { ready: false, failed: false, recovering: false, version: null };
  const link = () =>
    clinicLink.set({
      state: () => state,
      security: () => ({}),
      recordSyncProfile: async () => {},
      reload: async () => {},
    });

  it('stops after 60 calls when the database never becomes ready', async () => {
    install({ windows_install_startup_probe: { resolve: { active: true, requestId: STARTUP } } });
    link();
    const clock = fakeClock();
    clock.sleep = async (ms) => void (clock.t += ms / 4);
    expect(await runInstallStartupProbe(clock)).toBe('timed_out');
    expect(sent('windows_install_startup_probe')).toHaveLength(60);
    expect(sent('windows_install_startup_respond')).toEqual([]);
  });

  it('stops when 120 s have passed', async () => {
    install({ windows_install_startup_probe: { resolve: { active: true, requestId: STARTUP } } });
    link();
    expect(await runInstallStartupProbe(fakeClock())).toBe('timed_out');
    expect(sent('windows_install_startup_probe')).toHaveLength(60);
    install({ windows_install_startup_probe: { resolve: { active: true, requestId: STARTUP } } });
    const slow = fakeClock();
    slow.sleep = async (ms) => void (slow.t += ms * 2);
    expect(await runInstallStartupProbe(slow)).toBe('timed_out');
    expect(sent('windows_install_startup_probe')).toHaveLength(30);
  });

  it.each([
    ['inactive', { resolve: { active: false } }, 'inactive'],
    ['a failed call', { reject: { code: 'INSTALL_STARTUP_WINDOW_REQUIRED' } }, 'failed'],
    ['an extra member', { resolve: { active: false, requestId: null } }, 'invalid'],
    ['a malformed id', { resolve: { active: true, requestId: 'startup_1' } }, 'invalid'],
  ])('ends on %s', async (_name, answer, outcome) => {
    install({ windows_install_startup_probe: answer as FakeAnswer });
    expect(await runInstallStartupProbe(fakeClock())).toBe(outcome);
    expect(sent('windows_install_startup_probe')).toHaveLength(1);
  });

  it('reports the opened version, waiting while the answer is pending or the call fails', async () => {
    state.ready = true;
    state.version = 16;
    install({
      windows_install_startup_probe: { resolve: { active: true, requestId: STARTUP } },
      windows_install_startup_respond: [
        { resolve: { state: 'pending' } },
        { reject: { code: 'INSTALL_STARTUP_BUSY' } },
        { resolve: { state: 'reported' } },
      ],
    });
    link();
    expect(await runInstallStartupProbe(fakeClock())).toBe('reported');
    expect(sent('windows_install_startup_respond')).toEqual([
      { payload: { requestId: STARTUP, clinicDatabaseVersion: 16 } },
      { payload: { requestId: STARTUP, clinicDatabaseVersion: 16 } },
      { payload: { requestId: STARTUP, clinicDatabaseVersion: 16 } },
    ]);
    install({
      windows_install_startup_probe: { resolve: { active: true, requestId: STARTUP } },
      windows_install_startup_respond: { resolve: { state: 'reported', extra: 1 } },
    });
    expect(await runInstallStartupProbe(fakeClock())).toBe('invalid');
  });
});
