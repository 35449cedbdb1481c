// Windows, pages and roles in Chromium with the scripted fake host.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openWithFakeHost, signedInStatus } from './support/browser.mjs';
import { useServedClient } from './support/served.mjs';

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
  assert.match(page.url(), /page=chart/);
  await page.close();
});

test('the page in the address survives the session resume for a role that may open it', async () => {
  const page = await open({ host: { answers: { hub_status: signedIn('director') } }, path: '/?mode=staff&page=sales' });
  await page.getByRole('heading', { name: '관리기록 통계' }).waitFor();
  assert.match(page.url(), /page=sales/);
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
  assert.match(page.url(), /page=records/);

  const item = page.locator('nav .qv-work-window');
  assert.equal(await item.textContent(), '현재 업무 새 창');
  assert.equal(await item.getAttribute('aria-label'), '고객 이력 새 창');
  await item.click();
  await page.locator('nav .qv-work-window', { hasText: '여는 중' }).waitFor();
  assert.equal(await item.isDisabled(), true);
  await page.locator('nav .qv-work-window', { hasText: '현재 업무 새 창' }).waitFor();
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
  assert.equal(await page.title(), '쿼베인 | 고객 이력');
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
  assert.equal(await page.title(), '쿼베인 | 첫 방문 설문');
  assert.match(page.url(), /\?mode=intake&page=chart$/);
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
  assert.equal(await sidebar.isVisible(), false);
  await page.close();
});

test('the compact navigation is remembered', async () => {
  const page = await open({ host: { answers: { hub_status: signedIn('therapist') } } });
  await page.getByRole('button', { name: '메뉴 접기' }).click();
  assert.equal(await page.evaluate(() => localStorage.getItem('qv.staff.navigation.compact.v1')), '1');
  await page.reload();
  await page.getByRole('button', { name: '메뉴 펼치기' }).click();
  assert.equal(await page.evaluate(() => localStorage.getItem('qv.staff.navigation.compact.v1')), null);
  await page.close();
});
