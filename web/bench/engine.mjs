// The desktop host's engine (WebKitGTK) for the web benchmarks: its minimal browser started by
// the engine's own WebDriver (WebKitWebDriver) on an Xvfb display of its own, driven through a
// page object with the few calls the benchmarks use (the same shape as Playwright's page), so a
// benchmark runs its figure and its floor in Chromium and again in the engine. The minimal
// browser under automation keeps IndexedDB in memory; `launchProgramWindow` gives the same page
// object in the program's own window, whose IndexedDB is kept on disk as a shop's is.
import { cp, readdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { DIST, launchBrowser, readyEventScript, WEB_ROOT } from '../tests/browser/support/browser.mjs';
import { serveTemporaryFolder } from '../tests/browser/support/server.mjs';
import { startDisplay, startDriver, startRealWindow, waitUntil } from '../tests/engine/support/realWindow.mjs';
import { newSession } from '../tests/engine/support/webdriver.mjs';
import { onFreePorts } from '../../tests/support/ports.mjs';

/** Appended to a figure's name for its row measured in the engine. */
export const IN_ENGINE = ' in WebKitGTK';
/** Appended to a figure's name for its row measured in the program's own window. */
export const IN_WINDOW = ' in the program window';
const BROWSER = process.env.QV_ENGINE_BROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

/** A page of the engine's minimal browser; `close()` ends the browser, the driver and the display. */
export function launchEngine() {
  // A driver port taken before the driver bound it starts the driver again on another.
  return onFreePorts(['driver'], async ({ driver: port }) => {
    const display = await startDisplay();
    let driver = null;
    let session = null;
    const close = async () => {
      try {
        await session?.end();
      } catch {}
      await driver?.end();
      await display.stop();
    };
    try {
      driver = await startDriver(port, ['--host=127.0.0.1'], {
        ...process.env,
        DISPLAY: display.name,
        NO_AT_BRIDGE: '1',
      });
      session = await newSession(driver.base, {
        'webkitgtk:browserOptions': { binary: BROWSER, args: ['--automation'] },
      });
      // A benchmark's page script may run for minutes on a loaded machine.
      await session.command('POST', '/timeouts', { script: 30 * 60 * 1000 });
    } catch (error) {
      await close();
      throw error;
    }
    return { page: pageOf(session), close };
  });
}

/** The page object (goto, setViewportSize, evaluate, waitForFunction) of a WebDriver session. */
function pageOf(session) {
  return {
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
    /**
     * Sends `text` as key presses (WebDriver's keys: "\uE009" Control, "\uE003" Backspace, ...) to
     * the first element matching `css`, through the engine's own keyboard events, as a user types.
     */
    async type(css, text) {
      const element = await session.find(css);
      if (!element) throw new Error(`no element matches ${css}`);
      await session.type(element, text);
    },
  };
}

/** Whether a file named `name` is in `dir` or below it. */
async function holds(dir, name) {
  const files = await readdir(dir, { recursive: true }).catch(() => []);
  return files.some((file) => path.basename(file) === name);
}

/**
 * A page in the program users run, in its own GTK window (the demo program with its test option
 * `--automation` under the engine's WebDriver, started as the real-window tests start it, with
 * folders of its own): the engine with the program's settings and its website data on disk.
 * The page is handed over once the program's one-time cache recovery has reloaded its start page
 * (so no reload comes after the benchmark's navigation). `close()` ends the program and removes
 * its folders.
 */
export async function launchProgramWindow() {
  const run = await startRealWindow();
  try {
    await waitUntil(
      () => holds(run.dir, 'packaged-shell-cache-recovery-v2.complete'),
      "the program's cache recovery finished",
    );
    await run.find({ role: 'heading', name: '오늘의 업무 시작' });
    await run.session.command('POST', '/timeouts', { script: 30 * 60 * 1000 });
  } catch (error) {
    const output = run.output();
    await run.close();
    error.message += `\n${output}`;
    throw error;
  }
  return { page: pageOf(run.session), close: () => run.close() };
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
 * (suffix IN_ENGINE), each browser closed after its turn; with `programWindow`, then also in the
 * program's own window (suffix IN_WINDOW).
 */
export async function inChromiumAndEngine(measure, { programWindow = false } = {}) {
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
  if (!programWindow) return;
  const program = await launchProgramWindow();
  try {
    await measure(program.page, IN_WINDOW);
  } finally {
    await program.close();
  }
}
