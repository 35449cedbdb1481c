/**
 * Start-up of a window: window context and privacy state, then the storage gate
 * with the application inside, then the ready event that the recovery script
 * waits for. A failure shows the error screen and sends no ready event. The hub
 * reads the first screen waits on (the status, the main window's staff list:
 * `session/startReads.ts`) are asked as the script starts, beside the window
 * context, the privacy state and the storage gate.
 */
import { render } from 'preact';
import { SCREEN_MODULES } from '../pages/registry';
import { currentHost } from '../state/host';
import { loadVersion } from '../state/version';
import { App } from './App';
import { ClinicDatabaseScope } from './clinic';
import { MountError } from './MountError';
import { refreshPrivacyState } from './privacy';
import { registerServiceWorker } from './serviceWorker';
import { StorageGate } from './StorageGate';
import { loadWindowContext } from './windowContext';
import { preloadScreen } from '../ui/LazyScreen';
import { askStartStaffList, askStartStatus } from '../session/startReads';

export const APP_READY_EVENT = 'quorvane:app-ready';
/** Sent right after the first render, before the frames that precede APP_READY_EVENT. */
export const CLIENT_RENDERED_EVENT = 'qv-client-rendered';

function nextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

export async function mount(root: HTMLElement): Promise<boolean> {
  const host = currentHost();
  // Every window starts signed out, on the sign-in screen: its module loads beside the start-up.
  preloadScreen(SCREEN_MODULES.signIn);
  void loadVersion(host.native);
  if (host.native) askStartStatus();
  const context = loadWindowContext(host.native).then((loaded) => {
    // Only the main window reads the staff list as it starts (its connection recovery).
    if (host.native && !loaded.secondary) askStartStaffList();
    return loaded;
  });
  try {
    await Promise.all([context, refreshPrivacyState(host.native)]);
  } catch {
    root.textContent = '';
    render(<MountError />, root);
    return false;
  }
  // Marks of the start-up path, read by the start benchmark's probe.
  performance.mark('qv:context');
  root.textContent = '';
  render(
    <StorageGate>
      <ClinicDatabaseScope>
        <App />
      </ClinicDatabaseScope>
    </StorageGate>,
    root,
  );
  performance.mark('qv:rendered');
  window.dispatchEvent(new CustomEvent(CLIENT_RENDERED_EVENT));
  await nextFrame();
  performance.mark('qv:frame');
  await nextFrame();
  window.dispatchEvent(new CustomEvent(APP_READY_EVENT));
  registerServiceWorker().catch(() => console.error('오프라인 앱 준비에 실패했습니다.'));
  return true;
}
