// Waits of the browser, program and real-window tests. A page changes a moment after the action
// that changes it (a render, a stored record, a message of the host), so a test never reads a
// state once right after an action: it polls the condition until it holds. A wait gives up after
// the browser's default limit (120 s), longer while the machine is loaded, naming what it waited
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
