import { describe, expect, it } from 'vitest';
import * as native from '../../src/native/commands';
import { listen } from '../../src/native/bridge';

describe('absent native host: each family answers by itself', () => {
  const cases: Array<[string, () => Promise<unknown>, Record<string, unknown>]> = [
    [
      'hub',
      () => native.hubStaffDirectory(),
      {
        code: 'NATIVE_UNAVAILABLE',
        message: 'Android 설치형 paired hub를 사용할 수 없습니다.',
        syntheticDataOnly: true,
        realCustomerDataAllowed: false,
      },
    ],
    [
      'storage',
      () => native.desktopStorageRestart(),
      { code: 'PLATFORM_NOT_SUPPORTED', message: 'PC 설치 프로그램에서 사용할 수 있습니다.' },
    ],
    ['storage edit', () => native.desktopStorageEdit({ action: 'list' }), { code: 'PLATFORM_NOT_SUPPORTED' }],
    ['storage prepare', () => native.desktopStoragePrepare('E:\\qv'), { code: 'PLATFORM_NOT_SUPPORTED' }],
    ['storage folder picker', () => native.desktopStorageChooseFolder(), { code: 'PLATFORM_NOT_SUPPORTED' }],
    ['storage probe approval', () => native.desktopStorageApproveProbe('E:\\qv'), { code: 'PLATFORM_NOT_SUPPORTED' }],
    ['storage schedule', () => native.desktopStorageSchedule('plan'), { code: 'PLATFORM_NOT_SUPPORTED' }],
    ['storage clean-up', () => native.desktopStorageFinishCleanup(), { code: 'PLATFORM_NOT_SUPPORTED' }],
    ['suite', () => native.desktopAddonStatus(), { code: 'NATIVE_UNAVAILABLE', managedByDesktopApp: true }],
    [
      'Wi-Fi settings',
      () => native.storeHotspotReadSettings(),
      { message: '설치된 PC 프로그램에서 Wi-Fi 설정을 열어주세요.' },
    ],
    [
      'BLE start',
      () => native.bleNearbyStart(),
      { code: 'NATIVE_UNAVAILABLE', message: 'Windows 설치형 PC 허브에서만 BLE 근거리 발견을 확인할 수 있습니다.' },
    ],
    [
      'pairing QR',
      () => native.desktopPairingQrSnapshot(false),
      { code: 'NATIVE_UNAVAILABLE', message: 'PC 연결 QR은 Windows 설치형 관리자 화면에서 확인할 수 있습니다.' },
    ],
    [
      'tablet installer',
      () => native.androidUsbListDevices(),
      { message: '설치된 PC 프로그램 또는 Android 앱에서 이용해주세요.' },
    ],
    [
      'voice',
      () => native.voiceStatus(),
      { code: 'VOICE_NATIVE_REQUIRED', message: '설치된 앱에서 녹음·음성 보관함을 사용할 수 있습니다.' },
    ],
    [
      'release install',
      () => native.windowsInstallReceivedRelease({}, { storeId: 's', expectedDirectory: {}, expected: {} }),
      { code: 'NATIVE_UNAVAILABLE', installation: 'not_started' },
    ],
  ];
  it.each(cases)('%s rejects', async (_name, call, error) => {
    await expect(call()).rejects.toMatchObject(error);
  });

  it('status reads answer a status', async () => {
    expect(await native.desktopStorageStatus(false)).toEqual({ available: false, ready: true, mode: 'browser' });
    expect(await native.storeHotspotCapability()).toEqual({ nativeAvailable: false, platform: 'browser' });
    expect(await native.bleNearbyStatus()).toEqual({ nativeAvailable: false });
    expect(await native.hubRecoveryBoot()).toBeNull();
    const status = await native.hubStatus();
    expect(status).toMatchObject({
      nativeAvailable: false,
      platform: 'browser',
      profile: 'legacy_localhost',
      transport: 'legacy_localhost',
    });
  });
});

describe('failed commands become the family errors', () => {
  it('hub: lower-case code upper-cased, details null, data flags', async () => {
    installQvFakeHost({ answers: { hub_staff_directory: { reject: { code: ' staff_locked ', message: '잠김' } } } });
    await expect(native.hubStaffDirectory()).rejects.toMatchObject({
      code: 'STAFF_LOCKED',
      message: '잠김',
      details: null,
      syntheticDataOnly: true,
      realCustomerDataAllowed: false,
    });
  });

  it('hub: a plain string keeps the default code and becomes the message', async () => {
    installQvFakeHost({ answers: { hub_logout: { reject: 'invalid args `reason` for command `hub_logout`' } } });
    await expect(native.hubLogout('explicit_logout')).rejects.toMatchObject({
      code: 'LOGOUT_FAILED',
      message: 'invalid args `reason` for command `hub_logout`',
    });
  });

  it('hub: a payload without message is shown as text, details kept', async () => {
    installQvFakeHost({ answers: { sync_push: { reject: { code: 'INVALID_PAYLOAD', details: { index: 2 } } } } });
    const error = (await native.syncPush([], 0).catch((e: unknown) => e)) as Error;
    expect(error).toMatchObject({ code: 'INVALID_PAYLOAD', details: { index: 2 } });
    expect(JSON.parse(error.message)).toEqual({ code: 'INVALID_PAYLOAD', details: { index: 2 } });
  });

  it('hub: per-action default codes', async () => {
    installQvFakeHost({
      answers: { hub_email_login: { reject: 'x' }, hub_device_sync: { reject: 'x' }, hub_pair_nearby: { reject: 'x' } },
    });
    await expect(native.hubEmailLogin({ action: 'status' })).rejects.toMatchObject({
      code: 'HQ_EMAIL_LOGIN_UNAVAILABLE',
    });
    await expect(native.hubEmailLogin({ action: 'resume' })).rejects.toMatchObject({
      code: 'HQ_AUTH_INVALID_CREDENTIALS',
    });
    await expect(native.hubDeviceSync({ action: 'status' })).rejects.toMatchObject({
      code: 'DEVICE_SYNC_STATUS_FAILED',
    });
    await expect(native.hubPairNearby(false)).rejects.toMatchObject({ code: 'PAIR_FAILED' });
  });

  it('hub status never rejects', async () => {
    installQvFakeHost({
      answers: {
        hub_status: [
          { reject: { code: 'platform_not_supported' } },
          { reject: { code: 'DESKTOP_BRIDGE_UNAVAILABLE', message: 'DESKTOP_BRIDGE_UNAVAILABLE' } },
          { resolve: { authenticated: true, actorId: 'st1', storeId: 's1', actorRole: 'director', extra: 'dropped' } },
        ],
      },
    });
    expect(await native.hubStatus()).toMatchObject({ nativeAvailable: false, platform: 'browser' });
    const failed = await native.hubStatus();
    expect(failed).toMatchObject({
      nativeAvailable: true,
      platform: 'windows',
      statusError: { code: 'DESKTOP_BRIDGE_UNAVAILABLE' },
    });
    const ok = await native.hubStatus();
    expect(ok).toMatchObject({
      nativeAvailable: true,
      authenticated: true,
      authMode: 'online',
      actorRole: 'director',
      lastActorId: 'st1',
    });
    expect(ok).not.toHaveProperty('extra');
  });

  it('storage passes the payload on unchanged and filters the status', async () => {
    const refusal = { code: 'STORAGE_RESTART_NOT_ALLOWED', originalsPreserved: true };
    installQvFakeHost({
      answers: {
        desktop_storage_restart: { reject: refusal },
        desktop_storage_status: {
          resolve: {
            available: true,
            mode: 'das',
            ready: false,
            code: 'STORAGE_VOLUME_LOCKED',
            restartRequired: false,
            unknown: 1,
          },
        },
      },
    });
    await expect(native.desktopStorageRestart()).rejects.toEqual(refusal);
    expect(await native.desktopStorageStatus(false)).toEqual({
      available: true,
      mode: 'das',
      ready: false,
      code: 'STORAGE_VOLUME_LOCKED',
      restartRequired: false,
    });
  });

  it('suite keeps add-on and store-service codes, else the default, with a diagnostic', async () => {
    installQvFakeHost({
      answers: {
        desktop_addon_status: [
          { reject: { code: 'DESKTOP_ADDON_UNSUPPORTED_APP', stage: 'probe', secret: 'x' } },
          { reject: { code: 'DESKTOP_BRIDGE_UNAVAILABLE' } },
        ],
      },
    });
    await expect(native.desktopAddonStatus()).rejects.toMatchObject({
      code: 'DESKTOP_ADDON_UNSUPPORTED_APP',
      message: 'DESKTOP_ADDON_UNSUPPORTED_APP',
      managedByDesktopApp: true,
      diagnostic: { code: 'DESKTOP_ADDON_UNSUPPORTED_APP', stage: 'probe' },
    });
    await expect(native.desktopAddonStatus()).rejects.toMatchObject({ code: 'DESKTOP_ADDON_STATUS_FAILED' });
  });

  it('BLE: unsupported platform on a status read is "not native"; other failures keep flags', async () => {
    installQvFakeHost({
      answers: {
        ble_nearby_status: { reject: { code: 'PLATFORM_NOT_SUPPORTED' } },
        ble_nearby_start: { reject: { code: 'BLUETOOTH_RADIO_OFF', message: 'off', capabilitySpikeOnly: true } },
        ble_nearby_capability: {
          resolve: { platform: 'windows', supported: true, manufacturerId: 7, radioState: 'RadioState(1)' },
        },
      },
    });
    expect(await native.bleNearbyStatus()).toEqual({ nativeAvailable: false });
    await expect(native.bleNearbyStart()).rejects.toMatchObject({
      code: 'BLUETOOTH_RADIO_OFF',
      message: 'off',
      capabilitySpikeOnly: false,
      syntheticDataOnly: true,
    });
    const capability = await native.bleNearbyCapability();
    expect(capability).toMatchObject({
      nativeAvailable: true,
      supported: true,
      expiresInSeconds: 0,
      radioState: 'RadioState(1)',
    });
    expect(capability).not.toHaveProperty('manufacturerId');
  });

  it('store network and Wi-Fi settings fall back to their texts and codes', async () => {
    installQvFakeHost({
      answers: {
        store_hotspot_prepare: { reject: {} },
        store_hotspot_update_settings: {
          reject: { code: 'HOTSPOT_SETTINGS_CONFLICT', rolledBack: true, outcomeUnknown: false },
        },
        store_hotspot_read_settings: { reject: 'boom' },
      },
    });
    await expect(native.storeHotspotPrepare()).rejects.toMatchObject({
      code: 'HOTSPOT_PREPARE_FAILED',
      message: '매장 전용망 작업을 완료하지 못했습니다.',
    });
    await expect(native.storeHotspotUpdateSettings('a', 'b', 'c')).rejects.toMatchObject({
      code: 'HOTSPOT_SETTINGS_CONFLICT',
      rolledBack: true,
      outcomeUnknown: false,
      message: 'PC 전용 Wi-Fi 설정을 확인하지 못했습니다. 잠시 후 다시 확인해주세요.',
    });
    await expect(native.storeHotspotReadSettings()).rejects.toMatchObject({ code: 'HOTSPOT_SETTINGS_FAILED' });
  });

  it('Wi-Fi settings refuse a native host that is not Windows', async () => {
    const host = installQvFakeHost({ windowsUserAgent: false });
    Object.defineProperty(navigator, 'userAgent', {
      configurable: true,
      get: () => 'Mozilla/5.0 (Linux; Android 14; SM-X710)',
    });
    await expect(native.storeHotspotReadSettings()).rejects.toMatchObject({
      message: '설치된 PC 프로그램에서 Wi-Fi 설정을 열어주세요.',
    });
    expect(host.calls).toEqual([]);
  });

  it('pairing QR and tablet installer defaults', async () => {
    installQvFakeHost({
      answers: {
        desktop_pairing_qr_snapshot: { reject: { code: 'PAIRING_QR_EXPIRED' } },
        android_usb_list_devices: { reject: 'ANDROID_USB_ADB_MISSING' },
        android_usb_install_status: { reject: {} },
      },
    });
    await expect(native.desktopPairingQrSnapshot(false)).rejects.toMatchObject({
      code: 'PAIRING_QR_EXPIRED',
      message: 'PC 연결 QR을 불러오지 못했습니다.',
      syntheticDataOnly: true,
    });
    await expect(native.androidUsbListDevices()).rejects.toMatchObject({ code: 'ANDROID_USB_ADB_MISSING' });
    await expect(native.androidUsbInstallStatus()).rejects.toMatchObject({
      code: 'ANDROID_INSTALL_FAILED',
      message: '설치 작업을 완료하지 못했습니다. 연결과 휴대폰의 승인 화면을 확인해주세요.',
    });
  });

  it('voice: JSON text with a lower-case code, bare code, default; the message carries the problem number', async () => {
    installQvFakeHost({
      answers: {
        voice_list: [
          { reject: '{"code":"voice_revision_conflict"}' },
          { reject: 'VOICE_SCOPE_MISMATCH' },
          { reject: { message: 'x' } },
          { reject: { code: 'VOICE_ANDROID_REQUIRED' } },
        ],
      },
    });
    const expected: Array<[string, string]> = [
      ['VOICE_REVISION_CONFLICT', '다른 기기에서 변경된 음성입니다. 새로고침 후 다시 확인해주세요. (문제번호 805)'],
      ['VOICE_SCOPE_MISMATCH', '녹음한 방문과 반영 대상이 다릅니다. 원래 방문에서 확인해주세요. (문제번호 808)'],
      [
        'VOICE_REQUEST_FAILED',
        '음성 작업을 완료하지 못했습니다. 저장된 내용은 유지하며 다시 시도할 수 있습니다. (문제번호 899)',
      ],
      ['VOICE_ANDROID_REQUIRED', '녹음은 스마트폰·태블릿 앱에서 시작하고, PC에서는 수신한 음성을 확인합니다.'],
    ];
    for (const [code, message] of expected) {
      await expect(native.voiceList()).rejects.toMatchObject({ code, message });
    }
  });

  it('release install: checks the confirmed request and keeps only known states', async () => {
    const host = installQvFakeHost({
      answers: {
        windows_install_received_release: [
          { reject: { code: 'bad code', installation: 'weird', recoveryState: 'pending' } },
          {
            reject: { code: 'WINDOWS_INSTALL_SIGNER_MISMATCH', installation: 'not_confirmed', recoveryState: 'other' },
          },
        ],
      },
    });
    const scope = { storeId: 's', expectedDirectory: { accountId: 'A-1' }, expected: {} };
    const good = { binding: {}, confirmed: true, jobId: 'b'.repeat(64), operationId: 'op' };
    for (const bad of [
      { ...good, extra: 1 },
      { ...good, confirmed: 'yes' },
      { ...good, jobId: 'B'.repeat(64) },
      { ...good, operationId: '-op' },
    ]) {
      await expect(native.windowsInstallReceivedRelease(bad, scope)).rejects.toMatchObject({
        code: 'WINDOWS_INSTALL_REQUEST_INVALID',
        message: '확인한 설치 요청을 다시 선택해주세요.',
      });
    }
    expect(host.calls).toEqual([]);
    const first = await native.windowsInstallReceivedRelease(good, scope).catch((e) => e);
    expect(first).toMatchObject({
      code: 'WINDOWS_INSTALL_FAILED',
      recoveryState: 'pending',
      message: '설치 인계 상태를 확인하지 못했습니다. 설치 결과를 다시 확인해주세요.',
    });
    expect(first).not.toHaveProperty('installation');
    const second = await native.windowsInstallReceivedRelease(good, scope).catch((e) => e);
    expect(second).toMatchObject({ code: 'WINDOWS_INSTALL_SIGNER_MISMATCH', installation: 'not_confirmed' });
    expect(second).not.toHaveProperty('recoveryState');
  });

  it('receipt ids are checked before the call', async () => {
    const host = installQvFakeHost();
    await expect(native.syncQueueAcknowledge(['not-a-uuid'])).rejects.toMatchObject({ code: 'INVALID_RECEIPTS' });
    const many = Array.from({ length: 101 }, () => '6f9619ff-8b86-4d01-b42d-00cf4fc964ff');
    await expect(native.syncQueueAcknowledge(many)).rejects.toMatchObject({ code: 'INVALID_RECEIPTS' });
    expect(host.calls).toEqual([]);
  });

  it('outside booking page must answer "requested"', async () => {
    installQvFakeHost({ answers: { desktop_open_smartplace: { resolve: { state: 'pending' } } } });
    await expect(native.desktopOpenSmartplace()).rejects.toMatchObject({
      message: '기본 브라우저에 열기를 요청하지 못했습니다. 공식 주소를 복사해 브라우저 주소창에 붙여 넣어 주세요.',
    });
  });
});

describe('events', () => {
  it('listen delivers payloads of its event and unlisten stops them', async () => {
    const host = installQvFakeHost();
    const seen: unknown[] = [];
    const unlisten = await listen('desktop-work-exit-probe', (event) => seen.push(event.payload));
    expect(host.emit('desktop-work-exit-probe', { requestId: 'r1', reason: 'full_exit' })).toBe(1);
    expect(host.emit('desktop-work-exit-release', {})).toBe(0);
    await unlisten();
    await unlisten();
    expect(host.emit('desktop-work-exit-probe', { requestId: 'r2' })).toBe(0);
    expect(seen).toEqual([{ requestId: 'r1', reason: 'full_exit' }]);
    expect(host.callbackCount()).toBe(0);
    expect(host.commands()).toEqual(['plugin:event|listen', 'plugin:event|unlisten']);
    expect(host.calls[1].args).toEqual({ event: 'desktop-work-exit-probe', eventId: 1 });
  });

  it('a refused listen releases its callback', async () => {
    const host = installQvFakeHost();
    (window as any).__QV_FAKE_HOST__ = host;
    const bridge = window.__QV_HOST__!;
    const original = bridge.invoke;
    Object.defineProperty(window, '__QV_HOST__', {
      configurable: true,
      value: {
        ...bridge,
        invoke: (c: string, a: Record<string, unknown>) =>
          c === 'plugin:event|listen' ? Promise.reject('denied') : original(c, a),
      },
    });
    await expect(listen('desktop-host-exit-requested', () => undefined)).rejects.toBe('denied');
    expect(host.callbackCount()).toBe(0);
  });
});

describe('the three native events', () => {
  it('are listened to by name, and not at all without the host', async () => {
    const { onHostExitRequested, onWorkExitProbe, onWorkExitRelease } = await import('../../src/native/events');
    const stop = await onWorkExitRelease(() => undefined);
    await stop();
    const host = installQvFakeHost();
    const probes: unknown[] = [];
    const stops = [
      await onHostExitRequested(() => undefined),
      await onWorkExitProbe((event) => probes.push(event.payload)),
      await onWorkExitRelease(() => undefined),
    ];
    expect(host.listeners().map((entry) => entry.event)).toEqual([
      'desktop-host-exit-requested',
      'desktop-work-exit-probe',
      'desktop-work-exit-release',
    ]);
    host.emit('desktop-work-exit-probe', { requestId: 'exit_1', reason: 'update_install' });
    expect(probes).toEqual([{ requestId: 'exit_1', reason: 'update_install' }]);
    for (const s of stops) await s();
    expect(host.listeners()).toEqual([]);
  });
});
