// The component notices the real program serves cover every shared library its executables need:
// each library's Debian package has a component with its copyright text in the PC catalogue, and
// the web catalogue is served beside it; the version badge's panel lists both in Korean.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { debianPackageOf, probePath } from '../../scripts/notices.mjs';
import { mkdir } from 'node:fs/promises';
import {
  QV_INVOKE,
  SCREENSHOTS,
  VIEWPORTS,
  demoPins,
  launchDesktopBrowser,
  openAttached,
  shootBoth,
  startProgram,
} from './support/program.mjs';

let program;
let browser;

before(async () => {
  await mkdir(SCREENSHOTS, { recursive: true });
  program = await startProgram();
});

after(async () => {
  await browser?.close();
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

test('the version badge opens the notices of the screens and of the PC, with their full texts', async () => {
  const pins = await demoPins();
  const signedIn = await program.invoke('hub_authenticate', {
    staffId: 'STAFF-DEMO-DIRECTOR',
    pin: pins['STAFF-DEMO-DIRECTOR'],
  });
  assert.ok(signedIn.resolved, JSON.stringify(signedIn));
  browser = await launchDesktopBrowser();
  const page = await openAttached(browser.context, await program.attach('main'), '/?mode=staff&page=today');
  await page.setViewportSize(VIEWPORTS[1]);
  await page.getByRole('button', { name: '앱 정보' }).click();
  const panel = page.getByRole('dialog', { name: '앱 정보' });
  await panel.getByText('사용 구성요소·저작권 안내').click();
  await panel.getByText(/개 표시 · 검색 결과 \d+ \/ 전체 \d+개/).waitFor();
  const list = panel.getByRole('list', { name: '구성요소 목록' });
  await list.getByText('preact', { exact: true }).waitFor();
  await panel.getByRole('searchbox').fill('qrcode');
  assert.equal(await list.getByRole('listitem').count(), 1);
  await list.getByText('qrcode', { exact: true }).click();
  await list
    .getByText(/Permission is hereby granted/)
    .first()
    .waitFor();
  await shootBoth(page, 'notices', '01-web');

  await panel.getByRole('button', { name: 'PC 실행·제작 구성요소' }).click();
  await panel.getByText('PC 화면 실행환경 안내').waitFor();
  // Changing the scope clears the query.
  assert.equal(await panel.getByRole('searchbox').inputValue(), '');
  await list.getByText('OpenSSL', { exact: true }).waitFor();
  await panel.getByLabel('구분').selectOption('review');
  await panel.getByText('일치하는 구성요소가 없습니다.').waitFor();
  await panel.getByLabel('구분').selectOption('runtime');
  await list.getByText('OpenSSL', { exact: true }).click();
  await list
    .getByText(/Apache License/)
    .first()
    .waitFor();
  await shootBoth(page, 'notices', '02-pc');
  await page.keyboard.press('Escape');
  await panel.waitFor({ state: 'detached' });
  await page.close();
});
