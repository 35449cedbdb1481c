import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { STORE_RESOURCES, exchange, makeTempDir, parseAnswer, spawnChild, waitFor } from './helpers.mjs';
import { readRecord } from '../src/recorder.mjs';

/** The ready-line rule the desktop program applies; gives the page address or null. */
function acceptReadyLine(line) {
  if (Buffer.byteLength(line) === 0 || Buffer.byteLength(line) > 1024) return null;
  let record;
  try { record = JSON.parse(line); } catch { return null; }
  if (record === null || typeof record !== 'object' || Array.isArray(record) || Object.keys(record).length !== 2) return null;
  if (record.schema !== 'QV-LOCAL-RECOVERY-READY-1' || typeof record.url !== 'string') return null;
  const match = /^http:\/\/127\.0\.0\.1:([^/]*)\/#(.*)$/s.exec(record.url);
  if (!match) return null;
  const port = Number(match[1]);
  if (!/^\d+$/.test(match[1]) || port < 1 || port > 65535 || String(port) !== match[1]) return null;
  if (!/^[A-Za-z0-9_-]{43}$/.test(match[2])) return null;
  return { url: record.url, port, key: match[2] };
}

function startHelper(t, { scenario } = {}) {
  const dir = makeTempDir(t);
  const recordFile = path.join(dir, 'record.jsonl');
  const env = { ...process.env, QV_DESKTOP_CHANNEL: 'stable', QV_STANDIN_RECORD: recordFile };
  delete env.NODE_OPTIONS;
  delete env.NODE_PATH;
  if (scenario) {
    env.QV_STANDIN_SCENARIO = path.join(dir, 'scenario.json');
    fs.writeFileSync(env.QV_STANDIN_SCENARIO, JSON.stringify(scenario));
  }
  const programFolder = path.dirname(STORE_RESOURCES);
  const spawned = spawnChild(t, path.join(STORE_RESOURCES, 'quorvane-paired-hub.exe'),
    [path.join(STORE_RESOURCES, 'scripts', 'start-local-recovery-helper.mjs'), '--app', path.join(programFolder, 'quorvane-charting-demo.exe')],
    env, programFolder);
  const firstLine = () => {
    const end = spawned.output.stdout.indexOf('\n');
    return end < 0 ? null : spawned.output.stdout.slice(0, end);
  };
  return { ...spawned, firstLine, record: () => readRecord(recordFile) };
}

test('the recovery helper announces its page, serves it and closes from the page', async (t) => {
  const helper = startHelper(t);
  const line = await waitFor(helper.firstLine, helper.exited, "the helper's first line");
  const ready = acceptReadyLine(line);
  assert.ok(ready, `ready line accepted: ${line}`);
  assert.equal(helper.record()[0].argv[0], '--app');

  const page = parseAnswer((await exchange(ready.port, `GET / HTTP/1.1\r\nHost: 127.0.0.1:${ready.port}\r\n\r\n`)).raw);
  assert.equal(page.status, 200);
  assert.match(page.headers['content-type'], /^text\/html/);
  assert.match(page.body, /쿼베인 복구 도우미/);

  const finish = (key) => exchange(ready.port, `POST /finish HTTP/1.1\r\nHost: 127.0.0.1:${ready.port}\r\nX-QV-Recovery-Key: ${key}\r\nContent-Length: 0\r\n\r\n`);
  assert.equal(parseAnswer((await finish(crypto.randomBytes(32).toString('base64url'))).raw).status, 403);
  assert.equal(helper.child.exitCode, null, 'a wrong key does not close it');
  assert.equal(parseAnswer((await finish(ready.key)).raw).status, 200);
  assert.deepEqual(await helper.exited, { code: 0, signal: null });
});

test('the recovery helper ends with exit code 0 when its standard input closes', async (t) => {
  const helper = startHelper(t);
  assert.ok(acceptReadyLine(await waitFor(helper.firstLine, helper.exited, "the helper's first line")));
  helper.child.stdin.end();
  assert.deepEqual(await helper.exited, { code: 0, signal: null });
});

test('recovery helper faults: malformed ready line, silence, failure exit', async (t) => {
  const malformed = startHelper(t, { scenario: { recoveryHelper: { mode: 'malformed-ready' } } });
  const badLine = await waitFor(malformed.firstLine, malformed.exited, "the helper's first line");
  assert.match(badLine, /"url":"http:\/\/localhost:\d+\/#/);
  assert.equal(acceptReadyLine(badLine), null, 'the program must refuse it');

  const custom = startHelper(t, { scenario: { recoveryHelper: { mode: 'malformed-ready', readyLine: '{"schema":"QV-LOCAL-RECOVERY-READY-1"}' } } });
  assert.equal(await waitFor(custom.firstLine, custom.exited, "the helper's first line"), '{"schema":"QV-LOCAL-RECOVERY-READY-1"}');

  const silent = startHelper(t, { scenario: { recoveryHelper: { mode: 'silence' } } });
  // The helper records that it listens after the point where it would have announced its page.
  const listening = await waitFor(() => silent.record().find((entry) => entry.kind === 'listening'), silent.exited,
    "the silent helper's listening record");
  assert.ok(listening, 'the silent helper ended before it listened');
  assert.equal(parseAnswer((await exchange(listening.port, `GET / HTTP/1.1\r\nHost: 127.0.0.1:${listening.port}\r\n\r\n`)).raw).status, 200,
    'it serves its page');
  assert.equal(silent.child.exitCode, null, 'still running');
  silent.child.stdin.end();
  assert.deepEqual(await silent.exited, { code: 0, signal: null });
  await silent.closed;
  assert.equal(silent.output.stdout, '', 'nothing announced in all it wrote');

  const failing = startHelper(t, { scenario: { recoveryHelper: { mode: 'exit-failure', exitCode: 3 } } });
  assert.deepEqual(await failing.exited, { code: 3, signal: null });
  assert.ok(acceptReadyLine(failing.firstLine()), 'the page was announced before the failure');

  const early = startHelper(t, { scenario: { exitAtStart: 4 } });
  assert.deepEqual(await early.exited, { code: 4, signal: null });
  assert.equal(early.output.stdout, '');
});

test('the ready-line rule used by these tests refuses the near misses', () => {
  const key = 'A'.repeat(43);
  const line = (url, extra = {}) => JSON.stringify({ schema: 'QV-LOCAL-RECOVERY-READY-1', url, ...extra });
  assert.ok(acceptReadyLine(line(`http://127.0.0.1:8080/#${key}`)));
  for (const bad of [line(`http://localhost:8080/#${key}`), line(`http://127.0.0.1:08080/#${key}`), line(`http://127.0.0.1:0/#${key}`),
    line(`http://127.0.0.1:8080/#${key}A`), line(`http://127.0.0.1:8080/#${key.slice(1)}=`), line(`http://127.0.0.1:8080/#${key}`, { extra: 1 })]) {
    assert.equal(acceptReadyLine(bad), null, bad);
  }
});
