/** The tablet app install assistant: the install page's QR and the USB install. */
import { useEffect, useState } from 'preact/hooks';
import {
  defaultPortalTarget,
  inspectionText,
  portalTabLabels,
  portalTargets,
  usbInstallAllowed,
  usbInstallQuestion,
  type PortalTarget,
} from '../../data/devices';
import {
  androidInstallOpenPcWifiSettings,
  androidLanInstallPortalClose,
  androidLanInstallPortalOpen,
  androidLanInstallPortalStatus,
  androidUsbInspectDevice,
  androidUsbInstallStatus,
  androidUsbInstallUpdate,
  androidUsbListDevices,
} from '../../native/commands';
import { Alert, Fold, record, type Answer } from './panels';
import { koreanMessage } from '../../base/errors';
import { koreanTime } from '../../data/seoul';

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
      setAlert(koreanMessage(error, '휴대폰 설치 작업을 마치지 못했습니다.'));
    } finally {
      setBusy(false);
    }
  };
  return { busy, alert, setAlert, run };
}

/** `recovery`: shown to everyone over a locked window's data recovery, under its own title. */
export function InstallAssistant(props: { manager: boolean; recovery?: boolean }) {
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
      <h2 id="qv-install-title">{props.recovery ? '휴대폰 앱 설치·복구' : '휴대폰 앱 설치·업데이트'}</h2>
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
            <dd>{expiry ? `${koreanTime(expiry)} 자동 종료` : '10분 후 자동 종료'}</dd>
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
