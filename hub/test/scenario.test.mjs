import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { callRpc, pairingGet, startHub, waitFor } from './helpers.mjs';
import { parseScenario, ScenarioError } from '../src/scenario.mjs';

const IDLE_MS = 400;

/** Waits until the hub records that it holds its answer to `action`. */
function waitForHold(hub, action) {
  return waitFor(() => hub.record().some((entry) => entry.kind === 'hold' && entry.action === action), hub.exited,
    `the hub to record that it holds its answer to ${action}`);
}

/** After a later request was answered: the held answer was neither released nor sent. */
function assertStillHeld(hub, action, answered) {
  assert.ok(!hub.record().some((entry) => entry.kind === 'release' && entry.action === action),
    `the hold of ${action} ended while the release file was missing`);
  assert.equal(answered, false, `the answer to ${action} arrived while the release file was missing`);
}

test('scripted answer faults of the desktop RPC', async (t) => {
  const hub = await startHub(t, {
    scenario: {
      faults: [
        { action: 'app-session-status', kind: 'silence', times: 1 },
        { action: 'staff-directory', kind: 'close', times: 1 },
        { action: 'status', kind: 'wrong-status', status: 503, times: 1 },
        { action: 'status', kind: 'wrong-content-type', times: 1 },
        { action: 'status', kind: 'chunked', times: 1 },
        { action: 'status', kind: 'oversize', bytes: 1_100_000, times: 1 },
        { action: 'status', kind: 'keep-alive', times: 1 },
      ],
    },
  });
  const silent = await callRpc(hub, 'app-session-status', { appId: null }, { idleMs: IDLE_MS });
  assert.equal(silent.raw.length, 0, 'silence: nothing is written');
  assert.equal(silent.closed, false, 'silence: the connection stays open');

  const closed = await callRpc(hub, 'staff-directory', {}, { idleMs: IDLE_MS });
  assert.equal(closed.raw.length, 0);
  assert.equal(closed.closed, true, 'close: closed without an answer');

  const wrongStatus = await callRpc(hub, 'status');
  assert.equal(wrongStatus.status, 503);
  assert.equal(wrongStatus.json.ok, true, 'the body stays the normal answer');

  const wrongType = await callRpc(hub, 'status');
  assert.equal(wrongType.status, 200);
  assert.match(wrongType.headers['content-type'], /^text\/html/);

  const chunked = await callRpc(hub, 'status');
  assert.equal(chunked.headers['transfer-encoding'], 'chunked');
  assert.equal(chunked.headers['content-length'], undefined);
  assert.match(chunked.body, /^[0-9a-f]+\r\n\{/);
  assert.ok(chunked.body.endsWith('\r\n0\r\n\r\n'));

  const oversize = await callRpc(hub, 'status');
  assert.ok(Buffer.byteLength(oversize.body) > 1_100_000);
  assert.equal(Number(oversize.headers['content-length']), Buffer.byteLength(oversize.body));

  const keepAlive = await callRpc(hub, 'status', {}, { idleMs: IDLE_MS });
  assert.equal(keepAlive.status, 200);
  assert.equal(keepAlive.json.ok, true, 'keep-alive: the whole answer arrives');
  assert.equal(keepAlive.closed, false, 'keep-alive: the connection is not closed');
  assert.equal(keepAlive.headers.connection, 'keep-alive');

  // Every fault was used up: the same actions are answered normally again.
  for (const action of ['app-session-status', 'staff-directory', 'status']) {
    const normal = await callRpc(hub, action, action === 'app-session-status' ? { appId: null } : {});
    assert.equal(normal.status, 200, action);
    assert.equal(normal.closed, true, action);
  }
});

test('a silenced action is not carried out', async (t) => {
  const hub = await startHub(t, { scenario: { faults: [{ action: 'authenticate', kind: 'silence' }] } });
  await callRpc(hub, 'authenticate', { staffId: 'STAFF-DEMO-DIRECTOR', pin: '222222' }, { idleMs: 200 });
  assert.equal((await callRpc(hub, 'status')).json.result.authenticated, false);
});

test('canned answers replace the action for the named actions only', async (t) => {
  const hub = await startHub(t, {
    scenario: {
      answers: {
        'chart-live-exchange': { result: { accepted: true, serverSeq: 7 } },
        'device-sync-status': { error: { code: 'DEVICE_REVOKED', status: 409 } },
        'update-startup-observe': { status: 302, body: { location: 'elsewhere' } },
        'device-sync-request': [{ result: { round: 1 } }, { result: { round: 2 } }],
      },
    },
  });
  const canned = await callRpc(hub, 'chart-live-exchange', { request: {} });
  assert.equal(canned.status, 200);
  assert.deepEqual(canned.json.result, { accepted: true, serverSeq: 7 });
  assert.equal(canned.json.action, 'chart-live-exchange');
  const error = await callRpc(hub, 'device-sync-status');
  assert.equal(error.status, 409);
  assert.equal(error.json.errorCode, 'DEVICE_REVOKED');
  const raw = await callRpc(hub, 'update-startup-observe');
  assert.equal(raw.status, 302);
  assert.deepEqual(raw.json, { location: 'elsewhere' });
  const rounds = [];
  for (let i = 0; i < 3; i += 1) rounds.push((await callRpc(hub, 'device-sync-request')).json.result.round);
  assert.deepEqual(rounds, [1, 2, 2], 'a list of answers is used in order, then its last repeats');
  assert.equal((await callRpc(hub, 'status')).json.ok, true);
  const token = await callRpc(hub, 'chart-live-exchange', {}, { token: 'f'.repeat(64) });
  assert.equal(token.status, 401, 'the token check comes before canned answers');
});

test('a canned answer may wait before it is sent, without holding up other requests', async (t) => {
  const hub = await startHub(t, {
    scenario: { answers: { archive: [{ result: { switched: true }, delayMs: 600 }, { result: { switched: false } }] } },
  });
  const started = Date.now();
  let slowDone = false;
  const slow = callRpc(hub, 'archive', { expected: {}, request: { action: 'recovery.schedule' } }).then((answer) => {
    slowDone = true;
    return answer;
  });
  const quick = await callRpc(hub, 'status');
  assert.equal(quick.json.ok, true);
  assert.equal(slowDone, false, 'another request is answered while the canned answer waits');
  const answered = await slow;
  assert.ok(Date.now() - started >= 600);
  assert.deepEqual(answered.json.result, { switched: true });
  assert.deepEqual((await callRpc(hub, 'archive', {})).json.result, { switched: false });
  assert.throws(() => parseScenario({ answers: { archive: { result: {}, delayMs: -1 } } }), ScenarioError);
});

test('a canned answer may be held until its release file exists, other requests answered meanwhile', async (t) => {
  const folder = await mkdtemp(path.join(os.tmpdir(), 'qv-hold-'));
  t.after(() => rm(folder, { recursive: true, force: true }));
  const release = path.join(folder, 'release');
  const hub = await startHub(t, {
    scenario: { answers: { archive: [{ result: { switched: true }, holdUntilFile: release }, { result: { switched: false } }] } },
  });
  let heldDone = false;
  const held = callRpc(hub, 'archive', { expected: {}, request: { action: 'recovery.schedule' } }).then((answer) => {
    heldDone = true;
    return answer;
  });
  await waitForHold(hub, 'archive');
  assert.equal((await callRpc(hub, 'status')).json.ok, true, 'another request is answered while one is held');
  assertStillHeld(hub, 'archive', heldDone);
  await writeFile(release, '');
  assert.deepEqual((await held).json.result, { switched: true });
  assert.deepEqual((await callRpc(hub, 'archive', {})).json.result, { switched: false });
  for (const holdUntilFile of ['', 3]) {
    assert.throws(() => parseScenario({ answers: { archive: { result: {}, holdUntilFile } } }), ScenarioError);
  }
});

test('a pass-through answer holds back the hub\'s own answer, then the next one is not held', async (t) => {
  const folder = await mkdtemp(path.join(os.tmpdir(), 'qv-pass-'));
  t.after(() => rm(folder, { recursive: true, force: true }));
  const release = path.join(folder, 'release');
  const hub = await startHub(t, {
    scenario: { answers: { 'staff-directory': [{ passThrough: true, holdUntilFile: release }, { passThrough: true }] } },
  });
  let heldDone = false;
  const held = callRpc(hub, 'staff-directory', {}).then((answer) => {
    heldDone = true;
    return answer;
  });
  await waitForHold(hub, 'staff-directory');
  assert.equal((await callRpc(hub, 'status')).json.ok, true, 'another request is answered while one is held');
  assertStillHeld(hub, 'staff-directory', heldDone);
  await writeFile(release, '');
  const first = await held;
  const second = await callRpc(hub, 'staff-directory', {});
  assert.equal(first.status, 200);
  assert.equal(first.json.ok, true);
  for (const answer of [first, second]) delete answer.json.result.lastHubVerifiedAt;
  assert.deepEqual(first.json, second.json, 'the held answer is the hub\'s own');
  assert.throws(() => parseScenario({ answers: { archive: { passThrough: 1 } } }), ScenarioError);
});

test('a scripted exit at start ends the hub with that code before it listens', async (t) => {
  const hub = await startHub(t, { scenario: { exitAtStart: 3 } });
  assert.deepEqual(await hub.exited, { code: 3, signal: null });
  assert.ok(!hub.record().some((entry) => entry.kind === 'listening'));
  assert.equal(hub.record()[0].kind, 'launch');
});

test('late readiness: the hub listens only after the scripted delay', async (t) => {
  const hub = await startHub(t, { scenario: { readinessDelayMs: 500 } });
  const [launch, listening] = hub.record();
  assert.equal(listening.kind, 'listening');
  assert.ok(Date.parse(listening.time) - Date.parse(launch.time) >= 500);
  assert.equal((await callRpc(hub, 'status', { readinessProbe: true })).status, 200);
});

test('end of standard input: scripted exit code, and a hub that ignores it', async (t) => {
  const failing = await startHub(t, { scenario: { exitCodeAfterStdinEnd: 7 } });
  assert.deepEqual(await failing.stop(), { code: 7, signal: null });

  const stubborn = await startHub(t, { scenario: { ignoreStdinEnd: true } });
  stubborn.child.stdin.end();
  // The log line is written once the hub has decided, at the end of its input, to keep running.
  assert.ok(await waitFor(() => /standard input closed; scripted to keep running/.test(stubborn.output.stdout), stubborn.exited,
    'the hub to log that it keeps running after its input closed'));
  assert.equal(stubborn.child.exitCode, null, 'still running after its input closed');
  assert.equal((await callRpc(stubborn, 'status')).status, 200, 'and still answering');
  stubborn.child.kill('SIGKILL');
  await stubborn.exited;
});

test('pairing service faults are scripted by path', async (t) => {
  const hub = await startHub(t, {
    extraArgs: ['--host', '192.168.10.20', '--port', '43181'],
    scenario: { faults: [{ service: 'pairing', path: '/desktop-pairing-status.json', kind: 'wrong-status', status: 500, times: 1 }] },
  });
  assert.equal((await pairingGet(hub, '/desktop-pairing-status.json')).status, 500);
  assert.equal((await pairingGet(hub, '/desktop-pairing-status.json')).status, 200);
});

test('the idle minute of a scenario is a positive whole number of milliseconds', () => {
  assert.equal(parseScenario({}).idleMinuteMs, 60_000);
  assert.equal(parseScenario({ idleMinuteMs: 10 }).idleMinuteMs, 10);
  for (const bad of [0, -1, 1.5, '10']) {
    assert.throws(() => parseScenario({ idleMinuteMs: bad }), ScenarioError, String(bad));
  }
});

test('a scenario with an unknown member is refused', async (t) => {
  const hub = await startHub(t, { scenario: { faults: [{ kind: 'slience' }] } });
  assert.deepEqual(await hub.exited, { code: 2, signal: null });
  assert.match(hub.output.stdout, /scenario refused: unknown fault kind: slience/);
});
