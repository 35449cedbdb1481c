// The component notices of the built client: every runtime dependency of the web build, every
// library the desktop programs are declared to link and every component of the tablet app carries
// its licence text.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { ANDROID_BUILD_TOOLS, lockClosure, webComponents } from '../../scripts/notices.mjs';
import { DIST, DIST_HEADQUARTERS, WEB_ROOT } from './support/browser.mjs';

const json = async (file) => JSON.parse(await readFile(file, 'utf8'));

for (const [variant, root] of [
  ['shop', DIST],
  ['headquarters', DIST_HEADQUARTERS],
]) {
  test(`${variant} build: every runtime dependency of the web client has its licence text`, async () => {
    const manifest = await json(path.join(WEB_ROOT, 'package.json'));
    const notices = await json(path.join(root, 'third-party-notices.json'));
    assert.equal(notices.schema, 'QV-WEB-NOTICES-1');
    assert.equal(notices.buildVersion, manifest.version);
    const listed = new Map(notices.components.map((component) => [component.name, component]));
    for (const name of Object.keys(manifest.dependencies)) {
      assert.ok(listed.has(name), `${name} is not in the notices`);
      assert.equal(
        listed.get(name).version,
        (await json(path.join(WEB_ROOT, 'node_modules', name, 'package.json'))).version,
      );
    }
    for (const component of notices.components) {
      assert.ok(component.notices.length > 0, `${component.name} has no notice`);
      for (const notice of component.notices)
        assert.ok(notice.text.trim().length > 0, `${component.name}: ${notice.file}`);
    }
    const text = await readFile(path.join(root, 'third-party-notices.txt'), 'utf8');
    for (const component of notices.components) assert.ok(text.includes(`${component.name} ${component.version}`));
  });

  test(`${variant} build: every declared desktop library has its package's copyright text`, async () => {
    const { libraries } = await json(path.join(WEB_ROOT, 'scripts/runtime-libraries.json'));
    const notices = await json(path.join(root, 'third-party-notices-pc.json'));
    assert.equal(notices.schema, 'QV-DESKTOP-NOTICES-1');
    const probes = notices.components.flatMap((component) => component.artifact);
    assert.deepEqual([...probes].sort(), libraries.map((library) => library.probe).sort());
    for (const component of notices.components) {
      assert.ok(component.notices.length > 0, `${component.id} has no notice`);
      for (const notice of component.notices) {
        const original = notices.originals[notice.sha256];
        assert.ok(original?.trim().length > 0, `${component.id}: ${notice.file}`);
        assert.equal(createHash('sha256').update(original).digest('hex'), notice.sha256);
      }
    }
  });
  test(`${variant} build: the tablet app's catalogue holds the screens' packages and the tools that build them`, async () => {
    const web = await json(path.join(root, 'third-party-notices.json'));
    const android = await json(path.join(root, 'third-party-notices-android.json'));
    assert.equal(android.schema, 'QV-ANDROID-NOTICES-2');
    const byId = new Map(android.components.map((component) => [component.id, component]));
    const textOf = (notice) => android.originals[notice.sha256];
    // The tablet app carries the same screens: each of their packages, with the same texts.
    for (const component of web.components) {
      const same = byId.get(`npm:${component.name}@${component.version}`);
      assert.ok(same?.usage.includes('runtime'), `${component.name} is not a runtime component of the tablet app`);
      assert.deepEqual(
        same.notices.map(textOf),
        component.notices.map((notice) => notice.text),
        component.name,
      );
    }
    // Every installed package the build tools need, read from the lock file here.
    const lock = await json(path.join(WEB_ROOT, 'package-lock.json'));
    const folders = lockClosure(lock, ANDROID_BUILD_TOOLS, (folder) =>
      existsSync(path.join(WEB_ROOT, folder, 'package.json')),
    );
    assert.ok(folders.length > 1);
    for (const folder of folders) {
      const { name, version } = await json(path.join(WEB_ROOT, folder, 'package.json'));
      assert.ok(byId.get(`npm:${name}@${version}`)?.usage.includes('build'), `${name} ${version} is not listed`);
    }
    for (const component of android.components) {
      if (component.notices.length === 0) assert.ok(component.reviewNote, `${component.id} has no notice`);
      for (const notice of component.notices) {
        assert.ok(textOf(notice)?.trim().length > 0, `${component.id}: ${notice.file}`);
        assert.equal(createHash('sha256').update(textOf(notice)).digest('hex'), notice.sha256);
      }
    }
    const manifest = await readFile(
      path.join(WEB_ROOT, '../resources/paired-hub/server/android-package/manifest.json'),
    );
    assert.equal(android.supplementalSha256, createHash('sha256').update(manifest).digest('hex'));
  });
}

test('a bundled package without a licence file takes its module header, else is listed for review with no notice', async () => {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'qv-notices-'));
  try {
    const modules = path.join(dir, 'node_modules');
    const header = '/**\n  MIT License\n  Copyright (c) 2020 Someone\n*/';
    await mkdir(path.join(modules, 'headed'), { recursive: true });
    await writeFile(
      path.join(modules, 'headed', 'package.json'),
      JSON.stringify({ name: 'headed', version: '2.0.0', license: 'MIT' }),
    );
    await writeFile(path.join(modules, 'headed', 'main.js'), `${header}\n'use strict';\n`);
    for (const [name, licence] of [
      ['kept', 'MIT License\n'],
      ['@scope/bare', null],
    ]) {
      await mkdir(path.join(modules, name), { recursive: true });
      await writeFile(
        path.join(modules, name, 'package.json'),
        JSON.stringify({ name, version: '1.0.0', license: 'MIT' }),
      );
      if (licence) await writeFile(path.join(modules, name, 'LICENSE'), licence);
    }
    await writeFile(path.join(dir, 'package.json'), JSON.stringify({ dependencies: { kept: '1.0.0' } }));
    const components = webComponents(
      [
        path.join(modules, 'kept/index.js'),
        path.join(modules, '@scope/bare/lib/a.js?x'),
        path.join(modules, 'headed/main.js'),
        '/src/own.ts',
      ],
      dir,
    );
    assert.deepEqual(
      components.map((c) => [c.name, c.notices.map((n) => n.text), c.reviewNote]),
      [
        ['@scope/bare', [], '패키지에 라이선스 파일이 없습니다.'],
        ['headed', [header], null],
        ['kept', ['MIT License\n'], null],
      ],
    );
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
});

test('the lock file closure resolves nested copies first, skips optional packages not installed and refuses missing ones', () => {
  const lock = {
    packages: {
      '': { dependencies: { tool: '1' } },
      'node_modules/tool': { dependencies: { shared: '2', helper: '1' }, optionalDependencies: { native: '1' } },
      'node_modules/tool/node_modules/shared': { version: '2.0.0' },
      'node_modules/shared': { version: '1.0.0' },
      'node_modules/helper': { dependencies: { shared: '1' }, peerDependencies: { peer: '1' } },
      'node_modules/native': { optional: true },
      'node_modules/peer': {},
    },
  };
  const installed = (folder) => folder !== 'node_modules/native';
  assert.deepEqual(lockClosure(lock, ['tool'], installed).sort(), [
    'node_modules/helper',
    'node_modules/shared',
    'node_modules/tool',
    'node_modules/tool/node_modules/shared',
  ]);
  assert.throws(() => lockClosure(lock, ['tool'], (folder) => folder !== 'node_modules/helper'), /not installed/);
  assert.throws(() => lockClosure(lock, ['absent'], installed), /not in the lock file/);
});
