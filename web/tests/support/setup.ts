import 'fake-indexeddb/auto';
import './fakeHost.js';
import { afterEach } from 'vitest';

/** Removes the fake host and storage a test left behind. */
afterEach(() => {
  delete (window as { __QV_HOST__?: unknown }).__QV_HOST__;
  delete (window as { __QV_FAKE_HOST__?: unknown }).__QV_FAKE_HOST__;
  delete (navigator as { userAgent?: unknown }).userAgent;
  sessionStorage.clear();
  localStorage.clear();
});
