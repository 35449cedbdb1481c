import 'fake-indexeddb/auto';
import './fakeHost.js';
import { afterEach, vi } from 'vitest';
import { scaledLimit } from '../../../tests/support/loadScale.mjs';

// A test or hook that runs out of time fails naming itself; its limit (5 s and 10 s on an
// idle machine, vitest's defaults) grows with the machine's load when the file starts.
vi.setConfig({ testTimeout: scaledLimit(5_000), hookTimeout: scaledLimit(10_000) });

/** Removes the fake host and storage a test left behind. */
afterEach(() => {
  delete (window as { __QV_HOST__?: unknown }).__QV_HOST__;
  delete (window as { __QV_FAKE_HOST__?: unknown }).__QV_FAKE_HOST__;
  delete (navigator as { userAgent?: unknown }).userAgent;
  sessionStorage.clear();
  localStorage.clear();
});
