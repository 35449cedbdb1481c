import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { waitFor } from '../support/waits';
import { invoke } from '../../src/native/bridge';
import { resetSessionController, startSession } from '../../src/session/controller';
import { judgeSession, startIdleLock, startSessionWatcher } from '../../src/session/watcher';
import { clinicLink } from '../../src/state/clinicLink';
import { session, signIn, type Actor } from '../../src/state/session';
import type { FakeAnswer, FakeHostController } from '../support/fakeHost';

const T0 = Date.parse('2026-12-13T10:00:00Z');
const actor: Actor = {
  id: 'STAFF-DEMO-THERAPIST',
  displayName: '데모 관리사',
  role: 'therapist',
  storeId: 'STORE-DEFAULT',
  authenticated: true,
  authorizationSource: 'paired-native-pin',
  authGrantId: 'grant-1',
};
const hubSession = (deadlineMs: number, change: Record<string, unknown> = {}) => ({
  state: 'active',
  authenticated: true,
  generation: 3,
  actor: {
    staffId: actor.id,
    displayName: '데모 관리사',
    role: 'therapist',
    storeId: 'STORE-DEFAULT',
    employmentState: 'active',
  },
  idleDeadline: new Date(deadlineMs).toISOString(),
  ...change,
});
const status = {
  paired: true,
  networkConnected: true,
  authenticated: true,
  actorId: actor.id,
  actorRole: 'therapist',
  storeId: 'STORE-DEFAULT',
  authorizationSource: 'paired-native-pin',
  attributionAuthGrantId: 'grant-1',
};

let host: FakeHostController;
const install = (answers: Record<string, FakeAnswer | FakeAnswer[]>) =>
  (host = installQvFakeHost({ answers: { hub_status: { resolve: status }, ...answers } }));
const count = (command: string) => host.commands().filter((name) => name === command).length;
const stops: Array<() => void> = [];

beforeAll(async () => {
  // The command client loads on first use; load it before the clock is faked.
  installQvFakeHost();
  await invoke('app_build_info');
});

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  resetSessionController();
  clinicLink.set(null);
  session.set({ actor: null, lastActor: null, lockReason: 'startup', pendingSwitch: null });
});

afterEach(() => {
  for (const stop of stops.splice(0)) stop();
  vi.useRealTimers();
});

describe('judging the hub session', () => {
  const deadline = T0 + 60_000;
  it.each([
    ['a matching active session', hubSession(deadline), false, false],
    ['not authenticated', hubSession(deadline, { authenticated: false }), true, false],
    ['not active', hubSession(deadline, { state: 'locked' }), true, false],
    ['another staff member', hubSession(deadline, { actor: { ...hubSession(0).actor, staffId: 'x' } }), true, false],
    ['another role', hubSession(deadline, { actor: { ...hubSession(0).actor, role: 'director' } }), true, false],
    ['another store', hubSession(deadline, { actor: { ...hubSession(0).actor, storeId: 'S2' } }), true, false],
    [
      'a member on leave',
      hubSession(deadline, { actor: { ...hubSession(0).actor, employmentState: 'leave' } }),
      true,
      false,
    ],
    ['a deadline past', hubSession(T0 - 1), true, true],
    ['an unreadable deadline', hubSession(deadline, { idleDeadline: 'soon' }), true, true],
  ])('%s', (_name, answer, locks, idle) => {
    signIn(actor);
    const judged = judgeSession(answer, T0);
    expect(judged.lock).toBe(locks);
    expect(judged.idle).toBe(idle);
  });
});

describe('session watcher', () => {
  it('reports activity at most every 3 s and checks the status every 2 s', async () => {
    install({
      desktop_suite_activity: { resolve: hubSession(T0 + 600_000) },
      desktop_addon_status: { resolve: hubSession(T0 + 600_000) },
    });
    signIn(actor);
    stops.push(startSessionWatcher());
    await vi.advanceTimersByTimeAsync(0);
    expect(host.calls.find((call) => call.command === 'desktop_suite_activity')?.args).toEqual({
      idleLockMinutes: 480,
      centralSessionHours: 8,
    });
    await vi.advanceTimersByTimeAsync(6_000);
    expect(count('desktop_addon_status')).toBe(3);
    // Trusted input is what counts; synthetic events never renew the session.
    window.dispatchEvent(new KeyboardEvent('keydown'));
    expect(count('desktop_suite_activity')).toBe(1);
    expect(session.get().actor).not.toBeNull();
  });

  it('asks again only once its last call has answered, keeping what was asked meanwhile', async () => {
    // A hub that cannot start keeps each call about 7 s.
    install({
      desktop_suite_activity: { resolve: hubSession(T0 + 600_000), delayMs: 7_000 },
      desktop_addon_status: { resolve: hubSession(T0 + 600_000), delayMs: 7_000 },
    });
    signIn(actor);
    stops.push(startSessionWatcher());
    await vi.advanceTimersByTimeAsync(6_900);
    expect(count('desktop_suite_activity') + count('desktop_addon_status')).toBe(1);
    // The report answered: the three checks due meanwhile are one call.
    await vi.advanceTimersByTimeAsync(200);
    expect(count('desktop_addon_status')).toBe(1);
    await vi.advanceTimersByTimeAsync(6_600);
    expect(count('desktop_addon_status')).toBe(1);
    // An activity report asked while a check is under way follows it.
    const input = new KeyboardEvent('keydown');
    Object.defineProperty(input, 'isTrusted', { value: true });
    window.dispatchEvent(input);
    await vi.advanceTimersByTimeAsync(0);
    expect(count('desktop_suite_activity')).toBe(1);
    await vi.advanceTimersByTimeAsync(300);
    expect(count('desktop_suite_activity')).toBe(2);
    expect(count('desktop_addon_status')).toBe(1);
  });

  it('locks as "manual" when the hub session ends, fails, or the deadline comes', async () => {
    install({
      desktop_suite_activity: { resolve: hubSession(T0 + 5_000) },
      desktop_addon_status: { resolve: hubSession(T0 + 5_000) },
    });
    await startSession();
    stops.push(startSessionWatcher());
    await vi.advanceTimersByTimeAsync(4_000);
    expect(session.get().actor).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(session.get()).toMatchObject({ actor: null, lockReason: 'manual' });
    expect(host.commands()).not.toContain('hub_logout');

    host.setAnswer('desktop_addon_status', { reject: { code: 'DESKTOP_ADDON_STATUS_FAILED' } });
    signIn(actor);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(session.get().actor).toBeNull();
  });

  it("another window's sign-out locks at once and checks again", async () => {
    install({
      desktop_suite_activity: { resolve: hubSession(T0 + 600_000) },
      desktop_addon_status: { resolve: hubSession(T0 + 600_000) },
    });
    await startSession();
    stops.push(startSessionWatcher());
    await vi.advanceTimersByTimeAsync(100);
    const before = count('desktop_addon_status');
    const other = new BroadcastChannel('qv-local-workspaces-v1');
    other.postMessage({ kind: 'auth', database: null });
    other.close();
    await waitFor(() => expect(session.get().actor).toBeNull());
    expect(count('desktop_addon_status')).toBe(before + 1);
  });

  it('a window resumed at start is not locked by an answer asked before the resume', async () => {
    install({ desktop_addon_status: { resolve: hubSession(T0 + 600_000), delayMs: 50 } });
    stops.push(startSessionWatcher());
    await startSession();
    expect(session.get().actor).not.toBeNull();
    await vi.advanceTimersByTimeAsync(60);
    expect(session.get().actor).not.toBeNull();
  });
});

describe('in-page idle lock', () => {
  it('locks after the idle minutes without input and signs out once', async () => {
    install({ hub_logout: { resolve: {} } });
    await startSession();
    expect(session.get().actor).not.toBeNull();
    stops.push(startIdleLock());
    await vi.advanceTimersByTimeAsync(9 * 60_000);
    window.dispatchEvent(new Event('pointerdown'));
    await vi.advanceTimersByTimeAsync(9 * 60_000);
    expect(session.get().actor).not.toBeNull();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(session.get()).toMatchObject({ actor: null, lockReason: 'idle' });
    await vi.advanceTimersByTimeAsync(0);
    expect(host.calls.filter((call) => call.command === 'hub_logout').map((call) => call.args)).toEqual([
      { reason: 'idle_lock' },
    ]);
  });

  it('uses the shop setting of 5 to 30 minutes', async () => {
    clinicLink.set({
      state: () => ({ ready: true, failed: false, recovering: false, version: 16 }),
      security: () => ({ idleLockMinutes: 5 }),
      recordSyncProfile: async () => undefined,
      reload: async () => undefined,
    });
    install({});
    signIn(actor);
    stops.push(startIdleLock());
    await vi.advanceTimersByTimeAsync(5 * 60_000);
    expect(session.get().lockReason).toBe('idle');
  });
});
