// What scripts/bench keeps of a benchmark program that failed: the message of the error node
// printed, not only the last lines of its stack.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import test from 'node:test';
import { failureText } from '../../scripts/bench-failure.mjs';

/** The standard error of node running the module `source`, which fails. */
function failedOutput(source) {
  return new Promise((resolve, reject) => {
    execFile(process.execPath, ['--input-type=module', '-e', source], (error, stdout, stderr) =>
      error ? resolve(stderr) : reject(new Error(`the script did not fail: ${stdout}`)),
    );
  });
}

test("a benchmark's failure keeps its error's message and where it was thrown", async () => {
  const harnessOutput = Array.from({ length: 100 }, (_, i) => `program line ${i}`).join('\\n');
  const cases = [
    {
      name: 'an awaited rejection deep in a harness',
      source: `
        async function measure() { throw new Error('the import created 4000 of 5000 customers\\nthe window showed: 고객'); }
        async function level(n) { if (n === 0) return measure(); return level(n - 1); }
        await level(8);`,
      kept: [/^Error: the import created 4000 of 5000 customers \| the window showed: 고객 \| at measure \(/],
    },
    {
      name: 'an error with a code',
      source: `const error = new TypeError('fetch failed'); error.code = 'ECONNREFUSED'; throw error;`,
      kept: [/^TypeError: fetch failed \| at /],
    },
    {
      name: "a message that carries a program's output",
      source: `throw new Error('waited 120 s for the window\\n${harnessOutput}');`,
      kept: [
        /^Error: waited 120 s for the window \| program line 0 \|/,
        /program line 38 \| … \(61 more lines\) \| at /,
      ],
    },
  ];
  for (const row of cases) {
    const text = failureText(await failedOutput(row.source));
    for (const pattern of row.kept) assert.match(text, pattern, `${row.name}: ${text}`);
    assert.doesNotMatch(text, /Node\.js v\d/, row.name);
  }
});

test('output without an error keeps its last lines', () => {
  const text = failureText('building\nstep 1\nstep 2\nstep 3\nstep 4\nfigure printed none\n');
  assert.equal(text, 'step 1 | step 2 | step 3 | step 4 | figure printed none');
});
