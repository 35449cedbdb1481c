// Start-up of a program window in Chromium with the scripted fake host.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { addFakeHost, readyEventScript, signedInStatus, withoutStartupRecovery } from './support/browser.mjs';
import { useServedClient } from './support/served.mjs';
import { settlesTo, waitUntil } from './support/waits.mjs';

const RECOVERY_KEY = 'quorvane.packagedStartupRecovery.v2';
const AUTHENTICATED = signedInStatus('director', { actorId: 'st-1' });

const served = useServedClient();

async function openPage(options, path = '/?mode=staff') {
  const page = await served.browser.context.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(message.text());
  });
  page.on('pageerror', (error) => problems.push(String(error)));
  let loads = 0;
  page.on('load', () => loads++);
  await page.addInitScript({ content: readyEventScript() });
  if (options) await addFakeHost(page, options);
  return { page, problems, loads: () => loads, goto: () => page.goto(`${served.shop.origin}${path}`) };
}

test('a main window starts, announces ready and shows the version label', async () => {
  const { page, problems, goto } = await openPage({ answers: { hub_status: AUTHENTICATED } });
  await goto();
  await page.waitForFunction(() => window.__qvReadyAt !== null);
  await page.getByText('PC · 0.3.34').waitFor();
  // The page itself is loaded after the shell announced ready.
  await page.getByRole('heading', { name: '차팅' }).waitFor();
  assert.equal(await page.getByRole('heading', { name: '차팅' }).count(), 1);
  await settlesTo(() => page.title(), '쿼베인 | 관리 차팅', "the chart page's window title");
  await waitUntil(() => /\?mode=staff&page=chart$/.test(page.url()), 'the address of the chart page');
  const commands = await page.evaluate(() => window.__QV_FAKE_HOST__.commands());
  for (const command of [
    'desktop_work_window_context',
    'hub_privacy',
    'desktop_storage_status',
    'app_build_info',
    'hub_status',
  ]) {
    assert.ok(commands.includes(command), command);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

/** The first font family of the element showing `text`, and whether the bundled Korean font has every glyph of it loaded. */
function koreanFontOf(page, text) {
  return page.evaluate(async (shown) => {
    const element = [...document.querySelectorAll('h1, p')].find((entry) => entry.textContent === shown);
    if (!element) return null;
    await document.fonts.ready;
    const style = getComputedStyle(element);
    return {
      family: style.fontFamily.split(',')[0].replace(/["']/g, '').trim(),
      drawn: document.fonts.check(`${style.fontWeight} ${style.fontSize} "Noto Sans KR"`, shown),
    };
  }, text);
}

test('the start placeholder is drawn with the bundled Korean font', async () => {
  const { page, goto } = await openPage({ answers: { desktop_work_window_context: { hang: true } } });
  // The client never comes up here: the placeholder stays without the recovery's reload.
  await withoutStartupRecovery(page);
  await goto();
  await page.getByText('쿼베인 화면 준비 중').waitFor();
  assert.deepEqual(await koreanFontOf(page, '쿼베인 화면 준비 중'), {
    family: 'Noto Sans KR',
    drawn: true,
  });
  await page.close();
});

/**
 * Timers of `page` that run only when the test moves its clock: the recovery's limit is counted
 * in the page's time, not in the time a loaded machine takes to load the page.
 */
async function pausedClock(t, page) {
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1_000);
  // The clock is the browser context's: the tests after this one get time that flows again.
  t.after(() => page.clock.resume());
}

test('a client that starts in time never reloads and leaves no recovery key', async (t) => {
  const { page, loads, goto } = await openPage({});
  await pausedClock(t, page);
  await goto();
  await page.getByText('쿼베인 화면 준비 중').waitFor({ state: 'detached' });
  await page.clock.runFor(200);
  await page.waitForFunction(() => window.__qvReadyAt !== null);
  await page.clock.runFor(10_000);
  assert.equal(loads(), 1);
  assert.equal(await page.evaluate((key) => sessionStorage.getItem(key), RECOVERY_KEY), null);
  await page.close();
});

test('a client that rendered just before the limit is neither reloaded nor replaced while its frames come', async (t) => {
  // The window context is answered 10 ms before the limit: the client renders, and the limit
  // passes between its render and the frames after which it announces ready.
  const context = { label: 'main', available: true, exitFrozen: false };
  const { page, loads, goto } = await openPage({
    answers: { desktop_work_window_context: { resolve: context, delayMs: 3_490 } },
  });
  await pausedClock(t, page);
  await goto();
  await page.waitForFunction(() => window.__QV_FAKE_HOST__?.commands().includes('desktop_work_window_context'));
  await page.clock.runFor(3_495);
  await page.getByText('쿼베인 화면 준비 중').waitFor({ state: 'detached' });
  // The limit passes, then the frames come: the page announces ready, or it was reloaded.
  const reloaded = page.waitForEvent('load').then(
    () => 'reloaded',
    () => 'closed',
  );
  const ready = page
    .waitForFunction(() => window.__qvReadyAt !== null)
    .then(
      () => 'ready',
      () => 'reloaded',
    );
  await page.clock.runFor(200);
  assert.equal(await Promise.race([reloaded, ready]), 'ready');
  await page.clock.runFor(10_000);
  assert.equal(loads(), 1);
  assert.equal(await page.getByText('화면을 자동으로 복구하지 못했습니다').count(), 0);
  assert.equal(await page.evaluate((key) => sessionStorage.getItem(key), RECOVERY_KEY), null);
  await page.getByRole('heading', { name: '오늘의 업무 시작' }).waitFor();
  await page.close();
});

test('a client that never announces ready reloads exactly once, then shows the recovery panel', async (t) => {
  const { page, loads, goto } = await openPage({ answers: { desktop_work_window_context: { hang: true } } });
  await pausedClock(t, page);
  await goto();
  await page.clock.runFor(3_400);
  assert.equal(loads(), 1);
  await Promise.all([page.waitForEvent('load'), page.clock.runFor(200)]);
  assert.equal(loads(), 2);
  assert.equal(await page.evaluate((key) => sessionStorage.getItem(key), RECOVERY_KEY), '1');
  await page.clock.runFor(3_600);
  const panel = page.getByRole('alert');
  await panel.getByText('화면을 자동으로 복구하지 못했습니다').waitFor();
  assert.equal(loads(), 2);
  assert.deepEqual(await koreanFontOf(page, '화면을 자동으로 복구하지 못했습니다'), {
    family: 'Noto Sans KR',
    drawn: true,
  });
  await page.clock.runFor(10_000);
  assert.equal(loads(), 2);
  // A manual reload starts over with one automatic retry.
  await Promise.all([page.waitForEvent('load'), panel.getByRole('button', { name: '화면 다시 불러오기' }).click()]);
  assert.equal(await page.evaluate((key) => sessionStorage.getItem(key), RECOVERY_KEY), null);
  await Promise.all([page.waitForEvent('load'), page.clock.runFor(3_600)]);
  assert.equal(loads(), 4);
  await page.close();
});

test('a window label that is not a program window shows the error screen', async () => {
  const { page, goto } = await openPage({ label: 'work-settings' });
  await goto();
  await page.getByRole('heading', { name: '업무 창을 준비하지 못했습니다.' }).waitFor();
  await page.getByText('문제번호 924').waitFor();
  assert.equal(await page.evaluate(() => window.__qvReadyAt), null);
  await page.close();
});

test('the storage gate keeps the work screens closed and restarts when a restart is due', async () => {
  const notReady = {
    available: true,
    mode: 'das',
    ready: false,
    code: 'STORAGE_VOLUME_LOCKED',
    restartRequired: false,
  };
  const restartDue = { ...notReady, ready: true, code: null, restartRequired: true };
  const { page, goto } = await openPage({
    answers: {
      hub_status: AUTHENTICATED,
      desktop_storage_status: [{ resolve: notReady }, { resolve: restartDue }],
      desktop_storage_restart: { resolve: null },
    },
  });
  await goto();
  await page.getByRole('heading', { name: '작업 저장장치 확인' }).waitFor();
  await page.getByText('Windows에서 이 드라이브의 잠금을 먼저 풀어주세요.').waitFor();
  assert.equal(await page.getByRole('navigation').count(), 0);
  await page.getByRole('button', { name: '연결 확인 후 다시 열기' }).click();
  await page.getByText('저장장치를 확인했습니다. 프로그램을 다시 열어 원래 자료를 사용합니다.').waitFor();
  await page.waitForFunction(() => window.__QV_FAKE_HOST__.commands().includes('desktop_storage_restart'));
  const storageCalls = await page.evaluate(() =>
    window.__QV_FAKE_HOST__.calls.filter((call) => call.command.startsWith('desktop_storage')),
  );
  assert.deepEqual(storageCalls, [
    { command: 'desktop_storage_status', args: { fresh: false } },
    { command: 'desktop_storage_status', args: { fresh: true } },
    { command: 'desktop_storage_restart', args: {} },
  ]);
  await page.close();
});
