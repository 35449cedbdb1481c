/**
 * Rules of the device connection and tablet installation screens: what the
 * connection check shows, the store Wi-Fi form's checks and its join code,
 * the install page's targets, when a USB install may start, the Bluetooth
 * window's texts and the pairing QR's refresh clock. Pure functions only.
 */
import { ClientError } from '../base/errors';

// ---- Connection preparation ----------------------------------------------

export interface ConnectionRows {
  pc: string;
  services: string;
  firewall: string;
  summary: string;
  /** The consent and the prepare button are offered. */
  offerPrepare: boolean;
  /** The note for a user who may not prepare (shown with a path but without `canPrepare`). */
  managerNote: boolean;
  /** The rules work only on a private network. */
  privateNetworkNotice: boolean;
}

const record = (value: unknown): Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

export const MANAGER_PREPARE_NOTE = '허용 준비는 실장·원장으로 로그인한 뒤 이 화면에서 진행할 수 있습니다.';

export function connectionRows(answer: unknown): ConnectionRows {
  const result = record(answer);
  const paths = Array.isArray(result.paths) ? result.paths.map(record) : [];
  const checked =
    result.adaptersChecked === true || (typeof result.adaptersChecked === 'number' && result.adaptersChecked > 0);
  const firewall = record(result.firewall);
  const rules = typeof firewall.rules === 'string' ? firewall.rules : '';
  const network = typeof firewall.network === 'string' ? firewall.network : '';
  const rulesPrepared = rules === 'prepared' || result.preparedThisTime === true;
  const servicesReady = result.servicesReady === true;
  const pc = !checked
    ? '확인하지 못함'
    : paths.length === 0
      ? '매장 연결 없음'
      : paths.map((path) => (path.kind === 'ethernet' ? '유선랜' : 'Wi-Fi')).join(' · ');
  const firewallText = rulesPrepared
    ? '이 앱의 허용 규칙 준비됨'
    : rules === 'not_prepared'
      ? '설치본 전용 규칙 준비 가능'
      : rules === 'different'
        ? '기존 규칙 확인 필요'
        : 'Windows 승인 후 확인 가능';
  let summary: string;
  if (!checked) summary = 'PC 연결 환경을 다시 확인해주세요.';
  else if (paths.length === 0) summary = 'PC의 랜선 또는 매장 Wi-Fi 연결이 필요합니다.';
  else if (!servicesReady) summary = 'PC 내부 연결 서비스를 확인해야 합니다.';
  else if (rulesPrepared && (network === 'private' || network === 'mixed'))
    summary = 'PC 연결 준비를 확인했습니다. 휴대폰 연결은 아직 확인 전입니다.';
  else summary = 'PC 서비스는 준비됐습니다. 아래 연결 허용 상태도 확인해주세요.';
  return {
    pc,
    services: servicesReady ? '준비됨' : '확인 필요',
    firewall: firewallText,
    summary,
    offerPrepare: result.canPrepare === true && paths.length > 0 && !rulesPrepared && rules !== 'different',
    managerNote: result.canPrepare !== true && paths.length > 0,
    privateNetworkNotice: network === 'not_private' || network === 'mixed',
  };
}

// ---- Store Wi-Fi name and password ---------------------------------------

export const WIFI_NAME_MESSAGE = 'Wi-Fi 이름은 1~32바이트로 입력해주세요. 한글은 한 글자에 보통 3바이트입니다.';
export const WIFI_PASSWORD_MESSAGE = '비밀번호는 영문·숫자·기호·공백을 사용해 8~63자로 입력해주세요.';

/** The first problem of a name and password, or null. An empty password keeps the current one. */
export function wifiFormProblem(name: string, password: string, keepPassword = false): string | null {
  const bytes = new TextEncoder().encode(name).length;
  // eslint-disable-next-line no-control-regex
  const control = /[\u0000-\u001f\u007f-\u009f]/;
  if (name.trim() === '' || bytes > 32 || control.test(name)) return WIFI_NAME_MESSAGE;
  if (keepPassword && password === '') return null;
  if (!/^[\x20-\x7e]{8,63}$/.test(password)) return WIFI_PASSWORD_MESSAGE;
  return null;
}

/** The text of the Wi-Fi join QR code. */
export function wifiJoinText(name: string, password: string): string {
  const escape = (text: string) => text.replace(/[\\;,:"]/g, (c) => `\\${c}`);
  return `WIFI:T:WPA;S:${escape(name)};P:${escape(password)};;`;
}

// ---- Install page ---------------------------------------------------------

export interface PortalTarget {
  id: string;
  label: string;
  networkKind: string;
  qrImageDataUrl: string;
  pageRequests: number;
}

export function portalTargets(answer: unknown): PortalTarget[] {
  const targets = record(answer).targets;
  if (!Array.isArray(targets)) return [];
  return targets.map(record).map((target) => ({
    id: String(target.id ?? ''),
    label: String(target.label ?? ''),
    networkKind: String(target.networkKind ?? ''),
    qrImageDataUrl: typeof target.qrImageDataUrl === 'string' ? target.qrImageDataUrl : '',
    pageRequests: typeof target.pageRequests === 'number' ? target.pageRequests : 0,
  }));
}

/** The target shown first: the first on the regular LAN, else the first. */
export function defaultPortalTarget(targets: PortalTarget[]): PortalTarget | null {
  return targets.find((target) => target.networkKind === 'regular-lan') ?? targets[0] ?? null;
}

/** Tab labels of the targets, in their order (only used with several targets). */
export function portalTabLabels(targets: PortalTarget[]): string[] {
  const lanCount = targets.filter((target) => target.networkKind !== 'hotspot').length;
  const chosen = defaultPortalTarget(targets);
  let lan = 0;
  return targets.map((target) => {
    let label: string;
    if (target.networkKind === 'hotspot') label = 'PC 직접 연결 · 보조';
    else label = lanCount > 1 ? `매장 연결 ${++lan}` : '평소 매장 Wi-Fi';
    return target === chosen ? `${label} · 기본` : label;
  });
}

// ---- USB install ----------------------------------------------------------

export interface UsbInstallState {
  busy: boolean;
  manager: boolean;
  chosenSerial: string | null;
  installer: { packageId?: unknown; versionCode?: unknown } | null;
  inspection: Record<string, unknown> | null;
}

export function usbInstallAllowed(state: UsbInstallState): boolean {
  const inspection = state.inspection;
  const installer = state.installer;
  return (
    !state.busy &&
    state.manager &&
    inspection !== null &&
    state.chosenSerial !== null &&
    inspection.serial === state.chosenSerial &&
    installer !== null &&
    typeof installer.packageId === 'string' &&
    installer.packageId !== '' &&
    inspection.deviceState === 'device' &&
    inspection.upgradeAllowed === true &&
    inspection.abiCompatible === true &&
    inspection.packageIdMatches === true &&
    inspection.candidateVersionCode === installer.versionCode
  );
}

export function inspectionText(inspection: Record<string, unknown>): string {
  if (inspection.deviceState !== 'device') return '휴대폰에서 USB 연결 허용을 확인해주세요.';
  return inspection.upgradeAllowed === true && inspection.abiCompatible === true && inspection.packageIdMatches === true
    ? '선택한 기기에 설치할 수 있습니다.'
    : '이미 같거나 더 높은 버전이거나, 이 기기와 호환되지 않습니다.';
}

export function usbInstallQuestion(serial: string, version: string): string {
  return `선택한 기기(${serial.slice(-6)})에 쿼베인 ${version}을 설치할까요? 휴대폰의 입력을 먼저 저장해주세요. 기존 앱과 기록을 삭제하지 않는 업데이트 방식입니다.`;
}

// ---- Bluetooth LE pairing -------------------------------------------------

export function bleErrorText(code: string, message: string | null): string {
  if (code === 'BLUETOOTH_ADAPTER_NOT_FOUND') return '이 PC에서 Bluetooth 장치를 찾지 못했습니다.';
  if (code === 'BLUETOOTH_RADIO_OFF')
    return 'Windows Bluetooth가 꺼져 있습니다. 켜면 PC 앱이 자동으로 연결 준비를 재개합니다.';
  if (code.includes('BLE_GATT') || code === 'BLE_PERIPHERAL_UNSUPPORTED')
    return '이 PC에서는 암호화된 Bluetooth 연결정보 전송을 열 수 없습니다. QR 대체 연결을 사용해 주세요.';
  if (code.startsWith('PAIRING_')) return message || 'PC 연결 도우미를 준비하지 못했습니다.';
  return (
    message || '자동 연결 준비를 시작하지 못했습니다. 아래에서 즉시 다시 준비하거나 QR 대체 방법을 사용할 수 있습니다.'
  );
}

export function bleStartEnabled(native: boolean, status: Record<string, unknown>): boolean {
  return (
    native &&
    status.supported === true &&
    status.peripheralRoleSupported === true &&
    status.gattPeripheralSupported === true
  );
}

export function bleWindowOpen(status: Record<string, unknown>, secondsLeft: number): boolean {
  return (
    status.advertising === true &&
    status.gattServiceActive === true &&
    status.connectable === true &&
    status.pairingTransportReady === true &&
    secondsLeft > 0
  );
}

// ---- Pairing QR -----------------------------------------------------------

/** When the QR is fetched again: 60 s before it expires, at least 1 s from now. */
export function qrRefreshDelayMs(expiresAt: string, now: number): number | null {
  const at = Date.parse(expiresAt);
  if (!Number.isFinite(at)) return null;
  return Math.max(1000, at - 60_000 - now);
}

/** The refresh clock under the QR. */
export function qrRefreshText(dueAt: number | null, now: number): string {
  if (dueAt === null) return '자동 갱신 대기';
  const seconds = Math.ceil((dueAt - now) / 1000);
  if (seconds <= 0) return '자동 갱신 중';
  if (seconds < 60) return `${seconds}초 후 자동 갱신`;
  return `${Math.floor(seconds / 60)}분 ${String(seconds % 60).padStart(2, '0')}초 후 자동 갱신`;
}

/** The pairing QR answer when it is usable, else null. */
export function usablePairingQr(answer: unknown): { svg: string; expiresAt: string } | null {
  const qr = record(answer);
  const svg = typeof qr.svg === 'string' ? qr.svg.trim() : '';
  if (
    qr.available !== true ||
    typeof qr.storeNetworkIncluded !== 'boolean' ||
    !svg.startsWith('<svg') ||
    typeof qr.expiresAt !== 'string' ||
    qr.expiresAt === '' ||
    typeof qr.hubEndpoint !== 'string' ||
    !qr.hubEndpoint.startsWith('https://')
  )
    return null;
  return { svg, expiresAt: qr.expiresAt };
}

/**
 * Whether the Wi-Fi form holds unsaved input: a name changed from the read settings or a typed
 * password (`currentSsid` null: no settings are read, so nothing can be changed).
 */
export function wifiFormDirty(currentSsid: string | null, name: string, password: string): boolean {
  return currentSsid !== null && (name !== currentSsid || password !== '');
}

export const PAIRING_QR_INVALID_RESPONSE = 'PAIRING_QR_INVALID_RESPONSE';
export const PAIRING_QR_INVALID_MESSAGE = 'PC 연결 QR 응답이 올바르지 않습니다.';

/** The usable pairing QR of an answer; any other answer fails with `PAIRING_QR_INVALID_RESPONSE`. */
export function checkedPairingQr(answer: unknown): { svg: string; expiresAt: string } {
  const usable = usablePairingQr(answer);
  if (!usable) {
    throw new ClientError(PAIRING_QR_INVALID_RESPONSE, PAIRING_QR_INVALID_MESSAGE, {
      syntheticDataOnly: true,
      realCustomerDataAllowed: false,
    });
  }
  return usable;
}

export function svgDataUrl(svg: string): string {
  const bytes = new TextEncoder().encode(svg);
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return `data:image/svg+xml;base64,${btoa(binary)}`;
}
