// Shared fixtures: a temporary hub data folder, the stand-in started through the resources
// folder's runtime executable exactly as the desktop program starts it, and raw HTTP exchanges.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { readRecord } from '../src/recorder.mjs';
import { loadNote, scaledLimit } from '../../tests/support/loadScale.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const STORE_RESOURCES = path.join(repoRoot, 'resources', 'paired-hub');
export const HEADQUARTERS_RESOURCES = path.join(repoRoot, 'resources', 'resources', 'headquarters');

export function makeTempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-hub-standin-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

/** A hub data folder as the desktop program prepares it: folders and a 32-byte pepper. */
export function makeHubDataFolder(dir, pepperBytes = 32) {
  for (const sub of ['db', 'secrets', 'certificates', 'logs']) fs.mkdirSync(path.join(dir, sub), { recursive: true });
  fs.writeFileSync(path.join(dir, 'secrets', 'security-pepper.bin'), crypto.randomBytes(pepperBytes));
  return {
    db: path.join(dir, 'db', 'paired-keln-hub.sqlite'),
    securityDb: path.join(dir, 'db', 'paired-keln-security.sqlite'),
    pepperFile: path.join(dir, 'secrets', 'security-pepper.bin'),
  };
}

export function hubArguments(files, extra = []) {
  return [...extra, '--db', files.db, '--security-db', files.securityDb, '--pepper-file', files.pepperFile,
    '--parent-pid', String(process.pid)];
}

/**
 * Starts a child through `runtime` with `args`, pipes on all three streams. Collects stdout and
 * stderr; `exited` resolves with { code, signal }, `closed` once its output is read to the end as
 * well. The child is killed when the test ends.
 */
export function spawnChild(t, runtime, args, env, cwd) {
  const child = spawn(runtime, args, { cwd, env, stdio: ['pipe', 'pipe', 'pipe'] });
  const output = { stdout: '', stderr: '' };
  child.stdout.setEncoding('utf8').on('data', (text) => { output.stdout += text; });
  child.stderr.setEncoding('utf8').on('data', (text) => { output.stderr += text; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  // Settles once the child ended and its output streams are read to their end.
  const closed = new Promise((resolve) => child.on('close', resolve));
  t.after(() => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    return exited;
  });
  return { child, output, exited, closed };
}

function childEnvironment(extra) {
  const env = { ...process.env };
  for (const name of Object.keys(env)) if (name.startsWith('QV_')) delete env[name];
  delete env.NODE_OPTIONS;
  delete env.NODE_PATH;
  return { ...env, ...extra };
}

/**
 * Starts the stand-in hub as the desktop program would, on ephemeral ports. Resolves once it
 * serves (or has exited) with { child, token, rpcPort, pairingPort, record(), stop(), exited };
 * fails when it does neither within the wait's limit.
 */
export async function startHub(t, { scenario, extraArgs = [], env = {}, edition = 'store', dir = makeTempDir(t), files, waitReady = true, resources } = {}) {
  const dataFiles = files ?? makeHubDataFolder(path.join(dir, 'hub-data'));
  const recordFile = path.join(dir, `record-${crypto.randomBytes(4).toString('hex')}.jsonl`);
  const token = crypto.randomBytes(32).toString('hex');
  const childEnv = childEnvironment({
    QV_DESKTOP_CHANNEL: 'stable',
    QV_DESKTOP_BRIDGE_TOKEN: token,
    QV_STANDIN_RPC_PORT: '0',
    QV_STANDIN_PAIRING_PORT: '0',
    QV_STANDIN_RECORD: recordFile,
    ...env,
  });
  if (scenario !== undefined) {
    const scenarioFile = path.join(dir, `scenario-${crypto.randomBytes(4).toString('hex')}.json`);
    fs.writeFileSync(scenarioFile, JSON.stringify(scenario));
    childEnv.QV_STANDIN_SCENARIO = scenarioFile;
  }
  resources ??= edition === 'headquarters' ? HEADQUARTERS_RESOURCES : STORE_RESOURCES;
  const runtime = path.join(resources, edition === 'headquarters' ? 'quorvane-headquarters-service.exe' : 'quorvane-paired-hub.exe');
  const script = path.join(resources, 'scripts', edition === 'headquarters' ? 'start-headquarters-desktop.mjs' : 'start-paired-synthetic-hub.mjs');
  const spawned = spawnChild(t, runtime, [script, ...hubArguments(dataFiles, extraArgs)], childEnv, resources);
  const hub = {
    ...spawned, token, dir, files: dataFiles, recordFile,
    record: () => readRecord(recordFile),
    async stop() {
      spawned.child.stdin.end();
      return spawned.exited;
    },
  };
  if (!waitReady) return hub;
  const listening = await waitFor(
    () => hub.record().find((entry) => entry.kind === 'listening'),
    spawned.exited,
    'the stand-in hub to record that it listens',
  );
  if (listening) {
    hub.rpcPort = listening.rpcPort;
    hub.pairingPort = listening.pairingPort;
  }
  return hub;
}

/**
 * Polls `probe` every 20 ms until it gives a value (answered) or `ended` settles first (null).
 * Gives up with an error naming `what` it waited for after 10 s on an idle machine, longer
 * under load.
 */
export async function waitFor(probe, ended, what, idleLimitMs = 10_000) {
  let done = false;
  ended?.then(() => { done = true; });
  const limitMs = scaledLimit(idleLimitMs);
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (done) return probe() || null;
    if (Date.now() > deadline) {
      const last = probe();
      if (last) return last;
      throw new Error(`gave up waiting for ${what} after ${(limitMs / 1000).toFixed(0)} s (${loadNote()})`);
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

/**
 * One raw HTTP exchange on 127.0.0.1: sends `request` bytes and collects everything until the
 * peer closes, or until `idleMs` passes without the close (then `closed` is false; by default
 * 3 s on an idle machine, longer under load).
 */
export function exchange(port, request, { idleMs = scaledLimit(3000) } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    const chunks = [];
    let timer = null;
    const finish = (closed) => {
      clearTimeout(timer);
      socket.destroy();
      resolve({ raw: Buffer.concat(chunks), closed });
    };
    socket.on('connect', () => socket.write(request));
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('end', () => finish(true));
    socket.on('error', reject);
    timer = setTimeout(() => finish(false), idleMs);
  });
}

/** Splits a raw answer into status, lower-cased headers and body text. */
export function parseAnswer(raw) {
  const text = raw.toString('utf8');
  const end = text.indexOf('\r\n\r\n');
  if (end < 0) return { status: null, headers: {}, body: text, json: null };
  const lines = text.slice(0, end).split('\r\n');
  const status = Number(lines[0].split(' ')[1]);
  const headers = {};
  for (const line of lines.slice(1)) {
    const colon = line.indexOf(':');
    headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
  }
  const body = text.slice(end + 4);
  let json = null;
  try { json = JSON.parse(body); } catch { /* not JSON */ }
  return { status, headers, body, json, statusLine: lines[0] };
}

export function envelope(action, payload) {
  return JSON.stringify({ action, contractVersion: 1, payload, realCustomerDataAllowed: false, syntheticDataOnly: true });
}

/** A desktop RPC request built as the desktop program writes it. */
export function rpcRequest(port, token, body, { path: target = '/desktop/v1/rpc', method = 'POST', host = `127.0.0.1:${port}` } = {}) {
  const bytes = Buffer.from(body, 'utf8');
  const head = [`${method} ${target} HTTP/1.1`, `Host: ${host}`, 'Content-Type: application/json; charset=utf-8',
    'Accept: application/json', ...(token === null ? [] : [`X-QV-Desktop-Token: ${token}`]), 'Connection: close',
    `Content-Length: ${bytes.length}`, '', ''].join('\r\n');
  return Buffer.concat([Buffer.from(head, 'utf8'), bytes]);
}

/** Sends one action and gives the parsed answer (plus `closed`). */
export async function callRpc(hub, action, payload = {}, options = {}) {
  const path = options.path ?? (action.startsWith('benefit-') ? '/desktop/v1/benefits/rpc' : '/desktop/v1/rpc');
  const { raw, closed } = await exchange(hub.rpcPort, rpcRequest(hub.rpcPort, options.token === undefined ? hub.token : options.token,
    options.body ?? envelope(action, payload), { path, method: options.method, host: options.host }), { idleMs: options.idleMs });
  return { ...parseAnswer(raw), closed, raw };
}

export async function pairingGet(hub, target, options = {}) {
  const head = [`GET ${target} HTTP/1.1`, `Host: ${options.host ?? `127.0.0.1:${hub.pairingPort}`}`, 'Accept: */*', 'Connection: close', '', ''].join('\r\n');
  const { raw, closed } = await exchange(hub.pairingPort, head, options);
  return { ...parseAnswer(raw), closed };
}

/** The code of the HubError `action` throws, or "answered" when it answers. */
export function codeOf(action) {
  try {
    action();
  } catch (error) {
    return error.code;
  }
  return 'answered';
}
