// The real program in the headless host (qv-invoke, demo channel) with its stand-in hub, and
// Chromium attached to one of its windows through the host's browser attach. Each run gets its
// own data folders; close() ends the program (and with it the hub it started).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before } from 'node:test';
import { WEB_ROOT, launchBrowser } from '../../browser/support/browser.mjs';
import { waitLimit, waitUntil } from '../../browser/support/waits.mjs';
import { PortTaken, listenerOf, onFreePorts } from '../../../../tests/support/ports.mjs';
import { loadNote } from '../../../../tests/support/loadScale.mjs';
import { recordEntries } from '../../../../hub/src/recorder.mjs';

export const SCREENSHOTS = path.join(WEB_ROOT, 'test-output/screenshots');
export const VIEWPORTS = [
  { width: 1024, height: 720 },
  { width: 1440, height: 960 },
];

/**
 * Screenshots of the page as it is now at both sizes, named "<width>x<height>-<family>-<name>.png"
 * in SCREENSHOTS; the page is left at the larger size. `fullPage` shows the whole content: the
 * shell scrolls inside its content box, which a shot of the document does not reach, so the
 * window is made as tall as that content for the shot.
 */
export async function shootBoth(page, family, name, { fullPage = false } = {}) {
  for (const viewport of VIEWPORTS) {
    await page.setViewportSize(viewport);
    await page.evaluate(() => document.fonts.ready);
    await page.waitForTimeout(150);
    const hidden = fullPage
      ? await page.evaluate(() => {
          const content = document.querySelector('main');
          return content ? Math.min(Math.max(0, content.scrollHeight - content.clientHeight), 6000) : 0;
        })
      : 0;
    if (hidden > 0) {
      await page.setViewportSize({ width: viewport.width, height: viewport.height + hidden });
      await page.waitForTimeout(150);
    }
    await page.screenshot({
      path: path.join(SCREENSHOTS, `${viewport.width}x${viewport.height}-${family}-${name}.png`),
      fullPage,
    });
    if (hidden > 0) await page.setViewportSize(viewport);
  }
}

export const QV_INVOKE = process.env.QV_INVOKE ?? path.resolve(WEB_ROOT, '../build/bin/qv-invoke');

/** Whether process `pid` has ended. */
function processEnded(pid) {
  try {
    process.kill(pid, 0);
    return false;
  } catch (error) {
    return error.code === 'ESRCH';
  }
}

/**
 * Resolves once every hub launched into `record` has ended (or after `limitMs`): its exit is
 * recorded, or its process is gone (a hub that could not listen ends without recording it).
 */
export async function hubEnded(record, limitMs) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const running = new Set();
    for (const entry of await hubRecordEntries(record)) {
      if (entry.service !== 'hub') continue;
      if (entry.kind === 'launch') running.add(entry.pid);
      if (entry.kind === 'exit') running.delete(entry.pid);
    }
    if ([...running].every(processEnded) || Date.now() >= deadline) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/**
 * The desktop RPC requests recorded in the stand-in hub's `record` file: [{action, payload}],
 * without the program's readiness probes.
 */
export async function hubRequestsIn(record) {
  return (await hubRecordEntries(record))
    .filter((entry) => entry.kind === 'request' && entry.service === 'rpc' && typeof entry.body === 'string')
    .map((entry) => JSON.parse(entry.body))
    .filter((body) => !(body.action === 'status' && body.payload?.readinessProbe === true));
}

/**
 * The entries of the stand-in hub's record file (none before it writes one): its whole lines, since
 * the hub may be appending one as it is read.
 */
export async function hubRecordEntries(record) {
  let text = '';
  try {
    text = await readFile(record, 'utf8');
  } catch (error) {
    if (error.code === 'ENOENT') return [];
    throw error;
  }
  return recordEntries(text);
}

/** The hub service's ports a run of the program picks (handed to the stand-in hub). */
const HUB_PORTS = ['hub RPC', 'hub pairing'];

/**
 * `setup`: called with the run's folder before the program starts.
 * `scenario`: the stand-in hub's test scenario (hub/README.md); every run records the hub's
 * requests in `hubRecord` (read with `hubRequests()`).
 * The run is handed over once its hub listens (or the hub or the program has ended). The hub's
 * ports are picked here; when the stand-in hub records that one was taken before it bound it,
 * that start is ended and the program starts again on other ports (from the folder as `setup`
 * left it; `takenPorts` names the taken ones), and a failure after the last attempt names each
 * taken port. When `env` gives the hub's ports (QV_STANDIN_RPC_PORT, QV_STANDIN_PAIRING_PORT: a
 * test that keeps them across restarts), a taken one ends the start with PortTaken, for the test
 * to start again on others. `hubListens: false` is for a program that launches no hub at its
 * start (its storage is not ready): the run is handed over as soon as it is started.
 */
export async function startProgram({
  env = {},
  scenario = null,
  setup = null,
  dir: givenDir = null,
  hubListens = true,
} = {}) {
  // A given folder is a run after an earlier one on the same data (a restart): it is kept at close.
  const dir = givenDir ?? (await mkdtemp(path.join(os.tmpdir(), 'qv-e2e-')));
  if (!hubListens) return startProgramIn(dir, { env, scenario, setup, givenDir });
  try {
    if (env.QV_STANDIN_RPC_PORT !== undefined) {
      const given = Object.fromEntries(
        HUB_PORTS.filter((name) => env[HUB_PORT_VARIABLES[name]] !== undefined).map((name) => [
          name,
          Number(env[HUB_PORT_VARIABLES[name]]),
        ]),
      );
      const program = await startWhenHubListens(dir, given, Object.keys(given), { env, scenario, setup });
      if (!givenDir) program.removeAtClose();
      program.takenPorts = [];
      return program;
    }
    return await onFreePorts(HUB_PORTS, async (ports, takenPorts) => {
      // A start again begins from the folder as `setup` leaves it.
      if (!givenDir) {
        await rm(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
        await mkdir(dir, { recursive: true });
      }
      // The ports this start hands to the hub (a port the test gives instead is its own).
      const handed = HUB_PORTS.filter((name) => env[HUB_PORT_VARIABLES[name]] === undefined);
      const hubEnv = Object.fromEntries(handed.map((name) => [HUB_PORT_VARIABLES[name], String(ports[name])]));
      const program = await startWhenHubListens(dir, ports, handed, { env, hubEnv, scenario, setup });
      if (!givenDir) program.removeAtClose();
      program.takenPorts = takenPorts;
      return program;
    });
  } catch (error) {
    if (!givenDir) await rm(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
    throw error;
  }
}

/**
 * startProgramIn `dir` (kept at close), handed over once its hub listens on `ports['hub RPC']`,
 * or the hub or the program has ended. PortTaken (the program ended) when the stand-in hub
 * records that a port of `handed` (names of `ports`) was in use.
 */
async function startWhenHubListens(dir, ports, handed, { env, hubEnv = {}, scenario, setup }) {
  // A restart on the same folder adds to the record of the earlier runs: only this run's entries count.
  const earlier = (await hubRecordEntries(path.join(dir, 'hub-record.jsonl'))).length;
  const program = await startProgramIn(dir, { env, hubEnv, scenario, setup, givenDir: dir });
  let outcome;
  try {
    outcome = await waitUntil(async () => {
      const entries = (await hubRecordEntries(program.hubRecord)).slice(earlier);
      const busy = entries.find(
        (entry) => entry.kind === 'port-busy' && handed.some((name) => ports[name] === entry.port),
      );
      if (busy) {
        const name = handed.find((candidate) => ports[candidate] === busy.port);
        return new PortTaken(name, busy.port, 'the stand-in hub found it in use');
      }
      if (entries.some((entry) => entry.kind === 'listening' && entry.rpcPort === ports['hub RPC'])) return 'listening';
      if (entries.some((entry) => entry.kind === 'exit' && entry.service === 'hub')) return 'hub ended';
      return program.ended() ? 'program ended' : null;
    }, `the program's hub on 127.0.0.1:${ports['hub RPC']}, or the end of the hub or of the program`);
  } catch (error) {
    error.message += `; stderr: ${program.stderr()}`;
    await program.close();
    throw error;
  }
  if (outcome instanceof PortTaken) {
    await program.close();
    throw outcome;
  }
  return program;
}

/** The variables that hand the hub service's ports to the stand-in hub. */
const HUB_PORT_VARIABLES = { 'hub RPC': 'QV_STANDIN_RPC_PORT', 'hub pairing': 'QV_STANDIN_PAIRING_PORT' };

/**
 * startProgram's run in `dir` (removed at close unless `givenDir` is set); `hubEnv` hands the
 * hub its ports. `env` is read once `setup` has run (a setup may add to it).
 */
async function startProgramIn(dir, { env, hubEnv = {}, scenario, setup, givenDir }) {
  // `setup(dir)` prepares the run's folders; the local data folder is `dir`/local.
  await setup?.(dir);
  const hubRecord = path.join(dir, 'hub-record.jsonl');
  const extra = { QV_STANDIN_RECORD: hubRecord };
  if (scenario) {
    extra.QV_STANDIN_SCENARIO = path.join(dir, 'hub-scenario.json');
    await writeFile(extra.QV_STANDIN_SCENARIO, JSON.stringify(scenario));
  }
  const child = spawn(QV_INVOKE, ['--data-dir', path.join(dir, 'local'), '--'], {
    env: { ...process.env, HOME: dir, XDG_DATA_HOME: path.join(dir, 'xdg'), ...extra, ...hubEnv, ...env },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const lines = [];
  const stderr = [];
  let waiters = [];
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  createInterface({ input: child.stdout }).on('line', (text) => {
    let line;
    try {
      line = JSON.parse(text);
    } catch {
      line = { text };
    }
    lines.push(line);
    for (const waiter of waiters) waiter();
  });
  child.stderr.on('data', (chunk) => stderr.push(String(chunk)));

  /** The next output line (after `from`) that `match` accepts, within `timeoutMs` (the load-scaled wait limit). */
  function waitLine(match, what, timeoutMs = waitLimit(), from = 0) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const found = lines.slice(from).find(match);
        if (found) {
          waiters = waiters.filter((w) => w !== check);
          clearTimeout(timer);
          resolve(found);
        }
      };
      const timer = setTimeout(() => {
        waiters = waiters.filter((w) => w !== check);
        reject(new Error(`waited ${timeoutMs} ms (${loadNote()}) for ${what}; stderr: ${stderr.join('')}`));
      }, timeoutMs);
      waiters.push(check);
      check();
    });
  }

  const send = (value) => child.stdin.write(`${JSON.stringify(value)}\n`);
  const attachments = new Map();
  let removeDir = !givenDir;

  return {
    dir,
    hubRecord,
    lines,
    exited,
    send,
    /** Whether the program has ended. */
    ended: () => child.exitCode !== null || child.signalCode !== null,
    /** The folder is removed at close (a folder startProgram made). */
    removeAtClose() {
      removeDir = true;
    },
    /** The program's end ({code, signal}); rejects when it has not ended within `timeoutMs`. */
    exitWithin(timeoutMs = waitLimit(30_000)) {
      let timer;
      const late = new Promise((_, reject) => {
        timer = setTimeout(
          () => reject(new Error(`the program did not end within ${timeoutMs} ms; stderr: ${stderr.join('')}`)),
          timeoutMs,
        );
      });
      return Promise.race([exited, late]).finally(() => clearTimeout(timer));
    },
    /** One command invocation in `window`; resolves with {resolved} or {rejected}. */
    async invoke(command, args = {}, window = 'main') {
      const from = lines.length;
      send({ window, command, args });
      return waitLine((l) => 'resolved' in l || 'rejected' in l, command, waitLimit(), from);
    },
    /**
     * The window's browser attach (made once per window; later calls give the same). `port`
     * keeps the origin of an earlier run on the same data, whose browser storage it holds;
     * PortTaken when another process listens there.
     */
    async attach(window = 'main', { port = null } = {}) {
      if (attachments.has(window)) return attachments.get(window);
      const from = lines.length;
      send({ control: 'attach', window, ...(port === null ? {} : { port }) });
      const line = await waitLine((l) => l.control === 'attach', `attach ${window}`, waitLimit(), from);
      if (!line.attached) {
        // The program could not listen there, so a listener on the port is another process's.
        if (port !== null && (await listenerOf(port, child.pid)) !== 'none') {
          throw new PortTaken('attach', port, `another process listens on it (${JSON.stringify(line)})`);
        }
        throw new Error(`attach failed: ${JSON.stringify(line)}`);
      }
      attachments.set(window, line.attached);
      return line.attached;
    },
    records: (kind) => lines.filter((l) => l.record && l.record.kind === kind).map((l) => l.record),
    /** The desktop RPC requests the stand-in hub received: [{action, payload}]. */
    hubRequests: () => hubRequestsIn(hubRecord),
    waitLine,
    stderr: () => stderr.join(''),
    async close() {
      if (child.exitCode === null && child.signalCode === null) {
        child.stdin.end();
        // Its orderly end (the hub's end, the state written) takes longer on a loaded machine: a
        // program killed in the middle of it leaves its next start on the same data a half-ended one.
        const timer = setTimeout(() => child.kill('SIGKILL'), waitLimit(10_000));
        await exited;
        clearTimeout(timer);
      }
      // The hub that the program started ends when its standard input closes, after the program.
      await hubEnded(hubRecord, waitLimit(10_000));
      if (removeDir) await rm(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
    },
  };
}

// The desktop host's web views name Windows in their user agent (the client classifies its
// platform by it); Chromium standing in for one must do the same.
export const DESKTOP_USER_AGENT =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36';

/** Chromium acting as the desktop host's web views (a fresh profile). */
export function launchDesktopBrowser() {
  return launchBrowser({ userAgent: DESKTOP_USER_AGENT });
}

/**
 * Init script (before the bridge) that keeps every command the page invokes in
 * `window.__qvInvoked` ({command, args}); the bridge sends them with the page's fetch.
 */
export const INVOCATION_RECORDER = `(() => {
  const original = window.fetch.bind(window);
  window.__qvInvoked = [];
  window.fetch = (input, init) => {
    if (String(input) === '/__qv/invoke' && init && typeof init.body === 'string') {
      try {
        window.__qvInvoked.push(JSON.parse(init.body));
      } catch {}
    }
    return original(input, init);
  };
})();`;

/**
 * A page of `context` attached to the program's window: the host's bridge, then the page.
 * `before`: init scripts that run before the bridge's.
 */
export async function openAttached(context, attached, pagePath = '/?mode=staff', { before = [] } = {}) {
  const response = await fetch(`${attached.origin}/__qv/bridge.js?secret=${encodeURIComponent(attached.secret)}`);
  if (!response.ok) throw new Error(`bridge script: HTTP ${response.status}`);
  const bridge = await response.text();
  const page = await context.newPage();
  await page.addInitScript({
    content: `window.__qvReadyAt = null; window.addEventListener('quorvane:app-ready', () => { window.__qvReadyAt = performance.now(); });`,
  });
  for (const content of before) await page.addInitScript({ content });
  await page.addInitScript({ content: bridge });
  await page.goto(new URL(pagePath, `${attached.origin}/`).href);
  return page;
}

/**
 * A page of `context` for the attached window `attached`, on the origin of the attached window
 * `home` (the main window's). In the desktop host every window of the program has one origin,
 * so its pages share the clinic database and the broadcast channel; here each attached window
 * has a server of its own, so the page is loaded from `home`'s and its commands are sent on to
 * its own window's server (its host events are not carried over).
 */
export async function openAttachedBeside(context, attached, home, pagePath, { before = [] } = {}) {
  const response = await fetch(`${attached.origin}/__qv/bridge.js?secret=${encodeURIComponent(attached.secret)}`);
  if (!response.ok) throw new Error(`bridge script: HTTP ${response.status}`);
  const bridge = (await response.text()).replace(JSON.stringify(attached.origin), JSON.stringify(home.origin));
  const page = await context.newPage();
  // Commands go to the window's own server; its event stream is not carried over, so the page
  // receives no host events.
  const bridged = (url) => url.origin === home.origin && url.pathname.startsWith('/__qv/');
  await page.route(bridged, async (route) => {
    const request = route.request();
    if (new URL(request.url()).pathname !== '/__qv/invoke') return route.abort();
    const url = attached.origin + request.url().slice(home.origin.length);
    const response = await route.fetch({ url, headers: { ...request.headers(), origin: attached.origin } });
    return route.fulfill({ response });
  });
  await page.addInitScript({
    content: `window.__qvReadyAt = null; window.addEventListener('quorvane:app-ready', () => { window.__qvReadyAt = performance.now(); });`,
  });
  for (const content of before) await page.addInitScript({ content });
  await page.addInitScript({ content: bridge });
  await page.goto(new URL(pagePath, `${home.origin}/`).href);
  return page;
}

/** A `setup` for a PC whose hub has no staff yet: its security record starts empty. */
export async function withoutStaff(folder) {
  const db = path.join(folder, 'local', 'paired-keln-helper', 'db');
  await mkdir(db, { recursive: true });
  await writeFile(
    path.join(db, 'paired-keln-security.sqlite'),
    JSON.stringify({ schema: 'QV-STANDIN-SECURITY-1', staff: [], session: null, generation: 0 }),
  );
}

export async function demoPins() {
  const source = await readFile(path.resolve(WEB_ROOT, '../hub/src/demo-staff.mjs'), 'utf8');
  return Object.fromEntries([...source.matchAll(/'(STAFF-DEMO-[A-Z]+)': '(\d{6})'/g)].map((m) => [m[1], m[2]]));
}

/** Signs demo staff member `staffId` in through the hub; the sign-in's answer. */
export async function signInDemoStaff(program, staffId = 'STAFF-DEMO-DIRECTOR') {
  const pins = await demoPins();
  const signedIn = await program.invoke('hub_authenticate', { staffId, pin: pins[staffId] });
  assert.ok(signedIn.resolved, JSON.stringify(signedIn));
  return signedIn.resolved;
}

/** The identity the hub expects with a signed-in session's business and benefit requests (`session`: a sign-in's or `hub_status`'s answer). */
export function expectedIdentity(session, actorId = session.actorId) {
  return {
    realmId: session.realmId,
    storeId: session.storeId,
    deviceId: session.deviceId,
    actorId,
    authorizationId: session.attributionAuthGrantId,
    generation: session.benefitSessionGeneration,
  };
}

/**
 * One program and one Chromium for a test file: started (and, unless `signIn` is null, that demo
 * staff member signed in) before its tests, ended after them. The members are set once the
 * file's `before` hook has run: `program`, `browser` and `session` (the sign-in's answer).
 */
export function programForFile({ signIn = 'STAFF-DEMO-DIRECTOR', start = {} } = {}) {
  const file = { program: null, browser: null, session: null };
  before(async () => {
    await mkdir(SCREENSHOTS, { recursive: true });
    file.program = await startProgram(start);
    file.browser = await launchDesktopBrowser();
    if (signIn) file.session = await signInDemoStaff(file.program, signIn);
  });
  after(async () => {
    await file.browser?.close();
    await file.program?.close();
  });
  return file;
}

/**
 * Words in capitals on screen (in `scope`) where Korean is expected: raw codes. `shownOnPurpose`
 * strips what a page shows by design (ids) before looking; `allowed` lists such words.
 */
export async function rawCodes(page, { scope = 'main, [role=dialog]', shownOnPurpose = null, allowed = [] } = {}) {
  let text = (await page.locator(scope).allInnerTexts()).join('\n');
  if (shownOnPurpose) text = text.replace(shownOnPurpose, '');
  return (text.match(/\b[A-Z][A-Z_]{3,}\b/g) ?? []).filter((word) => !allowed.includes(word));
}

let harnessSource;

/**
 * The data layer (tests/browser/harness/data.ts, `window.qvData`, with the sync engine as
 * `qvData.sync`) as one classic script, for pages of the program's origin.
 */
export async function dataHarnessScript() {
  if (harnessSource) return harnessSource;
  const { buildDataHarness } = await import('../../browser/support/dataHarness.mjs');
  const dir = await mkdtemp(path.join(os.tmpdir(), 'qv-e2e-harness-'));
  try {
    await buildDataHarness(dir, 'iife');
    harnessSource = await readFile(path.join(dir, 'data.js'), 'utf8');
    return harnessSource;
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}
