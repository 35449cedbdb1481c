import { render } from 'preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { STORAGE_FALLBACK_MESSAGE } from '../../src/data/storageMessages';
import { FAILED_PRIVACY_STATE, refreshPrivacyState } from '../../src/shell/privacy';
import { StorageGate, gateReason, restartDue } from '../../src/shell/StorageGate';
import { loadVersion } from '../../src/state/version';
import { loadWindowContext } from '../../src/shell/windowContext';

const flush = async (times = 5) => {
  for (let i = 0; i < times; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('version snapshot', () => {
  it('gives up on the build information after five seconds', async () => {
    vi.useFakeTimers();
    installQvFakeHost({ answers: { app_build_info: { hang: true } } });
    const loading = loadVersion(true);
    await vi.advanceTimersByTimeAsync(4_999);
    let settled = false;
    void loading.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await loading).toEqual({ source: 'unavailable', version: null, platform: 'native' });
  });

  it('reads a valid answer and refuses a failed one', async () => {
    installQvFakeHost({
      answers: {
        app_build_info: [
          { resolve: { platform: 'windows', version: '0.3.34', channel: 'stable' } },
          { reject: 'Command app_build_info not found' },
        ],
      },
    });
    expect(await loadVersion(true)).toEqual({ source: 'native', version: '0.3.34', platform: 'windows' });
    expect(await loadVersion(true)).toMatchObject({ source: 'unavailable' });
    expect(await loadVersion(false)).toMatchObject({ source: 'web_build', version: '0.3.34' });
  });
});

describe('window context and privacy state', () => {
  it('accepts program window labels only', async () => {
    installQvFakeHost({
      answers: {
        desktop_work_window_context: [
          { resolve: { label: 'work-sales', available: true } },
          { resolve: { label: 'work-settings', available: true } },
        ],
      },
    });
    vi.stubGlobal('BroadcastChannel', class {});
    Object.defineProperty(navigator, 'locks', { configurable: true, value: {} });
    expect(await loadWindowContext(true)).toEqual({ label: 'work-sales', secondary: true, available: true });
    await expect(loadWindowContext(true)).rejects.toMatchObject({
      code: 'WORK_WINDOW_INVALID',
      message: '업무 창을 확인하지 못했습니다. 기존 작성 내용은 유지됩니다.',
    });
    delete (navigator as { locks?: unknown }).locks;
    vi.unstubAllGlobals();
  });

  it('needs Web Locks and BroadcastChannel to count as available', async () => {
    installQvFakeHost({ answers: { desktop_work_window_context: { resolve: { label: 'main', available: true } } } });
    vi.stubGlobal('BroadcastChannel', undefined);
    expect(await loadWindowContext(true)).toMatchObject({ label: 'main', secondary: false, available: false });
    vi.unstubAllGlobals();
    expect(await loadWindowContext(false)).toEqual({ label: 'main', secondary: false, available: false });
  });

  it('a failed privacy refresh marks the state protected and unavailable', async () => {
    const host = installQvFakeHost({ answers: { hub_privacy: { reject: { code: 'INVALID_REQUEST' } } } });
    expect(await refreshPrivacyState(true)).toEqual(FAILED_PRIVACY_STATE);
    expect(host.calls).toEqual([{ command: 'hub_privacy', args: { input: { action: 'status' } } }]);
  });
});

describe('storage gate', () => {
  it.each([
    [{ ready: true, restartRequired: true }, true],
    [{ ready: false, restartRequired: true, code: 'STORAGE_PROBE_APPROVAL_REQUIRED' }, true],
    [{ ready: false, restartRequired: true, code: 'STORAGE_VOLUME_LOCKED' }, false],
    [{ ready: false, restartRequired: false, code: 'STORAGE_PROBE_APPROVAL_REQUIRED' }, false],
    [{ ready: true, restartRequired: false }, false],
  ])('restart after a fresh check of %j: %s', (status, due) => {
    expect(restartDue({ available: true, mode: 'das', ...status })).toBe(due);
  });

  it('reason: last error, then a due restart, then the message of the code', () => {
    const status = { available: true, mode: 'das' as const, ready: false, code: 'STORAGE_WRONG_VOLUME' };
    expect(gateReason(status, null)).toBe('등록한 저장장치와 다릅니다. 원래 DAS를 연결해주세요.');
    expect(gateReason({ ...status, ready: true, restartRequired: true }, null)).toBe(
      '저장장치를 확인했습니다. 프로그램을 다시 열어 원래 자료를 사용합니다.',
    );
    expect(gateReason(status, { code: 'STORAGE_BUSY', originalsPreserved: true })).toBe(STORAGE_FALLBACK_MESSAGE);
    expect(gateReason(status, { code: 'STORAGE_PROBE_TIMEOUT', originalsPreserved: true })).toBe(
      'Windows의 저장장치 확인이 지연됐습니다. 연결 상태를 확인하고 다시 시도해주세요.',
    );
  });

  it('renders the application only when ready, and shows a failed check', async () => {
    const host = installQvFakeHost({
      answers: {
        desktop_storage_status: [
          {
            resolve: {
              available: true,
              mode: 'das',
              ready: false,
              code: 'STORAGE_VOLUME_UNAVAILABLE',
              restartRequired: false,
            },
          },
          { reject: { code: 'STORAGE_MAIN_REQUIRED', originalsPreserved: true } },
          { resolve: { available: true, mode: 'das', ready: true, code: null, restartRequired: false } },
        ],
      },
    });
    const root = document.createElement('div');
    document.body.append(root);
    render(
      <StorageGate>
        <p>APP-CONTENT</p>
      </StorageGate>,
      root,
    );
    expect(root.textContent).toContain('저장 위치를 확인하는 중입니다.');
    await flush();
    expect(root.querySelector('[role=alert]')?.textContent).toBe(
      'DAS 연결과 Windows의 드라이브 잠금 상태를 확인해주세요.',
    );
    expect(root.textContent).not.toContain('APP-CONTENT');
    const button = root.querySelector('button')!;
    button.click();
    await flush();
    expect(root.querySelector('[role=alert]')?.textContent).toBe(STORAGE_FALLBACK_MESSAGE);
    root.querySelector('button')!.click();
    await flush();
    expect(root.textContent).toBe('APP-CONTENT');
    expect(host.commands()).toEqual(['desktop_storage_status', 'desktop_storage_status', 'desktop_storage_status']);
    render(null, root);
  });

  it('passes at once in the browser preview', async () => {
    const root = document.createElement('div');
    render(
      <StorageGate>
        <p>APP-CONTENT</p>
      </StorageGate>,
      root,
    );
    await flush();
    expect(root.textContent).toBe('APP-CONTENT');
    render(null, root);
  });
});
