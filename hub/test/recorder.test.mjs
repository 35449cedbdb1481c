import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRecorder, readRecord, RECORD_ENV } from '../src/recorder.mjs';
import { makeTempDir } from './helpers.mjs';

test('a record read while its last line is being appended gives the whole lines', (t) => {
  const dir = makeTempDir(t);
  const entries = [
    { kind: 'launch', argv: ['--db', '/data/hub.sqlite'] },
    { kind: 'request', service: 'rpc', body: '{"action":"status","payload":{"memo":"역삼동 고객"}}' },
  ];
  // What the recorder writes for those, and a third line as a reader may find it mid-append.
  const file = path.join(dir, 'written.jsonl');
  const recorder = createRecorder({ [RECORD_ENV]: file });
  for (const entry of entries) recorder.record(entry);
  const whole = fs.readFileSync(file);
  const third = Buffer.from(`${JSON.stringify({ time: 'now', pid: 1, kind: 'exit', note: '종료 요청' })}\n`);
  const koreanAt = third.indexOf(Buffer.from('종'));
  const cases = [
    { name: 'no file yet', bytes: null, expected: [] },
    { name: 'an empty file', bytes: Buffer.alloc(0), expected: [] },
    { name: 'whole lines', bytes: whole, expected: entries },
    { name: 'the third line begun', bytes: Buffer.concat([whole, third.subarray(0, 1)]), expected: entries },
    { name: 'the third line cut inside a string', bytes: Buffer.concat([whole, third.subarray(0, 30)]), expected: entries },
    {
      name: 'the third line cut inside a character',
      bytes: Buffer.concat([whole, third.subarray(0, koreanAt + 1)]),
      expected: entries,
    },
    { name: 'the third line without its newline', bytes: Buffer.concat([whole, third.subarray(0, -1)]), expected: entries },
    {
      name: 'the third line written',
      bytes: Buffer.concat([whole, third]),
      expected: [...entries, { kind: 'exit', note: '종료 요청' }],
    },
  ];
  for (const { name, bytes, expected } of cases) {
    const read = path.join(dir, `${cases.findIndex((c) => c.name === name)}.jsonl`);
    if (bytes !== null) fs.writeFileSync(read, bytes);
    // The recorder's own members (time, process) are left out.
    const got = readRecord(read).map(({ time, pid, ...entry }) => entry);
    assert.deepEqual(got, expected, name);
  }
});

test('a whole line of a record that does not parse is an error, not passed over', (t) => {
  const file = path.join(makeTempDir(t), 'record.jsonl');
  fs.writeFileSync(file, '{"kind":"launch"}\n{"kind":\n{"kind":"exit"}\n');
  assert.throws(() => readRecord(file), SyntaxError);
});
