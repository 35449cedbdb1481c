// Pages opened by a full load of their address in the program's own window (WebKitGTK): the chart
// and the records of a customer with a visit, loaded by `location.assign` and by the driver's
// navigation one right after another (the page left while its start-up writes are still running),
// back through the engine's history, and in a work window of its own, each showing its records.
// Screenshots at 1024×720 and 1440×960 go to test-output/real-window/ (full-load-*).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { demoPins } from '../e2e/support/program.mjs';
import { startRealWindow, waitUntil } from './support/realWindow.mjs';
import { answerFirstVisit, registerCustomer } from './support/shopDay.mjs';

const CUSTOMER_NAME = '한가람';
const CONSULTATION = '고민: 목·어깨 / 목표: 부종·순환';
let run;
let customerId;
let visitId;

/** Runs in the page: what it shows now ("loading", "loaded", or the failure it shows). */
function pageState(page, name, consultation) {
  const text = document.querySelector('main')?.innerText ?? '';
  const failure = document.querySelector('main [role=alert]')?.innerText;
  if (failure) return `failed: ${failure}`;
  if (/불러오는 중입니다/.test(text)) return 'loading';
  if (page === 'chart') {
    const heading = [...document.querySelectorAll('h1, h2')].some((h) => h.textContent.trim() === `${name} · 차트`);
    return heading && /아직 작성한 차트가 없습니다/.test(text) ? 'loaded' : 'loading';
  }
  return text.includes(name) && text.includes(consultation) ? 'loaded' : 'loading';
}

/** Waits until the page shows the customer's records; fails with what it shows when it does not. */
async function loaded(page, what) {
  let last = null;
  await waitUntil(async () => {
    last = await run.session.execute(pageState, page, CUSTOMER_NAME, CONSULTATION);
    if (last.startsWith('failed')) throw new Error(`${what}: ${last}`);
    return last === 'loaded';
  }, `${what} showing the customer's records`);
}

const addressOf = (page) => {
  const url = new URL('qvapp://app.localhost/');
  url.search = new URLSearchParams({ mode: 'staff', page, customer: customerId, visit: visitId }).toString();
  return url.href;
};

/** Loads `address` in full and waits until the new document replaced the one shown now. */
async function fullLoad(address, how) {
  await run.session.execute(() => {
    window.qvLeftDocument = true;
  });
  if (how === 'location.assign') await run.session.execute((href) => location.assign(href), address);
  else await run.session.command('POST', '/url', { url: address });
  await run.waitFor(() => window.qvLeftDocument !== true && document.readyState === 'complete', `${address} loaded`);
}

before(async () => {
  run = await startRealWindow();
  await run.signIn('데모 실장', (await demoPins())['STAFF-DEMO-DIRECTOR']);
  await registerCustomer(run, { name: CUSTOMER_NAME, birth: '19900131', phone: '0298765432' });
  // A visit: the first-visit questionnaire of the customer, without a booking.
  await run.click({ role: 'button', name: '관리사 문진 시작' });
  await run.find({ role: 'heading', name: '첫 방문 설문' });
  await run.click({ role: 'button', name: '예약 연결 없이 진행' });
  await answerFirstVisit(run);
  await run.find({ role: 'heading', name: '고객 이력' });
  await run.find({ role: 'text', name: CONSULTATION });
  const address = new URL(await run.session.url());
  customerId = address.searchParams.get('customer');
  visitId = address.searchParams.get('visit');
  assert.match(customerId ?? '', /^QV-SYNTH-/);
  assert.match(visitId ?? '', /^VISIT-\d{6}-[0-9A-Z]{6}$/);
});

after(async () => {
  await run?.close();
});

test('the chart and the records of a customer open by a full load of their address, one right after another', async () => {
  // Each page is loaded twice: the first is left as soon as its document is complete, while its
  // start-up reads and writes run; the second shows its records and is left as soon as it does.
  const loads = [
    ['chart', 'location.assign'],
    ['records', 'location.assign'],
    ['chart', 'navigation'],
    ['records', 'navigation'],
    ['chart', 'location.assign'],
    ['records', 'location.assign'],
  ];
  for (const [page, how] of loads) {
    await fullLoad(addressOf(page), how);
    await fullLoad(addressOf(page), how);
    await loaded(page, `the ${page} page loaded by ${how}`);
  }
  await run.shootBoth('full-load', 'records');
  await fullLoad(addressOf('chart'), 'location.assign');
  await loaded('chart', 'the chart page loaded by location.assign');
  await run.shootBoth('full-load', 'chart');
});

test("a page brought back by the engine's history shows its records again", async () => {
  await fullLoad(addressOf('records'), 'location.assign');
  await loaded('records', 'the records page');
  await run.session.execute(() => history.back());
  await run.waitFor(() => new URL(location.href).searchParams.get('page') === 'chart', 'the chart page again');
  await loaded('chart', 'the chart page brought back');
});

test("the chart and the records of the customer open in work windows of their own, which load their page's address", async () => {
  const main = await run.session.command('GET', '/window');
  for (const [page, label] of [
    ['chart', '차팅'],
    ['records', '고객 이력'],
  ]) {
    await run.click({ css: `button.qv-nav-item[data-page="${page}"]` });
    await loaded(page, `the ${page} page of the main window`);
    const before = await run.session.command('GET', '/window/handles');
    // The engine's driver refuses its own click on this sidebar item ("element not interactable")
    // though it is shown; the item is pressed by the page's own click instead.
    const item = await run.find({ role: 'button', name: `${label} 새 창`, enabled: true });
    await run.session.execute((button) => button.click(), item);
    const opened = await waitUntil(
      async () => (await run.session.command('GET', '/window/handles')).find((handle) => !before.includes(handle)),
      `the work window of the ${page} page`,
    );
    await run.session.command('POST', '/window', { handle: opened });
    assert.equal(new URL(await run.session.url()).searchParams.get('customer'), customerId);
    await loaded(page, `the ${page} page in its work window`);
    await run.shootBoth('full-load', `work-window-${page}`);
    await run.session.command('POST', '/window', { handle: main });
  }
});
