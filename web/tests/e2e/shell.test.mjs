// The web client's start-up in Chromium attached to the real program's windows (headless host,
// stand-in hub): the page comes from the program's embedded file table, announces that it is
// ready, passes the storage gate on the program's storage status, shows the native version, and
// opens the current page in a work window through the native command.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { INVOCATION_RECORDER, demoPins, launchDesktopBrowser, openAttached, startProgram } from './support/program.mjs';
import { settlesTo, waitLimit, waitUntil } from '../browser/support/waits.mjs';

let program;
let browser;

before(async () => {
  program = await startProgram();
  browser = await launchDesktopBrowser();
});

after(async () => {
  await browser?.close();
  await program?.close();
});

const invoked = (page, command) =>
  page.evaluate((name) => window.__qvInvoked.filter((call) => call.command === name), command);

test('the main window starts from the embedded files, passes the storage gate and shows the native version', async () => {
  const attached = await program.attach('main');
  const index = await fetch(`${attached.origin}/?mode=staff`);
  assert.equal(index.status, 200);
  const html = await index.text();
  assert.match(html, /<script type="module"[^>]* src="\/assets\/index-[\w-]+\.js"/);
  assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>/, 'no inline script');
  assert.match(index.headers.get('content-security-policy') ?? '', /script-src/);

  const page = await openAttached(browser.context, attached, '/?mode=staff', { before: [INVOCATION_RECORDER] });
  await page.waitForFunction(() => window.__qvReadyAt !== null);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('quorvane.packagedStartupRecovery.v2')), null);

  // The gate asked the program for its storage status and, the storage being ready, opened the
  // application (here its sign-in screen) instead of its own page.
  const storage = await program.invoke('desktop_storage_status', { fresh: false });
  assert.equal(storage.resolved.ready, true, JSON.stringify(storage));
  assert.deepEqual(await invoked(page, 'desktop_storage_status'), [
    { command: 'desktop_storage_status', args: { fresh: false } },
  ]);
  await page.getByRole('heading', { name: '오늘의 업무 시작' }).waitFor();
  assert.equal(await page.getByText('작업 저장장치 확인').count(), 0);

  const build = (await program.invoke('app_build_info')).resolved;
  const label = page.locator('.qv-version').first();
  await page.waitForFunction(() => document.querySelector('.qv-version')?.dataset.source === 'native');
  assert.equal(await label.textContent(), `PC · ${build.version}`);
  await waitUntil(() => /[?&]page=chart(&|$)/.test(page.url()), 'the address carrying the page');
  await settlesTo(() => page.title(), '쿼베인 | 관리 차팅', "the chart page's window title");
  await page.close();
});

test('the current page opens in a work window through the native command, signed in as in the main window', async () => {
  const pins = await demoPins();
  const signedIn = await program.invoke('hub_authenticate', {
    staffId: 'STAFF-DEMO-DIRECTOR',
    pin: pins['STAFF-DEMO-DIRECTOR'],
  });
  assert.ok(signedIn.resolved, JSON.stringify(signedIn));

  const main = await openAttached(browser.context, await program.attach('main'), '/?mode=staff&page=records', {
    before: [INVOCATION_RECORDER],
  });
  // The hub session resumes without a PIN.
  await main.getByRole('heading', { name: '고객 이력' }).waitFor();
  const from = program.lines.length;
  await main.getByRole('button', { name: '고객 이력 새 창' }).click();
  const created = await program.waitLine(
    (line) => line.record?.kind === 'window_created' && line.record.window === 'work-records',
    'work window',
    waitLimit(),
    from,
  );
  await main.waitForFunction(() => window.__qvInvoked.some((call) => call.command === 'desktop_work_window_open'));
  assert.deepEqual((await invoked(main, 'desktop_work_window_open'))[0].args, {
    page: 'records',
    customerId: null,
    visitId: null,
  });
  const url = new URL(created.record.url, 'http://x');
  assert.equal(url.searchParams.get('mode'), 'staff');
  assert.equal(url.searchParams.get('page'), 'records');

  const work = await openAttached(browser.context, await program.attach('work-records'), created.record.url);
  await work.waitForFunction(() => window.__qvReadyAt !== null);
  await work.getByRole('heading', { name: '고객 이력' }).waitFor();
  await settlesTo(() => work.title(), '쿼베인 | 고객 이력', "the work window's title");
  assert.equal(await work.locator('.qv-actor-button').textContent(), '데모 실장 · 원장');
  // A work window offers no full exit; the main window keeps its page.
  assert.equal(await work.getByRole('button', { name: '프로그램 전체 종료' }).count(), 0);
  assert.match(main.url(), /[?&]page=records(&|$)/);
  await work.close();
  await main.close();
});

test('an unreadable storage selection keeps the work screens closed behind the storage page', async () => {
  const broken = await startProgram({
    // The storage is not ready, so the program launches no hub.
    hubListens: false,
    setup: async (dir) => {
      const control = path.join(dir, 'local.storage-control');
      await mkdir(control, { recursive: true });
      await writeFile(path.join(control, 'active-storage.json'), '{"schema":');
    },
  });
  try {
    const page = await openAttached(browser.context, await broken.attach('main'), '/?mode=staff', {
      before: [INVOCATION_RECORDER],
    });
    await page.waitForFunction(() => window.__qvReadyAt !== null);
    await page.getByText('작업 저장장치 확인').waitFor();
    await page
      .getByText('저장 위치를 확인하지 못했습니다. 기존 자료는 지우지 말고 문제번호 925를 알려주세요.')
      .waitFor();
    assert.equal(await page.getByRole('heading', { name: '오늘의 업무 시작' }).count(), 0, 'no sign-in, no work');

    // Checking again asks afresh; a status that is still not ready neither opens nor restarts.
    await page.getByRole('button', { name: '연결 확인 후 다시 열기' }).click();
    await page.waitForFunction(() =>
      window.__qvInvoked.some((call) => call.command === 'desktop_storage_status' && call.args.fresh === true),
    );
    await page.getByRole('button', { name: '연결 확인 후 다시 열기' }).and(page.locator(':enabled')).waitFor();
    const calls = await page.evaluate(() => window.__qvInvoked.map((call) => call.command));
    assert.equal(calls.includes('desktop_storage_restart'), false);
    await page.getByText('작업 저장장치 확인').waitFor();
  } finally {
    await broken.close();
  }
});
