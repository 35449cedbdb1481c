import { describe, expect, it } from 'vitest';
import {
  WIFI_NAME_MESSAGE,
  WIFI_PASSWORD_MESSAGE,
  bleErrorText,
  bleWindowOpen,
  connectionRows,
  defaultPortalTarget,
  portalTabLabels,
  portalTargets,
  qrRefreshDelayMs,
  qrRefreshText,
  checkedPairingQr,
  usablePairingQr,
  wifiFormDirty,
  usbInstallAllowed,
  wifiFormProblem,
  wifiJoinText,
} from '../../../src/data/devices';

describe('store Wi-Fi form', () => {
  it.each([
    ['ten Hangul syllables (30 bytes)', '가'.repeat(10), 'password', null],
    ['eleven Hangul syllables (33 bytes)', '가'.repeat(11), 'password', WIFI_NAME_MESSAGE],
    ['a blank name', '   ', 'password', WIFI_NAME_MESSAGE],
    ['a control character in the name', 'shop\u0085', 'password', WIFI_NAME_MESSAGE],
    ['32 ASCII bytes', 'a'.repeat(32), 'password', null],
    ['eight spaces as password', 'shop', '        ', null],
    ['a tab in the password', 'shop', 'pass\tword', WIFI_PASSWORD_MESSAGE],
    ['a 64-character password', 'shop', 'p'.repeat(64), WIFI_PASSWORD_MESSAGE],
    ['a 7-character password', 'shop', 'p'.repeat(7), WIFI_PASSWORD_MESSAGE],
    ['a Hangul password', 'shop', '비밀번호비밀번호', WIFI_PASSWORD_MESSAGE],
  ])('%s', (_name, ssid, password, problem) => {
    expect(wifiFormProblem(ssid, password)).toBe(problem);
  });

  it('keeps the current password when none is typed', () => {
    expect(wifiFormProblem('shop', '', true)).toBeNull();
    expect(wifiFormProblem('shop', '')).toBe(WIFI_PASSWORD_MESSAGE);
  });

  it('escapes the join code', () => {
    expect(wifiJoinText('a;b:c"d', 'p\\w,x')).toBe('WIFI:T:WPA;S:a\\;b\\:c\\"d;P:p\\\\w\\,x;;');
  });
});

describe('connection check', () => {
  const answer = (over: Record<string, unknown>) => ({
    adaptersChecked: 2,
    paths: [{ kind: 'ethernet' }, { kind: 'wifi' }],
    servicesReady: true,
    canPrepare: true,
    preparedThisTime: false,
    firewall: { rules: 'not_prepared', network: 'private' },
    ...over,
  });
  it.each([
    ['nothing checked', { adaptersChecked: 0 }, '확인하지 못함', 'PC 연결 환경을 다시 확인해주세요.', true],
    ['no path', { paths: [] }, '매장 연결 없음', 'PC의 랜선 또는 매장 Wi-Fi 연결이 필요합니다.', false],
    ['services down', { servicesReady: false }, '유선랜 · Wi-Fi', 'PC 내부 연결 서비스를 확인해야 합니다.', true],
    ['rules to prepare', {}, '유선랜 · Wi-Fi', 'PC 서비스는 준비됐습니다. 아래 연결 허용 상태도 확인해주세요.', true],
    [
      'prepared on a private network',
      { firewall: { rules: 'prepared', network: 'private' } },
      '유선랜 · Wi-Fi',
      'PC 연결 준비를 확인했습니다. 휴대폰 연결은 아직 확인 전입니다.',
      false,
    ],
  ])('%s', (_name, over, pc, summary, offerPrepare) => {
    const rows = connectionRows(answer(over));
    expect(rows.pc).toBe(pc);
    expect(rows.summary).toBe(summary);
    expect(rows.offerPrepare).toBe(offerPrepare);
  });

  it('never offers to change rules that differ, and notes a manager is needed', () => {
    expect(connectionRows(answer({ firewall: { rules: 'different', network: 'mixed' } }))).toMatchObject({
      firewall: '기존 규칙 확인 필요',
      offerPrepare: false,
      privateNetworkNotice: true,
    });
    expect(connectionRows(answer({ canPrepare: false }))).toMatchObject({ offerPrepare: false, managerNote: true });
  });
});

describe('install page', () => {
  const target = (id: string, networkKind: string) => ({
    id,
    label: id,
    networkKind,
    qrImageDataUrl: 'data:',
    pageRequests: 0,
  });
  it('shows the regular LAN first and labels the tabs', () => {
    const targets = portalTargets({
      targets: [target('hotspot', 'hotspot'), target('lan-1', 'regular-lan'), target('lan-2', 'regular-lan')],
    });
    expect(defaultPortalTarget(targets)?.id).toBe('lan-1');
    expect(portalTabLabels(targets)).toEqual(['PC 직접 연결 · 보조', '매장 연결 1 · 기본', '매장 연결 2']);
    const two = portalTargets({ targets: [target('lan-1', 'regular-lan'), target('hotspot', 'hotspot')] });
    expect(portalTabLabels(two)).toEqual(['평소 매장 Wi-Fi · 기본', 'PC 직접 연결 · 보조']);
    expect(defaultPortalTarget(portalTargets({ targets: [target('hotspot', 'hotspot')] }))?.id).toBe('hotspot');
  });
});

describe('USB install button', () => {
  const ready = {
    busy: false,
    manager: true,
    chosenSerial: 'R52T90ABCDE',
    installer: { packageId: 'com.quorvane.charting.demonstration.debug', versionCode: 34 },
    inspection: {
      serial: 'R52T90ABCDE',
      deviceState: 'device',
      upgradeAllowed: true,
      abiCompatible: true,
      packageIdMatches: true,
      candidateVersionCode: 34,
    },
  };
  it.each([
    ['everything in place', {}, true],
    ['busy', { busy: true }, false],
    ['not a manager', { manager: false }, false],
    ['another device chosen', { chosenSerial: 'OTHER' }, false],
    ['equal or higher version installed', { inspection: { ...ready.inspection, upgradeAllowed: false } }, false],
    ['waiting for USB approval', { inspection: { ...ready.inspection, deviceState: 'unauthorized' } }, false],
    ['another package in the resources', { inspection: { ...ready.inspection, candidateVersionCode: 35 } }, false],
    ['no installer summary', { installer: null }, false],
  ])('%s', (_name, over, allowed) => {
    expect(usbInstallAllowed({ ...ready, ...over })).toBe(allowed);
  });
});

describe('Bluetooth window', () => {
  it.each([
    ['BLUETOOTH_ADAPTER_NOT_FOUND', null, '이 PC에서 Bluetooth 장치를 찾지 못했습니다.'],
    ['BLUETOOTH_RADIO_OFF', null, 'Windows Bluetooth가 꺼져 있습니다. 켜면 PC 앱이 자동으로 연결 준비를 재개합니다.'],
    [
      'BLE_GATT_START_FAILED',
      'x',
      '이 PC에서는 암호화된 Bluetooth 연결정보 전송을 열 수 없습니다. QR 대체 연결을 사용해 주세요.',
    ],
    ['PAIRING_BOOTSTRAP_INVALID', '허브 응답 오류', '허브 응답 오류'],
    ['PAIRING_X', null, 'PC 연결 도우미를 준비하지 못했습니다.'],
    [
      'OTHER',
      null,
      '자동 연결 준비를 시작하지 못했습니다. 아래에서 즉시 다시 준비하거나 QR 대체 방법을 사용할 수 있습니다.',
    ],
  ])('%s', (code, message, text) => {
    expect(bleErrorText(code, message)).toBe(text);
  });
  it('is open only while everything advertises and time is left', () => {
    const status = { advertising: true, gattServiceActive: true, connectable: true, pairingTransportReady: true };
    expect(bleWindowOpen(status, 5)).toBe(true);
    expect(bleWindowOpen(status, 0)).toBe(false);
    expect(bleWindowOpen({ ...status, connectable: false }, 5)).toBe(false);
  });
});

describe('pairing QR', () => {
  const now = Date.parse('2026-12-14T10:00:00Z');
  it('refreshes a minute before expiry, never sooner than a second', () => {
    expect(qrRefreshDelayMs('2026-12-14T10:10:00Z', now)).toBe(9 * 60_000);
    expect(qrRefreshDelayMs('2026-12-14T10:00:30Z', now)).toBe(1000);
    expect(qrRefreshDelayMs('soon', now)).toBeNull();
  });
  it.each([
    [null, '자동 갱신 대기'],
    [now, '자동 갱신 중'],
    [now + 45_000, '45초 후 자동 갱신'],
    [now + 125_000, '2분 05초 후 자동 갱신'],
  ])('clock %s', (due, text) => {
    expect(qrRefreshText(due, now)).toBe(text);
  });
  it('accepts only a complete answer', () => {
    const good = {
      available: true,
      storeNetworkIncluded: false,
      svg: ' <svg/>',
      expiresAt: 'x',
      hubEndpoint: 'https://a',
    };
    expect(usablePairingQr(good)).toEqual({ svg: '<svg/>', expiresAt: 'x' });
    expect(usablePairingQr({ ...good, hubEndpoint: 'http://a' })).toBeNull();
    expect(usablePairingQr({ ...good, svg: '<html>' })).toBeNull();
    expect(usablePairingQr({ ...good, storeNetworkIncluded: 'no' })).toBeNull();
  });

  it.each([
    ['not available', { available: false }],
    ['no expiry', { expiresAt: '' }],
    ['a plain HTTP endpoint', { hubEndpoint: 'http://a' }],
    ['no SVG', { svg: '<html>' }],
    ['no network flag', { storeNetworkIncluded: undefined }],
  ])('refuses an answer with %s as PAIRING_QR_INVALID_RESPONSE', (_name, change) => {
    const answer = {
      available: true,
      storeNetworkIncluded: true,
      svg: '<svg/>',
      expiresAt: 'x',
      hubEndpoint: 'https://a',
      ...change,
    };
    expect(() => checkedPairingQr(answer)).toThrow(
      expect.objectContaining({
        code: 'PAIRING_QR_INVALID_RESPONSE',
        message: 'PC 연결 QR 응답이 올바르지 않습니다.',
        syntheticDataOnly: true,
        realCustomerDataAllowed: false,
      }),
    );
    expect(
      checkedPairingQr({
        ...answer,
        ...{ available: true, storeNetworkIncluded: true, svg: '<svg/>', expiresAt: 'x', hubEndpoint: 'https://a' },
      }),
    ).toEqual({ svg: '<svg/>', expiresAt: 'x' });
  });
});

describe("the Wi-Fi form's unsaved input", () => {
  it.each([
    ['nothing read yet', null, '', '', false],
    ['the read name, no password', '매장', '매장', '', false],
    ['a changed name', '매장', '매장2', '', true],
    ['a typed password', '매장', '매장', 'secret12', true],
    ['a name cleared', '매장', '', '', true],
  ])('%s', (_case, ssid, name, password, dirty) => {
    expect(wifiFormDirty(ssid, name, password)).toBe(dirty);
  });
});
