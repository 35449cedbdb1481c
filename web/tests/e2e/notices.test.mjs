// The component notices the real program serves cover every shared library its executables need:
// each library's Debian package has a component with its copyright text in the PC catalogue, and
// the web catalogue is served beside it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { debianPackageOf, probePath } from '../../scripts/notices.mjs';
import { QV_INVOKE, startProgram } from './support/program.mjs';

let program;

before(async () => {
  program = await startProgram();
});

after(async () => {
  await program?.close();
});

/** The sonames an executable asks the loader for. */
function neededLibraries(file) {
  return execFileSync('readelf', ['-d', file], { encoding: 'utf8' })
    .split('\n')
    .flatMap((line) => {
      const match = /\(NEEDED\)\s+Shared library: \[(.+)\]/.exec(line);
      return match ? [match[1]] : [];
    });
}

test('every library the programs need has a notice in the catalogue the program serves', async () => {
  const attached = await program.attach('main');
  const fetchJson = async (name) => {
    const response = await fetch(`${attached.origin}/${name}`);
    assert.equal(response.status, 200, name);
    return response.json();
  };
  const pc = await fetchJson('third-party-notices-pc.json');
  const web = await fetchJson('third-party-notices.json');
  assert.equal(web.schema, 'QV-WEB-NOTICES-1');
  const components = new Map(pc.components.map((component) => [component.id, component]));

  const programs = [QV_INVOKE, path.join(path.dirname(QV_INVOKE), 'quorvane-charting-demo.exe')];
  for (const file of programs) {
    assert.ok(existsSync(file), `${file} is missing: build the target quorvane-charting-demo`);
    const needed = neededLibraries(file);
    assert.ok(needed.includes('libc.so.6'), file);
    for (const soname of needed) {
      const pkg = debianPackageOf(probePath(soname));
      const component = components.get(`debian:${pkg}`);
      assert.ok(component, `${path.basename(file)} needs ${soname} (${pkg}), which has no notice`);
      const [notice] = component.notices;
      assert.ok(pc.originals[notice.sha256]?.length > 0, `${pkg}: empty notice`);
    }
  }
});
