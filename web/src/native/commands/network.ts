/** Store network commands: store Wi-Fi, its settings, nearby discovery and the pairing QR. */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { hasNativeBridge, invoke } from '../bridge';
import { DATA_FLAGS, normaliseCode, pickMembers } from '../errors';
import {
  BLE_UNAVAILABLE_MESSAGE,
  NATIVE_UNAVAILABLE,
  PLATFORM_NOT_SUPPORTED,
  bleClientError,
  pairingQrCommand,
  storeNetworkCommand,
  wifiSettingsCommand,
} from '../families';

// ---- Store Wi-Fi ----------------------------------------------------------

export const HOTSPOT_CHECKING_MESSAGE = '매장 전용망 상태를 확인하고 있습니다.';

export function hotspotStatus(answer: unknown): Record<string, unknown> {
  const raw = isRecord(answer) ? answer : {};
  const count = (value: unknown) => (typeof value === 'number' && Number.isInteger(value) ? value : null);
  return {
    nativeAvailable: true,
    ...pickMembers(raw, [
      'platform',
      'available',
      'ready',
      'existingConfiguration',
      'hotspotAddressReady',
      'autoRecovery',
      'diagnosticCode',
    ]),
    capability: typeof raw.capability === 'string' ? raw.capability : 'unknown',
    operationalState: typeof raw.operationalState === 'string' ? raw.operationalState : 'unknown',
    connectedClients: count(raw.connectedClients),
    maximumClients: count(raw.maximumClients),
    operatorMessage:
      typeof raw.operatorMessage === 'string' && raw.operatorMessage ? raw.operatorMessage : HOTSPOT_CHECKING_MESSAGE,
  };
}

const NO_HOTSPOT = { nativeAvailable: false, platform: 'browser' } as const;

async function hotspotRead(command: string, defaultCode: string): Promise<Record<string, unknown>> {
  if (!hasNativeBridge()) return { ...NO_HOTSPOT };
  return hotspotStatus(await storeNetworkCommand(command, {}, defaultCode));
}

export const storeHotspotCapability = () => hotspotRead('store_hotspot_capability', 'HOTSPOT_STATUS_FAILED');
export const storeHotspotPrepare = () => hotspotRead('store_hotspot_prepare', 'HOTSPOT_PREPARE_FAILED');

export function storeHotspotReadSettings(): Promise<unknown> {
  return wifiSettingsCommand('store_hotspot_read_settings', {});
}

export function storeHotspotUpdateSettings(
  ssid: string,
  passphrase: string,
  expectedRevision: string,
): Promise<unknown> {
  return wifiSettingsCommand('store_hotspot_update_settings', { ssid, passphrase, expectedRevision });
}

// ---- Bluetooth LE nearby discovery ----------------------------------------

const BLE_STATUS_MEMBERS = [
  'platform',
  'supported',
  'peripheralRoleSupported',
  'gattPeripheralSupported',
  'gattProbeResult',
  'fallbackRecommended',
  'fallbackReason',
  'radioState',
  'advertising',
  'gattServiceActive',
  'connectable',
  'sessionId',
  'discoveryMarker',
  'serviceUuid',
  'protection',
  'pairingBootstrapExpiresAt',
  'pairingTransportReady',
] as const;

export function bleStatus(answer: unknown): Record<string, unknown> {
  const raw = isRecord(answer) ? answer : {};
  return {
    nativeAvailable: true,
    ...pickMembers(raw, BLE_STATUS_MEMBERS),
    expiresInSeconds: typeof raw.expiresInSeconds === 'number' ? raw.expiresInSeconds : 0,
    ...DATA_FLAGS,
  };
}

async function bleRead(command: string, defaultCode: string): Promise<Record<string, unknown>> {
  if (!hasNativeBridge()) return { nativeAvailable: false };
  try {
    return bleStatus(await invoke(command, {}));
  } catch (rejection) {
    if (normaliseCode(isRecord(rejection) ? rejection.code : undefined, '') === PLATFORM_NOT_SUPPORTED) {
      return { nativeAvailable: false };
    }
    throw bleClientError(rejection, defaultCode);
  }
}

export const bleNearbyCapability = () => bleRead('ble_nearby_capability', 'BLE_NEARBY_CAPABILITY_FAILED');
export const bleNearbyStatus = () => bleRead('ble_nearby_status', 'BLE_NEARBY_STATUS_FAILED');

export async function bleNearbyStart(): Promise<Record<string, unknown>> {
  if (!hasNativeBridge()) {
    throw new ClientError(NATIVE_UNAVAILABLE, BLE_UNAVAILABLE_MESSAGE, { ...DATA_FLAGS, capabilitySpikeOnly: false });
  }
  try {
    return bleStatus(await invoke('ble_nearby_start', {}));
  } catch (rejection) {
    throw bleClientError(rejection, 'BLE_NEARBY_START_FAILED');
  }
}

// ---- Pairing QR -----------------------------------------------------------

export function desktopPairingQrSnapshot(forceRefresh: boolean): Promise<unknown> {
  return pairingQrCommand('desktop_pairing_qr_snapshot', { forceRefresh });
}
