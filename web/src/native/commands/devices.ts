/** Tablet installation, the release install prepared by headquarters, and visit voice records. */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { definedArgs, hasNativeBridge } from '../bridge';
import { invoke } from '../bridge';
import {
  NATIVE_UNAVAILABLE,
  PLATFORM_NOT_SUPPORTED,
  releaseInstallError,
  tabletInstallerCommand,
  voiceCommand,
} from '../families';
import { currentPlatform } from '../platform';

// ---- Tablet installer -----------------------------------------------------

export const androidUsbInstallStatus = () => tabletInstallerCommand('android_usb_install_status', {});
export const androidUsbListDevices = () => tabletInstallerCommand('android_usb_list_devices', {});
export const androidUsbInspectDevice = (serial: string) =>
  tabletInstallerCommand('android_usb_inspect_device', { serial });
export const androidUsbInstallUpdate = (serial: string, confirmedPackageId: string, confirmedVersionCode: number) =>
  tabletInstallerCommand('android_usb_install_update', { serial, confirmedPackageId, confirmedVersionCode });
export const androidLanInstallPortalOpen = () => tabletInstallerCommand('android_lan_install_portal_open', {});
export const androidLanInstallPortalClose = () => tabletInstallerCommand('android_lan_install_portal_close', {});
export const androidLanInstallPortalStatus = () => tabletInstallerCommand('android_lan_install_portal_status', {});
export const androidInstallOpenPcWifiSettings = () =>
  tabletInstallerCommand('android_install_open_pc_wifi_settings', {});

export const hubCheckAppUpdate = (selectedTrial?: { observation: unknown }) =>
  tabletInstallerCommand('hub_check_app_update', definedArgs({ selectedTrial }));
export const hubDownloadAppUpdate = (
  packageId: string,
  versionCode: number,
  selectedTrial?: { offerId: string; observation: unknown },
) => tabletInstallerCommand('hub_download_app_update', definedArgs({ packageId, versionCode, selectedTrial }));
export const hubInstallAppUpdate = (
  packageId: string,
  versionCode: number,
  selectedTrial?: { offerId: string; observation: unknown; databaseObservation: unknown },
) => tabletInstallerCommand('hub_install_app_update', definedArgs({ packageId, versionCode, selectedTrial }));
export const hubObserveSelectedAppUpdateResult = (selectedTrial: {
  observation: unknown;
  databaseObservation: unknown;
}) => tabletInstallerCommand('hub_observe_selected_app_update_result', { selectedTrial });
export const hubOpenUpdateSettings = () => tabletInstallerCommand('hub_open_update_settings', {});

// ---- Release install ------------------------------------------------------

export const INSTALL_REQUEST_INVALID_MESSAGE = '확인한 설치 요청을 다시 선택해주세요.';
const INSTALL_REQUEST_MEMBERS = ['binding', 'confirmed', 'jobId', 'operationId'];
const JOB_ID = /^[0-9a-f]{64}$/;
const OPERATION_ID = /^[A-Za-z0-9][A-Za-z0-9_.:-]{0,159}$/;

/** The install request the screen confirmed (what the director chose). */
export interface ReleaseInstallRequest {
  binding: unknown;
  confirmed: true;
  jobId: string;
  operationId: string;
}

/** Where the install goes and under whose session. */
export interface ReleaseInstallScope {
  storeId: string;
  /** The central directory account's binding; passed to the hub as an object. */
  expectedDirectory: Record<string, unknown>;
  expected: Record<string, unknown>;
}

export function isReleaseInstallRequest(request: unknown): request is ReleaseInstallRequest {
  if (!isRecord(request)) return false;
  const members = Object.keys(request).sort();
  return (
    members.length === INSTALL_REQUEST_MEMBERS.length &&
    members.every((name, index) => name === INSTALL_REQUEST_MEMBERS[index]) &&
    request.confirmed === true &&
    typeof request.jobId === 'string' &&
    JOB_ID.test(request.jobId) &&
    typeof request.operationId === 'string' &&
    OPERATION_ID.test(request.operationId)
  );
}

/**
 * Hands a confirmed release to the native installer. The native side accepts
 * exactly the six members sent here; the business binding stays in the client.
 */
export async function windowsInstallReceivedRelease(request: unknown, scope: ReleaseInstallScope): Promise<unknown> {
  if (!hasNativeBridge()) {
    throw new ClientError(NATIVE_UNAVAILABLE, NATIVE_UNAVAILABLE, { installation: 'not_started' });
  }
  if (currentPlatform() !== 'windows') {
    throw new ClientError(PLATFORM_NOT_SUPPORTED, PLATFORM_NOT_SUPPORTED, { installation: 'not_started' });
  }
  if (!isReleaseInstallRequest(request)) {
    throw new ClientError('WINDOWS_INSTALL_REQUEST_INVALID', INSTALL_REQUEST_INVALID_MESSAGE, {
      installation: 'not_started',
    });
  }
  const payload = {
    confirmed: true,
    jobId: request.jobId,
    operationId: request.operationId,
    expected: scope.expected,
    expectedDirectory: scope.expectedDirectory,
    storeId: scope.storeId,
  };
  try {
    return await invoke('windows_install_received_release', { payload });
  } catch (rejection) {
    throw releaseInstallError(rejection);
  }
}

// ---- Visit voice records --------------------------------------------------

export const VOICE_OPERATIONS = [
  'status',
  'start',
  'stop',
  'flush',
  'list',
  'sync',
  'play',
  'stop_playback',
  'read_chunk',
  'update',
  'bind',
  'policy',
  'delete_preview',
  'delete_apply',
] as const;
export type VoiceOperation = (typeof VOICE_OPERATIONS)[number];

export const voiceStatus = () => voiceCommand('status', {});
export const voiceStart = (scope: unknown) => voiceCommand('start', { scope });
export const voiceStop = (recordingId: string) => voiceCommand('stop', { recordingId });
export const voiceFlush = (recordingId: string) => voiceCommand('flush', { recordingId });
export const voiceList = (filters: Record<string, unknown> = {}) => voiceCommand('list', filters);
export const voiceSync = () => voiceCommand('sync', {});
export const voicePlay = (segmentId: string) => voiceCommand('play', { segmentId });
export const voiceStopPlayback = () => voiceCommand('stop_playback', {});
export const voiceReadChunk = (segmentId: string, index: number) => voiceCommand('read_chunk', { segmentId, index });
export const voiceUpdate = (input: Record<string, unknown>) => voiceCommand('update', input);
export const voiceBind = (intakeDraftId: string, customerId: string, visitId: string) =>
  voiceCommand('bind', { intakeDraftId, customerId, visitId });
export const voicePolicy = (policy?: unknown) => voiceCommand('policy', policy === undefined ? {} : { policy });
export const voiceDeletePreview = (input: Record<string, unknown>) => voiceCommand('delete_preview', input);
export const voiceDeleteApply = (input: Record<string, unknown>) => voiceCommand('delete_apply', input);
