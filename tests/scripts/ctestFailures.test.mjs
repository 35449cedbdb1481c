// What scripts/test prints of the tests ctest saw fail: for a node test file the failed case
// (its subtest first) and its error, for a GoogleTest the failure with the values compared, for
// a test stopped at its time limit the last lines it wrote; nothing of the tests that passed.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import { promisify } from 'node:util';

const run = promisify(execFile);
const SCRIPT = path.resolve(import.meta.dirname, '../../scripts/ctest-failures.mjs');

const NODE_TEST = `
import assert from 'node:assert/strict';
import test from 'node:test';
test('every page is whole', async (t) => {
  await t.test('예약', () => {});
  await t.test('설정 · 기기', () => assert.deepEqual(['text cut off: button "저장"'], [], 'the walk found:\\nline two'));
});
test('a case that passes', () => {});
`;

const GTEST_OUTPUT = String.raw`[ RUN      ] Hub.AnswersEveryPush
../tests/hub_test.cpp:42: Failure
Expected equality of these values:
  answered
    Which is: 3
  4
[  FAILED  ] Hub.AnswersEveryPush (12 ms)`;

test('the failed tests of a ctest run are told by what failed in them', async (t) => {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'qv-ctest-failures-'));
  t.after(() => rm(dir, { recursive: true, force: true }));
  await writeFile(path.join(dir, 'pages.test.mjs'), NODE_TEST);
  await writeFile(path.join(dir, 'gtest.txt'), `${GTEST_OUTPUT}\n`);
  await writeFile(
    path.join(dir, 'CMakeLists.txt'),
    `cmake_minimum_required(VERSION 3.20)
project(failures NONE)
enable_testing()
add_test(NAME passes COMMAND sh -c "echo 'not ok 9 - printed by a test that passed'")
add_test(NAME walk COMMAND "${process.execPath}" --test pages.test.mjs WORKING_DIRECTORY "${dir}")
add_test(NAME hub COMMAND sh -c "cat gtest.txt; exit 1" WORKING_DIRECTORY "${dir}")
add_test(NAME hangs COMMAND sh -c "echo 'waiting for the window'; sleep 30")
set_tests_properties(hangs PROPERTIES TIMEOUT 1)
`,
  );
  await run('cmake', ['-S', dir, '-B', path.join(dir, 'build')]);
  // The node test file reports to ctest, not to the runner of this test.
  const env = { ...process.env };
  delete env.NODE_TEST_CONTEXT;
  await assert.rejects(run('ctest', ['--test-dir', path.join(dir, 'build'), '-j', '4'], { env }));

  const { stdout } = await run(process.execPath, [SCRIPT, path.join(dir, 'build')]);
  const told = stdout.split('\n').map((line) => line.trimEnd());
  const at = (pattern) => told.findIndex((line) => pattern.test(line));

  assert.equal(at(/printed by a test that passed|^passes/), -1, stdout);
  // The node file: the subtest, its error's first lines, then the test holding it.
  const walk = at(/^walk \([\d.]+ s\)$/);
  assert.ok(walk >= 0, stdout);
  const subtest = at(/^\s+not ok 2 - 설정 · 기기$/);
  assert.ok(subtest > walk, stdout);
  assert.match(told[subtest + 1], /the walk found:/);
  assert.match(told[subtest + 2], /line two/);
  assert.ok(at(/^\s+not ok 1 - every page is whole$/) > subtest, stdout);
  assert.equal(at(/not ok \d+ - 예약|a case that passes/), -1, stdout);
  // GoogleTest: the failure and the values compared.
  const hub = at(/^hub /);
  assert.ok(hub >= 0, stdout);
  assert.deepEqual(told.slice(hub + 1, hub + 5), [
    '  ../tests/hub_test.cpp:42: Failure',
    '  Expected equality of these values:',
    '    answered',
    '      Which is: 3',
  ]);
  // Stopped at its limit: what it wrote last.
  const hangs = at(/^hangs /);
  assert.ok(hangs >= 0, stdout);
  assert.equal(told[hangs + 1], '  waiting for the window');
});
