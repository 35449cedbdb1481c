/** The PC's connection check and preparation, and the pairing QR. */
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  MANAGER_PREPARE_NOTE,
  connectionRows,
  qrRefreshDelayMs,
  qrRefreshText,
  svgDataUrl,
  checkedPairingQr,
} from '../../data/devices';
import { desktopConnectionPreparation, desktopPairingQrSnapshot } from '../../native/commands';
import { Alert, Fold, record, type Answer } from './panels';
import { koreanMessage } from '../../base/errors';

// ---- Connection preparation -------------------------------------------------

export function ConnectionPanel() {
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
      setAlert(koreanMessage(error, 'PC 연결 준비 상태를 확인하지 못했습니다.'));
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

export function PairingQrPanel() {
  const [qr, setQr] = useState<{ svg: string; expiresAt: string } | null>(null);
  const [alert, setAlert] = useState<string | null>(null);
  const [size, setSize] = useState(0);
  const [open, setOpen] = useState(false);
  const [now, setNow] = useState(Date.now());
  // One read at a time: the ref also keeps the timer's refresh off a running read; `busy` holds the button.
  const fetching = useRef(false);
  const [busy, setBusy] = useState(false);

  const fetchQr = async (forceRefresh: boolean) => {
    if (fetching.current) return;
    fetching.current = true;
    setBusy(true);
    setAlert(null);
    try {
      setQr(checkedPairingQr(await desktopPairingQrSnapshot(forceRefresh)));
    } catch (error) {
      setQr(null);
      setAlert(`PC 연결 QR을 다시 확인해주세요. ${koreanMessage(error, '잠시 후 다시 확인해주세요.')}`);
    } finally {
      fetching.current = false;
      setBusy(false);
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
        <button type="button" class="qv-ghost" disabled={busy} onClick={() => void fetchQr(false)}>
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
