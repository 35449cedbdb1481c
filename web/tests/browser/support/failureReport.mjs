// What the browser's pages showed when a test failed: each open page's address, the start of its
// text and its last events (loads, script errors, failed requests), printed after the failing
// test, so a wait that gave up says which screen the page stood on. Registered only under node's
// test runner (the benchmarks share the browser helpers and run without it).
import { afterEach } from 'node:test';

const contexts = new Set();
const events = new WeakMap();
const KEPT_EVENTS = 30;
const READ_LIMIT_MS = 10_000;

function watchPage(page) {
  const seen = [];
  events.set(page, seen);
  const note = (text) => {
    seen.push(`${new Date().toISOString().slice(11, 23)} ${text}`);
    if (seen.length > KEPT_EVENTS) seen.shift();
  };
  page.on('load', () => note(`load ${page.url()}`));
  page.on('pageerror', (error) => note(`script error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') note(`console error: ${message.text()}`);
  });
  page.on('requestfailed', (request) => note(`request failed: ${request.url()} (${request.failure()?.errorText})`));
}

/** Keeps the pages of `context` in the report; `forget` when the context closes. */
export function watchContext(context) {
  contexts.add(context);
  for (const page of context.pages()) watchPage(page);
  context.on('page', watchPage);
}

export function forgetContext(context) {
  contexts.delete(context);
}

async function describePage(page) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no answer within ${READ_LIMIT_MS} ms`)), READ_LIMIT_MS);
  });
  try {
    const shown = await Promise.race([
      page.evaluate(() => `${location.href}\n${(document.body?.innerText ?? '').slice(0, 800)}`),
      late,
    ]);
    return shown;
  } catch (error) {
    return `${page.url()} (its text unreadable: ${error.message})`;
  } finally {
    clearTimeout(timer);
  }
}

if (process.env.NODE_TEST_CONTEXT) {
  afterEach(async (t) => {
    if (t.passed) return;
    for (const context of contexts) {
      for (const page of context.pages()) {
        const seen = events.get(page) ?? [];
        console.log(
          `after "${t.name}" failed, a page showed: ${await describePage(page)}\nits last events:\n${seen.join('\n')}`,
        );
      }
    }
  });
}
