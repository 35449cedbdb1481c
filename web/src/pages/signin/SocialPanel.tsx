/**
 * "간편로그인 · 회원가입": social sign-in through the hub's central account service,
 * driven by the answers of `desktop_first_run` "social-login".
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import { withTimeout } from '../../base/async';
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { desktopFirstRun } from '../../native/commands/shell';
import {
  SOCIAL_EXPIRED_TEXT,
  SOCIAL_NO_PROVIDER_TEXT,
  SOCIAL_STATUS_FAILED_TEXT,
  readableMessage,
  socialErrorText,
} from './messages';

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

export interface SocialAnswer {
  state: string;
  expiresAt: number | null;
  accounts: SocialAccount[];
  raw: Record<string, unknown>;
}

/** Checks one answer; a state outside the list, or a missing deadline, is refused. */
export function readSocialAnswer(answer: unknown, firstRunConnected = false): SocialAnswer {
  const invalid = () => new ClientError('HQ_CENTRAL_SOCIAL_RESPONSE_INVALID', 'HQ_CENTRAL_SOCIAL_RESPONSE_INVALID');
  if (!isRecord(answer) || typeof answer.state !== 'string') throw invalid();
  const state = answer.state;
  if (!BROWSER_STATES.includes(state) && !OTHER_STATES.includes(state)) throw invalid();
  const expiresAt = answer.expiresAt;
  const validDeadline = typeof expiresAt === 'number' && Number.isSafeInteger(expiresAt) && expiresAt > 0;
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
  return { state, expiresAt: validDeadline ? (expiresAt as number) : null, accounts, raw: answer };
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
  /** Takes the answer of a successful "finish" (the sign-in steps check it). */
  onSignedIn(answer: unknown): Promise<void>;
}

type Phase = 'loading' | 'failed' | 'none' | 'ready';

export function SocialPanel({ centralSessionHours, onSignedIn }: SocialPanelProps) {
  const [phase, setPhase] = useState<Phase>('loading');
  const [providers, setProviders] = useState<Provider[]>([]);
  const [current, setCurrent] = useState<SocialAnswer | null>(null);
  const [provider, setProvider] = useState<Provider | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [expired, setExpired] = useState(false);
  const poll = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useRef(true);

  const stopPoll = () => {
    if (poll.current !== null) clearTimeout(poll.current);
    poll.current = null;
  };

  const take = (answer: unknown) => {
    const read = readSocialAnswer(answer);
    setCurrent(read);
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
    } catch {
      if (alive.current) setPhase('failed');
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

  const begin = async (chosen: Provider) => {
    setProvider(chosen);
    await ask({ action: 'begin', provider: chosen, centralSessionHours }, 'begin');
  };

  const finish = async (accountId: string) => {
    setBusy('finish');
    try {
      const answer = await socialCall({ action: 'finish', accountId });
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

  return (
    <section class="qv-signin-panel qv-social" aria-labelledby="qv-social-title">
      <h2 id="qv-social-title">간편로그인 · 회원가입</h2>
      {phase === 'loading' && <p role="status">간편로그인 연결 상태를 확인하는 중입니다.</p>}
      {phase === 'failed' && (
        <>
          <p role="alert">{SOCIAL_STATUS_FAILED_TEXT}</p>
          <button type="button" class="qv-button" onClick={() => void load()}>
            간편로그인 다시 확인
          </button>
        </>
      )}
      {phase === 'none' && <p>{SOCIAL_NO_PROVIDER_TEXT}</p>}
      {phase === 'ready' && (
        <>
          {!inBrowser && state !== 'ready' && (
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
          {state === 'ready' && current && (
            <ul class="qv-social-accounts">
              {current.accounts.map((account) => (
                <li key={account.id}>
                  <button type="button" disabled={busy !== null} onClick={() => void finish(account.id)}>
                    {account.name} · {account.scope} · {SOCIAL_ROLE_LABELS[account.role]}
                  </button>
                </li>
              ))}
            </ul>
          )}
          {state !== 'idle' && state !== 'cancelled' && state !== 'completed' && (
            <button
              type="button"
              class="qv-link"
              disabled={busy === 'finish'}
              onClick={() => {
                stopPoll();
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
