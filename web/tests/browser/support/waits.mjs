// Waits of the browser, program and real-window tests. A page changes a moment after the action
// that changes it (a render, a stored record, a message of the host), so a test never reads a
// state once right after an action: it polls the condition until it holds, or, for a state the
// action must leave as it was, watches it over a settle period. A wait gives up after the
// browser's default limit (120 s), longer while the machine is loaded, naming what it waited
// for and the last value it saw.
import { inspect, isDeepStrictEqual } from 'node:util';
import { loadNote, scaledLimit } from '../../../../tests/support/loadScale.mjs';

/** The browser's default wait on an idle machine (`launchBrowser()` sets it, scaled by the load at launch). */
export const BROWSER_WAIT_MS = 120_000;

/** How long a wait may take now: the browser's default, scaled by the machine's load. */
export function waitLimit(idleMs = BROWSER_WAIT_MS) {
  return scaledLimit(idleMs);
}

function shown(value) {
  return value instanceof Error ? (value.stack ?? String(value)) : inspect(value, { depth: 6, breakLength: Infinity });
}

/**
 * Polls `check` (sync or async) until it gives a truthy value and returns that value; a throw
 * counts as not yet. Fails naming `what` and the last value (or error) when the limit passes.
 */
export async function waitUntil(check, what, { limitMs = waitLimit(), everyMs = 50 } = {}) {
  const deadline = Date.now() + limitMs;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
      last = value;
    } catch (error) {
      last = error;
    }
    if (Date.now() >= deadline) {
      throw new Error(`waited ${Math.round(limitMs / 1000)} s (${loadNote()}) for ${what}; last: ${shown(last)}`);
    }
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
}

/**
 * Polls `read` until its value deeply equals `expected` (a state a page reaches a moment after an
 * action: `await settlesTo(() => button.isDisabled(), false, 'the button enabled')`); returns it.
 */
export async function settlesTo(read, expected, what, options) {
  let last;
  await waitUntil(
    async () => {
      last = await read();
      return isDeepStrictEqual(last, expected);
    },
    `${what} (${shown(expected)})`,
    options,
  ).catch((error) => {
    throw new Error(`${error.message.replace(/; last: [^]*$/, '')}; last: ${shown(last)}`);
  });
  return last;
}

/** How long a "stays" check watches on an idle machine. */
export const SETTLE_PERIOD_MS = 1_000;

/**
 * Checks that a state stays as it is: reads `read` until `period` (scaled by the machine's load)
 * has passed, and fails at the first read that does not deeply equal `expected`, naming `what`,
 * the value read and when. A state reached a moment after an action is first awaited with
 * `settlesTo`; `staysAt` is for a state the test claims an action leaves as it was.
 */
export async function staysAt(read, expected, what, { period = SETTLE_PERIOD_MS, everyMs = 50 } = {}) {
  const watchMs = scaledLimit(period);
  const started = Date.now();
  for (;;) {
    let value;
    try {
      value = await read();
    } catch (error) {
      value = error;
    }
    const elapsed = Date.now() - started;
    if (!isDeepStrictEqual(value, expected)) {
      throw new Error(`${what} (${shown(expected)}) changed after ${elapsed} ms of ${watchMs} ms to ${shown(value)}`);
    }
    if (elapsed >= watchMs) return value;
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
}
