/** The fallback network: the store Wi-Fi with its name and password, and the Bluetooth LE window. */
import { useEffect, useRef, useState } from 'preact/hooks';
import QRCode from 'qrcode';
import {
  bleErrorText,
  bleStartEnabled,
  bleWindowOpen,
  svgDataUrl,
  wifiFormDirty,
  wifiFormProblem,
  wifiJoinText,
} from '../../data/devices';
import {
  bleNearbyCapability,
  bleNearbyStart,
  bleNearbyStatus,
  storeHotspotCapability,
  storeHotspotPrepare,
  storeHotspotReadSettings,
  storeHotspotUpdateSettings,
} from '../../native/commands';
import { Alert, record, type Answer } from './panels';
import { koreanMessage } from '../../base/errors';

// ---- Fallback network: store Wi-Fi and Bluetooth -------------------------------

export function HotspotBadge(props: { native: boolean }) {
  const [status, setStatus] = useState<Answer | null>(null);
  const [asking, setAsking] = useState(false);
  const [alert, setAlert] = useState<string | null>(null);
  const ask = async (prepare: boolean) => {
    setAsking(true);
    try {
      setStatus(record(prepare ? await storeHotspotPrepare() : await storeHotspotCapability()));
      setAlert(null);
    } catch (error) {
      setAlert(koreanMessage(error, '매장 전용망 상태를 확인하지 못했습니다.'));
    } finally {
      setAsking(false);
    }
  };
  useEffect(() => {
    void ask(false);
  }, []);
  useEffect(() => {
    if (!props.native || status?.ready === true) return;
    const timer = window.setInterval(() => void ask(false), 3000);
    return () => window.clearInterval(timer);
  }, [props.native, status?.ready]);
  const badge =
    status?.ready === true
      ? `대체망 준비됨 · 연결 ${String(status.connectedClients ?? 0)}대`
      : asking
        ? '대체망 확인 중'
        : '대체망 복구 대기';
  return (
    <div class="qv-hotspot">
      <p>
        <strong>{badge}</strong>
      </p>
      <p class="qv-muted">{alert ?? (typeof status?.operatorMessage === 'string' ? status.operatorMessage : '')}</p>
      <button type="button" class="qv-ghost" disabled={asking} onClick={() => void ask(true)}>
        대체망 다시 준비
      </button>
    </div>
  );
}

export const WIFI_CLOSE_QUESTION = '입력 중인 Wi-Fi 변경을 취소하고 닫을까요?';

/** `onDirty` hears whether a changed name or a typed password waits unsaved. */
export function WifiForm({ onDirty }: { onDirty?: (dirty: boolean) => void } = {}) {
  const [settings, setSettings] = useState<Answer | null>(null);
  const [name, setName] = useState('');
  const [password, setPassword] = useState('');
  const [show, setShow] = useState(false);
  const [joinQr, setJoinQr] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const generation = useRef(0);

  // The values never outlive the page being shown.
  useEffect(() => {
    const drop = () => {
      if (document.visibilityState !== 'hidden') return;
      generation.current += 1;
      setSettings(null);
      setJoinQr(null);
      setPassword('');
    };
    document.addEventListener('visibilitychange', drop);
    return () => {
      generation.current += 1;
      document.removeEventListener('visibilitychange', drop);
    };
  }, []);

  const read = async () => {
    const asked = ++generation.current;
    setBusy(true);
    setMessage(null);
    try {
      const answer = record(await storeHotspotReadSettings());
      if (asked !== generation.current) {
        setMessage('PC 로그인 상태를 확인한 뒤 현재 Wi-Fi 설정을 다시 확인해주세요.');
        return;
      }
      setSettings(answer);
      setName(typeof answer.ssid === 'string' ? answer.ssid : '');
      setPassword('');
      setJoinQr(null);
    } catch (error) {
      setSettings(null);
      setMessage(koreanMessage(error, 'Wi-Fi 설정을 확인하지 못했습니다.'));
    } finally {
      setBusy(false);
    }
  };

  const current = settings && typeof settings.passphrase === 'string' ? settings.passphrase : '';
  const dirty = wifiFormDirty(
    settings ? (typeof settings.ssid === 'string' ? settings.ssid : '') : null,
    name,
    password,
  );
  useEffect(() => onDirty?.(dirty), [dirty]);
  useEffect(() => () => onDirty?.(false), []);
  const showJoinQr = async () => {
    if (!settings) return;
    const svg = await QRCode.toString(wifiJoinText(String(settings.ssid ?? ''), current), {
      type: 'svg',
      errorCorrectionLevel: 'M',
      margin: 4,
      width: 250,
    });
    setJoinQr(svgDataUrl(svg));
  };

  const save = async () => {
    if (!settings) return;
    const problem = wifiFormProblem(name, password, true);
    if (problem) {
      setMessage(problem);
      return;
    }
    if (typeof settings.revision !== 'string' || settings.revision === '') {
      setMessage('현재 Wi-Fi 설정을 다시 확인한 뒤 변경해주세요.');
      return;
    }
    const passphrase = password === '' ? current : password;
    if (name === settings.ssid && passphrase === current) {
      setMessage('변경된 내용이 없습니다.');
      return;
    }
    if (!window.confirm('Wi-Fi 이름이나 비밀번호를 바꾸면 연결된 휴대폰이 잠시 Wi-Fi에서 끊깁니다. 변경할까요?'))
      return;
    const asked = ++generation.current;
    setBusy(true);
    try {
      const answer = record(await storeHotspotUpdateSettings(name, passphrase, settings.revision));
      setPassword('');
      setJoinQr(null);
      if (answer.settingsReadRequired === true || asked !== generation.current) {
        setSettings(null);
        setMessage(
          'Wi-Fi 설정은 저장했습니다. PC에서 PIN으로 다시 로그인한 뒤 ‘현재 설정 다시 확인’을 눌러 새 비밀번호·접속 QR을 열어주세요.',
        );
      } else if (answer.ready === false || answer.hubReady === false) {
        setSettings(null);
        setMessage(
          '설정은 저장됐습니다. PC 연결 서비스를 다시 준비하고 있습니다. 잠시 후 현재 설정을 다시 확인해주세요.',
        );
      } else {
        setSettings(answer);
        setName(typeof answer.ssid === 'string' ? answer.ssid : name);
        setMessage(
          '설정을 저장했습니다. 휴대폰에서 새 Wi-Fi 접속 QR을 스캔해주세요. 기존 앱과 기록은 유지됩니다. PC가 PIN을 다시 요청하면 다시 로그인해주세요.',
        );
      }
    } catch (error) {
      setSettings(null);
      setMessage(koreanMessage(error, 'Wi-Fi 설정을 바꾸지 못했습니다.'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section class="qv-card" aria-labelledby="qv-wifi-title">
      <h3 id="qv-wifi-title">Wi-Fi 이름·비밀번호</h3>
      <button type="button" class="qv-ghost" disabled={busy} onClick={() => void read()}>
        현재 설정 다시 확인
      </button>
      {settings && (
        <div class="qv-form">
          <label>
            Wi-Fi 이름
            <input value={name} maxLength={64} onInput={(e) => setName(e.currentTarget.value)} />
          </label>
          <p class="qv-muted">
            현재 비밀번호: {show ? current : '•'.repeat(Math.min(current.length, 12))}{' '}
            <button type="button" class="qv-link" onClick={() => setShow(!show)}>
              {show ? '숨기기' : '보기'}
            </button>{' '}
            <button type="button" class="qv-link" onClick={() => void navigator.clipboard?.writeText(current)}>
              복사
            </button>
          </p>
          <label>
            새 비밀번호 (비워 두면 그대로)
            <input type="password" value={password} onInput={(e) => setPassword(e.currentTarget.value)} />
          </label>
          <div class="qv-toolbar">
            <button type="button" class="qv-button" disabled={busy} onClick={() => void save()}>
              변경 저장
            </button>
            <button
              type="button"
              class="qv-ghost"
              disabled={busy || settings.ready !== true}
              onClick={() => void showJoinQr()}
            >
              Wi-Fi 접속 QR
            </button>
          </div>
          {joinQr && <img class="qv-qr" src={joinQr} alt="Wi-Fi 접속 QR" width={250} height={250} />}
        </div>
      )}
      {message && <p class="qv-notice">{message}</p>}
    </section>
  );
}

export function BluetoothPanel(props: { native: boolean }) {
  const [status, setStatus] = useState<Answer>({});
  const [secondsLeft, setSecondsLeft] = useState(0);
  const [alert, setAlert] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const ask = async (capability: boolean) => {
    try {
      setStatus(record(capability ? await bleNearbyCapability() : await bleNearbyStatus()));
      setAlert(null);
    } catch (error) {
      const code = error instanceof Error && 'code' in error ? String((error as { code: unknown }).code) : '';
      setAlert(bleErrorText(code, error instanceof Error ? error.message : null));
    }
  };
  useEffect(() => {
    void ask(false);
  }, []);
  useEffect(() => {
    if (!props.native || status.advertising === true) return;
    const timer = window.setInterval(() => void ask(false), 3000);
    return () => window.clearInterval(timer);
  }, [props.native, status.advertising]);
  useEffect(() => {
    if (secondsLeft <= 0) return;
    const timer = window.setTimeout(() => {
      setSecondsLeft(secondsLeft - 1);
      if (secondsLeft - 1 <= 0) void ask(false);
    }, 1000);
    return () => window.clearTimeout(timer);
  }, [secondsLeft]);

  const start = async () => {
    if (busy) return;
    setBusy(true);
    try {
      const answer = record(await bleNearbyStart());
      setStatus(answer);
      setSecondsLeft(
        typeof answer.expiresInSeconds === 'number' && answer.expiresInSeconds > 0 ? answer.expiresInSeconds : 60,
      );
      setAlert(null);
    } catch (error) {
      const code = error instanceof Error && 'code' in error ? String((error as { code: unknown }).code) : '';
      setAlert(bleErrorText(code, error instanceof Error ? error.message : null));
    } finally {
      setBusy(false);
    }
  };
  const enabled = bleStartEnabled(props.native && status.nativeAvailable !== false, status);
  const open = bleWindowOpen(status, secondsLeft);
  const unsupported = !enabled && !alert;
  return (
    <section class="qv-card" aria-labelledby="qv-ble-title">
      <h3 id="qv-ble-title">Bluetooth 근거리 연결</h3>
      {open ? (
        <p>
          <strong>새 기기 연결 {secondsLeft}초</strong>
        </p>
      ) : null}
      <button type="button" class="qv-button" disabled={!enabled || busy} onClick={() => void start()}>
        {open ? '60초 다시 열기' : '60초 연결 창 열기'}
      </button>
      {unsupported && (
        <p class="qv-muted">
          {status.nativeAvailable === false || !props.native
            ? 'Windows 설치형 PC 앱에서 사용할 수 있습니다.'
            : typeof status.fallbackReason === 'string' && status.fallbackReason
              ? status.fallbackReason
              : '이 PC는 Bluetooth GATT peripheral을 지원하지 않습니다. 아래 QR 대체 연결을 사용해 주세요.'}
        </p>
      )}
      {alert && (
        <>
          <Alert text={alert} />
          <button type="button" class="qv-ghost" onClick={() => void ask(true)}>
            다시 확인
          </button>
        </>
      )}
    </section>
  );
}
