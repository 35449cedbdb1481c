// The program users run (the desktop host: WebKitGTK and the system's ICU), started with its test
// option `--automation` on an Xvfb display of its own, and the engine's WebDriver
// (WebKitWebDriver) attached to its main window: the same web view, served from the application
// origin with the native bridge, that a shop uses. Each run has its own home, data, cache and
// runtime folders, its own simulated machine (no LAN adapter, so the hub binds no fixed port),
// free ports, and the stand-in hub recording its requests (`hubRequests()`).
import { execFile, spawn } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { WEB_ROOT } from '../../browser/support/browser.mjs';
import { waitLimit, waitUntil } from '../../browser/support/waits.mjs';
import { hubEnded, hubRecordEntries, hubRequestsIn } from '../../e2e/support/program.mjs';
import { describe, locateInPage, nameOf } from './locate.mjs';
import { driverReady, newSession } from './webdriver.mjs';
import { freePort, listenerOf, onFreePorts, PortTaken } from '../../../../tests/support/ports.mjs';

export const PROGRAM = process.env.QV_PROGRAM ?? path.resolve(WEB_ROOT, '../build/bin/quorvane-charting-demo.exe');
const BIN = path.dirname(PROGRAM);
export const WEBDRIVER = process.env.QV_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
// The sign-in screen's answer while the window's clinic database is not ready yet.
const STORAGE_NOT_READY = '기록 저장소 준비가 끝난 뒤 로그인해주세요.';
/** Where the tests' screenshots go. */
export const OUTPUT = path.join(WEB_ROOT, 'test-output/real-window');
export const SIZES = [
  { width: 1024, height: 720 },
  { width: 1440, height: 960 },
];

export { waitLimit, waitUntil } from '../../browser/support/waits.mjs';
export { freePort } from '../../../../tests/support/ports.mjs';

/** Whether something accepts connections on 127.0.0.1:`port`. */
export function listening(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

/** What lists the windows of a virtual display, with their titles and places (the build makes it). */
const X_WINDOWS = path.join(BIN, 'qv-x-windows');

/**
 * The windows shown on `display` (no window manager: a window is its own frame), as
 * [{title, x, y, width, height, transient}]; `transient`: a dialog of another window.
 */
export function windowsOn(display) {
  return new Promise((resolve, reject) => {
    execFile(X_WINDOWS, [display], { encoding: 'utf8' }, (error, stdout, stderr) => {
      if (error) {
        reject(new Error(`${X_WINDOWS} failed (the build makes it): ${error.message} ${stderr}`));
        return;
      }
      resolve(
        stdout
          .split('\n')
          .filter(Boolean)
          .map((line) => JSON.parse(line)),
      );
    });
  });
}

/** What passes a click on a title bar's close button to a window on a display without window manager. */
const X_CLOSE = path.join(BIN, 'qv-x-close');

/** Clicks the close button of the window titled `title` on `display`: true once it was asked. */
function pressClose(display, title) {
  return new Promise((resolve, reject) => {
    const child = spawn(X_CLOSE, [display, title], { stdio: ['ignore', 'ignore', 'pipe'] });
    let errors = '';
    child.stderr.on('data', (chunk) => (errors += chunk));
    child.on('error', (error) =>
      reject(new Error(`${X_CLOSE} could not start (the build makes it): ${error.message}`)),
    );
    child.on('exit', (code) => {
      if (code === 0) resolve(true);
      else if (code === 2) resolve(false);
      else reject(new Error(`${X_CLOSE} failed (${code}): ${errors}`));
    });
  });
}

/**
 * How many times a page of the main window started listening to `event`, as the program's output
 * (a run's `output()`) says so far: the program started by this harness writes a line
 * "listening: <window> <event>" for every listener a page adds (QV_TEST_LISTENER_LOG). A page
 * loaded anew listens again.
 */
export function mainListens(output, event) {
  const line = `listening: main ${event}`;
  return output.split('\n').filter((text) => text === line).length;
}

/** Presses the close button of the window titled `title` on `display` once the window is there. */
export async function pressCloseButton(display, title) {
  let failure = null;
  await waitUntil(
    () =>
      pressClose(display, title).catch((error) => {
        failure = error;
        return true;
      }),
    `the window "${title}" on the display`,
  );
  if (failure) throw failure;
}

/** What types keys and clicks at once on a virtual display as device input (the build makes it). */
const X_KEYS = path.join(BIN, 'qv-x-keys');

/**
 * Types `text` into the window titled `title` on `display` through the X server's test extension,
 * a key every `gapMs` ms, and right after the last key clicks the window at its point `at`
 * ({x, y}, window pixels): a hand on a keyboard and mouse, not the driver's one-by-one actions.
 */
export function typeThenClick(display, title, text, gapMs, at) {
  return new Promise((resolve, reject) => {
    const args = [display, title, text, String(gapMs), String(Math.round(at.x)), String(Math.round(at.y))];
    const child = spawn(X_KEYS, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    let errors = '';
    child.stderr.on('data', (chunk) => (errors += chunk));
    child.on('error', (error) => reject(new Error(`${X_KEYS} could not start (the build makes it): ${error.message}`)));
    child.on('exit', (code) => {
      if (code === 0) resolve();
      else reject(new Error(`${X_KEYS} failed (${code}) on the window "${title}": ${errors}`));
    });
  });
}

/** The virtual screen a run's display has unless it names another. */
export const SCREEN = { width: 1600, height: 1200 };

/** Xvfb with a screen of `screen` on a display number it picks itself; `stop()` ends it. */
export async function startDisplay(screen = SCREEN) {
  const geometry = `${screen.width}x${screen.height}x24`;
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', geometry, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    detached: true,
  });
  if (child.pid) groups.add(child.pid);

  let errors = '';
  child.stderr.on('data', (chunk) => (errors += chunk));
  const number = await new Promise((resolve, reject) => {
    let text = '';
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    child.on('error', (error) =>
      reject(new Error(`Xvfb could not start (scripts/setup installs xvfb): ${error.message}`)),
    );
    child.on('exit', (code) => reject(new Error(`Xvfb ended (${code}) before naming its display: ${errors}`)));
  });
  const ended = new Promise((resolve) => child.on('exit', resolve));
  return {
    name: `:${number}`,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await ended;
      groups.delete(child.pid);
    },
  };
}

/** The build's simulated machine without network adapters, its volumes and log in `dir`. */
async function writeMachine(dir) {
  const machine = JSON.parse(await readFile(path.join(BIN, 'sim/machine.json'), 'utf8'));
  machine.networkAdapters = [];
  machine.windowsFolder = path.join(BIN, 'sim/windows');
  for (const volume of machine.volumes) {
    if (!path.isAbsolute(volume.mountFolder)) await mkdir(path.join(dir, volume.mountFolder), { recursive: true });
  }
  await mkdir(path.join(dir, 'state'), { recursive: true });
  const file = path.join(dir, 'machine.json');
  await writeFile(file, JSON.stringify(machine, null, 2));
  return file;
}

// Process groups this process started and has not ended: a test process ended from outside (a
// runner's time-out, an interrupt) ends them too, so no program, driver or display outlives it.
const groups = new Set();
const endAllGroups = () => {
  for (const pid of groups) {
    try {
      process.kill(-pid, 'SIGKILL');
    } catch {}
  }
};
process.on('exit', endAllGroups);
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  process.on(signal, () => {
    endAllGroups();
    process.exit(128 + os.constants.signals[signal]);
  });
}

/** A child that records its output; `ended` resolves with {code, signal}. */
function startChild(command, args, env, label) {
  const child = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'pipe'], detached: true });
  if (child.pid) groups.add(child.pid);
  const output = [];
  child.stdout.on('data', (chunk) => output.push(String(chunk)));
  child.stderr.on('data', (chunk) => output.push(String(chunk)));
  const ended = new Promise((resolve) => {
    child.on('error', (error) => {
      output.push(`${label} could not start: ${error.message}\n`);
      resolve({ code: null, signal: null, error: error.message });
    });
    child.on('exit', (code, signal) => resolve({ code, signal }));
  });
  return { child, output, ended };
}

/** Ends a child's whole process group: asked first, then forced when it does not end. */
async function endGroup(started, limitMs = waitLimit(10_000)) {
  const { child, ended } = started;
  if (child.pid && child.exitCode === null && child.signalCode === null) {
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {}
    const timer = setTimeout(() => {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {}
    }, limitMs);
    await ended;
    clearTimeout(timer);
  }
  // The engine's processes and the hub live in the program's group and may outlast it.
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch {}
  groups.delete(child.pid);
}

/**
 * The folders, display and environment of one run (see startRealWindow); `stop()` ends the
 * display and removes the folder unless it was given.
 */
async function prepareRun({ env, scenario, setup, dir: givenDir, screen, ports }) {
  const dir = givenDir ?? (await mkdtemp(path.join(os.tmpdir(), 'qv-window-')));
  let display = null;
  try {
    return await prepareIn(dir, { env, scenario, setup, givenDir, screen, ports }, (started) => (display = started));
  } catch (error) {
    // A run that could not be prepared leaves no display and no folder behind.
    await display?.stop();
    if (!givenDir) await rm(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
    throw error;
  }
}

/** prepareRun's steps in `dir`; `started(display)` is told the display once it runs. */
async function prepareIn(dir, { env, scenario, setup, givenDir, screen, ports }, started) {
  const home = path.join(dir, 'home');
  const runtime = path.join(dir, 'runtime');
  await mkdir(home, { recursive: true });
  await mkdir(runtime, { recursive: true, mode: 0o700 });
  await mkdir(OUTPUT, { recursive: true });
  await setup?.(dir);
  const hubRecord = path.join(dir, 'hub-record.jsonl');
  const display = await startDisplay(screen);
  started(display);
  const programEnv = {
    ...process.env,
    DISPLAY: display.name,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_RUNTIME_DIR: runtime,
    NO_AT_BRIDGE: '1',
    QV_SIMULATED_MACHINE: await writeMachine(path.join(dir, 'sim')),
    QV_TEST_HUB_RPC_PORT: String(ports['hub RPC']),
    QV_TEST_DEMO_HUB_PORT: String(ports['demo hub']),
    QV_STANDIN_RECORD: hubRecord,
    // The program says when a page starts listening to an event (mainListens).
    QV_TEST_LISTENER_LOG: '1',
  };
  if (scenario) {
    programEnv.QV_STANDIN_SCENARIO = path.join(dir, 'hub-scenario.json');
    await writeFile(programEnv.QV_STANDIN_SCENARIO, JSON.stringify(scenario));
  }
  Object.assign(programEnv, env);
  for (const [name, value] of Object.entries(env)) if (value === undefined) delete programEnv[name];
  return {
    dir,
    hubRecord,
    display,
    env: programEnv,
    /**
     * Ends the display and removes the folder, after the hubs have recorded their end; a start
     * that found a port taken does not wait for a hub that could not listen (it records none).
     */
    async stop({ hubsEnd = true } = {}) {
      if (hubsEnd) await hubEnded(hubRecord, waitLimit(10_000));
      await display.stop();
      if (!givenDir) await rm(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
    },
  };
}

/** The ports a run of the program picks: its hub's desktop RPC port and its demo hub's. */
const PROGRAM_PORTS = ['hub RPC', 'demo hub'];

/**
 * PortTaken when the program, its stand-in hub or another process shows that a port of `ports`
 * was taken before the program bound it: the engine's message that its inspector could not
 * listen, the hub's record that its port was in use, or a listener outside the program's
 * process group on the inspector's or the demo hub's port. Else null.
 */
async function takenPort(program, hubRecord, ports) {
  const refused = program.output.join('').match(/Failed to start remote inspector server[^\n]*/);
  if (refused && ports.inspector) return new PortTaken('inspector', ports.inspector, refused[0]);
  const busy = (await hubRecordEntries(hubRecord)).find(
    (entry) => entry.kind === 'port-busy' && entry.port === ports['hub RPC'],
  );
  if (busy) return new PortTaken('hub RPC', busy.port, 'the stand-in hub found it in use');
  for (const role of ['inspector', 'demo hub']) {
    if (ports[role] && (await listenerOf(ports[role], program.child.pid)) === 'other') {
      return new PortTaken(role, ports[role], 'another process listens on it');
    }
  }
  return null;
}

/**
 * Waits until `check` gives true; a PortTaken or another Error it gives (an early end) ends the
 * wait at once with that failure.
 */
async function untilStarted(check, what) {
  const outcome = await waitUntil(check, what);
  if (outcome instanceof Error) throw outcome;
}

/** `ports` of `roles` that `env` hands to the program (a value a test gave instead is its own). */
function handedPorts(ports, env) {
  const handed = { ...ports };
  if (env.QV_TEST_HUB_RPC_PORT !== String(ports['hub RPC'])) delete handed['hub RPC'];
  if (env.QV_TEST_DEMO_HUB_PORT !== String(ports['demo hub'])) delete handed['demo hub'];
  return handed;
}

/**
 * Waits until WebKitWebDriver (a startChild with `--port=port`) answers on 127.0.0.1:`port` from
 * its own process group: PortTaken when it says it cannot listen there or another process does;
 * an Error when it ends first, or when `ended()` gives one (what it drives ended).
 */
async function untilDriverAnswers(driver, port, ended = () => null) {
  await untilStarted(async () => {
    const refused = driver.output.join('').match(/Unable to listen for HTTP server[^\n]*/);
    if (refused) return new PortTaken('driver', port, refused[0]);
    const listener = await listenerOf(port, driver.child.pid);
    if (listener === 'other') return new PortTaken('driver', port, 'another process listens on it');
    if (driver.child.exitCode !== null || driver.child.signalCode !== null) {
      return new Error('WebKitWebDriver ended before it answered');
    }
    return ended() ?? (listener === 'group' && driverReady(`http://127.0.0.1:${port}`));
  }, `WebKitWebDriver on 127.0.0.1:${port} (scripts/setup installs webkit2gtk-driver)`);
}

/**
 * WebKitWebDriver on 127.0.0.1:`port` with `args` and `env`, once it answers there (as
 * untilDriverAnswers); `base` is its address, `end()` ends it.
 */
export async function startDriver(port, args, env) {
  const driver = startChild(WEBDRIVER, [`--port=${port}`, ...args], env, 'WebKitWebDriver');
  try {
    await untilDriverAnswers(driver, port);
  } catch (error) {
    const text = driver.output.join('');
    await endGroup(driver);
    if (!(error instanceof PortTaken)) error.message += `\n${text}`;
    throw error;
  }
  return { base: `http://127.0.0.1:${port}`, end: () => endGroup(driver) };
}

/**
 * The program alone with `args` (no driver), prepared as startRealWindow prepares it; `env`
 * values replace the run's (undefined removes one). It is handed over once its demo hub listens
 * (or it has ended); a port taken before it bound it starts it again on others.
 */
export function startBareProgram({ args = [], env = {}, scenario = null, setup = null, dir = null } = {}) {
  return onFreePorts(PROGRAM_PORTS, async (picked, takenPorts) => {
    const prepared = await prepareRun({ env, scenario, setup, dir, ports: picked });
    const ports = handedPorts(picked, prepared.env);
    const program = startChild(PROGRAM, args, prepared.env, 'the program');
    const output = () => program.output.join('');
    let exit = null;
    program.ended.then((value) => (exit = value));
    const bare = {
      dir: prepared.dir,
      display: prepared.display.name,
      /** The program's process id. */
      pid: program.child.pid,
      /** The program's environment. */
      env: prepared.env,
      ended: program.ended,
      /** What the earlier starts found taken (empty when the first start went through). */
      takenPorts,
      /** The program's end ({code, signal}) once it ended, else null. */
      get exit() {
        return exit;
      },
      output,
      hubRequests: () => hubRequestsIn(prepared.hubRecord),
      /** Ends the program and the run (`failure`: why its start failed, when it did). */
      async close(failure = null) {
        await endGroup(program);
        await prepared.stop({ hubsEnd: !(failure instanceof PortTaken) });
      },
    };
    try {
      await untilStarted(
        async () =>
          (await takenPort(program, prepared.hubRecord, ports)) ??
          (exit !== null || !ports['demo hub'] || (await listenerOf(ports['demo hub'], program.child.pid)) === 'group'),
        `the program's demo hub on 127.0.0.1:${ports['demo hub']}, or its end`,
      );
    } catch (error) {
      await bare.close(error);
      if (!(error instanceof PortTaken)) error.message += `\n${output()}`;
      throw error;
    }
    return bare;
  });
}

/**
 * Starts the program in the real window and attaches the engine's WebDriver to it.
 * `env`: more environment for the program; `scenario`: the stand-in hub's test scenario
 * (hub/README.md); `setup(dir)`: prepares the run's folder before the start; `dir`: a folder an
 * earlier run used (a restart on the same data; kept at close); `size`: the window's first size
 * (null: the size the program opened it at); `screen`: the display's size (SCREEN unless given).
 */
export function startRealWindow(options = {}) {
  return onFreePorts(['inspector', 'driver', ...PROGRAM_PORTS], (ports, takenPorts) =>
    startWindowOn(ports, takenPorts, options),
  );
}

/** startRealWindow on `ports`; `takenPorts`: what the earlier starts found taken. */
async function startWindowOn(
  picked,
  takenPorts,
  { env = {}, scenario = null, setup = null, dir = null, size = SIZES[1], screen = SCREEN },
) {
  const inspectorPort = picked.inspector;
  const driverPort = picked.driver;
  const prepared = await prepareRun({
    env: { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`, ...env },
    scenario,
    setup,
    dir,
    screen,
    ports: picked,
  });
  const ports = handedPorts(picked, prepared.env);
  const { hubRecord } = prepared;
  const programEnv = prepared.env;

  const program = startChild(PROGRAM, ['--automation'], programEnv, 'the program');
  let driver = null;
  let session = null;
  const output = () => `program:\n${program.output.join('')}\ndriver:\n${driver?.output.join('') ?? ''}`;
  let exit = null;
  program.ended.then((value) => (exit = value));

  /**
   * `error` with what the window showed (its address and the start of its text) and the end of
   * the program's output: a wait in the window that gave up says where the page was.
   */
  const explained = async (error) => {
    let page;
    try {
      const state = await session.execute(() => ({
        url: location.href,
        text: (document.body?.innerText ?? '').slice(0, 800),
      }));
      page = `${state.url}\n${state.text}`;
    } catch (failure) {
      page = `unreadable (${failure.message})`;
    }
    const lines = program.output.join('').split('\n');
    error.message += `\nthe window showed: ${page}\nthe program's last output:\n${lines.slice(-40).join('\n')}`;
    return error;
  };
  /** `promise`, failing with explained(). */
  const orExplain = (promise) =>
    promise.catch(async (error) => {
      throw await explained(error);
    });

  const run = {
    dir: prepared.dir,
    display: prepared.display.name,
    /** The program's process id. */
    pid: program.child.pid,
    /** The program's environment. */
    env: programEnv,
    /** The size of the display's screen ({width, height}). */
    screen,
    /** What the earlier starts found taken (empty when the first start went through). */
    takenPorts,
    /** The W3C session on the main window (webdriver.mjs). */
    get session() {
      return session;
    },
    /** What the program and the driver wrote so far. */
    output,
    /** The program's end ({code, signal}) once it ended, else null. */
    get exit() {
      return exit;
    },
    /** The program's end; fails when it has not ended within the wait limit. */
    async exitWithin(limitMs = waitLimit()) {
      let timer;
      const late = new Promise((_, reject) => {
        timer = setTimeout(
          () => reject(new Error(`the program did not end within ${limitMs} ms\n${output()}`)),
          limitMs,
        );
      });
      return Promise.race([program.ended, late]).finally(() => clearTimeout(timer));
    },
    /** The desktop RPC requests the stand-in hub received: [{action, payload}]. */
    hubRequests: () => hubRequestsIn(hubRecord),
    /** Waits for the first hub request that `match` accepts among those after the first `from`. */
    hubRequest: (match, what, from = 0) =>
      waitUntil(async () => (await hubRequestsIn(hubRecord)).slice(from).find(match), `the hub request ${what}`),
    /** The page's text inside `css` (the first match), as page script reads it. */
    text: (css = 'body') => session.execute((selector) => document.querySelector(selector)?.innerText ?? null, css),
    /** Waits until page script `fn(...args)` gives a truthy value, and gives it. */
    waitFor: (fn, what, ...args) => orExplain(waitUntil(() => session.execute(fn, ...args), what)),
    /** Waits for the element `target` names (locate.mjs) and gives its reference. */
    find: (target) => {
      const sent = { ...target, name: nameOf(target.name) };
      return orExplain(waitUntil(() => session.execute(locateInPage, sent), describe(target)));
    },
    /** Clicks what `target` names as a user would (a hidden radio or checkbox through its label). */
    async click(target) {
      // A user presses what stays where it is: while a page still lays out (a loading line giving
      // way to its list), the element can move between the driver's look and its press, and the
      // press lands beside it. So the element is pressed once two looks find it in one place.
      const sent = { enabled: true, ...target, name: nameOf(target.name) };
      let last = null;
      const clickable = await orExplain(
        waitUntil(
          async () => {
            const element = await session.execute(locateInPage, sent);
            if (!element) return (last = null);
            const [chosen, at] = await session.execute((e) => {
              const box = e.getBoundingClientRect();
              const chosen = box.width > 0 && box.height > 0 ? e : (e.closest('label') ?? e);
              const place = chosen.getBoundingClientRect();
              return [chosen, [place.left, place.top, place.width, place.height].join(',')];
            }, element);
            const steady = at === last;
            last = at;
            return steady ? chosen : null;
          },
          `${describe(target)}, in one place over two looks`,
          { everyMs: 100 },
        ),
      );
      await session.click(clickable);
    },
    /**
     * Signs the staff member named `name` (a display name) in with `pin` on the sign-in screen,
     * as a user does: the staff PIN panel, the name, the PIN, "잠금 해제". Until the window's
     * clinic database is ready the screen refuses with its message and the user unlocks again.
     */
    async signIn(name, pin) {
      await run.find({ role: 'heading', name: '오늘의 업무 시작' });
      const staff = { role: 'radio', name: nameOf(new RegExp(name)) };
      if (!(await session.execute(locateInPage, staff))) {
        await run.click({ role: 'button', name: /^(기존 계정의 이메일 연결·이전|직원 PIN으로 시작)$/ });
      }
      await run.click(staff);
      await run.fill({ name: 'PIN' }, pin);
      let unlocked = false;
      await orExplain(
        waitUntil(async () => {
          const state = await session.execute((notReady) => {
            if (document.querySelector('.qv-actor-button')) return 'signed in';
            return document.body.innerText.includes(notReady) ? 'not ready' : 'waiting';
          }, STORAGE_NOT_READY);
          if (state === 'signed in') return true;
          if (state === 'not ready' || !unlocked) {
            unlocked = true;
            await run.click({ role: 'button', name: '잠금 해제' });
            await new Promise((resolve) => setTimeout(resolve, 500));
          }
          return false;
        }, `${name} signed in`),
      );
    },
    /**
     * A mouse drag over `element` through `points`, each a fraction [x, y] of its box, with the
     * engine's own input events.
     */
    async drag(element, points) {
      const box = await session.execute((e) => {
        const r = e.getBoundingClientRect();
        return { width: r.width, height: r.height };
      }, element);
      const at = ([x, y]) => ({
        type: 'pointerMove',
        duration: 30,
        origin: element,
        x: Math.round((x - 0.5) * box.width),
        y: Math.round((y - 0.5) * box.height),
      });
      const [first, ...rest] = points;
      await session.actions([
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [at(first), { type: 'pointerDown', button: 0 }, ...rest.map(at), { type: 'pointerUp', button: 0 }],
        },
      ]);
    },
    /** Replaces the value of the field `target` names by typing `text`. */
    async fill(target, text) {
      const element = await run.find({ role: 'field', ...target });
      await session.clear(element);
      if (text !== '') await session.type(element, text);
    },
    /** Resizes the window to `width` × `height` and waits until the page has that viewport. */
    async resize({ width, height }) {
      await session.setWindowRect({ width, height });
      await waitUntil(
        () => session.execute((w, h) => innerWidth === w && innerHeight === h, width, height),
        `a ${width}×${height} viewport`,
      );
    },
    /**
     * The view as the engine draws it now (PNG bytes). The engine's WebDriver shoots after the
     * view's next drawing, which a page at rest never makes without its compositor; a point of
     * the page that changes between two transparent colours makes one and draws nothing.
     */
    async screenshot() {
      await session.execute(() => {
        const point = document.createElement('div');
        point.id = 'qv-webdriver-redraw';
        point.setAttribute('aria-hidden', 'true');
        point.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
        let flip = false;
        point.dataset.timer = String(
          setInterval(() => {
            flip = !flip;
            point.style.backgroundColor = flip ? 'rgba(255, 0, 0, 0)' : 'rgba(0, 0, 255, 0)';
          }, 50),
        );
        document.documentElement.append(point);
      });
      try {
        return await session.screenshot();
      } finally {
        await session.execute(() => {
          const point = document.getElementById('qv-webdriver-redraw');
          clearInterval(Number(point?.dataset.timer));
          point?.remove();
        });
      }
    },
    /** A screenshot of the view now, in OUTPUT as "<width>x<height>-<family>-<name>.png". */
    async shoot(family, name) {
      const { width, height } = await session.execute(() => ({ width: innerWidth, height: innerHeight }));
      const file = path.join(OUTPUT, `${width}x${height}-${family}-${name}.png`);
      await writeFile(file, await run.screenshot());
      return file;
    },
    /** Screenshots at both sizes (SIZES); the window is left at the larger one. */
    async shootBoth(family, name) {
      const files = [];
      for (const viewport of SIZES) {
        await run.resize(viewport);
        await session.execute(() => document.fonts.ready.then(() => true));
        files.push(await run.shoot(family, name));
      }
      return files;
    },
    /**
     * Ends the session, the driver, the program (with its hub and engine processes) and the
     * display (`failure`: why the start failed, when it did).
     */
    async close(failure = null) {
      await session?.end().catch(() => {});
      if (driver) await endGroup(driver);
      await endGroup(program);
      await prepared.stop({ hubsEnd: !(failure instanceof PortTaken) });
    },
  };

  const endedEarly = (what) => exit && new Error(`the program ended (${JSON.stringify(exit)}) before ${what}`);
  try {
    // Its inspector and demo hub listen in the program's own processes: a listener of another
    // process there is not the program's (the driver would attach to another program's window).
    await untilStarted(
      async () =>
        (await takenPort(program, hubRecord, ports)) ??
        endedEarly('its inspector listened') ??
        ((await listenerOf(inspectorPort, program.child.pid)) === 'group' &&
          (!ports['demo hub'] || (await listenerOf(ports['demo hub'], program.child.pid)) === 'group')),
      `the program's inspector on 127.0.0.1:${inspectorPort} and its demo hub on 127.0.0.1:${ports['demo hub']}`,
    );
    driver = startChild(
      WEBDRIVER,
      [`--port=${driverPort}`, `--target=127.0.0.1:${inspectorPort}`],
      process.env,
      'WebKitWebDriver',
    );
    const base = `http://127.0.0.1:${driverPort}`;
    await untilDriverAnswers(driver, driverPort, () => endedEarly('its driver answered'));
    // A port found taken while the session is being made ends the start at once: the window
    // may not answer the driver before that start is given up (its hub may still be trying the
    // port while a command waits for it).
    let made = false;
    const asked = newSession(base, {
      // A dialog the test did not expect stays open and fails the next command.
      unhandledPromptBehavior: 'ignore',
      'webkitgtk:browserOptions': { targetAddr: '127.0.0.1', targetPort: inspectorPort },
    }).finally(() => {
      made = true;
    });
    asked.catch(() => {});
    await untilStarted(
      async () => (await takenPort(program, hubRecord, ports)) ?? endedEarly('its driver made a session') ?? made,
      `a WebDriver session of the program's window (POST /session to 127.0.0.1:${driverPort})`,
    );
    session = await asked;
    if (size) await run.resize(size);
    if (ports['hub RPC']) {
      await untilStarted(
        async () =>
          (await takenPort(program, hubRecord, ports)) ??
          endedEarly('its hub listened') ??
          (await hubRecordEntries(hubRecord)).some(
            (entry) => entry.kind === 'listening' && entry.rpcPort === ports['hub RPC'],
          ),
        `the program's hub on 127.0.0.1:${ports['hub RPC']}`,
      );
    }
  } catch (error) {
    const text = output();
    await run.close(error);
    if (!(error instanceof PortTaken)) error.message += `\n${text}`;
    throw error;
  }
  return run;
}
