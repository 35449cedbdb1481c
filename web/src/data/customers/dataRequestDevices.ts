/**
 * The managed devices of a customer data request: the reports this device owes the
 * hub for its own binding (what its app database and its copies cleaned), the
 * hub's list of managed devices with each area's state, and how the dialog names
 * them.
 */
import { isRecord } from '../../base/records';
import { str, type AnyRecord } from './common';
import { MESSAGES, fail } from './dataRequestTargets';

export const DEVICE_REPORT_SCHEMA = 'customer-device-result-v1';
export const MANAGED_DEVICES_SCHEMA = 'customer-managed-devices-v1';
const MAX_DEVICES = 1000;

/** Device areas with their labels. */
export const DEVICE_AREA_LABELS: Readonly<Record<string, string>> = Object.freeze({
  records: '앱의 선택 자료',
  appCopies: '앱 대기·보관 자료',
  pending: '저장 대기 사본',
  recovered: '복구 사본',
  retained: '보관 사본',
  entries: '전송 대기',
  results: '수신 결과',
  archivedEntries: '이전 전송 보관',
  archivedResults: '이전 수신 보관',
  otherQueues: '별도 거래 대기 영역',
});

/** Why an area stays pending; reasons without a text of their own read as the last one. */
export const DEVICE_REASON_TEXTS: Readonly<Record<string, string>> = Object.freeze({
  not_reported: '이 기기의 결과가 아직 도착하지 않음',
  device_unavailable: '등록이 해제된 기기의 자료 확인 필요',
  registration_changed: '기기 등록이 바뀌어 다시 확인 필요',
  source_mismatch: '원문이 달라 보존',
  original_not_confirmed: '미전송·변경 자료의 확인 필요',
});
const OTHER_REASON_TEXT = '자료 확인 필요';
const DEVICE_REASONS = new Set([
  ...Object.keys(DEVICE_REASON_TEXTS),
  'area_unverified',
  'inspection_incomplete',
  'local_changed',
]);

export function reasonText(reason: unknown): string {
  return DEVICE_REASON_TEXTS[str(reason)] ?? OTHER_REASON_TEXT;
}

const invalid = () => fail('CUSTOMER_DATA_REQUEST_RECEIPT_INVALID', MESSAGES.receiptInvalid);

/** The hub's managed devices, checked; null when the answer names none. */
export function checkManagedDevices(value: unknown): AnyRecord | null {
  if (value === undefined || value === null) return null;
  if (
    !isRecord(value) ||
    value.schema !== MANAGED_DEVICES_SCHEMA ||
    value.scope !== 'confirmed_managed_devices' ||
    !Array.isArray(value.devices) ||
    value.devices.length > MAX_DEVICES
  ) {
    throw invalid();
  }
  for (const device of value.devices as unknown[]) {
    if (!isRecord(device) || typeof device.deviceId !== 'string' || device.deviceId === '' || !isRecord(device.areas)) {
      throw invalid();
    }
    for (const area of Object.values(device.areas)) {
      if (!isRecord(area) || (area.state !== 'applied' && area.state !== 'pending')) throw invalid();
      if (area.state === 'pending' && !DEVICE_REASONS.has(str(area.reason))) throw invalid();
    }
  }
  return value;
}

export interface Binding {
  deviceId: string;
  bindingHash: string;
}

/** The reports the hub says this device owes for its own binding; another device's are not ours to send. */
export function owedReports(value: unknown, deviceId: string): Array<Binding & { areas: string[] }> {
  if (value === undefined || value === null) return [];
  if (!Array.isArray(value)) throw invalid();
  const owed: Array<Binding & { areas: string[] }> = [];
  for (const entry of value as unknown[]) {
    if (
      !isRecord(entry) ||
      typeof entry.bindingHash !== 'string' ||
      !Array.isArray(entry.areas) ||
      !entry.areas.every((area) => area === 'records' || area === 'appCopies')
    ) {
      throw invalid();
    }
    if (entry.deviceId !== deviceId) continue;
    owed.push({ deviceId, bindingHash: entry.bindingHash, areas: entry.areas as string[] });
  }
  return owed;
}

/**
 * This device's report of a processed request: its app database ("records") from
 * the local clean-up, its waiting and kept copies ("appCopies") from their
 * projection. A target still pending here names why.
 */
export function deviceReport(request: AnyRecord, binding: Binding, areas: string[], now: string): AnyRecord {
  const result = isRecord(request.result) ? request.result : {};
  const local = isRecord(result.localCleanup) ? result.localCleanup : null;
  const pending = local && Array.isArray(local.pendingTargets) ? (local.pendingTargets as AnyRecord[]) : [];
  const records = !local
    ? { state: 'pending', reason: 'area_unverified' }
    : pending.length === 0
      ? { state: 'applied' }
      : {
          state: 'pending',
          reason: pending.some((t) => t.reason === 'local_changed') ? 'local_changed' : 'original_not_confirmed',
        };
  const appCopies = isRecord(result.localCopies)
    ? { state: 'applied' }
    : { state: 'pending', reason: 'area_unverified' };
  const all: Record<string, AnyRecord> = { records, appCopies };
  return {
    schema: DEVICE_REPORT_SCHEMA,
    requestId: request.requestId,
    targetHash: request.targetHash,
    deviceId: binding.deviceId,
    bindingHash: binding.bindingHash,
    reportedAt: now,
    areas: Object.fromEntries(areas.map((area) => [area, all[area]])),
  };
}

/** The hub's acknowledgement of a report must name the device and binding it was sent for. */
export function checkAcknowledgement(data: AnyRecord, binding: Binding): void {
  const ack = data.acknowledged;
  if (!isRecord(ack) || ack.deviceId !== binding.deviceId || ack.bindingHash !== binding.bindingHash) throw invalid();
}

export type DeviceState = 'applied' | 'partial' | 'unverified';

/** A device's state as the dialog shows it: every area applied, some, or none. */
export function deviceState(device: AnyRecord): DeviceState {
  const areas = isRecord(device.areas) ? (Object.values(device.areas) as AnyRecord[]) : [];
  const applied = areas.filter((area) => area.state === 'applied').length;
  if (areas.length > 0 && applied === areas.length) return 'applied';
  return applied > 0 ? 'partial' : 'unverified';
}

/** Whether every managed device confirmed every area. */
export function devicesConfirmed(managed: AnyRecord | null): boolean {
  const devices = managed && Array.isArray(managed.devices) ? (managed.devices as AnyRecord[]) : [];
  return devices.length > 0 && devices.every((device) => deviceState(device) === 'applied');
}
