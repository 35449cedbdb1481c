import { render } from 'preact';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { waitFor } from '../support/waits';
import {
  recoverConnection,
  refreshStaffList,
  resetSessionController,
  startSession,
} from '../../src/session/controller';
import { LOGOUT_PENDING_KEY } from '../../src/session/marker';
import { askStartStaffList, askStartStatus, takeStartStaffList, takeStartStatus } from '../../src/session/startReads';
import { currentView, hubView, staffList } from '../../src/session/view';
import { mount } from '../../src/shell/mount';
import { StorageGate } from '../../src/shell/StorageGate';
import { session } from '../../src/state/session';
import type { FakeAnswer, FakeHostController } from '../support/fakeHost';

const REALM = 'demo-0123456789abcdef';
const signedOutStatus = {
  paired: true,
  authenticated: false,
  networkConnected: true,
  realmId: REALM,
  deviceId: 'dev-1',
};
const signedInStatus = {
  ...signedOutStatus,
  authenticated: true,
  actorId: 'STAFF-DEMO-DIRECTOR',
  actorRole: 'director',
  actorDisplayName: '데모 실장',
  storeId: 'STORE-DEFAULT',
  authorizationSource: 'paired-native-pin',
  attributionAuthGrantId: 'grant-1',
};
/** A staff list of one member whose name tells which of the hub's answers the window shows. */
const directory = (name: string) => ({
  resolve: {
    realmId: REALM,
    deviceId: 'dev-1',
    cached: false,
    staffMembers: [{ id: 'STAFF-1', displayName: name, role: 'therapist', storeId: 'STORE-DEFAULT' }],
  },
});
const shownNames = () => staffList.get().directory?.members.map((member) => member.displayName) ?? [];

let host: FakeHostController;
const hubCommands = () => host.commands().filter((name) => name.startsWith('hub_') && name !== 'hub_privacy');

let root: HTMLElement;
beforeEach(() => {
  localStorage.clear();
  resetSessionController();
  session.set({ actor: null, lastActor: null, lockReason: 'startup', pendingSwitch: null });
  root = document.createElement('div');
  document.body.append(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
  localStorage.clear();
  resetSessionController();
});

describe('a window starting', () => {
  it.each([
    { label: 'main', asked: ['hub_status', 'hub_staff_directory'], shown: ['시작 명단'] },
    { label: 'work-sales', asked: ['hub_status'], shown: [] },
  ])(
    '$label asks $asked while the storage gate still waits for its answer, and shows the answers',
    async ({ label, asked, shown }) => {
      host = installQvFakeHost({
        label,
        answers: {
          desktop_storage_status: { hang: true },
          hub_status: { resolve: signedOutStatus },
          hub_staff_directory: directory('시작 명단'),
        },
      });
      expect(await mount(root)).toBe(true);
      // The gate's check is asked and never answered here: nothing behind the gate runs.
      await waitFor(() => {
        expect(host.commands()).toContain('desktop_storage_status');
        expect(hubCommands()).toEqual(asked);
        expect(hubView.get()).toMatchObject({ paired: true, networkConnected: true, deviceId: 'dev-1' });
        expect(shownNames()).toEqual(shown);
      });
      expect(root.textContent).toContain('저장 위치를 확인하는 중입니다.');
    },
  );

  it('asks the hub status before its window context is in', async () => {
    host = installQvFakeHost({ answers: { desktop_work_window_context: { hang: true } } });
    void mount(root);
    await waitFor(() => expect(host.commands()).toContain('hub_status'));
    // The staff list waits for the context: only the main window reads it as it starts.
    expect(host.commands()).not.toContain('hub_staff_directory');
  });

  it('a status read that failed is not shown', async () => {
    host = installQvFakeHost({ answers: { hub_status: { reject: { code: 'HUB_UNREACHABLE' } } } });
    askStartStatus();
    await expect(takeStartStatus()).resolves.toMatchObject({ statusError: { code: 'HUB_UNREACHABLE' } });
    expect(hubView.get()).toBeNull();
  });

  it('a storage gate that has to check again drops the answers asked as the window started', async () => {
    host = installQvFakeHost({
      answers: {
        hub_status: { resolve: signedOutStatus },
        hub_staff_directory: directory('시작 명단'),
        desktop_storage_status: [
          { resolve: { available: true, mode: 'das', ready: false, code: 'STORAGE_VOLUME_UNAVAILABLE' } },
          { hang: true },
        ],
      },
    });
    askStartStatus();
    askStartStaffList();
    await waitFor(() => {
      expect(hubView.get()).not.toBeNull();
      expect(shownNames()).toEqual(['시작 명단']);
    });
    render(
      <StorageGate>
        <p>APP-CONTENT</p>
      </StorageGate>,
      root,
    );
    const button = await waitFor(() => {
      const found = root.querySelector('button');
      expect(found?.textContent).toBe('연결 확인 후 다시 열기');
      return found!;
    });
    button.click();
    expect(takeStartStatus()).toBeNull();
    expect(takeStartStaffList()).toBeNull();
    expect(hubView.get()).toBeNull();
    expect(staffList.get()).toEqual({ directory: null, error: null, read: false });
  });
});

type Step = 'startSession' | 'startupRecovery' | 'manualRecovery' | 'screenRefresh';

interface Case {
  name: string;
  answers: Record<string, FakeAnswer | FakeAnswer[]>;
  logoutPending?: boolean;
  steps: Step[];
  hub: string[];
  shown: string[];
  view?: Record<string, unknown>;
}

const STAFF = [directory('시작 명단'), directory('다음 명단'), directory('세 번째 명단')];

// The start's two reads (status, staff list) are asked first in every case; `hub` lists every hub
// command the window sent, those two included.
const cases: Case[] = [
  {
    name: 'the session start and the start recovery take the two answers',
    answers: { hub_status: { resolve: signedOutStatus }, hub_staff_directory: STAFF },
    steps: ['startSession', 'startupRecovery'],
    hub: ['hub_status', 'hub_staff_directory'],
    shown: ['시작 명단'],
  },
  {
    name: 'a signed-in status resumes the session from the start answer',
    answers: { hub_status: { resolve: signedInStatus }, hub_staff_directory: STAFF },
    steps: ['startSession'],
    hub: ['hub_status', 'hub_staff_directory'],
    shown: ['시작 명단'],
    view: { authenticated: true, actorId: 'STAFF-DEMO-DIRECTOR' },
  },
  {
    name: 'a status read that failed is asked again',
    answers: {
      hub_status: [{ reject: { code: 'HUB_UNREACHABLE', message: 'not yet' } }, { resolve: signedOutStatus }],
      hub_staff_directory: STAFF,
    },
    steps: ['startSession', 'startupRecovery'],
    hub: ['hub_status', 'hub_staff_directory', 'hub_status'],
    shown: ['시작 명단'],
    view: { paired: true, networkConnected: true },
  },
  {
    name: 'a staff list read that failed is asked again',
    answers: {
      hub_status: { resolve: signedOutStatus },
      hub_staff_directory: [{ reject: { code: 'HUB_UNREACHABLE' } }, ...STAFF.slice(1)],
    },
    steps: ['startSession', 'startupRecovery'],
    hub: ['hub_status', 'hub_staff_directory', 'hub_staff_directory'],
    shown: ['다음 명단'],
  },
  {
    name: 'a disconnected hub is reconnected and its staff list read afresh',
    answers: {
      hub_status: { resolve: { ...signedOutStatus, networkConnected: false } },
      hub_reconnect: { resolve: signedOutStatus },
      hub_staff_directory: STAFF,
    },
    steps: ['startSession', 'startupRecovery'],
    hub: ['hub_status', 'hub_staff_directory', 'hub_reconnect', 'hub_staff_directory'],
    shown: ['다음 명단'],
  },
  {
    name: 'a sign-out left pending is completed and the staff list read afresh',
    logoutPending: true,
    answers: {
      hub_status: [{ resolve: signedInStatus }, { resolve: signedOutStatus }],
      hub_logout: { resolve: signedOutStatus },
      hub_staff_directory: STAFF,
    },
    steps: ['startSession', 'startupRecovery'],
    hub: ['hub_status', 'hub_staff_directory', 'hub_logout', 'hub_status', 'hub_staff_directory'],
    shown: ['다음 명단'],
  },
  {
    name: "the sign-in screen's refresh before the start recovery reads afresh, and so does the recovery",
    answers: { hub_status: { resolve: signedOutStatus }, hub_staff_directory: STAFF },
    steps: ['startSession', 'screenRefresh', 'startupRecovery'],
    hub: ['hub_status', 'hub_staff_directory', 'hub_staff_directory', 'hub_staff_directory'],
    shown: ['세 번째 명단'],
  },
  {
    name: 'a recovery the staff member asked for reads afresh',
    answers: { hub_status: { resolve: signedOutStatus }, hub_staff_directory: STAFF },
    steps: ['startSession', 'manualRecovery'],
    hub: ['hub_status', 'hub_staff_directory', 'hub_staff_directory'],
    shown: ['다음 명단'],
  },
];

const run: Record<Step, () => Promise<unknown>> = {
  startSession: () => startSession(),
  startupRecovery: () => recoverConnection('startup'),
  manualRecovery: () => recoverConnection('desktop_manual'),
  screenRefresh: () => refreshStaffList(),
};

describe('the answers asked as the window started', () => {
  it.each(cases)('$name', async ({ answers, logoutPending, steps, hub, shown, view }) => {
    if (logoutPending)
      localStorage.setItem(LOGOUT_PENDING_KEY, JSON.stringify({ version: 1, reason: 'explicit_logout' }));
    host = installQvFakeHost({ answers });
    askStartStatus();
    askStartStaffList();
    for (const step of steps) await run[step]();
    expect(hubCommands()).toEqual(hub);
    expect(shownNames()).toEqual(shown);
    expect(currentView().statusError).toBeUndefined();
    if (view) expect(currentView()).toMatchObject(view);
  });
});
