import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { waitFor } from '../support/waits';
import { ClientError } from '../../src/base/errors';
import {
  LOGOUT_CONFIRMATION_PENDING_MESSAGE,
  STORAGE_OPENING_WAIT_MS,
  recoverConnection,
  refreshStatus,
  resetSessionController,
  signInWithMasterAccount,
  signInWithPin,
  signOut,
  startSession,
} from '../../src/session/controller';
import { currentView } from '../../src/session/view';
import { LOGOUT_PENDING_KEY, readLogoutMarker } from '../../src/session/marker';
import { centralSessionHoursOf, idleLockMinutesOf } from '../../src/session/settings';
import { readStaffDirectory, signInOrder } from '../../src/session/staffDirectory';
import { clinicLink, type ClinicLink } from '../../src/state/clinicLink';
import { session, signIn, type Actor } from '../../src/state/session';
import { setWindowWork } from '../../src/state/windowWork';
import type { FakeAnswer, FakeHostController } from '../support/fakeHost';

const REALM = 'demo-0123456789abcdef';
const signedOutStatus = {
  paired: true,
  authenticated: false,
  networkConnected: true,
  realmId: REALM,
  deviceId: 'dev-1',
};
const signedInStatus = (id = 'STAFF-DEMO-DIRECTOR', role = 'director', grant = 'grant-1') => ({
  ...signedOutStatus,
  authenticated: true,
  actorId: id,
  actorRole: role,
  actorDisplayName: '데모 실장',
  storeId: 'STORE-DEFAULT',
  authorizationSource: 'paired-native-pin',
  attributionAuthGrantId: grant,
});
const pinAnswer = (id = 'STAFF-DEMO-DIRECTOR', role = 'director') => ({
  ...signedInStatus(id, role),
  expiresAt: '2030-01-01T00:00:00.000Z',
  ok: true,
});
const directory = {
  realmId: REALM,
  deviceId: 'dev-1',
  cached: false,
  staffMembers: [{ id: 'STAFF-DEMO-DIRECTOR', displayName: '데모 실장', role: 'director', storeId: 'STORE-DEFAULT' }],
};

let host: FakeHostController;
const install = (answers: Record<string, FakeAnswer | FakeAnswer[]> = {}) => {
  host = installQvFakeHost({ answers: { hub_staff_directory: { resolve: directory }, ...answers } });
  return host;
};
const sent = (command: string) => host.calls.filter((call) => call.command === command).map((call) => call.args);

const actor: Actor = {
  id: 'STAFF-DEMO-DIRECTOR',
  displayName: '데모 실장',
  role: 'director',
  storeId: 'STORE-DEFAULT',
  authenticated: true,
  authorizationSource: 'paired-native-pin',
  authGrantId: 'grant-1',
};

beforeEach(() => {
  install();
  resetSessionController();
  session.set({ actor: null, lastActor: null, lockReason: 'startup', pendingSwitch: null });
  setWindowWork({ dirty: false, recording: false, exitSaver: null });
  clinicLink.set(null);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('session settings and marker', () => {
  it.each([
    [8, 8],
    [24, 24],
    [12, 12],
    [7, 8],
    [25, 8],
    [8.5, 8],
    ['12', 8],
    [undefined, 8],
  ])('central session hours %s read as %s', (value, hours) => {
    expect(centralSessionHoursOf(value)).toBe(hours);
  });

  it.each([
    [5, 5],
    [30, 30],
    [12.4, 12],
    [4, 10],
    [31, 10],
    [null, 10],
  ])('idle lock minutes %s read as %s', (value, minutes) => {
    expect(idleLockMinutesOf(value)).toBe(minutes);
  });

  it.each([
    ['{"version":1,"reason":"idle_lock"}', 'idle_lock'],
    ['{"version":1,"reason":"explicit_logout"}', 'explicit_logout'],
    ['1', 'explicit_logout'],
    ['{broken', 'explicit_logout'],
    ['{"version":1,"reason":"other"}', 'explicit_logout'],
  ])('a marker %s reads as %s', (stored, reason) => {
    localStorage.setItem(LOGOUT_PENDING_KEY, stored);
    expect(readLogoutMarker()).toBe(reason);
  });
});

describe('staff directory', () => {
  const member = (id: string, role: string, name: string, extra: Record<string, unknown> = {}) => ({
    id,
    displayName: name,
    role,
    storeId: 'S',
    ...extra,
  });

  it('orders the last signed-in member, this device, the demo director, then role and name', () => {
    const read = readStaffDirectory({
      realmId: REALM,
      staffMembers: [
        member('hq-1', 'hq', '가본사'),
        member('th-2', 'therapist', '나관리'),
        member('th-1', 'therapist', '다관리'),
        member('STAFF-DEMO-DIRECTOR', 'director', '데모 실장'),
        member('dir-2', 'director', '가실장', { defaultDeviceId: 'dev-1' }),
        member('th-3', 'therapist', '가관리', { employmentState: 'retired' }),
        member('hq-2', 'hq', '라본사'),
      ],
    });
    expect(signInOrder(read.members, 'hq-2', 'dev-1').map((entry) => entry.id)).toEqual([
      'hq-2',
      'dir-2',
      'STAFF-DEMO-DIRECTOR',
      'th-2',
      'th-1',
      'hq-1',
    ]);
  });

  it.each([
    ['no list', { realmId: REALM }, 'PC 직원 명단을 확인하지 못했습니다.'],
    [
      'a realm that is not a demo realm',
      { realmId: 'real-1', staffMembers: [] },
      'PC 직원 명단을 확인하지 못했습니다.',
    ],
    [
      'a member without store',
      { realmId: REALM, staffMembers: [{ id: 'a', role: 'therapist' }] },
      'PC 직원 명단 형식이 올바르지 않습니다.',
    ],
    [
      'another role',
      { realmId: REALM, staffMembers: [{ id: 'a', role: 'owner', storeId: 'S' }] },
      'PC 직원 명단 형식이 올바르지 않습니다.',
    ],
  ])('refuses %s', (_name, answer, message) => {
    expect(() => readStaffDirectory(answer)).toThrow(
      expect.objectContaining({ code: 'STAFF_DIRECTORY_INVALID', message }),
    );
  });
});

describe('signing in', () => {
  it('signs a staff member in by PIN with the session length and records the profile', async () => {
    const recorded: unknown[] = [];
    const link: ClinicLink = {
      state: () => ({ ready: true, failed: false, recovering: false, version: 16 }),
      security: () => ({ centralSessionHours: 12 }),
      recordSyncProfile: async (...args) => void recorded.push(args),
      reload: async () => undefined,
    };
    clinicLink.set(link);
    install({ hub_authenticate: { resolve: pinAnswer() } });
    localStorage.setItem(LOGOUT_PENDING_KEY, '{"version":1,"reason":"explicit_logout"}');
    install({
      hub_authenticate: { resolve: pinAnswer() },
      hub_logout: { resolve: signedOutStatus },
      hub_status: { resolve: signedOutStatus },
    });
    const signed = await signInWithPin('STAFF-DEMO-DIRECTOR', '222222');
    expect(signed).toMatchObject({ id: 'STAFF-DEMO-DIRECTOR', role: 'director', authGrantId: 'grant-1' });
    expect(sent('hub_logout')).toEqual([{ reason: 'explicit_logout' }]);
    expect(sent('hub_authenticate')).toEqual([
      { staffId: 'STAFF-DEMO-DIRECTOR', pin: '222222', centralSessionHours: 12 },
    ]);
    expect(readLogoutMarker()).toBeNull();
    expect(recorded).toContainEqual([REALM, 'dev-1', 'online']);
    expect(currentView()).toMatchObject({ authenticated: true, logoutPending: false, actorId: 'STAFF-DEMO-DIRECTOR' });
  });

  it.each([
    ['another staff id', { ...pinAnswer(), actorId: 'STAFF-DEMO-HQ' }],
    ['a role outside the three', { ...pinAnswer(), actorRole: 'owner', role: 'owner' }],
    ['another authorization source', { ...pinAnswer(), authorizationSource: 'paired-native-local-pin' }],
    ['no grant', { ...pinAnswer(), attributionAuthGrantId: null }],
    ['no store', { ...pinAnswer(), storeId: '' }],
  ])('refuses a PIN answer with %s', async (_name, answer) => {
    install({ hub_authenticate: { resolve: answer } });
    await expect(signInWithPin('STAFF-DEMO-DIRECTOR', '222222')).rejects.toMatchObject({
      code: 'AUTH_RESULT_INVALID',
      message: 'PC 허브 인증 결과의 직원·역할·원작성자 권한 정보가 올바르지 않습니다.',
    });
  });

  it('refuses before any call while the clinic database is not open or a recovery holds it', async () => {
    const state = { ready: false, failed: false, recovering: false, version: null };
    clinicLink.set({
      state: () => state,
      security: () => ({}),
      recordSyncProfile: async () => undefined,
      reload: async () => undefined,
    });
    await expect(signInWithPin('a', '111111')).rejects.toMatchObject({
      code: 'STORAGE_NOT_READY',
      message: '기록 저장소 준비가 끝난 뒤 로그인해주세요.',
    });
    state.recovering = true;
    await expect(signInWithPin('a', '111111')).rejects.toMatchObject({ code: 'RECOVERY_IN_PROGRESS' });
    expect(host.calls).toEqual([]);
  });

  it('waits for a database that is still opening, then signs in', async () => {
    const state = { ready: false, failed: false, recovering: false, version: null as number | null };
    clinicLink.set({
      state: () => state,
      security: () => ({}),
      recordSyncProfile: async () => undefined,
      reload: async () => undefined,
    });
    setTimeout(() => Object.assign(state, { ready: true, version: 16 }), 200);
    const refusal = await signInWithPin('a', '111111').then(
      () => null,
      (error: { code?: string }) => error.code,
    );
    // Whatever the fake hub answers, the sign-in went past the storage check to the hub.
    expect(refusal).not.toBe('STORAGE_NOT_READY');
    expect(host.calls.map((call) => call.command)).toContain('hub_authenticate');
  });

  it('refuses a failed database at once', async () => {
    clinicLink.set({
      state: () => ({ ready: false, failed: true, recovering: false, version: null }),
      security: () => ({}),
      recordSyncProfile: async () => undefined,
      reload: async () => undefined,
    });
    const started = Date.now();
    await expect(signInWithPin('a', '111111')).rejects.toMatchObject({ code: 'STORAGE_NOT_READY' });
    expect(Date.now() - started).toBeLessThan(STORAGE_OPENING_WAIT_MS);
    expect(host.calls).toEqual([]);
  });

  it('a sign-out finished meanwhile supersedes a running sign-in', async () => {
    install({ hub_authenticate: { resolve: pinAnswer(), delayMs: 20 }, hub_logout: { resolve: signedOutStatus } });
    const running = signInWithPin('STAFF-DEMO-DIRECTOR', '222222');
    await new Promise((resolve) => setTimeout(resolve, 0));
    const out = signOut('explicit_logout');
    await expect(running).rejects.toMatchObject({
      code: 'AUTH_SUPERSEDED',
      message: '다른 직원 세션 작업이 먼저 완료되어 PIN 로그인을 다시 확인해야 합니다.',
    });
    await out;
  });

  it('a master answer without a store context or identity is refused', async () => {
    install({
      hub_authenticate_account: {
        resolve: {
          authorizationSource: 'paired-native-master-pin',
          realmId: REALM,
          deviceId: 'dev-1',
          expiresAt: '2030-01-01T00:00:00Z',
          actorId: 'hq-master',
          actorRole: 'hq',
          attributionAuthGrantId: 'g',
        },
      },
    });
    await expect(signInWithMasterAccount('master.one', '123456')).rejects.toMatchObject({
      code: 'AUTH_RESULT_INVALID',
      message: '서버가 확인한 본사 마스터 로그인 결과가 올바르지 않습니다.',
    });
  });
});

describe('resume and status', () => {
  it('resumes a valid hub session at start without a PIN', async () => {
    install({ hub_status: { resolve: signedInStatus() } });
    await startSession();
    expect(session.get().actor).toMatchObject({ id: 'STAFF-DEMO-DIRECTOR', displayName: '데모 실장' });
  });

  it('does not resume while a sign-out is pending, and locks when the status names someone else', async () => {
    localStorage.setItem(LOGOUT_PENDING_KEY, '1');
    install({ hub_status: { resolve: signedInStatus() } });
    await startSession();
    expect(session.get().actor).toBeNull();
    localStorage.clear();
    signIn(actor);
    install({ hub_status: { resolve: signedInStatus('STAFF-DEMO-HQ', 'hq', 'grant-2') } });
    setWindowWork({ dirty: true });
    await refreshStatus();
    expect(session.get().actor).toBeNull();
    expect(session.get().pendingSwitch).toMatchObject({ id: 'STAFF-DEMO-HQ' });
  });

  it('a window locked by another window takes the next sign-in made there', async () => {
    install({ hub_status: { resolve: signedInStatus() } });
    await startSession();
    expect(session.get().actor).not.toBeNull();
    install({ hub_status: { resolve: signedOutStatus } });
    await refreshStatus();
    expect(session.get().actor).toBeNull();
    install({ hub_status: { resolve: signedInStatus() } });
    await refreshStatus();
    expect(session.get().actor).toBeNull();
    install({ hub_status: { resolve: signedInStatus('STAFF-DEMO-DIRECTOR', 'director', 'grant-9') } });
    await refreshStatus();
    expect(session.get().actor).toMatchObject({ id: 'STAFF-DEMO-DIRECTOR', authGrantId: 'grant-9' });
  });
});

describe('signing out', () => {
  it('refuses another reason', async () => {
    await expect(signOut('timeout')).rejects.toMatchObject({
      code: 'INVALID_LOGOUT_REASON',
      message: '지원하지 않는 로그아웃 이유입니다.',
    });
    expect(host.calls).toEqual([]);
  });

  it('locks at once, announces it, and clears the marker once the hub confirmed', async () => {
    install({ hub_status: { resolve: signedInStatus() }, hub_logout: { resolve: signedOutStatus, delayMs: 10 } });
    await startSession();
    const heard: unknown[] = [];
    const other = new BroadcastChannel('qv-local-workspaces-v1');
    other.onmessage = (event) => heard.push(event.data);
    const out = signOut();
    expect(session.get().actor).toBeNull();
    expect(readLogoutMarker()).toBe('explicit_logout');
    expect(currentView()).toMatchObject({ logoutPending: true, reauthRequired: true, authenticated: false });
    await out;
    await waitFor(() => expect(heard).toEqual([{ kind: 'auth', database: null }]));
    other.close();
    expect(sent('hub_logout')).toEqual([{ reason: 'explicit_logout' }]);
    expect(readLogoutMarker()).toBeNull();
    expect(currentView().logoutPending).toBe(false);
  });

  it('keeps the marker when the hub cannot be reached', async () => {
    install({ hub_status: { resolve: signedInStatus() }, hub_logout: { reject: { code: 'HUB_UNREACHABLE' } } });
    await startSession();
    await expect(signOut()).rejects.toMatchObject({ code: 'HUB_UNREACHABLE' });
    expect(readLogoutMarker()).toBe('explicit_logout');
    expect(currentView().logoutPending).toBe(true);
  });

  it('an explicit sign-out over a running idle one ends with the explicit reason', async () => {
    install({
      hub_status: { resolve: signedInStatus() },
      hub_logout: [{ reject: { code: 'HUB_UNREACHABLE' }, delayMs: 20 }, { reject: { code: 'HUB_UNREACHABLE' } }],
    });
    await startSession();
    const idle = signOut('idle_lock');
    const explicit = signOut('explicit_logout');
    expect(readLogoutMarker()).toBe('explicit_logout');
    await idle.catch(() => undefined);
    await explicit.catch(() => undefined);
    expect(sent('hub_logout')).toEqual([{ reason: 'idle_lock' }, { reason: 'explicit_logout' }]);
    expect(readLogoutMarker()).toBe('explicit_logout');
  });

  it('the next start completes a sign-out left pending by a closed program', async () => {
    localStorage.setItem(LOGOUT_PENDING_KEY, JSON.stringify({ version: 1, reason: 'explicit_logout' }));
    install({
      hub_status: [{ resolve: signedInStatus() }, { resolve: signedOutStatus }],
      hub_logout: { resolve: signedOutStatus },
    });
    await startSession();
    expect(session.get().actor).toBeNull();
    const view = await recoverConnection('startup');
    expect(sent('hub_logout')).toEqual([{ reason: 'explicit_logout' }]);
    expect(host.commands().filter((name) => name.startsWith('hub_'))).toEqual([
      'hub_status',
      'hub_logout',
      'hub_status',
      'hub_staff_directory',
    ]);
    expect(view).toMatchObject({ logoutPending: false, reauthRequired: true });
    expect(readLogoutMarker()).toBeNull();
  });

  it('keeps the sign-out pending while the hub still shows a session', async () => {
    localStorage.setItem(LOGOUT_PENDING_KEY, '1');
    install({ hub_status: { resolve: signedInStatus() }, hub_logout: { resolve: {} } });
    await startSession();
    await expect(recoverConnection('startup')).rejects.toMatchObject({
      code: 'LOGOUT_CONFIRMATION_PENDING',
      message: LOGOUT_CONFIRMATION_PENDING_MESSAGE,
    });
    expect(readLogoutMarker()).toBe('explicit_logout');
    expect(currentView().logoutPending).toBe(true);
  });
});

describe('connection recovery', () => {
  it('reconnects a disconnected view and marks it disconnected when that fails', async () => {
    install({
      hub_status: { resolve: { paired: true, networkConnected: false, realmId: REALM } },
      hub_reconnect: [{ reject: { code: 'HUB_UNREACHABLE' } }, { resolve: signedOutStatus }],
    });
    await startSession();
    await expect(recoverConnection('desktop_manual')).rejects.toMatchObject({ code: 'HUB_UNREACHABLE' });
    expect(currentView()).toMatchObject({ paired: true, networkConnected: false });
    const again = await recoverConnection('desktop_manual', true);
    expect(sent('hub_reconnect')).toEqual([{ allowStoreNetworkSwitch: false }, { allowStoreNetworkSwitch: true }]);
    expect(again).toMatchObject({ paired: true, networkConnected: true });
  });

  it('a second request joins the running recovery', async () => {
    install({
      hub_status: { resolve: { paired: true, networkConnected: false } },
      hub_reconnect: { resolve: signedOutStatus, delayMs: 10 },
    });
    await startSession();
    const [a, b] = [recoverConnection('startup'), recoverConnection('resume_or_online')];
    expect(await a).toBe(await b);
    expect(sent('hub_reconnect')).toHaveLength(1);
  });
});

describe('the clinic database link', () => {
  it('refuses sign-in until the database opens, then reads the session length from the shop settings', async () => {
    const { linkClinicDatabase } = await import('../../src/session/clinicSession');
    const { clinicDatabase } = await import('../../src/state/clinicDatabase');
    const { sessionSettings } = await import('../../src/session/controller');
    clinicDatabase.set({ database: null, error: null });
    const stop = linkClinicDatabase();
    await expect(signInWithPin('STAFF-DEMO-DIRECTOR', '222222')).rejects.toMatchObject({ code: 'STORAGE_NOT_READY' });
    const database = {
      name: 'db',
      version: 16,
      invalidation: null,
      readOne: async () => ({ id: 'clinic-settings', security: { centralSessionHours: 12 } }),
    };
    clinicDatabase.set({ database: database as never, error: null });
    await waitFor(() => expect(sessionSettings().centralSessionHours).toBe(12));
    install({ hub_authenticate: { resolve: pinAnswer() } });
    await signInWithPin('STAFF-DEMO-DIRECTOR', '222222');
    expect(sent('hub_authenticate')[0]).toMatchObject({ centralSessionHours: 12 });
    stop();
    clinicDatabase.set({ database: null, error: null });
  });

  it('a database that could not be opened refuses sign-in with its own reason', async () => {
    const { linkClinicDatabase } = await import('../../src/session/clinicSession');
    const { clinicDatabase } = await import('../../src/state/clinicDatabase');
    const { OPEN_BLOCKED } = await import('../../src/data/clinicDb');
    const stop = linkClinicDatabase();
    clinicDatabase.set({ database: null, error: new ClientError(OPEN_BLOCKED.code, OPEN_BLOCKED.message) });
    await expect(signInWithPin('STAFF-DEMO-DIRECTOR', '222222')).rejects.toMatchObject({
      code: 'STORAGE_NOT_READY',
      message: OPEN_BLOCKED.message,
    });
    stop();
    clinicDatabase.set({ database: null, error: null });
  });
});
