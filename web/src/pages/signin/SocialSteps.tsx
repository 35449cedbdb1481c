/**
 * The social panel's steps after a provider's browser step: linking an existing account by an
 * e-mailed code, and a new shop's sign-up with its consent and code. Each step sends one
 * social-login action through the panel's `ask`.
 */
import { useEffect, useState } from 'preact/hooks';
import { CodeInput } from './CodeInput';
import { EMAIL_MAX, isSixDigitPin, resendLabel, shopTextAccepted } from './messages';
import type { SignupOffer, SocialAnswer } from './SocialPanel';

export type Ask = (input: Record<string, unknown>, label: string) => Promise<unknown>;

export const LINK_EMAIL_INVALID_TEXT = '연결할 계정의 이메일 주소를 확인해주세요.';
export const SIGNUP_INPUT_TEXT =
  '관리자 이름과 매장 이름을 1~80자로 입력하고 개인정보 처리방침과 이용약관에 동의해주세요.';
const EMAIL_PATTERN = /^[^\s@]+@[^\s@.]+(\.[^\s@.]+)+$/;

/** "기존 계정 추가 연결": the account's e-mail address, to which the code is sent. */
export function EmailLinkForm({ ask, busy }: { ask: Ask; busy: boolean }) {
  const [email, setEmail] = useState('');
  const [invalid, setInvalid] = useState(false);
  const submit = (event: Event) => {
    event.preventDefault();
    const address = email.trim();
    if (address.length > EMAIL_MAX || !EMAIL_PATTERN.test(address)) {
      setInvalid(true);
      return;
    }
    setInvalid(false);
    void ask({ action: 'beginEmailLink', email: address }, 'link');
  };
  return (
    <form class="qv-stack qv-social-step" aria-label="기존 계정 추가 연결" noValidate onSubmit={submit}>
      <label>
        연결할 계정의 이메일
        <input
          type="email"
          autoComplete="email"
          maxLength={EMAIL_MAX}
          value={email}
          onInput={(event) => setEmail((event.target as HTMLInputElement).value)}
        />
      </label>
      {invalid && <p role="alert">{LINK_EMAIL_INVALID_TEXT}</p>}
      <button type="submit" class="qv-button" disabled={busy}>
        인증메일 받기
      </button>
    </form>
  );
}

/** The seconds-left clock of a resend button: ticks every second until the time has passed. */
function useNow(until: number | null): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (until === null || until <= Date.now()) return undefined;
    const timer = setInterval(() => {
      const at = Date.now();
      setNow(at);
      if (at >= until) clearInterval(timer);
    }, 1000);
    return () => clearInterval(timer);
  }, [until]);
  return now;
}

/** The six-digit code of the latest mail, and the resend once its time has passed. */
export function CodeStep({
  current,
  ask,
  busy,
  kind,
}: {
  current: SocialAnswer;
  ask: Ask;
  busy: boolean;
  kind: 'link' | 'signup';
}) {
  const [code, setCode] = useState('');
  const now = useNow(current.resendAvailableAt);
  const label = resendLabel(current.resendAvailableAt, now);
  const waiting = label !== resendLabel(null, now);
  const submit = (event: Event) => {
    event.preventDefault();
    if (!isSixDigitPin(code)) return;
    void ask({ action: kind === 'link' ? 'confirmEmailLink' : 'confirmSignup', code }, 'code');
  };
  return (
    <form class="qv-stack qv-social-step" aria-label="인증메일 확인" noValidate onSubmit={submit}>
      <p>메일로 받은 여섯 자리 인증번호를 입력해주세요.</p>
      <CodeInput label="인증번호" value={code} onChange={setCode} />
      <button type="submit" class="qv-button" disabled={busy || !isSixDigitPin(code)}>
        인증번호 확인
      </button>
      <button
        type="button"
        class="qv-link"
        disabled={busy || waiting || current.emailOperationId === null}
        onClick={() =>
          void ask(
            {
              action: kind === 'link' ? 'resendEmailLink' : 'resendSignup',
              emailOperationId: current.emailOperationId,
            },
            'resend',
          )
        }
      >
        {label}
      </button>
    </form>
  );
}

/** "새 매장 가입": the manager's and the shop's names and the consent, then "beginSignup". */
export function SignupForm({
  offer,
  ask,
  busy,
  onConsent,
}: {
  offer: SignupOffer;
  ask: Ask;
  busy: boolean;
  onConsent(offer: SignupOffer): void;
}) {
  const [displayName, setDisplayName] = useState('');
  const [storeName, setStoreName] = useState('');
  const [agreed, setAgreed] = useState(false);
  const [invalid, setInvalid] = useState(false);
  const submit = (event: Event) => {
    event.preventDefault();
    if (!shopTextAccepted(displayName) || !shopTextAccepted(storeName) || !agreed) {
      setInvalid(true);
      return;
    }
    setInvalid(false);
    onConsent(offer);
    void ask(
      { action: 'beginSignup', kind: 'new-store', displayName: displayName.trim(), storeName: storeName.trim() },
      'signup',
    );
  };
  return (
    <form class="qv-stack qv-social-step" aria-label="새 매장 가입" noValidate onSubmit={submit}>
      <label>
        관리자 이름
        <input
          type="text"
          value={displayName}
          onInput={(event) => setDisplayName((event.target as HTMLInputElement).value)}
        />
      </label>
      <label>
        매장 이름
        <input
          type="text"
          value={storeName}
          onInput={(event) => setStoreName((event.target as HTMLInputElement).value)}
        />
      </label>
      <label class="qv-social-consent">
        <input
          type="checkbox"
          checked={agreed}
          onChange={(event) => setAgreed((event.target as HTMLInputElement).checked)}
        />
        개인정보 처리방침과 이용약관을 확인했고 동의합니다.
      </label>
      {invalid && <p role="alert">{SIGNUP_INPUT_TEXT}</p>}
      <button type="submit" class="qv-button" disabled={busy}>
        가입 인증메일 받기
      </button>
    </form>
  );
}
