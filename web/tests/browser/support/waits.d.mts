/** Types of `waits.mjs` for the unit tests that call it. */
export const BROWSER_WAIT_MS: number;
export function waitLimit(idleMs?: number): number;
export function waitUntil<T>(
  check: () => T | Promise<T>,
  what: string,
  options?: { limitMs?: number; everyMs?: number },
): Promise<T>;
export function settlesTo<T>(
  read: () => T | Promise<T>,
  expected: T,
  what: string,
  options?: { limitMs?: number; everyMs?: number },
): Promise<T>;
export const SETTLE_PERIOD_MS: number;
export function staysAt<T>(
  read: () => T | Promise<T>,
  expected: T,
  what: string,
  options?: { period?: number; everyMs?: number },
): Promise<T>;
