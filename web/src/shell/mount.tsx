/**
 * Start-up of a window: window context and privacy state, then the storage gate
 * with the application inside, then the ready event that the recovery script
 * waits for. A failure shows the error screen and sends no ready event.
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
  try {
    await Promise.all([loadWindowContext(host.native), refreshPrivacyState(host.native)]);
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
