import { beforeEach, describe, expect, it } from 'vitest';
import * as native from '../../src/native/commands';
import type { FakeHostController } from '../support/fakeHost';

const UUID = '6f9619ff-8b86-4d01-b42d-00cf4fc964ff';
const JOB = 'a'.repeat(64);
const expected = { realmId: 'r', storeId: 's', deviceId: 'd', actorId: 'a', authorizationId: 'z', generation: 1 };

// Each row: the wrapper call, the command it must send and the exact arguments.
const ROWS: Array<[string, () => Promise<unknown>, string, Record<string, unknown>]> = [
  ['work window context', () => native.desktopWorkWindowContext(), 'desktop_work_window_context', {}],
  [
    'work window open',
    () => native.desktopWorkWindowOpen('chart', null, null),
    'desktop_work_window_open',
    { page: 'chart', customerId: null, visitId: null },
  ],
  [
    'work window open with ids',
    () => native.desktopWorkWindowOpen('records', 'c1', 'v1'),
    'desktop_work_window_open',
    { page: 'records', customerId: 'c1', visitId: 'v1' },
  ],
  ['main window show', () => native.desktopRoradeveWindowShow(), 'desktop_roradeve_window_show', {}],
  [
    'exit reply (full exit)',
    () =>
      native.desktopWorkWindowExitReply({
        requestId: 'q',
        dirty: false,
        recording: false,
        clinicDatabaseVersion: null,
        draftsPreserved: true,
      }),
    'desktop_work_window_exit_reply',
    { requestId: 'q', dirty: false, recording: false, clinicDatabaseVersion: null, draftsPreserved: true },
  ],
  ['host exit request', () => native.desktopHostExitRequest(), 'desktop_host_exit_request', {}],
  [
    'host exit respond',
    () => native.desktopHostExitRespond('exit_1', true),
    'desktop_host_exit_respond',
    { requestId: 'exit_1', confirmed: true },
  ],
  ['install startup probe', () => native.windowsInstallStartupProbe(), 'windows_install_startup_probe', {}],
  [
    'install startup respond',
    () => native.windowsInstallStartupRespond({ requestId: 'startup_1', clinicDatabaseVersion: 16 }),
    'windows_install_startup_respond',
    { payload: { requestId: 'startup_1', clinicDatabaseVersion: 16 } },
  ],
  [
    'release install',
    () =>
      native.windowsInstallReceivedRelease(
        { binding: { b: 1 }, confirmed: true, jobId: JOB, operationId: 'op-1' },
        { storeId: 's', expectedDirectory: { accountId: 'A-1' }, expected },
      ),
    'windows_install_received_release',
    {
      payload: {
        confirmed: true,
        jobId: JOB,
        operationId: 'op-1',
        expected,
        expectedDirectory: { accountId: 'A-1' },
        storeId: 's',
      },
    },
  ],
  [
    'suite activity',
    () => native.desktopSuiteActivity(480, 8),
    'desktop_suite_activity',
    { idleLockMinutes: 480, centralSessionHours: 8 },
  ],
  ['add-on status', () => native.desktopAddonStatus(), 'desktop_addon_status', { appId: null }],
  ['build info', () => native.appBuildInfo(), 'app_build_info', {}],
  ['hub status', () => native.hubStatus(), 'hub_status', {}],
  [
    'authenticate',
    () => native.hubAuthenticate('st1', '123456', 8),
    'hub_authenticate',
    { staffId: 'st1', pin: '123456', centralSessionHours: 8 },
  ],
  [
    'authenticate without hours',
    () => native.hubAuthenticate('st1', '123456'),
    'hub_authenticate',
    { staffId: 'st1', pin: '123456' },
  ],
  [
    'authenticate account',
    () => native.hubAuthenticateAccount('hq', '123456', 8),
    'hub_authenticate_account',
    { loginName: 'hq', pin: '123456', centralSessionHours: 8 },
  ],
  [
    'e-mail login',
    () => native.hubEmailLogin({ action: 'login', email: 'a@b.c', password: 'pw', centralSessionHours: 8 }),
    'hub_email_login',
    { input: { action: 'login', email: 'a@b.c', password: 'pw', centralSessionHours: 8 } },
  ],
  ['logout', () => native.hubLogout('idle_lock'), 'hub_logout', { reason: 'idle_lock' }],
  ['reconnect', () => native.hubReconnect(false), 'hub_reconnect', { allowStoreNetworkSwitch: false }],
  ['staff directory', () => native.hubStaffDirectory(), 'hub_staff_directory', {}],
  ['manage staff', () => native.hubManageStaff({ action: 'list' }), 'hub_manage_staff', { input: { action: 'list' } }],
  [
    'administrator identity',
    () => native.hubAdministratorIdentity({ action: 'status' }),
    'hub_administrator_identity',
    { input: { action: 'status' } },
  ],
  [
    'first run',
    () => native.desktopFirstRun('recovery', { action: 'start', confirmed: true }),
    'desktop_first_run',
    { action: 'recovery', input: { action: 'start', confirmed: true } },
  ],
  [
    'edit session keeps the hub members only',
    () =>
      native.hubEditSession({
        action: 'acquire',
        recordId: 'r1',
        realmId: 'x',
        deviceId: 'd',
        staffId: 's',
        windowId: 'w',
      }),
    'hub_edit_session',
    { request: { action: 'acquire', recordId: 'r1' } },
  ],
  [
    'chart live exchange',
    () => native.hubChartLiveExchange({ expected, request: { action: 'pull' } }),
    'hub_chart_live_exchange',
    { input: { expected, request: { action: 'pull' } } },
  ],
  ['privacy', () => native.hubPrivacy({ action: 'status' }), 'hub_privacy', { input: { action: 'status' } }],
  ['emergency', () => native.hubEmergency({ action: 'status' }), 'hub_emergency', { input: { action: 'status' } }],
  [
    'device sync',
    () => native.hubDeviceSync({ action: 'request', deviceId: 'd', idempotencyKey: 'k' }),
    'hub_device_sync',
    { input: { action: 'request', deviceId: 'd', idempotencyKey: 'k' } },
  ],
  [
    'LAN approval',
    () => native.hubLanApproval('lan-approval-status', {}),
    'hub_lan_approval',
    { action: 'lan-approval-status', payload: {} },
  ],
  [
    'pair by code',
    () => native.hubPair({ pairingOffer: 'o', pairingCode: '12345678', displayedFingerprint: 'f' }),
    'hub_pair',
    { pairingOffer: 'o', pairingCode: '12345678', displayedFingerprint: 'f' },
  ],
  [
    'pair by QR',
    () => native.hubPair({ qrPayload: 'qr', scanQr: true }),
    'hub_pair',
    { qrPayload: 'qr', scanQr: true },
  ],
  ['pair nearby', () => native.hubPairNearby(true), 'hub_pair_nearby', { reconnect: true }],
  [
    'refresh profile',
    () => native.hubRefreshProfileFromQr(false),
    'hub_refresh_profile_from_qr',
    { confirmIdentityRecovery: false },
  ],
  ['permission settings', () => native.hubOpenPermissionSettings(), 'hub_open_permission_settings', {}],
  [
    'unpair',
    () => native.hubUnpair('st1', '123456', 'device_lost'),
    'hub_unpair',
    { staffId: 'st1', pin: '123456', reason: 'device_lost' },
  ],
  [
    'local authenticate',
    () => native.hubLocalAuthenticate('st1', '123456'),
    'hub_local_authenticate',
    { staffId: 'st1', pin: '123456' },
  ],
  ['local staff directory', () => native.hubLocalStaffDirectory(), 'hub_local_staff_directory', {}],
  ['pairing QR', () => native.desktopPairingQrSnapshot(true), 'desktop_pairing_qr_snapshot', { forceRefresh: true }],
  [
    'sync push',
    () => native.syncPush([{ id: 1 }], 5, 'req-1'),
    'sync_push',
    { operations: [{ id: 1 }], lastPulledServerSeq: 5, syncRequestId: 'req-1' },
  ],
  [
    'sync push without request id',
    () => native.syncPush([], 0),
    'sync_push',
    { operations: [], lastPulledServerSeq: 0 },
  ],
  [
    'sync pull leaves out empty extras',
    () =>
      native.syncPull({
        cursor: { afterServerSeq: 1, highWatermarkServerSeq: 2 },
        limit: 50,
        allowStoreNetworkSwitch: false,
        syncRequestProgress: null,
        customerDeviceResults: [],
        customerUseControlAcks: [],
      }),
    'sync_pull',
    { cursor: { afterServerSeq: 1, highWatermarkServerSeq: 2 }, limit: 50, allowStoreNetworkSwitch: false },
  ],
  [
    'sync pull with extras',
    () =>
      native.syncPull({
        cursor: { afterServerSeq: 1, highWatermarkServerSeq: 2 },
        limit: 50,
        allowStoreNetworkSwitch: true,
        syncRequestProgress: { a: 1 },
        customerDeviceResults: [1],
        customerUseControlAcks: [2],
      }),
    'sync_pull',
    {
      cursor: { afterServerSeq: 1, highWatermarkServerSeq: 2 },
      limit: 50,
      allowStoreNetworkSwitch: true,
      syncRequestProgress: { a: 1 },
      customerDeviceResults: [1],
      customerUseControlAcks: [2],
    },
  ],
  ['sync enqueue', () => native.syncEnqueue([], 3), 'sync_enqueue', { operations: [], lastPulledServerSeq: 3 }],
  ['queue status', () => native.syncQueueStatus(), 'sync_queue_status', {}],
  ['queue results', () => native.syncQueueResults(), 'sync_queue_results', {}],
  ['queue acknowledge', () => native.syncQueueAcknowledge([UUID]), 'sync_queue_acknowledge', { receiptIds: [UUID] }],
  ['queue retry', () => native.syncQueueRetry(true), 'sync_queue_retry', { allowStoreNetworkSwitch: true }],
  ['workroom push', () => native.workroomPush([{ op: 1 }]), 'workroom_push', { input: { operations: [{ op: 1 }] } }],
  [
    'workroom pull default limit',
    () => native.workroomPull({ afterServerSeq: 0, highWatermarkServerSeq: 0 }),
    'workroom_pull',
    { input: { afterServerSeq: 0, highWatermarkServerSeq: 0, limit: 100 } },
  ],
  [
    'benefit exchange',
    () => native.hubBenefitExchange({ action: 'pull' }),
    'hub_benefit_exchange',
    { input: { action: 'pull' } },
  ],
  ['benefit enqueue', () => native.hubBenefitEnqueue({}), 'hub_benefit_enqueue', { input: {} }],
  ['benefit queue', () => native.hubBenefitQueue({}), 'hub_benefit_queue', { input: {} }],
  ['appointment exchange', () => native.hubAppointmentExchange({}), 'hub_appointment_exchange', { input: {} }],
  ['appointment enqueue', () => native.hubAppointmentEnqueue({}), 'hub_appointment_enqueue', { input: {} }],
  ['appointment queue', () => native.hubAppointmentQueue({}), 'hub_appointment_queue', { input: {} }],
  ['appointment widget', () => native.hubAppointmentWidget({}), 'hub_appointment_widget', { input: {} }],
  ['close request exchange', () => native.hubCloseRequestExchange({}), 'hub_close_request_exchange', { input: {} }],
  [
    'customer data request exchange',
    () => native.hubCustomerDataRequestExchange({}),
    'hub_customer_data_request_exchange',
    { input: {} },
  ],
  ['business exchange', () => native.hubBusinessExchange({}), 'hub_business_exchange', { input: {} }],
  [
    'support site',
    () => native.hubStoreSupportSite(expected),
    'hub_store_support_site',
    { input: { expected, request: { action: 'start' } } },
  ],
  ['archive', () => native.hubArchive({ action: 'list' }), 'hub_archive', { input: { action: 'list' } }],
  ['voice status', () => native.voiceStatus(), 'voice_status', { input: {} }],
  ['voice start', () => native.voiceStart('visit'), 'voice_start', { input: { scope: 'visit' } }],
  ['voice stop', () => native.voiceStop('rec'), 'voice_stop', { input: { recordingId: 'rec' } }],
  ['voice flush', () => native.voiceFlush('rec'), 'voice_flush', { input: { recordingId: 'rec' } }],
  ['voice list', () => native.voiceList({ customerId: 'c' }), 'voice_list', { input: { customerId: 'c' } }],
  ['voice sync', () => native.voiceSync(), 'voice_sync', { input: {} }],
  ['voice play', () => native.voicePlay('seg'), 'voice_play', { input: { segmentId: 'seg' } }],
  ['voice stop playback', () => native.voiceStopPlayback(), 'voice_stop_playback', { input: {} }],
  [
    'voice read chunk',
    () => native.voiceReadChunk('seg', 2),
    'voice_read_chunk',
    { input: { segmentId: 'seg', index: 2 } },
  ],
  ['voice update', () => native.voiceUpdate({ action: 'confirm' }), 'voice_update', { input: { action: 'confirm' } }],
  [
    'voice bind',
    () => native.voiceBind('draft', 'c', 'v'),
    'voice_bind',
    { input: { intakeDraftId: 'draft', customerId: 'c', visitId: 'v' } },
  ],
  ['voice policy read', () => native.voicePolicy(), 'voice_policy', { input: {} }],
  [
    'voice policy write',
    () => native.voicePolicy({ keepDays: 30 }),
    'voice_policy',
    { input: { policy: { keepDays: 30 } } },
  ],
  [
    'voice delete preview',
    () => native.voiceDeletePreview({ reason: 'r' }),
    'voice_delete_preview',
    { input: { reason: 'r' } },
  ],
  [
    'voice delete apply',
    () => native.voiceDeleteApply({ previewId: 'p' }),
    'voice_delete_apply',
    { input: { previewId: 'p' } },
  ],
  ['storage status', () => native.desktopStorageStatus(true), 'desktop_storage_status', { fresh: true }],
  [
    'storage prepare',
    () => native.desktopStoragePrepare('E:\\qv'),
    'desktop_storage_prepare',
    { destination: 'E:\\qv' },
  ],
  ['storage choose folder', () => native.desktopStorageChooseFolder(), 'desktop_storage_choose_folder', {}],
  [
    'storage approve probe',
    () => native.desktopStorageApproveProbe('E:\\qv'),
    'desktop_storage_approve_probe',
    { destination: 'E:\\qv' },
  ],
  [
    'storage schedule',
    () => native.desktopStorageSchedule('plan'),
    'desktop_storage_schedule',
    { planId: 'plan', confirmed: true },
  ],
  [
    'storage cleanup',
    () => native.desktopStorageFinishCleanup(),
    'desktop_storage_finish_cleanup',
    { confirmed: true },
  ],
  ['storage restart', () => native.desktopStorageRestart(), 'desktop_storage_restart', {}],
  [
    'storage edit',
    () => native.desktopStorageEdit({ action: 'list', database: 'db' }),
    'desktop_storage_edit',
    { input: { action: 'list', database: 'db' } },
  ],
  ['recovery boot', () => native.hubRecoveryBoot(), 'hub_recovery_boot', {}],
  ['recovery verify', () => native.hubRecoveryVerify('t', 'd'), 'hub_recovery_verify', { trialId: 't', digest: 'd' }],
  ['recovery cancel', () => native.hubRecoveryCancel('t'), 'hub_recovery_cancel', { trialId: 't' }],
  ['hotspot capability', () => native.storeHotspotCapability(), 'store_hotspot_capability', {}],
  ['hotspot prepare', () => native.storeHotspotPrepare(), 'store_hotspot_prepare', {}],
  ['hotspot read settings', () => native.storeHotspotReadSettings(), 'store_hotspot_read_settings', {}],
  [
    'hotspot update settings',
    () => native.storeHotspotUpdateSettings('Quorvane-Store', 'passphrase1', 'rev'),
    'store_hotspot_update_settings',
    { ssid: 'Quorvane-Store', passphrase: 'passphrase1', expectedRevision: 'rev' },
  ],
  [
    'connection preparation',
    () => native.desktopConnectionPreparation('prepare', true),
    'desktop_connection_preparation',
    { action: 'prepare', confirmed: true },
  ],
  ['BLE capability', () => native.bleNearbyCapability(), 'ble_nearby_capability', {}],
  ['BLE status', () => native.bleNearbyStatus(), 'ble_nearby_status', {}],
  ['BLE start', () => native.bleNearbyStart(), 'ble_nearby_start', {}],
  ['USB install status', () => native.androidUsbInstallStatus(), 'android_usb_install_status', {}],
  ['USB devices', () => native.androidUsbListDevices(), 'android_usb_list_devices', {}],
  ['USB inspect', () => native.androidUsbInspectDevice('R58M'), 'android_usb_inspect_device', { serial: 'R58M' }],
  [
    'USB install',
    () => native.androidUsbInstallUpdate('R58M', 'com.example', 12),
    'android_usb_install_update',
    { serial: 'R58M', confirmedPackageId: 'com.example', confirmedVersionCode: 12 },
  ],
  ['LAN portal open', () => native.androidLanInstallPortalOpen(), 'android_lan_install_portal_open', {}],
  ['LAN portal close', () => native.androidLanInstallPortalClose(), 'android_lan_install_portal_close', {}],
  ['LAN portal status', () => native.androidLanInstallPortalStatus(), 'android_lan_install_portal_status', {}],
  ['PC Wi-Fi settings', () => native.androidInstallOpenPcWifiSettings(), 'android_install_open_pc_wifi_settings', {}],
  ['check app update', () => native.hubCheckAppUpdate(), 'hub_check_app_update', {}],
  [
    'download app update',
    () => native.hubDownloadAppUpdate('p', 3, { offerId: 'o', observation: {} }),
    'hub_download_app_update',
    { packageId: 'p', versionCode: 3, selectedTrial: { offerId: 'o', observation: {} } },
  ],
  [
    'install app update',
    () => native.hubInstallAppUpdate('p', 3),
    'hub_install_app_update',
    { packageId: 'p', versionCode: 3 },
  ],
  [
    'observe app update',
    () => native.hubObserveSelectedAppUpdateResult({ observation: {}, databaseObservation: {} }),
    'hub_observe_selected_app_update_result',
    { selectedTrial: { observation: {}, databaseObservation: {} } },
  ],
  ['update settings', () => native.hubOpenUpdateSettings(), 'hub_open_update_settings', {}],
  ['update runtime info', () => native.androidUpdateRuntimeInfo(), 'android_update_runtime_info', {}],
  ['outside booking page', () => native.desktopOpenSmartplace(), 'desktop_open_smartplace', {}],
];

describe('command wrappers send the exact command and argument keys', () => {
  let host: FakeHostController;
  beforeEach(() => {
    host = installQvFakeHost({ answers: { desktop_open_smartplace: { resolve: { state: 'requested' } } } });
  });

  it.each(ROWS)('%s', async (_name, call, command, args) => {
    await call().catch(() => undefined);
    expect(host.calls).toEqual([{ command, args }]);
  });

  it('covers the 105 commands the client calls', () => {
    expect(new Set(ROWS.map((row) => row[2])).size).toBe(105);
  });
});
