#!/usr/bin/env node
// Prints, for each test ctest last saw fail, the lines that say what failed: node's "not ok"
// lines with their error, GoogleTest's failures with the values compared, or the output's last
// lines (a test ctest stopped at its time limit). The whole output of every test stays in
// <build>/Testing/Temporary/LastTest.log; this is the short account a long log's end can hold.
//   node scripts/ctest-failures.mjs BUILD_DIR
import { readFileSync } from 'node:fs';
import path from 'node:path';

const PER_TEST = 12;
const IN_ALL = 30;

/** The output ctest kept of each test of LastTest.log, by name, with its time. */
function testOutputs(log) {
  const tests = new Map();
  const sections = log.split(/^\d+\/\d+ Testing: /m).slice(1);
  for (const section of sections) {
    const name = section.slice(0, section.indexOf('\n')).trim();
    // "Output:", a line of dashes, the output, "<end of output>".
    const head = /^Output:\n-+\n/m.exec(section);
    const end = section.indexOf('<end of output>');
    const output = head && end > head.index ? section.slice(head.index + head[0].length, end) : '';
    const time = /^Test time =\s*([\d.]+) sec/m.exec(section)?.[1] ?? null;
    tests.set(name, { output, time });
  }
  return tests;
}

/** The lines of one test's output that say what failed, at most `limit`. */
function failureLines(output, limit = PER_TEST) {
  const lines = output.split('\n');
  const picked = [];
  for (let i = 0; i < lines.length && picked.length < limit; i += 1) {
    const line = lines[i];
    if (/^\s*not ok \d+ - /.test(line)) {
      picked.push(line.trimEnd());
      // The error of the failed case: `error: 'text'` or `error: |-` and its indented lines.
      for (let j = i + 1; j < lines.length && !/^\s*(\.\.\.$|not ok |ok )/.test(lines[j]); j += 1) {
        const error = /^(\s*)error: (.*)$/.exec(lines[j]);
        if (!error) continue;
        if (!/^[|>]-?$/.test(error[2])) picked.push(`${error[1]}${error[2]}`);
        else {
          const indent = error[1].length;
          for (let k = j + 1, n = 0; k < lines.length && n < 4; k += 1, n += 1) {
            if (lines[k].length - lines[k].trimStart().length <= indent) break;
            picked.push(lines[k].trimEnd());
          }
        }
        break;
      }
      continue;
    }
    if (/: Failure$/.test(line)) picked.push(...lines.slice(i, i + 4).map((l) => l.trimEnd()));
  }
  if (picked.length === 0) picked.push(...lines.filter((l) => l.trim() !== '').slice(-5));
  return picked.slice(0, limit);
}

function main(buildDir) {
  const folder = path.join(buildDir, 'Testing', 'Temporary');
  let failed;
  try {
    failed = readFileSync(path.join(folder, 'LastTestsFailed.log'), 'utf8')
      .split('\n')
      .map((line) => line.replace(/^\d+:/, '').trim())
      .filter(Boolean);
  } catch {
    console.log('ctest left no list of failed tests.');
    return;
  }
  const outputs = testOutputs(readFileSync(path.join(folder, 'LastTest.log'), 'utf8'));
  const out = [];
  for (const name of failed) {
    const test = outputs.get(name);
    out.push(`${name}${test?.time ? ` (${test.time} s)` : ''}`);
    for (const line of test ? failureLines(test.output) : ['(no output kept)']) out.push(`  ${line}`);
  }
  if (out.length > IN_ALL) {
    const left = out.length - IN_ALL;
    out.length = IN_ALL;
    out.push(`… ${left} more lines: ${path.join(folder, 'LastTest.log')}`);
  }
  console.log(out.join('\n'));
}

if (import.meta.url === `file://${process.argv[1]}`) main(process.argv[2] ?? 'build');
