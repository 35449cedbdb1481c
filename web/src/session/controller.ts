/**
 * Sign-in, sign-out and the connection recovery of one window. The hub holds the
 * session; this module keeps the window's view of it (hub status view, staff
 * list: `view.ts`), orders its own steps by a session generation, and keeps the
 * pending sign-out marker so a sign-out reaches the hub even across a restart.
 * The checks of a sign-in answer are `actors.ts`.
 */
import { markOnce } from '../base/startMarks';
import { ClientError } from '../base/errors';
import { isRecord } from '../base/records';
import { announce } from '../data/broadcast';
import type { ClinicDatabase } from '../data/clinicDb';
import type { HubStatusView } from '../data/hubStatus';
import { checkStaffPin, credentialStaff, pinLimitsOf, type CredentialStaff } from '../data/staffCredentials';
import {
  hubAuthenticate,
  hubAuthenticateAccount,
  hubEmailLogin,
  hubLogout,
  hubReconnect,
  hubStaffDirectory,
  hubStatus,
} from '../native/commands/hub';
import { clinicDatabase } from '../state/clinicDatabase';
import { clinicLink, clinicState } from '../state/clinicLink';
import { actorFromStatus, lockWindow, session, signIn, type Actor, type LockReason } from '../state/session';
import { windowWork } from '../state/windowWork';
import { flushTyping } from '../ui/typing';
import { accountActor, masterActor, pinActor, previewPinActor } from './actors';
import { clearLogoutMarker, isLogoutReason, readLogoutMarker, writeLogoutMarker, type LogoutReason } from './marker';
import { sessionSettingsOf, type SessionSettings } from './settings';
import { previewStaffDirectory, readStaffDirectory } from './staffDirectory';
import { dropStartReads, takeStartStaffList, takeStartStatus } from './startReads';
import { statusViewOf } from './statusView';
import {
  SIGNED_OUT_MEMBERS,
  currentView,
  hubView,
  mergeView,
  nativeHost,
  sessionBusy,
  staffList,
  windowsHost,
  type StaffListState,
} from './view';

export const STORAGE_NOT_READY_MESSAGE = '기록 저장소 준비가 끝난 뒤 로그인해주세요.';
export const RECOVERY_IN_PROGRESS_MESSAGE = 'PC 등록 확인이 끝난 뒤 PIN을 입력해주세요.';
export const SWITCH_FAILED_MESSAGE =
  '현재 로그인을 확인하지 못했습니다. 작성 내용은 유지됩니다. 잠시 후 다시 눌러주세요.';
export const HQ_MASTER_PC_REQUIRED_MESSAGE = '본사 마스터 계정은 등록된 PC에서 서버 연결을 확인한 뒤 로그인해주세요.';
export const AUTH_SUPERSEDED_MESSAGE = '다른 직원 세션 작업이 먼저 완료되어 PIN 로그인을 다시 확인해야 합니다.';
export const INVALID_LOGOUT_REASON_MESSAGE = '지원하지 않는 로그아웃 이유입니다.';
export const LOGOUT_CONFIRMATION_PENDING_MESSAGE = 'PC 로그아웃 상태를 아직 신뢰할 수 있게 확인하지 못했습니다.';
export const RECOVERY_SUPERSEDED_MESSAGE = '다른 기기 수명주기 작업이 먼저 시작되어 로그아웃 복구를 중단했습니다.';
export const SWITCH_STAFF_QUESTION =
  '다른 직원으로 전환하면 현재 저장하지 않은 작업을 닫습니다. 직원 전환을 계속할까요?';
export const LOGOUT_QUESTION =
  '로그아웃해도 작성 중인 내용은 기기에 남지만, 저장하지 않은 화면 변경은 유지되지 않을 수 있습니다. 로그아웃할까요?';
export const LOGOUT_PENDING_MESSAGE =
  '이 기기의 로그아웃 처리를 마치는 중입니다. 완료 후 현재 직원의 PIN으로 다시 진행하세요. 기기 연결과 고객 기록은 유지됩니다.';

export { MASTER_STATUS_INVALID_MESSAGE } from './statusView';

export type RecoveryReason = 'startup' | 'resume_or_online' | 'manual_sync' | 'desktop_manual';

let generation = 0;
let signOutRun: { reason: LogoutReason; promise: Promise<void> } | null = null;
let recoveryRun: Promise<HubStatusView> | null = null;
let resumed = false;
/** The hub grant that the window held when it locked: a new grant is another sign-in. */
let grantAtLock: string | null = null;

/** The shop settings' `security` object, as the clinic database last gave it. */
function shopSecurity(): unknown {
  try {
    return clinicLink.get()?.security();
  } catch {
    return undefined;
  }
}

export function sessionSettings(): SessionSettings {
  return sessionSettingsOf(shopSecurity());
}

/** Resets the window's session state (tests; a page starts with it). */
export function resetSessionController(): void {
  generation = 0;
  signOutRun = null;
  recoveryRun = null;
  resumed = false;
  grantAtLock = null;
  hubView.set(null);
  staffList.set({ directory: null, error: null, read: false });
  sessionBusy.set({ signingOut: false, recovering: false });
  dropStartReads();
}

export function sessionGeneration(): number {
  return generation;
}

// ---- Status -----------------------------------------------------------------

/**
 * `hub_status` merged with the pending sign-out marker. `asked`: an answer already asked for
 * (the start's); when it carries a status error it is asked again, since that failure may be
 * the start's own (the hub still coming up).
 */
export async function refreshStatus(asked: Promise<HubStatusView> | null = null): Promise<HubStatusView> {
  markOnce('qv:status-asked');
  const early = asked ? await asked : null;
  const answer = early && early.statusError === undefined ? early : await hubStatus();
  markOnce('qv:status');
  const view = statusViewOf(answer);
  hubView.set(view);
  afterStatus(view);
  return view;
}

function restorable(view: HubStatusView): Actor | null {
  if (!view.nativeAvailable || view.statusError !== undefined || view.logoutPending || view.reauthRequired) return null;
  return actorFromStatus(view);
}

/**
 * After every status: lock when the status no longer names the window's actor;
 * resume once at start, or later when another window signed a staff member in.
 */
function afterStatus(view: HubStatusView): void {
  const { actor } = session.get();
  if (actor) {
    const named = actorFromStatus(view);
    const same =
      named !== null && named.id === actor.id && named.role === actor.role && named.storeId === actor.storeId;
    if (same || !view.nativeAvailable) return;
    lock('manual');
  }
  const candidate = restorable(view);
  if (!candidate) return;
  const freshGrant = candidate.authGrantId != null && candidate.authGrantId !== grantAtLock;
  if (resumed && !freshGrant) return;
  resumed = true;
  const { lastActor } = session.get();
  const work = windowWork.get();
  if (lastActor && lastActor.id !== candidate.id && (work.dirty || work.recording)) {
    session.set({ ...session.get(), pendingSwitch: candidate });
    return;
  }
  unlockWindow(candidate);
}

/**
 * Locks the window once the keys typed just before have reached their pages: a locked page is
 * read-only and would refuse them.
 */
function lockKeepingTyping(reason: LockReason): void {
  flushTyping();
  lockWindow(reason);
}

/** Locks the window. An in-page idle lock with a live hub session also signs out. */
export function lock(reason: LockReason): void {
  const { actor } = session.get();
  const wasSignedIn = actor !== null;
  if (actor) grantAtLock = actor.authGrantId ?? null;
  lockKeepingTyping(reason);
  if (reason === 'idle' && wasSignedIn && nativeHost() && currentView().authenticated) {
    void signOut('idle_lock').catch(() => undefined);
  }
}

export function unlockWindow(actor: Actor): void {
  grantAtLock = null;
  signIn(actor);
}

/** Switches to the staff member signed in elsewhere, once this window's work may be closed. */
export async function acceptPendingSwitch(): Promise<void> {
  const view = await refreshStatus();
  const candidate = restorable(view);
  const pending = session.get().pendingSwitch;
  if (!candidate || !pending || candidate.id !== pending.id) {
    throw new ClientError('SWITCH_FAILED', SWITCH_FAILED_MESSAGE);
  }
  unlockWindow(candidate);
}

// ---- Staff list ---------------------------------------------------------------

/**
 * Reads the staff list again. `startRead`: the start's read may stand for this one (the
 * start's connection recovery, which only reads the list again); it is the window's first
 * read of the list or none, so every other read drops it, and a failed one is asked again.
 */
export async function refreshStaffList(startRead = false): Promise<StaffListState> {
  let next: StaffListState;
  const early = takeStartStaffList();
  markOnce('qv:staff-asked');
  try {
    const read = startRead && early ? await early : null;
    const directory = !nativeHost()
      ? previewStaffDirectory(await credentialStaff(openDatabase()))
      : read && 'directory' in read
        ? read.directory
        : readStaffDirectory(await hubStaffDirectory());
    markOnce('qv:staff');
    next = { directory, error: null, read: true };
  } catch (error) {
    const failure = error instanceof ClientError ? error : new ClientError('STAFF_DIRECTORY_FAILED', String(error));
    next = { directory: staffList.get().directory, error: failure, read: true };
  }
  staffList.set(next);
  return next;
}

// ---- Signing in -----------------------------------------------------------------

type SignInKind = 'pin' | 'master' | 'email' | 'resume' | 'social';

/** How long a sign-in waits for a clinic database that is still opening. */
export const STORAGE_OPENING_WAIT_MS = 3000;
const STORAGE_POLL_MS = 50;

function checkStorage(): void {
  const state = clinicState();
  if (state.recovering) throw new ClientError('RECOVERY_IN_PROGRESS', RECOVERY_IN_PROGRESS_MESSAGE);
  // A database that failed to open will not become ready: its own reason is told, not a wait.
  if (state.failed && state.failureMessage) throw new ClientError('STORAGE_NOT_READY', state.failureMessage);
  if (!state.ready || state.failed) throw new ClientError('STORAGE_NOT_READY', STORAGE_NOT_READY_MESSAGE);
}

/**
 * The window opens its clinic database as it starts (and again after the first start's reload),
 * so a PIN entered at once can meet it still opening: wait a moment for it rather than refuse.
 * A failed or held database is refused at once.
 */
async function storageReady(): Promise<void> {
  const deadline = Date.now() + STORAGE_OPENING_WAIT_MS;
  for (;;) {
    const state = clinicState();
    if (state.recovering || state.failed || state.ready || Date.now() >= deadline) break;
    await new Promise((resolve) => setTimeout(resolve, STORAGE_POLL_MS));
  }
  checkStorage();
}

async function waitForSignOut(): Promise<void> {
  while (signOutRun) await signOutRun.promise.catch(() => undefined);
}

/** The common steps of every sign-in; resolves with the signed-in actor. */
async function runSignIn(
  kind: SignInKind,
  call: (centralSessionHours: number | undefined) => Promise<unknown>,
  check: (answer: unknown) => Actor,
): Promise<Actor> {
  await storageReady();
  const windows = windowsHost();
  const hours = windows ? sessionSettings().centralSessionHours : undefined;
  if ((kind === 'master' || kind === 'email' || kind === 'resume') && !(windows && nativeHost())) {
    throw new ClientError('HQ_MASTER_PC_REQUIRED', HQ_MASTER_PC_REQUIRED_MESSAGE);
  }
  await waitForSignOut();
  checkStorage();
  if (windows && nativeHost() && readLogoutMarker() !== null) {
    try {
      await recoverConnection('desktop_manual');
    } catch {
      throw new ClientError('LOGOUT_PENDING', LOGOUT_PENDING_MESSAGE);
    }
    if (readLogoutMarker() !== null) throw new ClientError('LOGOUT_PENDING', LOGOUT_PENDING_MESSAGE);
  }
  const mine = ++generation;
  if (kind !== 'pin') mergeView(SIGNED_OUT_MEMBERS);
  const answer = await call(hours);
  if (generation !== mine) throw new ClientError('AUTH_SUPERSEDED', AUTH_SUPERSEDED_MESSAGE);
  const actor = check(answer);
  // The browser preview signs in against its own stored PIN: no hub, no pairing, no connection.
  const hub = nativeHost();
  mergeView({
    ...(hub && isRecord(answer) ? pickStatusMembers(answer) : {}),
    ...(hub
      ? { paired: true, authenticated: true, authMode: 'online', networkConnected: true, connectionState: 'connected' }
      : { localAuthenticated: true, authMode: 'local' }),
    logoutPending: false,
    reauthRequired: false,
    statusError: undefined,
    profileErrorCode: null,
    actorId: actor.id,
    actorRole: actor.role,
    actorDisplayName: actor.displayName,
    authorizationSource: actor.authorizationSource,
    attributionAuthGrantId: actor.authGrantId ?? null,
    storeId: actor.storeId,
    masterStoreContext: actor.masterStoreContext ?? null,
    masterIdentity: actor.masterIdentity ?? null,
  });
  clearLogoutMarker();
  const link = clinicLink.get();
  await link?.recordSyncProfile(actor.realmId ?? null, actor.deviceId ?? null, 'online').catch(() => undefined);
  await link?.reload().catch(() => undefined);
  await refreshStaffList();
  if (generation !== mine) throw new ClientError('AUTH_SUPERSEDED', AUTH_SUPERSEDED_MESSAGE);
  return actor;
}

/** Members of a sign-in answer that the status view also holds. */
function pickStatusMembers(answer: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const key of ['realmId', 'deviceId', 'lastActorId', 'lastHubVerifiedAt', 'benefitSessionGeneration']) {
    if (answer[key] !== undefined) out[key] = answer[key];
  }
  return out;
}

/** The window's open clinic database, or `STORAGE_NOT_READY`. */
function openDatabase(): ClinicDatabase {
  const { database } = clinicDatabase.get();
  if (!database || database.invalidation) throw new ClientError('STORAGE_NOT_READY', STORAGE_NOT_READY_MESSAGE);
  return database;
}

export function signInWithPin(staffId: string, pin: string): Promise<Actor> {
  if (!nativeHost()) {
    return runSignIn(
      'pin',
      () => checkStaffPin(openDatabase(), staffId, pin, pinLimitsOf(shopSecurity())),
      (member) => previewPinActor(member as CredentialStaff),
    );
  }
  return runSignIn(
    'pin',
    (hours) => hubAuthenticate(staffId, pin, hours),
    (answer) => pinActor(answer, staffId),
  );
}

export function signInWithMasterAccount(loginName: string, pin: string): Promise<Actor> {
  return runSignIn('master', (hours) => hubAuthenticateAccount(loginName, pin, hours), masterActor);
}

export function signInWithEmail(email: string, password: string): Promise<Actor> {
  return runSignIn(
    'email',
    (hours) => hubEmailLogin({ action: 'login', email, password, centralSessionHours: hours }),
    accountActor,
  );
}

export function resumeEmailAccount(): Promise<Actor> {
  return runSignIn('resume', () => hubEmailLogin({ action: 'resume' }), accountActor);
}

/** A social sign-in that the panel finished: the answer is checked and taken like any other. */
export function signInWithSocialAnswer(answer: unknown): Promise<Actor> {
  return runSignIn('social', async () => answer, accountActor);
}

/**
 * Hands a signed-in actor to the window. Switching to another staff member over
 * unsaved work asks first; declined, the window stays locked.
 */
export function completeSignIn(
  actor: Actor,
  confirm: (question: string) => boolean = (q) => window.confirm(q),
): boolean {
  const { lastActor } = session.get();
  const work = windowWork.get();
  if (lastActor && lastActor.id !== actor.id && work.dirty && !confirm(SWITCH_STAFF_QUESTION)) return false;
  resumed = true;
  unlockWindow(actor);
  return true;
}

// ---- Signing out ------------------------------------------------------------------

/** Signs the staff member out; the window locks at once and the hub is told. */
export async function signOut(reason: string = 'explicit_logout'): Promise<void> {
  if (!isLogoutReason(reason)) throw new ClientError('INVALID_LOGOUT_REASON', INVALID_LOGOUT_REASON_MESSAGE);
  while (recoveryRun) await recoveryRun.catch(() => undefined);
  if (signOutRun) {
    if (reason === 'explicit_logout' && signOutRun.reason === 'idle_lock') {
      writeLogoutMarker('explicit_logout');
      const running = signOutRun.promise;
      await running.catch(() => undefined);
      return signOut('explicit_logout');
    }
    return signOutRun.promise;
  }
  const promise = runSignOut(reason);
  signOutRun = { reason, promise };
  sessionBusy.set({ ...sessionBusy.get(), signingOut: true });
  try {
    await promise;
  } finally {
    if (signOutRun?.promise === promise) signOutRun = null;
    sessionBusy.set({ ...sessionBusy.get(), signingOut: false });
  }
}

async function runSignOut(reason: LogoutReason): Promise<void> {
  const mine = ++generation;
  const { actor } = session.get();
  if (actor) grantAtLock = actor.authGrantId ?? null;
  lockKeepingTyping(reason === 'idle_lock' ? 'idle' : 'manual');
  writeLogoutMarker(reason);
  announce('auth');
  const view = mergeView({ ...SIGNED_OUT_MEMBERS, logoutPending: true, reauthRequired: true });
  if (!(view.nativeAvailable && view.paired)) {
    clearLogoutMarker();
    mergeView({ logoutPending: false });
    return;
  }
  try {
    const answer = await hubLogout(reason);
    if (generation !== mine) return;
    clearLogoutMarker(reason);
    const members = isRecord(answer) ? answer : {};
    mergeView({ ...members, ...SIGNED_OUT_MEMBERS, logoutPending: readLogoutMarker() !== null, reauthRequired: true });
    await clinicLink
      .get()
      ?.reload()
      .catch(() => undefined);
  } catch (error) {
    mergeView({ logoutPending: true, statusError: error });
    throw error;
  }
}

// ---- Connection recovery -------------------------------------------------------------

/**
 * Completes a pending sign-out or reconnects; a second request joins the running
 * one. The reason names the caller; every reason runs the same steps, and only the
 * start's may take the staff list asked as the window started.
 */
export function recoverConnection(reason: RecoveryReason, allowStoreNetworkSwitch = false): Promise<HubStatusView> {
  if (recoveryRun) return recoveryRun;
  sessionBusy.set({ ...sessionBusy.get(), recovering: true });
  const run = runRecovery(allowStoreNetworkSwitch, reason === 'startup').finally(() => {
    if (recoveryRun === run) recoveryRun = null;
    sessionBusy.set({ ...sessionBusy.get(), recovering: false });
  });
  recoveryRun = run;
  return run;
}

async function runRecovery(allowStoreNetworkSwitch: boolean, atStart: boolean): Promise<HubStatusView> {
  const view = currentView();
  if (windowsHost() && (readLogoutMarker() !== null || view.logoutPending)) return completePendingSignOut();
  if (view.paired && view.networkConnected && view.statusError === undefined) {
    await refreshStaffList(atStart);
    return currentView();
  }
  try {
    const answer = await hubReconnect(allowStoreNetworkSwitch);
    const members = isRecord(answer) ? answer : {};
    const merged = mergeView({ ...members, statusError: undefined });
    afterStatus(merged);
    await refreshStaffList();
    return merged;
  } catch (error) {
    mergeView({ networkConnected: false, connectionState: 'disconnected', statusError: error });
    throw error;
  }
}

async function completePendingSignOut(): Promise<HubStatusView> {
  await waitForSignOut();
  const mine = generation;
  const reason = readLogoutMarker() ?? 'explicit_logout';
  const before = currentView();
  await hubLogout(reason);
  const status = await hubStatus();
  if (generation !== mine) throw new ClientError('RECOVERY_SUPERSEDED', RECOVERY_SUPERSEDED_MESSAGE);
  const sameProfile =
    status.paired &&
    (before.realmId === null || status.realmId === before.realmId) &&
    (before.deviceId === null || status.deviceId === before.deviceId);
  const confirmed =
    sameProfile &&
    status.statusError === undefined &&
    !status.authenticated &&
    !status.localAuthenticated &&
    !status.logoutPending &&
    !status.unpairConfirmationPending &&
    !status.networkCleanupPending;
  if (!confirmed) {
    hubView.set({ ...status, logoutPending: true });
    throw new ClientError('LOGOUT_CONFIRMATION_PENDING', LOGOUT_CONFIRMATION_PENDING_MESSAGE);
  }
  const committed: HubStatusView = { ...status, logoutPending: false, reauthRequired: true };
  hubView.set(committed);
  clearLogoutMarker(reason);
  await clinicLink
    .get()
    ?.recordSyncProfile(status.realmId, status.deviceId, 'offline')
    .catch(() => undefined);
  await refreshStaffList();
  return committed;
}

/** The start of a window: status, then resume (a valid hub session unlocks without a PIN). */
export async function startSession(): Promise<HubStatusView> {
  return refreshStatus(takeStartStatus());
}
