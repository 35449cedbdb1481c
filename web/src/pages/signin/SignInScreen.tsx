/**
 * The sign-in screen in front of every locked window: central sign-in (social and
 * e-mail), staff PIN and headquarters master sign-in, the connection check of the
 * PC's internal service and, in the main window, the full exit.
 */
import { useEffect, useState } from 'preact/hooks';
import { BUILD_EDITION } from '../../data/build';
import { ROLE_LABELS } from '../../data/roles';
import { EXIT_BUTTON_LABEL, exitRequestRunning, requestHostExit } from '../../exit/hostExit';
import { hubEmailLogin } from '../../native/commands/hub';
import { isRecord } from '../../base/records';
import {
  acceptPendingSwitch,
  completeSignIn,
  hubView,
  recoverConnection,
  refreshStaffList,
  resumeEmailAccount,
  sessionBusy,
  sessionSettings,
  signInWithEmail,
  signInWithMasterAccount,
  signInWithPin,
  signInWithSocialAnswer,
  staffList,
} from '../../session/controller';
import { signInOrder, type StaffMember } from '../../session/staffDirectory';
import { currentHost } from '../../state/host';
import { session, type Actor } from '../../state/session';
import { useStore } from '../../state/store';
import { windowWork } from '../../state/windowWork';
import type { ScreenProps } from '../screens';
import {
  EMPTY_STAFF_TEXT,
  RECONNECT_FAILED_TEXT,
  RECONNECT_OK_TEXT,
  RESUME_WITHOUT_ACCOUNT_TEXT,
  STAFF_UNREAD_TEXT,
  STATE_CONNECTED_TEXT,
  STATE_DISCONNECTED_TEXT,
  STATE_LOGOUT_PENDING_TEXT,
  STEP_CODES,
  SWITCH_BUTTON_TEXT,
  SWITCH_OFFER_TEXT,
  SWITCH_RECORDING_TEXT,
  checkEmailLogin,
  checkMasterLogin,
  emailErrorText,
  errorCode,
  errorMember,
  isPinLockCode,
  isSixDigitPin,
  pinCountdownText,
  pinErrorText,
  pinLockText,
  sanitizePin,
  secondsLeft,
  EMAIL_MAX,
  PASSWORD_MAX,
} from './messages';
import { SocialPanel } from './SocialPanel';

export const STAFF_REFRESH_FIRST_MS = 750;
export const STAFF_REFRESH_FAILED_MS = 3_000;
export const STAFF_REFRESH_MS = 15_000;

export function deviceLabel(pc: boolean, foldable: boolean, deviceId: string | null): string {
  if (pc) return '매장 PC';
  const kind = foldable ? '매장 폴더블' : '매장 태블릿';
  return `${kind} · ${deviceId ? `기기 ${deviceId.slice(0, 8)}` : '기기 준비 중'}`;
}

/** Shows the message of a step error as it is, else the table's text. */
function stepOr(error: unknown, text: (error: unknown) => string): string {
  if (STEP_CODES.has(errorCode(error)) && error instanceof Error) return error.message;
  return text(error);
}

/** Refreshes the staff list on the screen's schedule (never while the window is hidden). */
function useStaffRefresh() {
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    let alive = true;
    const schedule = (delay: number) => {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(run, delay);
    };
    const run = async () => {
      timer = null;
      if (document.visibilityState === 'hidden') return;
      const result = await refreshStaffList();
      if (alive) schedule(result.error ? STAFF_REFRESH_FAILED_MS : STAFF_REFRESH_MS);
    };
    const now = () => {
      if (document.visibilityState !== 'hidden') schedule(0);
    };
    schedule(STAFF_REFRESH_FIRST_MS);
    window.addEventListener('online', now);
    document.addEventListener('visibilitychange', now);
    return () => {
      alive = false;
      if (timer !== null) clearTimeout(timer);
      window.removeEventListener('online', now);
      document.removeEventListener('visibilitychange', now);
    };
  }, []);
}

function useNow(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [active]);
  return now;
}

function hand(actor: Actor): void {
  completeSignIn(actor);
}

// ---- Staff PIN ---------------------------------------------------------------------

const PAD_KEYS = ['1', '2', '3', '4', '5', '6', '7', '8', '9', '지움', '0', '←'];

function StaffPinPanel({ members }: { members: StaffMember[] }) {
  const [selected, setSelected] = useState<string | null>(null);
  const [pin, setPin] = useState('');
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const lockError = isPinLockCode(errorCode(error));
  const now = useNow(lockError);
  const until = lockError ? secondsLeft(errorMember(error, 'lockedUntil'), now) : null;
  const locked = until !== null && until > 0;
  const chosen = members.find((member) => member.id === selected) ?? members[0] ?? null;

  const submit = async (event?: Event) => {
    event?.preventDefault();
    if (!chosen || !isSixDigitPin(pin) || running || locked) return;
    setRunning(true);
    setError(null);
    try {
      const actor = await signInWithPin(chosen.id, pin);
      setPin('');
      hand(actor);
    } catch (failure) {
      setError(failure);
    } finally {
      setRunning(false);
    }
  };

  const press = (key: string) => {
    if (key === '지움') setPin('');
    else if (key === '←') setPin((value) => value.slice(0, -1));
    else setPin((value) => sanitizePin(value + key));
  };

  let errorText: string | null = null;
  if (error) {
    errorText = lockError ? pinLockText(until) : stepOr(error, (e) => pinErrorText(e, now));
  }

  return (
    <form class="qv-signin-pin" onSubmit={submit}>
      <fieldset>
        <legend>
          직원 명단 <span class="qv-count">{members.length}</span>
        </legend>
        <ul class="qv-staff-list" role="radiogroup" aria-label="직원 명단">
          {members.map((member) => (
            <li key={member.id}>
              <label>
                <input
                  type="radio"
                  name="qv-staff"
                  value={member.id}
                  checked={chosen?.id === member.id}
                  onChange={() => setSelected(member.id)}
                />
                <span class="qv-staff-name">{member.displayName}</span>{' '}
                <span class="qv-staff-role">{ROLE_LABELS[member.role].long}</span>
              </label>
            </li>
          ))}
        </ul>
      </fieldset>
      <label class="qv-pin-field">
        PIN
        <input
          type="password"
          inputMode="numeric"
          autoComplete="off"
          maxLength={6}
          aria-label="PIN"
          value={pin}
          disabled={locked}
          onInput={(event) => {
            const input = event.currentTarget;
            const clean = sanitizePin(input.value);
            input.value = clean;
            setPin(clean);
          }}
        />
      </label>
      <div class="qv-pin-pad" role="group" aria-label="화면 숫자패드">
        {PAD_KEYS.map((key) => (
          <button type="button" key={key} disabled={locked} onClick={() => press(key)}>
            {key}
          </button>
        ))}
      </div>
      <button type="submit" class="qv-button" disabled={!chosen || !isSixDigitPin(pin) || running || locked}>
        {running ? '확인 중' : '잠금 해제'}
      </button>
      {errorText && (
        <p role="alert" class="qv-signin-error">
          {errorText}
        </p>
      )}
      {locked && <p class="qv-pin-countdown">{pinCountdownText(until)}</p>}
      {chosen && BUILD_EDITION === 'store' && <RecoveryLinks role={chosen.role} />}
    </form>
  );
}

function RecoveryLinks({ role }: { role: StaffMember['role'] }) {
  return (
    <div class="qv-pin-recovery">
      {role === 'therapist' && (
        <p>
          <span class="qv-link">PIN을 잊었나요? · 매장관리자 승인</span>
          <br />
          매장관리자가 이 PC에서 승인하면 새 PIN을 정할 수 있습니다.
        </p>
      )}
      {role === 'director' && <p class="qv-link">PIN을 잊었나요? · 이메일 복구</p>}
      {(role === 'director' || role === 'hq') && <p class="qv-link">이 PC의 PIN 복구 · 휴대전화 본인확인</p>}
    </div>
  );
}

// ---- Headquarters master --------------------------------------------------------------

function MasterPanel() {
  const [loginName, setLoginName] = useState('');
  const [pin, setPin] = useState('');
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const submit = async (event: Event) => {
    event.preventDefault();
    if (running) return;
    const refused = checkMasterLogin(loginName, pin);
    if (refused) {
      setError(refused.message);
      return;
    }
    setRunning(true);
    setError(null);
    const sentPin = pin;
    setPin('');
    try {
      hand(await signInWithMasterAccount(loginName, sentPin));
    } catch (failure) {
      setError(stepOr(failure, (e) => pinErrorText(e, Date.now())));
    } finally {
      setRunning(false);
    }
  };

  return (
    <form class="qv-signin-master" onSubmit={submit}>
      <label>
        계정명
        <input
          type="text"
          autoComplete="username"
          value={loginName}
          onInput={(event) => setLoginName(event.currentTarget.value)}
        />
      </label>
      <label>
        PIN
        <input
          type="password"
          inputMode="numeric"
          autoComplete="off"
          maxLength={6}
          value={pin}
          onInput={(event) => {
            const clean = sanitizePin(event.currentTarget.value);
            event.currentTarget.value = clean;
            setPin(clean);
          }}
        />
      </label>
      <button type="submit" class="qv-button" disabled={running}>
        {running ? '확인 중' : '본사 마스터 계정으로 시작'}
      </button>
      {error && (
        <p role="alert" class="qv-signin-error">
          {error}
        </p>
      )}
    </form>
  );
}

// ---- E-mail ------------------------------------------------------------------------------

function EmailPanel() {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [account, setAccount] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    hubEmailLogin({ action: 'status' }).then(
      (answer) => {
        if (!alive || !isRecord(answer) || !isRecord(answer.account)) return;
        const shown = answer.account.email ?? answer.account.displayName;
        setAccount(typeof shown === 'string' && shown !== '' ? shown : '현재 계정');
      },
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, []);

  const submit = async (event: Event) => {
    event.preventDefault();
    if (running) return;
    const refused = checkEmailLogin(email.trim(), password);
    if (refused) {
      setError(refused.message);
      return;
    }
    setRunning(true);
    setError(null);
    const sentPassword = password;
    setPassword('');
    try {
      hand(await signInWithEmail(email.trim(), sentPassword));
    } catch (failure) {
      setError(stepOr(failure, emailErrorText));
    } finally {
      setRunning(false);
    }
  };

  const resume = async () => {
    if (running) return;
    setRunning(true);
    setError(null);
    try {
      hand(await resumeEmailAccount());
    } catch (failure) {
      setError(account === null ? RESUME_WITHOUT_ACCOUNT_TEXT : stepOr(failure, emailErrorText));
    } finally {
      setRunning(false);
    }
  };

  return (
    <form class="qv-signin-panel qv-signin-email" onSubmit={submit} aria-labelledby="qv-email-title">
      <h2 id="qv-email-title">이메일 로그인</h2>
      <label>
        이메일
        <input
          type="email"
          autoComplete="username"
          maxLength={EMAIL_MAX}
          value={email}
          onInput={(event) => setEmail(event.currentTarget.value)}
        />
      </label>
      <label>
        비밀번호
        <input
          type="password"
          autoComplete="current-password"
          maxLength={PASSWORD_MAX}
          value={password}
          onInput={(event) => setPassword(event.currentTarget.value)}
        />
      </label>
      <button type="submit" class="qv-button" disabled={running}>
        {running ? '확인 중' : '로그인'}
      </button>
      {account !== null && (
        <button type="button" class="qv-button qv-secondary" disabled={running} onClick={() => void resume()}>
          현재 계정으로 이어서 사용
        </button>
      )}
      <p class="qv-hint">
        현재 계정은 설정한 8~24시간 동안 유지됩니다. 다른 계정은 해당 계정의 비밀번호 또는 연결된 간편로그인으로
        확인합니다.
      </p>
      {error && (
        <p role="alert" class="qv-signin-error">
          {error}
        </p>
      )}
    </form>
  );
}

// ---- Connection ------------------------------------------------------------------------------

function ConnectionSection() {
  const view = useStore(hubView);
  const busy = useStore(sessionBusy);
  const [checking, setChecking] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);

  const check = async () => {
    if (checking) return;
    setChecking(true);
    setResult(null);
    try {
      const after = await recoverConnection('desktop_manual');
      const ok = after.paired && after.networkConnected && !after.logoutPending && after.statusError === undefined;
      setResult({ ok, text: ok ? RECONNECT_OK_TEXT : RECONNECT_FAILED_TEXT });
    } catch {
      setResult({ ok: false, text: RECONNECT_FAILED_TEXT });
    } finally {
      setChecking(false);
    }
  };

  const stateLine =
    view?.logoutPending || busy.signingOut
      ? STATE_LOGOUT_PENDING_TEXT
      : view && view.paired && view.networkConnected && view.statusError === undefined
        ? STATE_CONNECTED_TEXT
        : view
          ? STATE_DISCONNECTED_TEXT
          : null;

  return (
    <section class="qv-signin-panel qv-signin-connection" aria-labelledby="qv-connection-title">
      <h2 id="qv-connection-title">PC 내부 서비스 확인·복구</h2>
      <p>직원 로그인과 명단 조회에 필요한 PC 내부 서비스를 확인합니다. 휴대폰 연결이나 QR 스캔은 필요하지 않습니다.</p>
      {stateLine && (
        <p role="status" class="qv-connection-state">
          {stateLine}
        </p>
      )}
      <button type="button" class="qv-button qv-secondary" disabled={checking} onClick={() => void check()}>
        {checking ? '연결 확인 중' : 'PC 서비스 다시 확인'}
      </button>
      {result && <p role={result.ok ? 'status' : 'alert'}>{result.text}</p>}
    </section>
  );
}

// ---- Pending switch ------------------------------------------------------------------------------

function PendingSwitch({ candidate }: { candidate: Actor }) {
  const work = useStore(windowWork);
  const [error, setError] = useState<string | null>(null);
  const run = async () => {
    if (work.recording) {
      setError(SWITCH_RECORDING_TEXT);
      return;
    }
    try {
      await acceptPendingSwitch();
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    }
  };
  return (
    <section class="qv-signin-panel qv-signin-switch" role="alert">
      <p>{SWITCH_OFFER_TEXT}</p>
      <button type="button" class="qv-button" onClick={() => void run()}>
        {SWITCH_BUTTON_TEXT}
      </button>
      <span class="qv-sr-only">{candidate.displayName}</span>
      {error && <p class="qv-signin-error">{error}</p>}
    </section>
  );
}

// ---- Screen ----------------------------------------------------------------------------------------

export default function SignInScreen({ secondary }: ScreenProps) {
  const host = currentHost();
  const view = useStore(hubView);
  const list = useStore(staffList);
  const { lastActor, pendingSwitch } = useStore(session);
  const exitRunning = useStore(exitRequestRunning);
  const [mode, setMode] = useState<'central' | 'pin'>('central');
  const [pinKind, setPinKind] = useState<'staff' | 'master'>('staff');
  useStaffRefresh();

  const members = list.directory
    ? signInOrder(list.directory.members, view?.lastActorId ?? lastActor?.id ?? null, view?.deviceId ?? null)
    : [];
  const noStaffAtAll = list.directory !== null && list.directory.members.length === 0;

  const social = async (answer: unknown) => {
    hand(await signInWithSocialAnswer(answer));
  };

  return (
    <main class="qv-signin" aria-labelledby="qv-signin-title">
      <header class="qv-signin-header">
        <span class="qv-brand-mark" aria-hidden="true">
          QV
        </span>
        <span class="qv-brand-line">QUORVANE</span>
        <h1 id="qv-signin-title">오늘의 업무 시작</h1>
        <p class="qv-device-label">
          {deviceLabel(host.pc, host.deviceKind === 'android_foldable', view?.deviceId ?? null)}
        </p>
        <p class="qv-boundary">매장 업무 · 기존 자료와 계정으로 이어서 사용합니다.</p>
      </header>

      {pendingSwitch && <PendingSwitch candidate={pendingSwitch} />}

      {mode === 'central' ? (
        <>
          {/* Social sign-in runs through the first-run command, which only the main window may call. */}
          {host.native && !secondary && (
            <SocialPanel centralSessionHours={sessionSettings().centralSessionHours} onSignedIn={social} />
          )}
          <EmailPanel />
          <button type="button" class="qv-link qv-mode-switch" onClick={() => setMode('pin')}>
            기존 계정의 이메일 연결·이전
          </button>
        </>
      ) : (
        <section class="qv-signin-panel qv-signin-pins" aria-label="직원 PIN 로그인">
          <button type="button" class="qv-link qv-mode-switch" onClick={() => setMode('central')}>
            이메일 로그인으로 돌아가기
          </button>
          <div class="qv-segmented" role="tablist">
            <button type="button" role="tab" aria-selected={pinKind === 'staff'} onClick={() => setPinKind('staff')}>
              직원 선택
            </button>
            <button type="button" role="tab" aria-selected={pinKind === 'master'} onClick={() => setPinKind('master')}>
              본사 마스터
            </button>
          </div>
          {pinKind === 'master' ? (
            <MasterPanel />
          ) : noStaffAtAll ? (
            <section class="qv-first-run" aria-label="매장 첫 설정">
              <p>{EMPTY_STAFF_TEXT}</p>
            </section>
          ) : members.length === 0 ? (
            <p role="status">{list.error || !list.read ? STAFF_UNREAD_TEXT : EMPTY_STAFF_TEXT}</p>
          ) : (
            <StaffPinPanel members={members} />
          )}
        </section>
      )}

      <ConnectionSection />

      {!secondary && host.native && (
        <button type="button" class="qv-button qv-exit" disabled={exitRunning} onClick={() => void requestHostExit()}>
          {EXIT_BUTTON_LABEL}
        </button>
      )}
    </main>
  );
}
