// The component notices the real program serves cover every shared library its executables need:
// each library's Debian package has a component with its copyright text in the PC catalogue, and
// the web catalogue is served beside it; the version badge's panel lists both in Korean. The
// tablet app's catalogue covers every package of the screens it carries and of the tools that
// build them, for the package the installation ships; on a tablet the panel offers it instead of
// the PC's.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { ANDROID_BUILD_TOOLS, debianPackageOf, lockClosure, probePath } from '../../scripts/notices.mjs';
import { WEB_ROOT, launchBrowser } from '../browser/support/browser.mjs';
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
import { settlesTo } from '../browser/support/waits.mjs';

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
  await settlesTo(() => list.getByRole('listitem').count(), 1, 'the one component the search finds');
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
  // The licences the installed package declares, each with the file that declares them.
  const declared = list.getByRole('region', { name: '이 버전이 선언한 이용 조건' });
  await declared.getByRole('heading', { name: '이 버전이 선언한 이용 조건' }).waitFor();
  const openssl = declared.getByLabel('Apache-2.0 주소');
  assert.match(await openssl.inputValue(), /^file:\/\/\/usr\/share\/doc\/[^/]+\/copyright$/);
  assert.equal(await openssl.getAttribute('readonly'), '');
  await shootBoth(page, 'notices', '02-pc');
  await page.keyboard.press('Escape');
  await panel.waitFor({ state: 'detached' });
  await page.close();
});

const TABLET_USER_AGENT =
  'Mozilla/5.0 (Linux; Android 13; SM-X710) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36';

test('every component of the tablet app the installation ships has a notice in the catalogue the program serves', async () => {
  const attached = await program.attach('main');
  const fetchJson = async (name) => {
    const response = await fetch(`${attached.origin}/${name}`);
    assert.equal(response.status, 200, name);
    return response.json();
  };
  const android = await fetchJson('third-party-notices-android.json');
  const web = await fetchJson('third-party-notices.json');
  assert.equal(android.schema, 'QV-ANDROID-NOTICES-2');
  // The catalogue is the one of the tablet package beside the program.
  const shipped = path.join(path.dirname(QV_INVOKE), 'paired-hub/server/android-package/manifest.json');
  assert.ok(existsSync(shipped), `${shipped} is missing`);
  const digest = createHash('sha256').update(readFileSync(shipped)).digest('hex');
  assert.equal(android.supplementalSha256, digest);
  const { packageId } = JSON.parse(readFileSync(shipped, 'utf8'));
  assert.ok(packageId);

  const listed = new Map(android.components.map((component) => [`${component.name}@${component.version}`, component]));
  const hasText = (component) =>
    component.notices.length > 0 && component.notices.every((notice) => android.originals[notice.sha256]?.trim());
  // The screens the tablet app carries: the served client's packages and the client's own dependencies.
  const manifest = JSON.parse(readFileSync(path.join(WEB_ROOT, 'package.json'), 'utf8'));
  const runtime = [
    ...web.components.map((component) => `${component.name}@${component.version}`),
    ...Object.keys(manifest.dependencies).map(
      (name) =>
        `${name}@${JSON.parse(readFileSync(path.join(WEB_ROOT, 'node_modules', name, 'package.json'), 'utf8')).version}`,
    ),
  ];
  for (const key of runtime) {
    const component = listed.get(key);
    assert.ok(component?.usage.includes('runtime'), `${key} is not a runtime component of the tablet app`);
    assert.ok(hasText(component), `${key} has no notice text`);
  }
  // The tools that build those screens, every installed package they need.
  const lock = JSON.parse(readFileSync(path.join(WEB_ROOT, 'package-lock.json'), 'utf8'));
  for (const folder of lockClosure(lock, ANDROID_BUILD_TOOLS, (f) =>
    existsSync(path.join(WEB_ROOT, f, 'package.json')),
  )) {
    const { name, version } = JSON.parse(readFileSync(path.join(WEB_ROOT, folder, 'package.json'), 'utf8'));
    const component = listed.get(`${name}@${version}`);
    assert.ok(component?.usage.includes('build'), `${name} ${version} is not a build component of the tablet app`);
    assert.ok(hasText(component) || component.reviewNote, `${name} ${version} has neither a notice nor a review note`);
  }
});

test("on a tablet the information panel offers the tablet app's notices and never the PC's", async () => {
  const tablet = await launchBrowser({ userAgent: TABLET_USER_AGENT });
  try {
    const page = await openAttached(tablet.context, await program.attach('main'), '/?mode=staff&page=today');
    await page.setViewportSize(VIEWPORTS[0]);
    await page.getByRole('button', { name: '앱 정보' }).click();
    const panel = page.getByRole('dialog', { name: '앱 정보' });
    await panel.getByText('사용 구성요소·저작권 안내').click();
    const scopes = panel.getByRole('group', { name: '고지 범위' });
    await settlesTo(
      () => scopes.getByRole('button').allInnerTexts(),
      ['화면·글꼴', 'Android 실행 구성요소'],
      "the notices' scopes",
    );
    await scopes.getByRole('button', { name: 'Android 실행 구성요소' }).click();
    await panel.getByText('Android QR 읽기·실행환경 안내').waitFor();
    await panel.getByText(/개 표시 · 검색 결과 \d+ \/ 전체 \d+개/).waitFor();
    const list = panel.getByRole('list', { name: '구성요소 목록' });
    await panel.getByLabel('구분').selectOption('build');
    await list.getByText('vite', { exact: true }).click();
    await list
      .getByText(/MIT License/)
      .first()
      .waitFor();
    const declared = list.getByRole('region', { name: '이 버전이 선언한 이용 조건' });
    assert.equal(await declared.getByLabel('MIT 주소').inputValue(), 'https://spdx.org/licenses/MIT.html');
    await shootBoth(page, 'notices', '03-android');
    // The review filter lists exactly the components without a notice file.
    const android = await (
      await fetch(`${(await program.attach('main')).origin}/third-party-notices-android.json`)
    ).json();
    const unnoticed = android.components.filter((component) => component.notices.length === 0).map((c) => c.name);
    await panel.getByLabel('구분').selectOption('review');
    await panel
      .getByText(`${Math.min(20, unnoticed.length)}개 표시 · 검색 결과 ${unnoticed.length} /`, { exact: false })
      .waitFor();
    assert.equal(await panel.getByRole('button', { name: 'PC 실행·제작 구성요소' }).count(), 0);
    await page.close();
  } finally {
    await tablet.close();
  }
});
