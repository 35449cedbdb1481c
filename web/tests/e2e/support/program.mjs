// The real program in the headless host (qv-invoke, demo channel) with its stand-in hub, and
// Chromium attached to one of its windows through the host's browser attach. Each run gets its
// own data folders; close() ends the program (and with it the hub it started).
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { WEB_ROOT } from '../../browser/support/browser.mjs';

export const QV_INVOKE = process.env.QV_INVOKE ?? path.resolve(WEB_ROOT, '../build/bin/qv-invoke');

export async function startProgram({ env = {} } = {}) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'qv-e2e-'));
  const child = spawn(QV_INVOKE, ['--data-dir', path.join(dir, 'local'), '--'], {
    env: { ...process.env, HOME: dir, XDG_DATA_HOME: path.join(dir, 'xdg'), ...env },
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

  /** The next output line (after `from`) that `match` accepts. */
  function waitLine(match, what, timeoutMs = 60_000, from = 0) {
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
        reject(new Error(`timed out waiting for ${what}; stderr: ${stderr.join('')}`));
      }, timeoutMs);
      waiters.push(check);
      check();
    });
  }

  const send = (value) => child.stdin.write(`${JSON.stringify(value)}\n`);

  return {
    dir,
    lines,
    exited,
    send,
    /** One command invocation in `window`; resolves with {resolved} or {rejected}. */
    async invoke(command, args = {}, window = 'main') {
      const from = lines.length;
      send({ window, command, args });
      return waitLine((l) => 'resolved' in l || 'rejected' in l, command, 60_000, from);
    },
    async attach(window = 'main') {
      const from = lines.length;
      send({ control: 'attach', window });
      const line = await waitLine((l) => l.control === 'attach', `attach ${window}`, 60_000, from);
      if (!line.attached) throw new Error(`attach failed: ${JSON.stringify(line)}`);
      return line.attached;
    },
    records: (kind) => lines.filter((l) => l.record && l.record.kind === kind).map((l) => l.record),
    waitLine,
    stderr: () => stderr.join(''),
    async close() {
      if (child.exitCode === null && child.signalCode === null) {
        child.stdin.end();
        const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
        await exited;
        clearTimeout(timer);
      }
      await rm(dir, { recursive: true, force: true });
    },
  };
}

/** A page of `context` attached to the program's window: the host's bridge, then the page. */
export async function openAttached(context, attached, pagePath = '/?mode=staff') {
  const response = await fetch(`${attached.origin}/__qv/bridge.js?secret=${encodeURIComponent(attached.secret)}`);
  if (!response.ok) throw new Error(`bridge script: HTTP ${response.status}`);
  const bridge = await response.text();
  const page = await context.newPage();
  await page.addInitScript({
    content: `window.__qvReadyAt = null; window.addEventListener('quorvane:app-ready', () => { window.__qvReadyAt = performance.now(); });`,
  });
  await page.addInitScript({ content: bridge });
  await page.goto(`${attached.origin}${pagePath}`);
  return page;
}

export async function demoPins() {
  const source = await readFile(path.resolve(WEB_ROOT, '../hub/src/demo-staff.mjs'), 'utf8');
  return Object.fromEntries([...source.matchAll(/'(STAFF-DEMO-[A-Z]+)': '(\d{6})'/g)].map((m) => [m[1], m[2]]));
}

let harnessSource;

/**
 * The data layer (tests/browser/harness/data.ts, `window.qvData`, with the sync engine as
 * `qvData.sync`) as one classic script, for pages of the program's origin.
 */
export async function dataHarnessScript() {
  if (harnessSource) return harnessSource;
  const { build } = await import('vite');
  const dir = await mkdtemp(path.join(os.tmpdir(), 'qv-e2e-harness-'));
  try {
    await build({
      configFile: false,
      root: WEB_ROOT,
      logLevel: 'silent',
      build: {
        outDir: dir,
        emptyOutDir: false,
        minify: false,
        lib: {
          entry: path.join(WEB_ROOT, 'tests/browser/harness/data.ts'),
          formats: ['iife'],
          name: 'qvDataHarness',
          fileName: () => 'data.js',
        },
      },
    });
    harnessSource = await readFile(path.join(dir, 'data.js'), 'utf8');
    return harnessSource;
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}
