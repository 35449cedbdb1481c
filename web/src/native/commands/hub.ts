/** Hub commands: sign-in, staff, sessions, exchanges, synchronisation, pairing. */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { definedArgs } from '../bridge';
import { DATA_FLAGS } from '../errors';
import { hubCommand, hubStatusCommand } from '../families';

type Input = unknown;

export const hubStatus = hubStatusCommand;

// ---- Sign-in and session --------------------------------------------------

export function hubAuthenticate(staffId: string, pin: string, centralSessionHours?: number): Promise<unknown> {
  return hubCommand('hub_authenticate', definedArgs({ staffId, pin, centralSessionHours }), 'AUTH_FAILED');
}

export function hubAuthenticateAccount(loginName: string, pin: string, centralSessionHours?: number): Promise<unknown> {
  return hubCommand(
    'hub_authenticate_account',
    definedArgs({ loginName, pin, centralSessionHours }),
    'HQ_MASTER_LOGIN_FAILED',
  );
}

export type EmailLoginInput =
  | { action: 'status' }
  | { action: 'resume' }
  | { action: 'login'; email: string; password: string; centralSessionHours?: number };

export function hubEmailLogin(input: EmailLoginInput): Promise<unknown> {
  const defaultCode = input.action === 'status' ? 'HQ_EMAIL_LOGIN_UNAVAILABLE' : 'HQ_AUTH_INVALID_CREDENTIALS';
  return hubCommand('hub_email_login', { input: definedArgs({ ...input }) }, defaultCode);
}

export function hubLogout(reason: 'idle_lock' | 'explicit_logout'): Promise<unknown> {
  return hubCommand('hub_logout', { reason }, 'LOGOUT_FAILED');
}

export function hubReconnect(allowStoreNetworkSwitch: boolean): Promise<unknown> {
  return hubCommand('hub_reconnect', { allowStoreNetworkSwitch }, 'RECONNECT_FAILED');
}

export function hubStaffDirectory(): Promise<unknown> {
  return hubCommand('hub_staff_directory', {}, 'STAFF_DIRECTORY_FAILED');
}

export function hubManageStaff(input: { action: string } & Record<string, unknown>): Promise<unknown> {
  return hubCommand('hub_manage_staff', { input }, 'STAFF_MANAGEMENT_FAILED');
}

export function hubAdministratorIdentity(input: Input): Promise<unknown> {
  return hubCommand('hub_administrator_identity', { input }, 'HQ_ADMIN_IDENTITY_UNAVAILABLE');
}

// ---- Edit sessions, privacy, emergency, device sync -----------------------

/**
 * Members the page keeps on its edit-session request for its own bookkeeping; the
 * hub's request allows none of them, so they never leave the client.
 */
export const EDIT_SESSION_LOCAL_MEMBERS = ['realmId', 'deviceId', 'staffId', 'windowId'] as const;

export function hubEditSession(request: Record<string, unknown>): Promise<unknown> {
  const sent: Record<string, unknown> = { ...request };
  for (const member of EDIT_SESSION_LOCAL_MEMBERS) delete sent[member];
  return hubCommand('hub_edit_session', { request: sent }, 'EDIT_SESSION_FAILED');
}

export function hubPrivacy(input: { action: string } & Record<string, unknown>): Promise<unknown> {
  return hubCommand('hub_privacy', { input }, 'SHOP_PRIVACY_FAILED');
}

export function hubEmergency(input: Input): Promise<unknown> {
  return hubCommand('hub_emergency', { input }, 'EMERGENCY_PROVISIONING_UNAVAILABLE');
}

export type DeviceSyncInput = { action: 'status' } | { action: 'request'; deviceId: string; idempotencyKey: string };

export function hubDeviceSync(input: DeviceSyncInput): Promise<unknown> {
  const defaultCode = input.action === 'request' ? 'DEVICE_SYNC_REQUEST_FAILED' : 'DEVICE_SYNC_STATUS_FAILED';
  return hubCommand('hub_device_sync', { input }, defaultCode);
}

export type LanApprovalAction =
  'lan-approval-start' | 'lan-approval-status' | 'lan-approval-approve' | 'lan-approval-reject' | 'lan-approval-cancel';

export function hubLanApproval(action: LanApprovalAction, payload?: Record<string, unknown>): Promise<unknown> {
  return hubCommand('hub_lan_approval', definedArgs({ action, payload }), 'LAN_APPROVAL_FAILED');
}

// ---- Pairing and device-local sign-in (Android host) ----------------------

export type PairInput =
  { pairingOffer: string; pairingCode: string; displayedFingerprint: string } | { qrPayload: string; scanQr?: boolean };

export function hubPair(input: PairInput): Promise<unknown> {
  return hubCommand('hub_pair', definedArgs({ ...input }), 'PAIR_FAILED');
}

export function hubPairNearby(reconnect: boolean): Promise<unknown> {
  return hubCommand('hub_pair_nearby', { reconnect }, reconnect ? 'RECONNECT_FAILED' : 'PAIR_FAILED');
}

export function hubRefreshProfileFromQr(confirmIdentityRecovery: boolean): Promise<unknown> {
  return hubCommand('hub_refresh_profile_from_qr', { confirmIdentityRecovery }, 'RECONNECT_FAILED');
}

export function hubOpenPermissionSettings(): Promise<unknown> {
  return hubCommand('hub_open_permission_settings', {}, 'PERMISSION_SETTINGS_UNAVAILABLE');
}

export function hubUnpair(staffId: string, pin: string, reason: string): Promise<unknown> {
  return hubCommand('hub_unpair', { staffId, pin, reason }, 'UNPAIR_FAILED');
}

export function hubLocalAuthenticate(staffId: string, pin: string): Promise<unknown> {
  return hubCommand('hub_local_authenticate', { staffId, pin }, 'LOCAL_AUTH_FAILED');
}

export function hubLocalStaffDirectory(): Promise<unknown> {
  return hubCommand('hub_local_staff_directory', {}, 'LOCAL_STAFF_DIRECTORY_FAILED');
}

// ---- Synchronisation ------------------------------------------------------

export function syncPush(operations: unknown[], lastPulledServerSeq: number, syncRequestId?: string): Promise<unknown> {
  return hubCommand('sync_push', definedArgs({ operations, lastPulledServerSeq, syncRequestId }), 'SYNC_PUSH_FAILED');
}

export interface SyncPullRequest {
  cursor: { afterServerSeq: number; highWatermarkServerSeq: number | null };
  limit: number;
  allowStoreNetworkSwitch: boolean;
  syncRequestProgress?: Record<string, unknown> | null;
  customerDeviceResults?: unknown[] | null;
  customerUseControlAcks?: unknown[] | null;
}

function nonEmpty(value: unknown): boolean {
  if (value === undefined || value === null) return false;
  if (Array.isArray(value)) return value.length > 0;
  if (isRecord(value)) return Object.keys(value).length > 0;
  return true;
}

export function syncPull(request: SyncPullRequest): Promise<unknown> {
  const args: Record<string, unknown> = {
    cursor: {
      afterServerSeq: request.cursor.afterServerSeq,
      highWatermarkServerSeq: request.cursor.highWatermarkServerSeq,
    },
    limit: request.limit,
    allowStoreNetworkSwitch: request.allowStoreNetworkSwitch,
  };
  for (const key of ['syncRequestProgress', 'customerDeviceResults', 'customerUseControlAcks'] as const) {
    if (nonEmpty(request[key])) args[key] = request[key];
  }
  return hubCommand('sync_pull', args, 'SYNC_PULL_FAILED');
}

export function syncEnqueue(operations: unknown[], lastPulledServerSeq: number): Promise<unknown> {
  return hubCommand('sync_enqueue', { operations, lastPulledServerSeq }, 'SYNC_ENQUEUE_FAILED');
}

export function syncQueueStatus(): Promise<unknown> {
  return hubCommand('sync_queue_status', {}, 'SYNC_QUEUE_STATUS_FAILED');
}

export function syncQueueResults(): Promise<unknown> {
  return hubCommand('sync_queue_results', {}, 'SYNC_QUEUE_RESULTS_FAILED');
}

const RECEIPT_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;
export const MAX_RECEIPT_IDS = 100;

export function validReceiptIds(receiptIds: unknown): receiptIds is string[] {
  return (
    Array.isArray(receiptIds) &&
    receiptIds.length <= MAX_RECEIPT_IDS &&
    receiptIds.every((id) => typeof id === 'string' && RECEIPT_ID.test(id))
  );
}

export async function syncQueueAcknowledge(receiptIds: string[]): Promise<unknown> {
  if (!validReceiptIds(receiptIds)) {
    throw new ClientError('INVALID_RECEIPTS', 'Expected at most 100 native UUIDv4 receipt IDs', {
      details: null,
      ...DATA_FLAGS,
    });
  }
  return hubCommand('sync_queue_acknowledge', { receiptIds }, 'SYNC_QUEUE_ACKNOWLEDGE_FAILED');
}

export function syncQueueRetry(allowStoreNetworkSwitch: boolean): Promise<unknown> {
  return hubCommand('sync_queue_retry', { allowStoreNetworkSwitch }, 'SYNC_QUEUE_RETRY_FAILED');
}

export function workroomPush(operations: unknown[]): Promise<unknown> {
  return hubCommand('workroom_push', { input: { operations } }, 'WORKROOM_PUSH_FAILED');
}

export const WORKROOM_PULL_DEFAULT_LIMIT = 100;

export function workroomPull(cursor: {
  afterServerSeq: number;
  highWatermarkServerSeq: number;
  limit?: number;
}): Promise<unknown> {
  const input = {
    afterServerSeq: cursor.afterServerSeq,
    highWatermarkServerSeq: cursor.highWatermarkServerSeq,
    limit: cursor.limit ?? WORKROOM_PULL_DEFAULT_LIMIT,
  };
  return hubCommand('workroom_pull', { input }, 'WORKROOM_PULL_FAILED');
}

// ---- Exchanges ------------------------------------------------------------

export const hubBenefitExchange = (input: Input) =>
  hubCommand('hub_benefit_exchange', { input }, 'BENEFIT_EXCHANGE_FAILED');
export const hubBenefitEnqueue = (input: Input) =>
  hubCommand('hub_benefit_enqueue', { input }, 'BENEFIT_EXCHANGE_FAILED');
export const hubBenefitQueue = (input: Input) => hubCommand('hub_benefit_queue', { input }, 'BENEFIT_EXCHANGE_FAILED');

export const hubAppointmentExchange = (input: Input) =>
  hubCommand('hub_appointment_exchange', { input }, 'APPOINTMENT_EXCHANGE_FAILED');
export const hubAppointmentEnqueue = (input: Input) =>
  hubCommand('hub_appointment_enqueue', { input }, 'APPOINTMENT_EXCHANGE_FAILED');
export const hubAppointmentQueue = (input: Input) =>
  hubCommand('hub_appointment_queue', { input }, 'APPOINTMENT_EXCHANGE_FAILED');
export const hubAppointmentWidget = (input: Input) =>
  hubCommand('hub_appointment_widget', { input }, 'APPOINTMENT_WIDGET_FAILED');

export const hubCloseRequestExchange = (input: Input) =>
  hubCommand('hub_close_request_exchange', { input }, 'CLOSE_REQUEST_EXCHANGE_FAILED');
export const hubCustomerDataRequestExchange = (input: Input) =>
  hubCommand('hub_customer_data_request_exchange', { input }, 'CUSTOMER_DATA_REQUEST_EXCHANGE_FAILED');
export const hubBusinessExchange = (input: Input) =>
  hubCommand('hub_business_exchange', { input }, 'HQ_CONNECTION_FAILED');

export function hubStoreSupportSite(expected: Record<string, unknown>): Promise<unknown> {
  return hubCommand(
    'hub_store_support_site',
    { input: { expected, request: { action: 'start' } } },
    'HQ_CONNECTION_FAILED',
  );
}

export const hubArchive = (input: Input) => hubCommand('hub_archive', { input }, 'ARCHIVE_FAILED');
