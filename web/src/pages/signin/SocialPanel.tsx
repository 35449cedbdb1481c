/**
 * "간편로그인 · 회원가입": social sign-in through the hub's central account service,
 * driven by the answers of `desktop_first_run` "social-login".
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import { withTimeout } from '../../base/async';
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { desktopFirstRun } from '../../native/commands/shell';
import { hubView } from '../../session/view';
import { useStore } from '../../state/store';
import {
  SIGNUP_COMPLETED_TEXT,
  SIGNUP_CONNECT_TEXT,
  SOCIAL_EXPIRED_TEXT,
  SOCIAL_NO_PROVIDER_TEXT,
  SOCIAL_STATUS_FAILED_TEXT,
  STATE_DISCONNECTED_TEXT,
  errorCode,
  isConnectionCode,
  readableMessage,
  socialErrorText,
} from './messages';
import { CodeStep, EmailLinkForm, SignupForm } from './SocialSteps';

export const SOCIAL_CALL_TIMEOUT_MS = 30_000;
export const SOCIAL_POLL_MS = 1_000;

export const PROVIDERS = { google: 'Google', naver: '네이버' } as const;
export type Provider = keyof typeof PROVIDERS;

const BROWSER_STATES = ['preparing', 'pending', 'exchanging', 'completing'];
const OTHER_STATES = [
  'idle',
  'ready',
  'email-required',
  'email-sent',
  'signup-email-sent',
  'signup-ready',
  'completed',
  'failed',
  'cancelled',
  'expired',
  'login-required',
  'signup-completed',
];

export interface SocialAccount {
  id: string;
  name: string;
  scope: string;
  role: 'hq' | 'director' | 'therapist';
}

export const SOCIAL_ROLE_LABELS = { hq: '본사', director: '매장관리자', therapist: '관리사' } as const;

/** The consent documents a new shop's sign-up asks agreement to, when the answer offers one. */
export interface SignupOffer {
  termsVersion: string;
  privacyVersion: string;
}

export interface SocialAnswer {
  state: string;
  expiresAt: number | null;
  accounts: SocialAccount[];
  /** The code mail of a link or a sign-up, and when it may be sent again (ms since 1970). */
  emailOperationId: string | null;
  resendAvailableAt: number | null;
  signup: SignupOffer | null;
  raw: Record<string, unknown>;
}

const positiveTime = (value: unknown): value is number =>
  typeof value === 'number' && Number.isSafeInteger(value) && value > 0;
const filled = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';

function readSignupOffer(value: unknown): SignupOffer | null {
  if (!isRecord(value) || value.newStore !== true) return null;
  if (!filled(value.termsVersion) || !filled(value.privacyVersion)) return null;
  return { termsVersion: value.termsVersion, privacyVersion: value.privacyVersion };
}

/** Checks one answer; a state outside the list, or a missing deadline, is refused. */
export function readSocialAnswer(answer: unknown, firstRunConnected = false): SocialAnswer {
  const invalid = () => new ClientError('HQ_CENTRAL_SOCIAL_RESPONSE_INVALID', 'HQ_CENTRAL_SOCIAL_RESPONSE_INVALID');
  if (!isRecord(answer) || typeof answer.state !== 'string') throw invalid();
  const state = answer.state;
  if (!BROWSER_STATES.includes(state) && !OTHER_STATES.includes(state)) throw invalid();
  const expiresAt = answer.expiresAt;
  const validDeadline = positiveTime(expiresAt);
  const exempt = state === 'idle' || state === 'cancelled' || (state === 'completed' && firstRunConnected);
  if (!exempt && !validDeadline) throw invalid();
  const accounts: SocialAccount[] = [];
  if (Array.isArray(answer.accounts)) {
    for (const entry of answer.accounts) {
      if (!isRecord(entry)) continue;
      const id = typeof entry.id === 'string' ? entry.id.trim() : '';
      const name = typeof entry.name === 'string' ? entry.name.trim() : '';
      const role = entry.role;
      if (id === '' || name === '' || (role !== 'hq' && role !== 'director' && role !== 'therapist')) continue;
      const store =
        typeof entry.storeName === 'string' && entry.storeName.trim() !== '' ? entry.storeName.trim() : null;
      accounts.push({ id, name, role, scope: store ?? (role === 'hq' ? '본사' : '등록 매장') });
    }
  }
  return {
    state,
    expiresAt: validDeadline ? expiresAt : null,
    accounts,
    emailOperationId: filled(answer.emailOperationId) ? answer.emailOperationId : null,
    resendAvailableAt: positiveTime(answer.resendAvailableAt) ? answer.resendAvailableAt : null,
    signup: readSignupOffer(answer.signupOptions),
    raw: answer,
  };
}

/** Enabled providers among Google and Naver, in that order. */
export function readProviders(answer: unknown): Provider[] {
  const list = isRecord(answer) && Array.isArray(answer.providers) ? answer.providers : [];
  const enabled = new Set<string>();
  for (const entry of list) {
    if (!isRecord(entry) || entry.enabled !== true) continue;
    const id = entry.provider ?? entry.id;
    if (typeof id === 'string') enabled.add(id);
  }
  return (Object.keys(PROVIDERS) as Provider[]).filter((provider) => enabled.has(provider));
}

/** One social sign-in call, abandoned after 30 s. */
export function socialCall(input: Record<string, unknown>): Promise<unknown> {
  return withTimeout(
    desktopFirstRun('social-login', input),
    SOCIAL_CALL_TIMEOUT_MS,
    () => new ClientError('HQ_CENTRAL_SOCIAL_OBSERVATION_TIMEOUT', 'HQ_CENTRAL_SOCIAL_OBSERVATION_TIMEOUT'),
  );
}

export interface SocialPanelProps {
  centralSessionHours: number;
  /** A PC without staff: a shop signed up here is joined to this PC ("connect"). */
  firstRun?: boolean;
  /** Takes the answer of a successful "finish" or "connect" (the sign-in steps check it). */
  onSignedIn(answer: unknown): Promise<void>;
}

// The states in which a new provider sign-in may begin.
const START_STATES = ['idle', 'cancelled', 'failed', 'expired', 'login-required', 'completed'];

/** 'unreachable': the check failed because the PC's own service did not answer (not the internet). */
type Phase = 'loading' | 'failed' | 'unreachable' | 'none' | 'ready';

/** Whether the PC's internal service is connected, as the window's hub status view says. */
const hubConnected = (view: ReturnType<typeof hubView.get>) =>
  !!view && view.paired && view.networkConnected && view.statusError === undefined;

export function SocialPanel({ centralSessionHours, firstRun = false, onSignedIn }: SocialPanelProps) {
  const [phase, setPhase] = useState<Phase>('loading');
  const [providers, setProviders] = useState<Provider[]>([]);
  const [current, setCurrent] = useState<SocialAnswer | null>(null);
  const [provider, setProvider] = useState<Provider | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [expired, setExpired] = useState(false);
  // The step the staff member chose on the accounts list, and the sign-up's agreed documents.
  const [choice, setChoice] = useState<'link' | 'signup' | null>(null);
  const [consent, setConsent] = useState<SignupOffer | null>(null);
  const poll = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useRef(true);

  const stopPoll = () => {
    if (poll.current !== null) clearTimeout(poll.current);
    poll.current = null;
  };

  const take = (answer: unknown) => {
    const read = readSocialAnswer(answer);
    setCurrent(read);
    // A step's answer moves the flow on: the form chosen before it is done.
    setChoice(null);
    setError(null);
    setExpired(false);
    stopPoll();
    if (BROWSER_STATES.includes(read.state)) {
      if (read.expiresAt !== null && read.expiresAt <= Date.now()) {
        setExpired(true);
        return read;
      }
      poll.current = setTimeout(() => void ask({ action: 'status' }), SOCIAL_POLL_MS);
    }
    return read;
  };

  const ask = async (input: Record<string, unknown>, label: string | null = null) => {
    if (label) setBusy(label);
    try {
      const answer = await socialCall(input);
      if (!alive.current) return null;
      return take(answer);
    } catch (failure) {
      if (alive.current) setError(socialErrorText(failure));
      return null;
    } finally {
      if (label && alive.current) setBusy(null);
    }
  };

  const load = async () => {
    setPhase('loading');
    setError(null);
    try {
      const found = readProviders(await socialCall({ action: 'providers' }));
      if (!alive.current) return;
      setProviders(found);
      if (found.length === 0) {
        setPhase('none');
        return;
      }
      take(await socialCall({ action: 'status' }));
      if (alive.current) setPhase('ready');
    } catch (failure) {
      if (!alive.current) return;
      // Every call goes through the PC's service: when it did not answer (or its status could not
      // be read either), that is what failed, not the internet.
      const pcDown = isConnectionCode(errorCode(failure)) || hubView.get()?.statusError !== undefined;
      setPhase(pcDown ? 'unreachable' : 'failed');
    }
  };

  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
      stopPoll();
    };
  }, []);

  // Once the PC's service is connected again, the check it failed is made again by itself.
  const connected = hubConnected(useStore(hubView));
  const wasConnected = useRef(connected);
  useEffect(() => {
    const back = connected && !wasConnected.current;
    wasConnected.current = connected;
    if (back && phase === 'unreachable') void load();
  }, [connected]);

  const begin = async (chosen: Provider) => {
    setProvider(chosen);
    await ask({ action: 'begin', provider: chosen, centralSessionHours }, 'begin');
  };

  /** "finish" with an account, or "connect" of a shop signed up on a PC without staff. */
  const complete = async (input: Record<string, unknown>) => {
    setBusy('finish');
    try {
      const answer = await socialCall(input);
      if (!alive.current) return;
      if (isRecord(answer) && answer.ok === true) await onSignedIn(answer);
      else take(answer);
    } catch (failure) {
      if (alive.current)
        setError(
          (failure instanceof ClientError && failure.code === 'AUTH_RESULT_INVALID'
            ? readableMessage(failure)
            : null) ?? socialErrorText(failure),
        );
    } finally {
      if (alive.current) setBusy(null);
    }
  };

  const state = current?.state ?? 'idle';
  const inBrowser = BROWSER_STATES.includes(state);
  const label = provider ? PROVIDERS[provider] : '';
  const stepBusy = busy !== null;
  const choosing = state === 'ready' || state === 'email-required';
  const step = choosing ? (state === 'email-required' && choice === null ? 'link' : choice) : null;
  const askStep = (input: Record<string, unknown>, name: string) => ask(input, name);

  return (
    <section class="qv-signin-panel qv-social" aria-labelledby="qv-social-title">
      <h2 id="qv-social-title">간편로그인 · 회원가입</h2>
      {phase === 'loading' && <p role="status">간편로그인 연결 상태를 확인하는 중입니다.</p>}
      {(phase === 'failed' || phase === 'unreachable') && (
        <>
          <p role="alert">{phase === 'unreachable' ? STATE_DISCONNECTED_TEXT : SOCIAL_STATUS_FAILED_TEXT}</p>
          <button type="button" class="qv-button" onClick={() => void load()}>
            간편로그인 다시 확인
          </button>
        </>
      )}
      {phase === 'none' && <p>{SOCIAL_NO_PROVIDER_TEXT}</p>}
      {phase === 'ready' && (
        <>
          {START_STATES.includes(state) && (
            <div class="qv-social-providers">
              {providers.map((entry) => (
                <button
                  type="button"
                  key={entry}
                  class={`qv-social-button qv-social-${entry}`}
                  disabled={busy !== null}
                  onClick={() => void begin(entry)}
                >
                  {entry === 'google' ? 'Google로 로그인' : '네이버로 로그인'}
                </button>
              ))}
            </div>
          )}
          {inBrowser && !expired && (
            <>
              <p role="status">{label} 인증을 브라우저에서 완료한 뒤 이 화면으로 돌아오세요.</p>
              <button type="button" class="qv-link" onClick={() => void ask({ action: 'open-browser' }, 'open')}>
                인증 브라우저 다시 열기
              </button>
            </>
          )}
          {expired && <p role="alert">{SOCIAL_EXPIRED_TEXT}</p>}
          {state === 'ready' && current && step === null && (
            <ul class="qv-social-accounts">
              {current.accounts.map((account) => (
                <li key={account.id}>
                  <button
                    type="button"
                    disabled={stepBusy}
                    onClick={() => void complete({ action: 'finish', accountId: account.id })}
                  >
                    {account.name} · {account.scope} · {SOCIAL_ROLE_LABELS[account.role]}
                  </button>
                </li>
              ))}
            </ul>
          )}
          {choosing && current && (
            <div class="qv-social-choices">
              {step !== 'link' && (
                <button type="button" class="qv-link" disabled={stepBusy} onClick={() => setChoice('link')}>
                  기존 계정 추가 연결
                </button>
              )}
              {current.signup && step !== 'signup' && (
                <button type="button" class="qv-link" disabled={stepBusy} onClick={() => setChoice('signup')}>
                  새 매장 가입
                </button>
              )}
            </div>
          )}
          {step === 'link' && <EmailLinkForm ask={askStep} busy={stepBusy} />}
          {step === 'signup' && current?.signup && (
            <SignupForm offer={current.signup} ask={askStep} busy={stepBusy} onConsent={setConsent} />
          )}
          {state === 'email-sent' && current && (
            <CodeStep current={current} ask={askStep} busy={stepBusy} kind="link" />
          )}
          {state === 'signup-email-sent' && current && (
            <CodeStep current={current} ask={askStep} busy={stepBusy} kind="signup" />
          )}
          {state === 'signup-ready' && (
            <button
              type="button"
              class="qv-button"
              disabled={stepBusy || consent === null}
              onClick={() =>
                void ask({ action: 'finishSignup', consent: { ...consent, accepted: true } }, 'finishSignup')
              }
            >
              가입 완료
            </button>
          )}
          {state === 'signup-completed' && (
            <>
              <p role="status">{firstRun ? SIGNUP_CONNECT_TEXT : SIGNUP_COMPLETED_TEXT}</p>
              {firstRun && (
                <button
                  type="button"
                  class="qv-button"
                  disabled={stepBusy}
                  onClick={() => void complete({ action: 'connect' })}
                >
                  이 PC를 새 매장에 연결
                </button>
              )}
            </>
          )}
          {state !== 'idle' && state !== 'cancelled' && state !== 'completed' && (
            <button
              type="button"
              class="qv-link"
              disabled={busy === 'finish' || busy === 'finishSignup'}
              onClick={() => {
                stopPoll();
                setChoice(null);
                void ask({ action: 'cancel' }, 'cancel');
              }}
            >
              간편로그인 취소
            </button>
          )}
        </>
      )}
      {error && <p role="alert">{error}</p>}
      <aside class="qv-signin-note">
        <strong>공용 PC 사용 안내</strong> 사용을 마친 뒤 앱과 브라우저의 Google·네이버 계정에서 모두 로그아웃해주세요.
      </aside>
    </section>
  );
}
