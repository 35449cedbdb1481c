// The component notices of the built client: every runtime dependency of the web build and every
// library the desktop programs are declared to link carries its licence text.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { webComponents } from '../../scripts/notices.mjs';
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
