/** The offline shell of the browser preview; never used inside the program or the Android app. */
import { hasNativeBridge } from '../native/bridge';

export const SERVICE_WORKER_URL = '/sw.js';
export const MAX_PRIMED_URLS = 80;
const LOOPBACK_HOSTS = ['localhost', '127.0.0.1', '[::1]'];

export function serviceWorkerAllowed(): boolean {
  if (hasNativeBridge()) return false;
  if (typeof navigator === 'undefined' || !('serviceWorker' in navigator)) return false;
  return window.isSecureContext || LOOPBACK_HOSTS.includes(location.hostname);
}

/** Same-origin resources the page has loaded so far, for the worker's runtime cache. */
export function loadedResourceUrls(): string[] {
  const urls = new Set<string>();
  for (const entry of performance.getEntriesByType('resource')) {
    try {
      const url = new URL(entry.name, location.href);
      if (url.origin === location.origin) urls.add(url.href);
    } catch {
      // Not a URL: nothing to cache.
    }
    if (urls.size >= MAX_PRIMED_URLS) break;
  }
  return [...urls];
}

export async function registerServiceWorker(): Promise<void> {
  if (!serviceWorkerAllowed()) return;
  const container = navigator.serviceWorker;
  await container.register(SERVICE_WORKER_URL, { scope: '/', updateViaCache: 'none' });
  const prime = (worker: ServiceWorker | null | undefined) =>
    worker?.postMessage({ type: 'PRIME_RUNTIME_CACHE', urls: loadedResourceUrls() });
  const ready = await container.ready;
  prime(ready.active);
  container.addEventListener('controllerchange', () => prime(container.controller), { once: true });
}
