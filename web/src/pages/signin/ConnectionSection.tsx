/** The connection check of the PC's internal service: its state line and a manual recovery. */
import { useEffect, useRef, useState } from 'preact/hooks';
import { recoverConnection } from '../../session/controller';
import { hubView, sessionBusy } from '../../session/view';
import { useStore } from '../../state/store';
import {
  RECONNECT_FAILED_TEXT,
  RECONNECT_OK_TEXT,
  RECONNECT_WAITING_TEXT,
  STATE_CONNECTED_TEXT,
  STATE_DISCONNECTED_TEXT,
  STATE_LOGOUT_PENDING_TEXT,
} from './messages';

/**
 * How long the button stays busy with a check: the PC's service may take minutes to start (or
 * never, while another program holds its port), and the check goes on meanwhile; past this the
 * screen says the recovery is not confirmed yet and the button may be pressed again (it joins the
 * check still running). The check's own end shows its outcome whenever it comes.
 */
export const RECONNECT_BUSY_MS = 15_000;

export function ConnectionSection() {
  const view = useStore(hubView);
  const busy = useStore(sessionBusy);
  const [checking, setChecking] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  // The latest press: an earlier one's late outcome never replaces a newer one's lines.
  const press = useRef(0);

  const check = async () => {
    if (checking) return;
    const mine = ++press.current;
    setChecking(true);
    setResult(null);
    const outcome = recoverConnection('desktop_manual').then(
      (after) => {
        const ok = after.paired && after.networkConnected && !after.logoutPending && after.statusError === undefined;
        return { ok, text: ok ? RECONNECT_OK_TEXT : RECONNECT_FAILED_TEXT };
      },
      () => ({ ok: false, text: RECONNECT_FAILED_TEXT }),
    );
    let timer: ReturnType<typeof setTimeout> | undefined;
    const waited = new Promise<null>((resolve) => {
      timer = setTimeout(() => resolve(null), RECONNECT_BUSY_MS);
    });
    const first = await Promise.race([outcome, waited]);
    clearTimeout(timer);
    if (press.current !== mine) return;
    setChecking(false);
    if (first) return setResult(first);
    setResult({ ok: false, text: RECONNECT_FAILED_TEXT });
    const late = await outcome;
    if (press.current === mine) setResult(late);
  };

  const pending = view?.logoutPending || busy.signingOut;
  const connected = !!view && view.paired && view.networkConnected && view.statusError === undefined;
  const stateLine = pending
    ? STATE_LOGOUT_PENDING_TEXT
    : connected
      ? STATE_CONNECTED_TEXT
      : view
        ? STATE_DISCONNECTED_TEXT
        : null;

  // A check's line that the state has since overtaken goes: "not confirmed yet" once the service
  // is connected, "checked again" once it is lost.
  useEffect(() => {
    if (pending) return;
    setResult((shown) => (shown && shown.ok !== connected ? null : shown));
  }, [connected, pending]);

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
      {checking && <p role="status">{RECONNECT_WAITING_TEXT}</p>}
      {result && <p role={result.ok ? 'status' : 'alert'}>{result.text}</p>}
    </section>
  );
}
