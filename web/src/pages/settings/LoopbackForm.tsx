/**
 * "개발 검증용 localhost 연결 설정": the browser preview's loopback sync connection. The checks and
 * the sign-in rule are the data layer's; on the PC program the sign-in through the hub is refused.
 */
import { useState } from 'preact/hooks';
import { deviceId } from '../../data/localKeys';
import { configureLoopback } from '../../data/sync/loopback';
import { LOOPBACK_DEFAULT_ENDPOINT, LOOPBACK_DEFAULT_REALM } from '../../data/sync/transport';
import { clinicDatabase } from '../../state/clinicDatabase';
import { session } from '../../state/session';
import { Alert, Fold } from './panels';
import { koreanMessage } from '../../base/errors';

export const LOOPBACK_SAVED_TEXT = 'localhost 연결 설정을 저장했습니다.';

export function LoopbackForm() {
  const [endpoint, setEndpoint] = useState(LOOPBACK_DEFAULT_ENDPOINT);
  const [realm, setRealm] = useState(LOOPBACK_DEFAULT_REALM);
  const [busy, setBusy] = useState(false);
  const [alert, setAlert] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const save = async () => {
    const db = clinicDatabase.get().database;
    if (busy || !db) return;
    setBusy(true);
    setAlert(null);
    setSaved(false);
    try {
      await configureLoopback(db, { endpoint, realmId: realm }, session.get().actor, deviceId());
      setSaved(true);
    } catch (error) {
      setAlert(koreanMessage(error, 'localhost 연결 설정을 저장하지 못했습니다.'));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Fold title="개발 검증용 localhost 연결 설정">
      <div class="qv-form">
        <label>
          localhost 주소
          <input type="text" value={endpoint} onInput={(event) => setEndpoint(event.currentTarget.value)} />
        </label>
        <label>
          동기화 영역
          <input type="text" value={realm} onInput={(event) => setRealm(event.currentTarget.value)} />
        </label>
        <button type="button" disabled={busy} onClick={() => void save()}>
          localhost 연결 설정 저장
        </button>
        {saved && <p role="status">{LOOPBACK_SAVED_TEXT}</p>}
        <Alert text={alert} />
      </div>
    </Fold>
  );
}
