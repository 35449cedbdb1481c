/**
 * The sign-in screen in front of every locked window: central sign-in (social and
 * e-mail), staff PIN and headquarters master sign-in, the connection check of the
 * PC's internal service and, in the main window, the full exit. Each panel is a
 * module of its own beside this one.
 */
import { useEffect, useState } from 'preact/hooks';
import { EXIT_BUTTON_LABEL, exitRequestRunning, requestHostExit } from '../../exit/hostExit';
import { refreshStaffList, sessionSettings, signInWithSocialAnswer } from '../../session/controller';
import { signInOrder } from '../../session/staffDirectory';
import { hubView, staffList } from '../../session/view';
import { currentHost } from '../../state/host';
import { session } from '../../state/session';
import { useStore } from '../../state/store';
import type { ScreenProps } from '../screens';
import { ConnectionSection } from './ConnectionSection';
import { DemoGuide, demoMembers } from './DemoGuide';
import { EmailPanel } from './EmailPanel';
import { MasterPanel } from './MasterPanel';
import { NewPcRestore } from './NewPcRestore';
import { EMPTY_STAFF_TEXT, STAFF_UNREAD_TEXT } from './messages';
import { PendingSwitch } from './PendingSwitch';
import { SocialPanel } from './SocialPanel';
import { StaffPinPanel } from './StaffPinPanel';
import { hand } from './steps';
import './signin.css';

export const STAFF_REFRESH_FIRST_MS = 750;
export const STAFF_REFRESH_FAILED_MS = 3_000;
export const STAFF_REFRESH_MS = 15_000;

export function deviceLabel(pc: boolean, foldable: boolean, deviceId: string | null): string {
  if (pc) return '매장 PC';
  const kind = foldable ? '매장 폴더블' : '매장 태블릿';
  return `${kind} · ${deviceId ? `기기 ${deviceId.slice(0, 8)}` : '기기 준비 중'}`;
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

export default function SignInScreen({ secondary }: ScreenProps) {
  const host = currentHost();
  const view = useStore(hubView);
  const list = useStore(staffList);
  const { lastActor, pendingSwitch } = useStore(session);
  const exitRunning = useStore(exitRequestRunning);
  const [mode, setMode] = useState<'central' | 'pin'>('central');
  const [pinKind, setPinKind] = useState<'staff' | 'master'>('staff');
  // Set by the demo guide's start: the staff PIN panel then opens with its PIN field ready.
  const [pinAtOnce, setPinAtOnce] = useState(false);
  useStaffRefresh();

  const members = list.directory
    ? signInOrder(list.directory.members, view?.lastActorId ?? lastActor?.id ?? null, view?.deviceId ?? null)
    : [];
  const noStaffAtAll = list.directory !== null && list.directory.members.length === 0;
  const demo = demoMembers(members);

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

      {/* The demo shop's staff sign in by PIN: the screen leads there before the central sign-in. */}
      {demo.length > 0 && (
        <DemoGuide
          members={demo}
          onStart={
            mode === 'central'
              ? () => {
                  setPinKind('staff');
                  setPinAtOnce(true);
                  setMode('pin');
                }
              : undefined
          }
        />
      )}

      {mode === 'central' ? (
        <>
          {/* Social sign-in runs through the first-run command, which only the main window may call. */}
          {host.native && !secondary && (
            <SocialPanel
              centralSessionHours={sessionSettings().centralSessionHours}
              firstRun={noStaffAtAll}
              onSignedIn={social}
            />
          )}
          <EmailPanel />
          <button type="button" class="qv-link qv-mode-switch" onClick={() => setMode('pin')}>
            기존 계정의 이메일 연결·이전
          </button>
        </>
      ) : (
        <section class="qv-signin-panel qv-signin-pins" aria-label="직원 PIN 로그인">
          <button
            type="button"
            class="qv-link qv-mode-switch"
            onClick={() => {
              setPinAtOnce(false);
              setMode('central');
            }}
          >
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
            <StaffPinPanel members={members} focusPin={pinAtOnce} />
          )}
        </section>
      )}

      {/* A new PC without staff may start from the old PC's archive (main window only). */}
      {!secondary && host.native && host.pc && noStaffAtAll && <NewPcRestore />}

      <ConnectionSection />

      {!secondary && host.native && (
        <button type="button" class="qv-button qv-exit" disabled={exitRunning} onClick={() => void requestHostExit()}>
          {EXIT_BUTTON_LABEL}
        </button>
      )}
    </main>
  );
}
