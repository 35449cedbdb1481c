import { describe, expect, it } from 'vitest';
import { clientFormatsDocument } from '../../src/data/clientFormats';
import { classifyHost } from '../../src/data/host';
import { STORAGE_FALLBACK_MESSAGE, storageMessage } from '../../src/data/storageMessages';
import { initialVersionSnapshot, versionFromBuildInfo, versionLabel } from '../../src/data/version';

const WINDOWS = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/130.0';
const FOLD = 'Mozilla/5.0 (Linux; Android 14; SM-F946N) AppleWebKit/537.36';
const TAB = 'Mozilla/5.0 (Linux; Android 14; SM-X710) AppleWebKit/537.36';
const LINUX = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36';

describe('host classification', () => {
  it.each([
    [
      'program window',
      { hostname: 'app.localhost', bridgePresent: true, userAgent: WINDOWS },
      { packaged: true, native: true, platform: 'windows', deviceKind: 'desktop_client', pc: true },
    ],
    [
      'application origin without bridge',
      { hostname: 'app.localhost', bridgePresent: false, userAgent: WINDOWS },
      { packaged: true, native: false, platform: 'browser' },
    ],
    [
      'attached browser',
      { hostname: '127.0.0.1', bridgePresent: true, userAgent: WINDOWS },
      { packaged: true, native: true, platform: 'windows' },
    ],
    [
      'Android app on a foldable',
      { hostname: 'localhost', bridgePresent: true, userAgent: FOLD },
      { native: true, platform: 'android', deviceKind: 'android_foldable', pc: false },
    ],
    [
      'Android tablet',
      { hostname: 'localhost', bridgePresent: true, userAgent: TAB, maxTouchPoints: 5 },
      { platform: 'android', deviceKind: 'android_tablet', pc: false },
    ],
    [
      'browser preview',
      { hostname: '127.0.0.1', bridgePresent: false, userAgent: LINUX },
      { packaged: false, native: false, platform: 'browser', deviceKind: 'desktop_client', pc: true },
    ],
    [
      'touch PC',
      { hostname: 'app.localhost', bridgePresent: true, userAgent: WINDOWS, coarsePointer: true },
      { deviceKind: 'windows_tablet', pc: true },
    ],
  ])('%s', (_name, facts, expected) => {
    expect(classifyHost({ coarsePointer: false, maxTouchPoints: 0, ...facts })).toMatchObject(expected);
  });
});

describe('version snapshot and label', () => {
  it.each([
    [{ channel: 'stable', platform: 'windows', version: '0.3.34' }, 'PC · 0.3.34'],
    [{ platform: 'windows', version: '1.2.3-rc.1' }, 'PC · 1.2.3-rc.1'],
    [{ platform: 'windows', version: '1.2.3+build.5' }, 'PC · 1.2.3+build.5'],
    [{ platform: 'windows', version: '1.2.3-rc.1+build.5' }, '설치 앱 · 버전 확인 필요'],
    [{ platform: 'android', version: '2.0.0', versionCode: 7 }, 'Android · 2.0.0'],
    [{ platform: 'android', version: '2.0.0', versionCode: 0 }, '설치 앱 · 버전 확인 필요'],
    [{ platform: 'windows', version: 'v0.3' }, '설치 앱 · 버전 확인 필요'],
    [{ platform: 'linux', version: '0.3.34' }, '설치 앱 · 버전 확인 필요'],
    [null, '설치 앱 · 버전 확인 필요'],
  ])('%j', (answer, label) => {
    expect(versionLabel(versionFromBuildInfo(answer))).toBe(label);
  });

  it('start values', () => {
    expect(versionLabel(initialVersionSnapshot(true, '0.3.34'))).toBe('설치 앱 · 버전 확인 중');
    expect(versionLabel(initialVersionSnapshot(false, '0.3.34'))).toBe('웹 미리보기 · 0.3.34');
  });
});

describe('client formats document', () => {
  it('is the exact 154 bytes of the shop edition', () => {
    const text = clientFormatsDocument('store');
    expect(new TextEncoder().encode(text).length).toBe(154);
    expect(text).toBe(
      '{\n  "schema": "QV-CLIENT-FORMATS-1",\n  "edition": "store",\n  "formats": {\n    "clinicDatabase": 16,\n    "deviceSync": 1,\n    "customerWorkspace": 1\n  }\n}\n',
    );
    expect(JSON.parse(clientFormatsDocument('headquarters')).edition).toBe('headquarters');
  });
});

describe('storage messages', () => {
  it('known, unknown and inherited names', () => {
    expect(storageMessage('STORAGE_VOLUME_LOCKED')).toBe('Windows에서 이 드라이브의 잠금을 먼저 풀어주세요.');
    expect(storageMessage('SOMETHING_ELSE')).toBe(STORAGE_FALLBACK_MESSAGE);
    expect(storageMessage('constructor')).toBe(STORAGE_FALLBACK_MESSAGE);
    expect(storageMessage(null)).toBe(STORAGE_FALLBACK_MESSAGE);
  });
});
