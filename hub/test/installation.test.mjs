import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { HEADQUARTERS_RESOURCES, STORE_RESOURCES, callRpc, makeTempDir, startHub } from './helpers.mjs';

const hubRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const standinSources = path.join(hubRoot, 'src');
const standinPackages = path.join(hubRoot, 'node_modules');

test('the resources folder holds regular, executable runtimes and the start scripts', () => {
  const expected = [
    [STORE_RESOURCES, 'quorvane-paired-hub.exe', ['start-paired-synthetic-hub.mjs', 'start-clinic-recovery.mjs', 'start-local-recovery-helper.mjs']],
    [HEADQUARTERS_RESOURCES, 'quorvane-headquarters-service.exe', ['start-headquarters-desktop.mjs', 'start-clinic-recovery.mjs']],
  ];
  for (const [folder, runtime, scripts] of expected) {
    const info = fs.lstatSync(path.join(folder, runtime));
    assert.ok(info.isFile() && !info.isSymbolicLink(), `${runtime} is a regular file`);
    assert.ok((info.mode & 0o111) !== 0, `${runtime} is executable`);
    assert.ok(fs.lstatSync(path.join(folder, 'runtime-manifest.json')).isFile());
    for (const script of scripts) assert.ok(fs.lstatSync(path.join(folder, 'scripts', script)).isFile(), script);
  }
});

test('an installed copy runs from its own "standin" folder, away from the repository', async (t) => {
  const dir = makeTempDir(t);
  const installed = path.join(dir, 'install', 'paired-hub');
  fs.cpSync(STORE_RESOURCES, installed, { recursive: true });
  // As the build lays it out: the modules and, beside them, the npm packages they import.
  fs.cpSync(standinSources, path.join(installed, 'scripts', 'standin'), { recursive: true });
  fs.cpSync(standinPackages, path.join(installed, 'scripts', 'standin', 'node_modules'), { recursive: true, dereference: true });
  const hub = await startHub(t, { dir, resources: installed });
  assert.ok(hub.rpcPort, 'the installed copy serves');
  assert.equal((await callRpc(hub, 'status', { readinessProbe: true })).json.result.ready, true);
  assert.deepEqual(await hub.stop(), { code: 0, signal: null });
});
