// Windows, pages and roles in Chromium with the scripted fake host.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openWithFakeHost, signedInStatus } from './support/browser.mjs';
import { useServedClient } from './support/served.mjs';
import { settlesTo, waitUntil } from './support/waits.mjs';

const signedIn = (role, extra = {}) => signedInStatus(role, { actorDisplayName: '직원', ...extra });

const served = useServedClient({ headquarters: true });

async function open({ host = {}, path = '/?mode=staff', server = served.shop, viewport } = {}) {
  return openWithFakeHost(served.browser.context, server.origin, { host, path, viewport });
}

const navPages = (page) =>
  page.locator('nav [data-page]').evaluateAll((items) => items.map((item) => item.getAttribute('data-page')));
const calls = (page, command) =>
  page.evaluate((name) => window.__QV_FAKE_HOST__.calls.filter((call) => call.command === name), command);

test('a therapist sees no manager pages and an address asking for sales opens chart', async () => {
  const page = await open({
    host: { answers: { hub_status: signedIn('therapist') } },
    path: '/?mode=staff&page=sales',
  });
  await page.locator('nav [data-page]').first().waitFor();
  assert.deepEqual(await navPages(page), [
    'today',
    'appointments',
    'customers',
    'chart',
    'records',
    'benefits',
    'programs',
    'settings',
  ]);
  assert.equal(await page.getByRole('button', { name: '공지사항' }).count(), 0);
  await page.getByRole('heading', { name: '차팅' }).waitFor();
  await waitUntil(() => /page=chart/.test(page.url()), 'the address of the chart page');
  await page.close();
});

test('the page in the address survives the session resume for a role that may open it', async () => {
  const page = await open({ host: { answers: { hub_status: signedIn('director') } }, path: '/?mode=staff&page=sales' });
  await page.getByRole('heading', { name: '관리기록 통계' }).waitFor();
  await waitUntil(() => /page=sales/.test(page.url()), 'the address of the sales page');
  await page.close();
});

test('a director moves between pages and opens the current page in a work window', async () => {
  const page = await open({
    host: {
      answers: {
        hub_status: signedIn('director'),
        desktop_work_window_open: [
          { resolve: { state: 'created', label: 'work-records' }, delayMs: 300 },
          { reject: { code: 'WORK_WINDOW_AUTH_REQUIRED', nativeAvailable: true } },
        ],
      },
    },
  });
  await page.locator('nav [data-page]').first().waitFor();
  assert.deepEqual(await navPages(page), [
    'today',
    'appointments',
    'customers',
    'chart',
    'records',
    'benefits',
    'receipts',
    'programs',
    'sales',
    'market',
    'settings',
  ]);
  assert.equal(await page.getByRole('button', { name: '공지사항' }).count(), 1);
  await page.locator('nav [data-page=records]').click();
  await page.getByRole('heading', { name: '고객 이력' }).waitFor();
  await waitUntil(() => /page=records/.test(page.url()), 'the address of the records page');

  const item = page.locator('nav .qv-work-window');
  assert.equal(await item.textContent(), '현재 업무 새 창');
  assert.equal(await item.getAttribute('aria-label'), '고객 이력 새 창');
  // The opening lasts as long as the host's answer (0.3 s): the item's state is noted as it
  // changes, not read after it may have ended.
  await item.evaluate((button) => {
    window.__openingSeen = [];
    new MutationObserver(() => {
      if (button.textContent === '여는 중') window.__openingSeen.push(button.disabled);
    }).observe(button, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await item.click();
  await page.locator('nav .qv-work-window', { hasText: '여는 중' }).waitFor();
  await page.locator('nav .qv-work-window', { hasText: '현재 업무 새 창' }).waitFor();
  const opening = await page.evaluate(() => window.__openingSeen);
  assert.ok(opening.length > 0, 'the item said "여는 중"');
  assert.deepEqual(
    opening,
    opening.map(() => true),
    'the item is disabled while it says "여는 중"',
  );
  assert.deepEqual(await calls(page, 'desktop_work_window_open'), [
    { command: 'desktop_work_window_open', args: { page: 'records', customerId: null, visitId: null } },
  ]);
  assert.equal(await page.getByRole('heading', { name: '고객 이력' }).count(), 1, 'the calling window keeps its page');

  await item.click();
  await page.getByText('별도 창을 열지 못했습니다. 로그인 상태를 확인하고 다시 눌러주세요. 문제번호 924').waitFor();

  // Pages that are not work-window pages offer no new window.
  await page.locator('nav [data-page=market]').click();
  await page.getByRole('heading', { name: '매장 분석' }).waitFor();
  assert.equal(await page.locator('.qv-work-window').count(), 0);
  await page.getByRole('button', { name: '쿼베인 홈' }).click();
  await page.getByRole('heading', { name: '차팅' }).waitFor();
  await page.close();
});

// The main window seeds the clinic database; a work window's selected customer must exist there.
async function seededCustomer() {
  const main = await open({ host: { answers: { hub_status: signedIn('director') } } });
  await main.waitForFunction(async () => {
    const request = (source) =>
      new Promise((resolve, reject) => {
        source.onsuccess = () => resolve(source.result);
        source.onerror = () => reject(source.error);
      });
    for (const { name } of await indexedDB.databases()) {
      if (!name.startsWith('quorvane-clinic')) continue;
      const db = await request(indexedDB.open(name));
      try {
        if (!db.objectStoreNames.contains('customers')) continue;
        if (await request(db.transaction('customers').objectStore('customers').get('QV-240301-01'))) return true;
      } finally {
        db.close();
      }
    }
    return false;
  });
  await main.close();
  return 'QV-240301-01';
}

test('a work window keeps its page when settings are asked for and brings the main window forward', async () => {
  const customer = await seededCustomer();
  const page = await open({
    host: {
      label: 'work-records',
      answers: {
        hub_status: signedIn('director'),
        desktop_roradeve_window_show: [{ resolve: null }, { reject: { code: 'DESKTOP_RORADEVE_WINDOW_UNAVAILABLE' } }],
      },
    },
    path: `/index.html?mode=staff&page=records&customer=${customer}`,
  });
  await page.getByRole('heading', { name: '고객 이력' }).waitFor();
  await settlesTo(() => page.title(), '쿼베인 | 고객 이력', "the records page's window title");
  await page.locator('nav [data-page=settings]').click();
  await page.getByText('운영 설정은 본체 창에서 열어주세요. 이 창의 작성 내용은 그대로 있습니다.').waitFor();
  assert.equal(await page.getByRole('heading', { name: '고객 이력' }).count(), 1);
  assert.ok(page.url().endsWith(`/index.html?mode=staff&page=records&customer=${customer}`));
  await page.locator('nav [data-page=settings]').click();
  await page.getByText('본체 창을 열지 못했습니다. 작업 표시줄에서 쿼베인를 선택해주세요.').waitFor();
  assert.equal((await calls(page, 'desktop_roradeve_window_show')).length, 2);
  await page.close();
});

test('without window coordination no work window is offered', async () => {
  const page = await open({
    host: {
      answers: {
        hub_status: signedIn('director'),
        desktop_work_window_context: { resolve: { label: 'main', available: false } },
      },
    },
  });
  await page.locator('nav [data-page]').first().waitFor();
  assert.equal(await page.locator('.qv-work-window').count(), 0);
  await page.close();
});

test('a narrow window opened without a mode starts in intake mode', async () => {
  const page = await open({
    host: { answers: { hub_status: signedIn('therapist') } },
    path: '/',
    viewport: { width: 800, height: 900 },
  });
  await page.getByRole('heading', { name: '첫 방문 설문' }).waitFor();
  await settlesTo(() => page.title(), '쿼베인 | 첫 방문 설문', "the questionnaire's window title");
  await waitUntil(() => /\?mode=intake&page=chart$/.test(page.url()), 'the address of intake mode');
  await page.getByRole('button', { name: '직원 화면으로' }).click();
  await page.getByRole('heading', { name: '차팅' }).waitFor();
  await page.close();
});

test('the headquarters edition offers market and settings only', async () => {
  const page = await open({
    host: { answers: { hub_status: signedIn('hq') } },
    server: served.headquarters,
    path: '/?mode=staff&page=market',
  });
  await page.getByRole('heading', { name: '매장 분석' }).waitFor();
  assert.deepEqual(await navPages(page), ['market', 'settings']);
  assert.equal(await page.locator('.qv-work-window').count(), 0);
  assert.equal(await page.getByRole('button', { name: '공지사항' }).count(), 1);
  await page.close();
});

test('below 840 px the PC sidebar is a drawer', async () => {
  const page = await open({
    host: { answers: { hub_status: signedIn('therapist') } },
    viewport: { width: 820, height: 900 },
  });
  await page.getByRole('heading', { name: '차팅' }).waitFor();
  const sidebar = page.getByRole('navigation', { name: '업무 메뉴' });
  assert.equal(await sidebar.isVisible(), false);
  await page.getByRole('button', { name: '메뉴' }).click();
  await sidebar.waitFor({ state: 'visible' });
  await page.locator('nav [data-page=customers]').click();
  await page.getByRole('heading', { name: '고객' }).waitFor();
  await sidebar.waitFor({ state: 'hidden' });
  await page.close();
});

test('the compact navigation is remembered', async () => {
  const page = await open({ host: { answers: { hub_status: signedIn('therapist') } } });
  const compact = () => page.evaluate(() => localStorage.getItem('qv.staff.navigation.compact.v1'));
  await page.getByRole('button', { name: '메뉴 접기' }).click();
  await settlesTo(compact, '1', 'the compact navigation kept');
  await page.reload();
  await page.getByRole('button', { name: '메뉴 펼치기' }).click();
  await settlesTo(compact, null, 'the full navigation kept');
  await page.close();
});
