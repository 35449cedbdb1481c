import { afterEach, describe, expect, it } from 'vitest';
import { serviceWorkerAllowed } from '../../src/shell/serviceWorker';

type HappyWindow = Window & { happyDOM: { setURL(url: string): void } };

afterEach(() => {
  delete (navigator as { serviceWorker?: unknown }).serviceWorker;
  delete (window as { isSecureContext?: unknown }).isSecureContext;
  (window as unknown as HappyWindow).happyDOM.setURL('http://localhost:3000/');
});

describe('service worker registration', () => {
  it.each([
    ['http://127.0.0.1:5173/?mode=staff', false, true, true],
    ['http://localhost/', false, true, true],
    ['http://[::1]:8080/', false, true, true],
    ['http://192.0.2.10/', false, true, false],
    ['https://preview.example/', true, true, true],
    ['http://127.0.0.1/', false, false, false],
  ])('%s (secure %s, workers %s): %s', (url, secure, workers, allowed) => {
    (window as unknown as HappyWindow).happyDOM.setURL(url);
    Object.defineProperty(window, 'isSecureContext', { configurable: true, value: secure });
    if (workers) Object.defineProperty(navigator, 'serviceWorker', { configurable: true, value: {} });
    expect(serviceWorkerAllowed()).toBe(allowed);
  });

  it('never inside the program', () => {
    (window as unknown as HappyWindow).happyDOM.setURL('http://127.0.0.1/');
    Object.defineProperty(navigator, 'serviceWorker', { configurable: true, value: {} });
    installQvFakeHost();
    expect(serviceWorkerAllowed()).toBe(false);
  });
});
