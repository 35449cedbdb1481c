/**
 * The wrapper families of the command layer. Each answers by itself when the
 * native host is absent (so the same screens run in the browser preview) and
 * turns a failed command into the error its screens expect. No family retries.
 */
import { ClientError } from '../base/errors';
import { isRecord } from '../base/records';
import { hubStatusView, type HubStatusView } from '../data/hubStatus';
import { voiceErrorText } from '../data/voiceRecords';
import { hasNativeBridge, invoke } from './bridge';
import { DATA_FLAGS, hubClientError, normaliseCode, pickMembers } from './errors';
import { currentPlatform } from './platform';

type Args = Record<string, unknown>;

export const NATIVE_UNAVAILABLE = 'NATIVE_UNAVAILABLE';
export const PLATFORM_NOT_SUPPORTED = 'PLATFORM_NOT_SUPPORTED';

const codeOf = (rejection: unknown): unknown => (isRecord(rejection) ? rejection.code : undefined);
const textMember = (rejection: unknown, key: string): string | null =>
  isRecord(rejection) && typeof rejection[key] === 'string' && rejection[key] !== ''
    ? (rejection[key] as string)
    : null;

// ---- Hub ------------------------------------------------------------------

export const HUB_UNAVAILABLE_MESSAGE = 'Android 설치형 paired hub를 사용할 수 없습니다.';

export async function hubCommand<T = unknown>(command: string, args: Args, defaultCode: string): Promise<T> {
  if (!hasNativeBridge()) {
    throw new ClientError(NATIVE_UNAVAILABLE, HUB_UNAVAILABLE_MESSAGE, { details: null, ...DATA_FLAGS });
  }
  try {
    return await invoke<T>(command, args);
  } catch (rejection) {
    throw hubClientError(rejection, defaultCode);
  }
}

// ---- Hub status -----------------------------------------------------------

/** Never rejects: an absent host or an unsupported platform reads as "not native". */
export async function hubStatusCommand(): Promise<HubStatusView> {
  const windowsHost = currentPlatform() === 'windows';
  if (!hasNativeBridge()) return hubStatusView({}, false, windowsHost);
  try {
    const answer = await invoke('hub_status', {});
    return hubStatusView(isRecord(answer) ? answer : {}, true, windowsHost);
  } catch (rejection) {
    if (normaliseCode(codeOf(rejection), '') === PLATFORM_NOT_SUPPORTED) return hubStatusView({}, false, windowsHost);
    return hubStatusView({ statusError: hubClientError(rejection, 'STATUS_FAILED') }, true, windowsHost);
  }
}

// ---- Storage --------------------------------------------------------------

export const STORAGE_UNAVAILABLE_MESSAGE = 'PC 설치 프로그램에서 사용할 수 있습니다.';

/** Storage commands reject with their native payload unchanged ({code, originalsPreserved}). */
export async function storageCommand<T = unknown>(command: string, args: Args): Promise<T> {
  if (!hasNativeBridge()) throw new ClientError(PLATFORM_NOT_SUPPORTED, STORAGE_UNAVAILABLE_MESSAGE);
  return invoke<T>(command, args);
}

// ---- Suite ----------------------------------------------------------------

const SUITE_CODE = /^(DESKTOP_ADDON_|STORE_SERVICE_)[A-Z0-9_]+$/;
const SUITE_DIAGNOSTIC = ['report', 'problem', 'code', 'childCode', 'stage', 'exitCode'] as const;

export function suiteClientError(rejection: unknown, defaultCode: string): ClientError {
  const raw = codeOf(rejection);
  const code = typeof raw === 'string' && SUITE_CODE.test(raw) ? raw : defaultCode;
  return new ClientError(code, code, {
    managedByDesktopApp: true,
    ...DATA_FLAGS,
    diagnostic: pickMembers(rejection, SUITE_DIAGNOSTIC),
  });
}

export async function suiteCommand<T = unknown>(command: string, args: Args, defaultCode: string): Promise<T> {
  if (!hasNativeBridge()) {
    throw new ClientError(NATIVE_UNAVAILABLE, NATIVE_UNAVAILABLE, { managedByDesktopApp: true, ...DATA_FLAGS });
  }
  try {
    return await invoke<T>(command, args);
  } catch (rejection) {
    throw suiteClientError(rejection, defaultCode);
  }
}

// ---- Store network --------------------------------------------------------

export const STORE_NETWORK_FAILED_MESSAGE = '매장 전용망 작업을 완료하지 못했습니다.';

export async function storeNetworkCommand<T = unknown>(command: string, args: Args, defaultCode: string): Promise<T> {
  try {
    return await invoke<T>(command, args);
  } catch (rejection) {
    throw new ClientError(
      normaliseCode(codeOf(rejection), defaultCode),
      textMember(rejection, 'message') ?? STORE_NETWORK_FAILED_MESSAGE,
    );
  }
}

// ---- Wi-Fi settings -------------------------------------------------------

export const WIFI_SETTINGS_PC_ONLY_MESSAGE = '설치된 PC 프로그램에서 Wi-Fi 설정을 열어주세요.';
export const WIFI_SETTINGS_FAILED_MESSAGE = 'PC 전용 Wi-Fi 설정을 확인하지 못했습니다. 잠시 후 다시 확인해주세요.';

export async function wifiSettingsCommand<T = unknown>(command: string, args: Args): Promise<T> {
  if (currentPlatform() !== 'windows') throw new ClientError(PLATFORM_NOT_SUPPORTED, WIFI_SETTINGS_PC_ONLY_MESSAGE);
  try {
    return await invoke<T>(command, args);
  } catch (rejection) {
    const members: Record<string, unknown> = {};
    if (isRecord(rejection)) {
      if (typeof rejection.rolledBack === 'boolean') members.rolledBack = rejection.rolledBack;
      if (typeof rejection.outcomeUnknown === 'boolean') members.outcomeUnknown = rejection.outcomeUnknown;
    }
    throw new ClientError(
      normaliseCode(codeOf(rejection), 'HOTSPOT_SETTINGS_FAILED'),
      textMember(rejection, 'message') ?? WIFI_SETTINGS_FAILED_MESSAGE,
      members,
    );
  }
}

// ---- Bluetooth LE ---------------------------------------------------------

export const BLE_UNAVAILABLE_MESSAGE = 'Windows 설치형 PC 허브에서만 BLE 근거리 발견을 확인할 수 있습니다.';

export function bleClientError(rejection: unknown, defaultCode: string): ClientError {
  return new ClientError(
    normaliseCode(codeOf(rejection), defaultCode),
    textMember(rejection, 'message') ?? (typeof rejection === 'string' ? rejection : defaultCode),
    { ...DATA_FLAGS, capabilitySpikeOnly: false },
  );
}

// ---- Pairing QR -----------------------------------------------------------

export const PAIRING_QR_UNAVAILABLE_MESSAGE = 'PC 연결 QR은 Windows 설치형 관리자 화면에서 확인할 수 있습니다.';
export const PAIRING_QR_FAILED_MESSAGE = 'PC 연결 QR을 불러오지 못했습니다.';

export async function pairingQrCommand<T = unknown>(command: string, args: Args): Promise<T> {
  if (!hasNativeBridge()) throw new ClientError(NATIVE_UNAVAILABLE, PAIRING_QR_UNAVAILABLE_MESSAGE, { ...DATA_FLAGS });
  try {
    return await invoke<T>(command, args);
  } catch (rejection) {
    throw new ClientError(
      normaliseCode(codeOf(rejection), 'PAIRING_QR_FAILED'),
      textMember(rejection, 'message') ?? PAIRING_QR_FAILED_MESSAGE,
      { ...DATA_FLAGS },
    );
  }
}

// ---- Tablet installer -----------------------------------------------------

export const TABLET_INSTALLER_BROWSER_MESSAGE = '설치된 PC 프로그램 또는 Android 앱에서 이용해주세요.';
export const TABLET_INSTALLER_FAILED_MESSAGE =
  '설치 작업을 완료하지 못했습니다. 연결과 휴대폰의 승인 화면을 확인해주세요.';

export async function tabletInstallerCommand<T = unknown>(command: string, args: Args): Promise<T> {
  if (!hasNativeBridge()) throw new ClientError(NATIVE_UNAVAILABLE, TABLET_INSTALLER_BROWSER_MESSAGE);
  try {
    return await invoke<T>(command, args);
  } catch (rejection) {
    const fromText = typeof rejection === 'string' && rejection.trim() !== '' ? rejection.trim() : undefined;
    throw new ClientError(
      normaliseCode(codeOf(rejection) ?? fromText, 'ANDROID_INSTALL_FAILED'),
      textMember(rejection, 'message') ?? TABLET_INSTALLER_FAILED_MESSAGE,
    );
  }
}

// ---- Voice ----------------------------------------------------------------

export function voiceClientError(rejection: unknown): ClientError {
  let payload = rejection;
  let bareCode: string | undefined;
  if (typeof rejection === 'string') {
    try {
      payload = JSON.parse(rejection);
    } catch {
      payload = undefined;
      bareCode = rejection;
    }
    if (typeof payload === 'string') {
      bareCode = payload;
      payload = undefined;
    }
  }
  const code = normaliseCode(isRecord(payload) ? payload.code : bareCode, 'VOICE_REQUEST_FAILED');
  return new ClientError(code, voiceErrorText(code));
}

export async function voiceCommand<T = unknown>(operation: string, input: unknown): Promise<T> {
  if (!hasNativeBridge()) throw new ClientError('VOICE_NATIVE_REQUIRED', voiceErrorText('VOICE_NATIVE_REQUIRED'));
  try {
    return await invoke<T>(`voice_${operation}`, { input });
  } catch (rejection) {
    throw voiceClientError(rejection);
  }
}

// ---- Release install ------------------------------------------------------

export const RELEASE_INSTALL_FAILED_MESSAGE = '설치 인계 상태를 확인하지 못했습니다. 설치 결과를 다시 확인해주세요.';
const INSTALL_CODE = /^[A-Z][A-Z0-9_]{0,119}$/;
const INSTALLATION_STATES = ['not_started', 'not_confirmed', 'unknown'];
const RECOVERY_STATES = ['restored', 'pending'];

export function releaseInstallError(rejection: unknown): ClientError {
  const raw = codeOf(rejection);
  const members: Record<string, unknown> = {};
  if (isRecord(rejection)) {
    if (INSTALLATION_STATES.includes(rejection.installation as string)) members.installation = rejection.installation;
    if (RECOVERY_STATES.includes(rejection.recoveryState as string)) members.recoveryState = rejection.recoveryState;
  }
  const code = typeof raw === 'string' && INSTALL_CODE.test(raw) ? raw : 'WINDOWS_INSTALL_FAILED';
  return new ClientError(code, RELEASE_INSTALL_FAILED_MESSAGE, members);
}

// ---- Direct ---------------------------------------------------------------

/** The caller has tested for the bridge; the rejection passes on unchanged. */
export function directCommand<T = unknown>(command: string, args: Args = {}): Promise<T> {
  return invoke<T>(command, args);
}

export { DATA_FLAGS };
