/**
 * E-mail sign-in, and the resumption of the current account when the hub still
 * holds one (asked once when the panel opens).
 */
import { useEffect, useState } from 'preact/hooks';
import { isRecord } from '../../base/records';
import { hubEmailLogin } from '../../native/commands/hub';
import { resumeEmailAccount, signInWithEmail } from '../../session/controller';
import { EMAIL_MAX, PASSWORD_MAX, RESUME_WITHOUT_ACCOUNT_TEXT, checkEmailLogin, emailErrorText } from './messages';
import { hand, stepOr } from './steps';

export function EmailPanel() {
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

  // The panel checks the address itself: the browser's own validation would
  // answer in its language, not the window's.
  return (
    <form class="qv-signin-panel qv-signin-email" onSubmit={submit} aria-labelledby="qv-email-title" noValidate>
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
