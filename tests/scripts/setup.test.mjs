// scripts/setup on machines whose Node.js the web client cannot use: it says what to install and
// installs nothing. Each case runs it with a PATH of its own: the shell tools it uses, a `node`
// and `npm` of a given version (or none), and stand-ins for the package tools that record every
// call and report every package installed, the Korean locale present.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { chmod, mkdir, mkdtemp, readFile, rm, symlink, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const SETUP = path.join(ROOT, 'scripts/setup');
const TOOLS = ['bash', 'cat', 'dirname', 'grep', 'id', 'sed', 'sort', 'tee'];

/** A folder for PATH: the real TOOLS, and `fakes` ({name: script body}) recording into `calls`. */
async function binFolder(dir, calls, fakes) {
  const bin = path.join(dir, 'bin');
  await mkdir(bin);
  for (const tool of TOOLS) {
    const found = await new Promise((resolve, reject) =>
      execFile('bash', ['-c', `command -v ${tool}`], (error, stdout) =>
        error ? reject(new Error(`${tool} is not installed`)) : resolve(stdout.trim()),
      ),
    );
    await symlink(found, path.join(bin, tool));
  }
  for (const [name, body] of Object.entries(fakes)) {
    const file = path.join(bin, name);
    await writeFile(file, `#!/bin/bash\necho "${name} $*" >> '${calls}'\n${body}\n`);
    await chmod(file, 0o755);
  }
  return bin;
}

/** scripts/setup with PATH = `bin`: {code, stdout, stderr}. */
function runSetup(bin) {
  return new Promise((resolve) => {
    execFile(SETUP, [], { env: { PATH: bin, HOME: os.tmpdir() } }, (error, stdout, stderr) =>
      resolve({ code: error ? error.code : 0, stdout, stderr }),
    );
  });
}

// Every package installed, the locale present: what setup installs is only what it is told.
const PACKAGE_TOOLS = {
  'dpkg-query': "printf 'install ok installed'",
  locale: "printf 'C\\nko_KR.utf8\\n'",
  'apt-get': 'exit 0',
  sudo: '"$@"',
  'locale-gen': 'exit 0',
};
const node = (version) => `echo v${version}`;

test('a Node.js too old or missing, or one without npm, is named and nothing is installed', async (t) => {
  const cases = [
    {
      name: 'no Node.js',
      fakes: {},
      says: /needs Node\.js 20\.19 or newer with its npm; this machine has no Node\.js/,
    },
    {
      name: "Debian 12's nodejs",
      fakes: { node: node('18.19.0'), npm: 'exit 0' },
      says: /needs Node\.js 20\.19 or newer with its npm; this machine has Node\.js 18\.19\.0/,
    },
    { name: 'no npm', fakes: { node: node('20.19.0') }, says: /Node\.js 20\.19\.0 has no npm/ },
  ];
  for (const row of cases) {
    const dir = await mkdtemp(path.join(os.tmpdir(), 'qv-setup-'));
    t.after(() => rm(dir, { recursive: true, force: true }));
    const calls = path.join(dir, 'calls');
    await writeFile(calls, '');
    // dpkg-query reports nothing installed: an install, if any, would be asked for.
    const bin = await binFolder(dir, calls, { ...PACKAGE_TOOLS, 'dpkg-query': 'exit 1', ...row.fakes });
    const { code, stderr } = await runSetup(bin);
    const made = (await readFile(calls, 'utf8')).split('\n').filter((line) => /^(apt-get|sudo|locale-gen)/.test(line));
    assert.deepEqual(made, [], `${row.name}: setup installed something`);
    assert.equal(code, 1, `${row.name}: ${stderr}`);
    assert.match(stderr, row.says, row.name);
  }
});

test('Node.js 20.19 or newer with npm passes the check', async (t) => {
  for (const version of ['20.19.0', '22.1.0']) {
    const dir = await mkdtemp(path.join(os.tmpdir(), 'qv-setup-'));
    t.after(() => rm(dir, { recursive: true, force: true }));
    const calls = path.join(dir, 'calls');
    await writeFile(calls, '');
    const bin = await binFolder(dir, calls, { ...PACKAGE_TOOLS, node: node(version), npm: 'exit 0' });
    const { code, stdout, stderr } = await runSetup(bin);
    assert.equal(code, 0, `${version}: ${stderr}`);
    assert.match(stdout, /Debian packages present/, version);
  }
});
