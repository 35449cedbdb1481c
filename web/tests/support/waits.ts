// Waits of the unit tests: `check` is retried until it passes; the wait gives up with the
// check's own failure after `idleMs` on an idle machine, longer under load.
import { vi } from 'vitest';
import { scaledLimit } from '../../../tests/support/loadScale.mjs';

export function waitFor<T>(check: () => T | Promise<T>, idleMs = 1_000): Promise<T> {
  return vi.waitFor(check, { timeout: scaledLimit(idleMs), interval: 20 });
}
