// The desktop host's engine (WebKitGTK) for the web benchmarks: its minimal browser started by
// the engine's own WebDriver (WebKitWebDriver) on an Xvfb display of its own, driven through a
// page object with the few calls the benchmarks use (the same shape as Playwright's page), so a
// benchmark runs its figure and its floor in Chromium and again in the engine.
import { spawn } from 'node:child_process';
import { cp, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { DIST, launchBrowser, readyEventScript, WEB_ROOT } from '../tests/browser/support/browser.mjs';
import { serveTemporaryFolder } from '../tests/browser/support/server.mjs';
import { freePort, startDisplay, waitUntil } from '../tests/engine/support/realWindow.mjs';
import { driverReady, newSession } from '../tests/engine/support/webdriver.mjs';

/** Appended to a figure's name for its row measured in the engine. */
export const IN_ENGINE = ' in WebKitGTK';
const WEBDRIVER = process.env.QV_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const BROWSER = process.env.QV_ENGINE_BROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

/** A page of the engine's minimal browser; `close()` ends the browser, the driver and the display. */
export async function launchEngine() {
  const display = await startDisplay();
  const port = await freePort();
  const driver = spawn(WEBDRIVER, [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, DISPLAY: display.name, NO_AT_BRIDGE: '1' },
    stdio: ['ignore', 'ignore', 'pipe'],
    detached: true,
  });
  let errors = '';
  driver.stderr.on('data', (chunk) => (errors += chunk));
  const ended = new Promise((resolve) => {
    driver.on('exit', resolve);
    driver.on('error', (error) => {
      errors += `${WEBDRIVER} could not start: ${error.message}`;
      resolve();
    });
  });
  const base = `http://127.0.0.1:${port}`;
  let session = null;
  const close = async () => {
    try {
      await session?.end();
    } catch {}
    try {
      process.kill(-driver.pid, 'SIGTERM');
    } catch {}
    if (driver.pid && driver.exitCode === null && driver.signalCode === null) await ended;
    await display.stop();
  };
  try {
    const endedFirst = ended.then(() => {
      throw new Error(`${WEBDRIVER} ended before it answered`);
    });
    endedFirst.catch(() => {}); // the driver's end at close() is no failure
    await Promise.race([waitUntil(() => driverReady(base), `the engine's WebDriver on ${base}`), endedFirst]);
    session = await newSession(base, { 'webkitgtk:browserOptions': { binary: BROWSER, args: ['--automation'] } });
    // A benchmark's page script may run for minutes on a loaded machine.
    await session.command('POST', '/timeouts', { script: 30 * 60 * 1000 });
  } catch (error) {
    await close();
    if (errors.trim()) error.message += `\n${errors.trim()}`;
    throw error;
  }
  const page = {
    async goto(url) {
      await session.command('POST', '/url', { url });
    },
    async setViewportSize({ width, height }) {
      await session.setWindowRect({ width, height });
    },
    /** Runs `fn(arg)` in the page and gives its (awaited) JSON value. */
    evaluate(fn, arg) {
      return session.executeAsync(fn, arg);
    },
    /** Waits until `fn(arg)` in the page gives (or resolves to) a truthy value. */
    waitForFunction(fn, arg) {
      return waitUntil(() => session.executeAsync(fn, arg), `page script ${fn}`);
    },
  };
  return { page, close };
}

/**
 * The built client served on 127.0.0.1 with the scripted fake host (`host`: its options, as
 * openWithFakeHost takes them) installed before the client's own scripts: the engine's driver
 * has no way to add a script to every page, so a copy of the client loads it from its start page.
 */
export function startClientWithFakeHost(host) {
  return serveTemporaryFolder('qv-engine-client-', async (dir) => {
    await cp(DIST, dir, { recursive: true });
    const fakeHost = await readFile(path.join(WEB_ROOT, 'tests/support/fakeHost.js'), 'utf8');
    await writeFile(
      path.join(dir, 'bench-host.js'),
      `${readyEventScript()}\n${fakeHost}\n;installQvFakeHost(${JSON.stringify(host)});\n`,
    );
    const index = path.join(dir, 'index.html');
    const html = await readFile(index, 'utf8');
    if (!html.includes('<head>')) throw new Error(`${index} has no <head>`);
    await writeFile(index, html.replace('<head>', '<head><script src="/bench-host.js"></script>'));
  });
}

/**
 * Runs `measure(page, suffix)` on a new page of Chromium (suffix "") and then of the engine
 * (suffix IN_ENGINE), each browser closed after its turn.
 */
export async function inChromiumAndEngine(measure) {
  const browser = await launchBrowser();
  try {
    await measure(await browser.context.newPage(), '');
  } finally {
    await browser.close();
  }
  const engine = await launchEngine();
  try {
    await measure(engine.page, IN_ENGINE);
  } finally {
    await engine.close();
  }
}
