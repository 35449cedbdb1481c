/** The connection check of the PC's internal service: its state line and a manual recovery. */
import { useState } from 'preact/hooks';
import { recoverConnection } from '../../session/controller';
import { hubView, sessionBusy } from '../../session/view';
import { useStore } from '../../state/store';
import {
  RECONNECT_FAILED_TEXT,
  RECONNECT_OK_TEXT,
  STATE_CONNECTED_TEXT,
  STATE_DISCONNECTED_TEXT,
  STATE_LOGOUT_PENDING_TEXT,
} from './messages';

export function ConnectionSection() {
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
