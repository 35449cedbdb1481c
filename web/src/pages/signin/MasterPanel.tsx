/** Headquarters master sign-in: account name and PIN. */
import { useState } from 'preact/hooks';
import { signInWithMasterAccount } from '../../session/controller';
import { checkMasterLogin, pinErrorText, sanitizePin } from './messages';
import { hand, stepOr } from './steps';

export function MasterPanel() {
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
