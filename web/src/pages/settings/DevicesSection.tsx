/**
 * "기기 연결·설치": where a shop manager connects tablets to this PC. Every action
 * is one native command; each panel keeps its last answer, ignores clicks while
 * busy and stops its timers when it closes or reaches its target state.
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import QRCode from 'qrcode';
import type { ComponentChildren } from 'preact';
import type { Role } from '../../data/roles';
import {
  MANAGER_PREPARE_NOTE,
  bleErrorText,
  bleStartEnabled,
  bleWindowOpen,
  connectionRows,
  defaultPortalTarget,
  inspectionText,
  portalTabLabels,
  portalTargets,
  qrRefreshDelayMs,
  qrRefreshText,
  svgDataUrl,
  usablePairingQr,
  usbInstallAllowed,
  usbInstallQuestion,
  wifiFormProblem,
  wifiJoinText,
  type PortalTarget,
} from '../../data/devices';
import { hasNativeBridge } from '../../native/bridge';
import {
  androidInstallOpenPcWifiSettings,
  androidLanInstallPortalClose,
  androidLanInstallPortalOpen,
  androidLanInstallPortalStatus,
  androidUsbInspectDevice,
  androidUsbInstallStatus,
  androidUsbInstallUpdate,
  androidUsbListDevices,
  bleNearbyCapability,
  bleNearbyStart,
  bleNearbyStatus,
  desktopConnectionPreparation,
  desktopPairingQrSnapshot,
  storeHotspotCapability,
  storeHotspotPrepare,
  storeHotspotReadSettings,
  storeHotspotUpdateSettings,
} from '../../native/commands';

type Answer = Record<string, unknown>;

const record = (value: unknown): Answer =>
  value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Answer) : {};

/** The native message when it is Korean, else the panel's own text. */
function failureText(error: unknown, fallback: string): string {
  const message = error instanceof Error ? error.message : '';
  return /[\uac00-\ud7a3]/.test(message) ? message : fallback;
}

/** A collapsed panel; its content exists (and polls) only while it is open. */
function Fold(props: { title: string; onOpen?: () => void; children: ComponentChildren }) {
  const opened = useRef(false);
  const [open, setOpen] = useState(false);
  return (
    <details
      class="qv-fold"
      onToggle={(event) => {
        const now = (event.currentTarget as HTMLDetailsElement).open;
        setOpen(now);
        if (now && !opened.current) {
          opened.current = true;
          props.onOpen?.();
        }
      }}
    >
      <summary>{props.title}</summary>
      {open && <div class="qv-fold-body">{props.children}</div>}
    </details>
  );
}

function Alert(props: { text: string | null }) {
  return props.text ? (
    <p class="qv-alert" role="alert">
      {props.text}
    </p>
  ) : null;
}

// ---- Install assistant ------------------------------------------------------

/** One install step at a time: clicks while busy are ignored, a failure shows in the alert line. */
function useInstallStep() {
  const [busy, setBusy] = useState(false);
  const [alert, setAlert] = useState<string | null>(null);
  const run = async (step: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    setAlert(null);
    try {
      await step();
    } catch (error) {
      setAlert(failureText(error, '휴대폰 설치 작업을 마치지 못했습니다.'));
    } finally {
      setBusy(false);
    }
  };
  return { busy, alert, setAlert, run };
}

function InstallAssistant(props: { manager: boolean }) {
  const [portal, setPortal] = useState<Answer | null>(null);
  const [tab, setTab] = useState<string | null>(null);
  const { busy, alert, setAlert, run } = useInstallStep();
  const expiry = typeof portal?.expiresAt === 'string' ? portal.expiresAt : null;
  const targets = portal ? portalTargets(portal) : [];

  useEffect(() => {
    if (!portal || portal.active !== true) return;
    let stopped = false;
    let timer = 0;
    const poll = (delay: number) => {
      timer = window.setTimeout(async () => {
        try {
          const answer = record(await androidLanInstallPortalStatus());
          if (stopped) return;
          if (answer.active !== true) {
            setPortal(null);
            return;
          }
          // Only the same portal replaces what is shown.
          if (answer.expiresAt === expiry) setPortal(answer);
        } catch {
          /* the next poll asks again */
        }
        if (!stopped) poll(3000);
      }, delay);
    };
    poll(1000);
    const ends = expiry ? Date.parse(expiry) : NaN;
    const expire = Number.isFinite(ends)
      ? window.setTimeout(
          () => {
            setPortal(null);
            setAlert('설치 QR이 만료되었습니다. 필요하면 새 QR을 만들어주세요.');
          },
          Math.max(0, ends - Date.now()) + 250,
        )
      : 0;
    return () => {
      stopped = true;
      window.clearTimeout(timer);
      window.clearTimeout(expire);
    };
  }, [portal?.active, expiry]);

  const open = () =>
    run(async () => {
      const answer = record(await androidLanInstallPortalOpen());
      setPortal(answer.active === true ? answer : null);
      setTab(defaultPortalTarget(portalTargets(answer))?.id ?? null);
    });
  const close = () =>
    run(async () => {
      await androidLanInstallPortalClose();
      setPortal(null);
    });
  const shown: PortalTarget | null = targets.find((t) => t.id === tab) ?? defaultPortalTarget(targets);
  const labels = portalTabLabels(targets);

  return (
    <section class="qv-card" aria-labelledby="qv-install-title">
      <h2 id="qv-install-title">휴대폰 앱 설치·업데이트</h2>
      <div class="qv-toolbar">
        <button type="button" class="qv-button" disabled={busy} onClick={open}>
          {portal ? '새 설치 QR 만들기' : '10분 설치 QR 만들기'}
        </button>
        {portal && (
          <button type="button" class="qv-ghost" disabled={busy} onClick={close}>
            설치 QR 닫기
          </button>
        )}
        <button
          type="button"
          class="qv-ghost"
          disabled={busy}
          onClick={() => run(async () => void (await androidInstallOpenPcWifiSettings()))}
        >
          PC Wi-Fi 설정 열기
        </button>
      </div>
      <Alert text={alert} />
      {portal && shown && (
        <div class="qv-portal">
          {targets.length > 1 && (
            <div class="qv-segmented" role="tablist" aria-label="설치 QR 연결 방식">
              {targets.map((target, index) => (
                <button
                  type="button"
                  class="qv-ghost"
                  role="tab"
                  aria-selected={target.id === shown.id}
                  key={target.id}
                  onClick={() => setTab(target.id)}
                >
                  {labels[index]}
                </button>
              ))}
            </div>
          )}
          <img class="qv-qr" src={shown.qrImageDataUrl} alt="휴대폰 앱 설치 QR" width={220} height={220} />
          <dl class="qv-facts">
            <dt>버전</dt>
            <dd>{typeof portal.versionName === 'string' ? portal.versionName : '확인 중'}</dd>
            <dt>종료</dt>
            <dd>{expiry ? `${new Date(expiry).toLocaleTimeString('ko-KR')} 자동 종료` : '10분 후 자동 종료'}</dd>
            <dt>설치 페이지</dt>
            <dd>{shown.pageRequests > 0 ? '휴대폰에서 설치 페이지를 열었습니다.' : '아직 열린 적 없음'}</dd>
          </dl>
        </div>
      )}
      {props.manager && (
        <Fold title="USB 복구 설치 (QR이 안 될 때)">
          <UsbInstall manager={props.manager} />
        </Fold>
      )}
    </section>
  );
}

function UsbInstall(props: { manager: boolean }) {
  const [installer, setInstaller] = useState<Answer | null>(null);
  const [devices, setDevices] = useState<Answer[]>([]);
  const [chosen, setChosen] = useState<string | null>(null);
  const [inspection, setInspection] = useState<Answer | null>(null);
  const { busy, alert, run } = useInstallStep();
  const [done, setDone] = useState<string | null>(null);

  const check = () =>
    run(async () => {
      const status = record(await androidUsbInstallStatus());
      setInstaller(record(status.installerApk));
      const listed = record(await androidUsbListDevices());
      setDevices(Array.isArray(listed.devices) ? listed.devices.map(record) : []);
      setInspection(null);
      setChosen(null);
    });
  const inspect = (serial: string) =>
    run(async () => {
      setChosen(serial);
      setDone(null);
      setInspection(null);
      setInspection(record(await androidUsbInspectDevice(serial)));
    });
  const version = typeof installer?.versionName === 'string' ? installer.versionName : '';
  const allowed = usbInstallAllowed({ busy, manager: props.manager, chosenSerial: chosen, installer, inspection });
  const install = () => {
    if (!chosen || !installer || !window.confirm(usbInstallQuestion(chosen, version))) return;
    return run(async () => {
      const answer = record(
        await androidUsbInstallUpdate(chosen, String(installer.packageId), Number(installer.versionCode)),
      );
      const installed = typeof answer.versionName === 'string' ? answer.versionName : version;
      setDone(`설치 완료 · ${installed}. 휴대폰에서 쿼베인를 열어주세요.`);
      setInspection(record(await androidUsbInspectDevice(chosen)));
    });
  };

  return (
    <div class="qv-usb">
      <button type="button" class="qv-ghost" disabled={busy} onClick={check}>
        설치 파일·USB 기기 확인
      </button>
      {installer && (
        <p class="qv-muted">
          설치 파일: 쿼베인 {version} (버전 코드 {String(installer.versionCode ?? '확인 불가')})
        </p>
      )}
      {installer && devices.length === 0 && <p class="qv-muted">연결된 USB 기기가 없습니다.</p>}
      {devices.length > 0 && (
        <ul class="qv-choice-list" aria-label="USB 기기">
          {devices.map((device) => {
            const serial = String(device.serial ?? '');
            return (
              <li key={serial}>
                <label>
                  <input
                    type="radio"
                    name="qv-usb-device"
                    checked={chosen === serial}
                    disabled={busy}
                    onChange={() => inspect(serial)}
                  />
                  {typeof device.model === 'string' && device.model ? device.model : '이름 없는 기기'} · {serial}
                  {device.state !== 'device' && ' (연결 허용 대기)'}
                </label>
              </li>
            );
          })}
        </ul>
      )}
      {inspection && <p class="qv-muted">{inspectionText(inspection)}</p>}
      <button type="button" class="qv-button" disabled={!allowed} onClick={install}>
        선택한 기기에 설치
      </button>
      {done && <p class="qv-notice">{done}</p>}
      <Alert text={alert} />
    </div>
  );
}

// ---- Connection preparation -------------------------------------------------

function ConnectionPanel() {
  const [answer, setAnswer] = useState<Answer | null>(null);
  const [busy, setBusy] = useState(false);
  const [alert, setAlert] = useState<string | null>(null);
  const [consent, setConsent] = useState(false);

  const run = async (action: 'check' | 'prepare' | 'network-settings') => {
    if (busy) return;
    setBusy(true);
    setAlert(null);
    try {
      const result = await desktopConnectionPreparation(action, action === 'prepare' ? true : undefined);
      if (action !== 'network-settings') setAnswer(record(result));
      if (action === 'prepare') setConsent(false);
    } catch (error) {
      if (action === 'check') setAnswer(null);
      setAlert(failureText(error, 'PC 연결 준비 상태를 확인하지 못했습니다.'));
    } finally {
      setBusy(false);
    }
  };
  const rows = answer ? connectionRows(answer) : null;

  return (
    <Fold title="새 PC·휴대폰 연결 준비" onOpen={() => void run('check')}>
      <div class="qv-toolbar">
        <button type="button" class="qv-ghost" disabled={busy} onClick={() => run('check')}>
          {answer ? '다시 점검' : 'PC 연결 준비 확인'}
        </button>
        <button type="button" class="qv-ghost" disabled={busy} onClick={() => run('network-settings')}>
          Windows 연결 설정 열기
        </button>
      </div>
      {rows && (
        <>
          <dl class="qv-facts">
            <dt>① PC 연결</dt>
            <dd>{rows.pc}</dd>
            <dt>② 내부 서비스</dt>
            <dd>{rows.services}</dd>
            <dt>③ Windows 통신 허용</dt>
            <dd>{rows.firewall}</dd>
          </dl>
          <p class="qv-notice">{rows.summary}</p>
          {rows.privateNetworkNotice && (
            <p class="qv-muted">허용 규칙은 Windows에서 개인 네트워크로 지정된 연결에서만 동작합니다.</p>
          )}
          {rows.offerPrepare && (
            <div class="qv-toolbar">
              <label>
                <input type="checkbox" checked={consent} onChange={(e) => setConsent(e.currentTarget.checked)} />이
                PC에서 매장 기기 연결을 허용하도록 Windows 방화벽 규칙을 추가합니다.
              </label>
              <button type="button" class="qv-button" disabled={busy || !consent} onClick={() => run('prepare')}>
                이 PC 연결 허용 준비
              </button>
            </div>
          )}
          {rows.managerNote && <p class="qv-muted">{MANAGER_PREPARE_NOTE}</p>}
        </>
      )}
      <Alert text={alert} />
    </Fold>
  );
}

// ---- Pairing QR ---------------------------------------------------------------

const QR_SIZES = [
  { label: '작게', px: 180 },
  { label: '보통', px: 260 },
  { label: '크게', px: 340 },
];

function PairingQrPanel() {
  const [qr, setQr] = useState<{ svg: string; expiresAt: string } | null>(null);
  const [alert, setAlert] = useState<string | null>(null);
  const [size, setSize] = useState(0);
  const [open, setOpen] = useState(false);
  const [now, setNow] = useState(Date.now());
  const fetching = useRef(false);

  const fetchQr = async (forceRefresh: boolean) => {
    if (fetching.current) return;
    fetching.current = true;
    setAlert(null);
    try {
      const usable = usablePairingQr(await desktopPairingQrSnapshot(forceRefresh));
      if (!usable) throw new Error('PC 연결 QR 응답이 올바르지 않습니다.');
      setQr(usable);
    } catch (error) {
      setQr(null);
      setAlert(`PC 연결 QR을 다시 확인해주세요. ${failureText(error, '잠시 후 다시 확인해주세요.')}`);
    } finally {
      fetching.current = false;
    }
  };

  const dueAt = qr ? Date.now() + (qrRefreshDelayMs(qr.expiresAt, Date.now()) ?? 0) : null;
  useEffect(() => {
    if (!open || !qr) return;
    const delay = qrRefreshDelayMs(qr.expiresAt, Date.now());
    const refresh = delay === null ? 0 : window.setTimeout(() => void fetchQr(true), delay);
    const clock = window.setInterval(() => setNow(Date.now()), 1000);
    return () => {
      window.clearTimeout(refresh);
      window.clearInterval(clock);
    };
  }, [open, qr?.expiresAt]);

  return (
    <Fold
      title="자동 찾기가 안 될 때 · QR 대체 연결"
      onOpen={() => {
        setOpen(true);
        void fetchQr(false);
      }}
    >
      <div class="qv-toolbar">
        <button type="button" class="qv-ghost" onClick={() => void fetchQr(false)}>
          다시 확인
        </button>
        <div class="qv-segmented" role="group" aria-label="QR 크기">
          {QR_SIZES.map((choice, index) => (
            <button
              type="button"
              class="qv-ghost"
              key={choice.label}
              aria-pressed={size === index}
              onClick={() => setSize(index)}
            >
              {choice.label}
            </button>
          ))}
        </div>
      </div>
      {qr && (
        <>
          <img
            class="qv-qr"
            src={svgDataUrl(qr.svg)}
            alt="PC 연결 QR"
            width={QR_SIZES[size]!.px}
            height={QR_SIZES[size]!.px}
          />
          <p class="qv-muted">{qrRefreshText(dueAt, now)}</p>
        </>
      )}
      <Alert text={alert} />
    </Fold>
  );
}

// ---- Fallback network: store Wi-Fi and Bluetooth -------------------------------

function HotspotBadge(props: { native: boolean }) {
  const [status, setStatus] = useState<Answer | null>(null);
  const [asking, setAsking] = useState(false);
  const [alert, setAlert] = useState<string | null>(null);
  const ask = async (prepare: boolean) => {
    setAsking(true);
    try {
      setStatus(record(prepare ? await storeHotspotPrepare() : await storeHotspotCapability()));
      setAlert(null);
    } catch (error) {
      setAlert(failureText(error, '매장 전용망 상태를 확인하지 못했습니다.'));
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

function WifiForm() {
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
      setMessage(failureText(error, 'Wi-Fi 설정을 확인하지 못했습니다.'));
    } finally {
      setBusy(false);
    }
  };

  const current = settings && typeof settings.passphrase === 'string' ? settings.passphrase : '';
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
      setMessage(failureText(error, 'Wi-Fi 설정을 바꾸지 못했습니다.'));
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

function BluetoothPanel(props: { native: boolean }) {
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

// ---- The section ----------------------------------------------------------------

export function DevicesSection(props: { role: Role }) {
  const manager = props.role === 'director' || props.role === 'hq';
  const native = hasNativeBridge();
  if (!manager) {
    return (
      <section class="qv-card">
        <h2>장치 운영</h2>
        <p class="qv-muted">기기 연결과 휴대폰 앱 설치는 실장·원장 계정에서 진행합니다.</p>
      </section>
    );
  }
  return (
    <div class="qv-devices">
      <h2>장치 운영</h2>
      <InstallAssistant manager={manager} />
      <ConnectionPanel />
      <PairingQrPanel />
      <Fold title="보조 연결 · 기존 Wi-Fi에서 연결하기 어려울 때">
        <HotspotBadge native={native} />
        <WifiForm />
        <BluetoothPanel native={native} />
      </Fold>
      <p class="qv-muted">
        연결 정보(QR, Wi-Fi 비밀번호)는 매장 직원만 볼 수 있는 곳에서 여세요. 화면을 벗어나면 비밀번호는 다시 확인해야
        합니다.
      </p>
    </div>
  );
}
