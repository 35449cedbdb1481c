// The plain browser preview: no script bridge, so no native call, no recovery
// reload, and the offline shell's service worker on a loopback host.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { readyEventScript } from './support/browser.mjs';
import { useServedClient } from './support/served.mjs';

const served = useServedClient();

test('the recovery script stays inactive in the browser preview', async () => {
  const page = await served.browser.context.newPage();
  let loads = 0;
  page.on('load', () => loads++);
  await page.clock.install();
  // The client is kept from starting: only the recovery script could act now.
  await page.route('**/assets/index-*.js', (route) => route.fulfill({ contentType: 'text/javascript', body: '' }));
  await page.goto(`${served.shop.origin}/?mode=staff`);
  await page.clock.runFor(10_000);
  assert.equal(loads, 1);
  assert.equal(await page.getByText('쿼베인 화면 준비 중').count(), 1);
  await page.close();
});

test('the preview starts without native calls and registers the offline shell', async () => {
  const page = await served.browser.context.newPage();
  await page.addInitScript({ content: readyEventScript() });
  await page.goto(`${served.shop.origin}/?mode=staff`);
  await page.waitForFunction(() => window.__qvReadyAt !== null);
  await page.getByText('웹 미리보기 · 0.3.34').waitFor();
  await page.getByRole('heading', { name: '오늘의 업무 시작' }).waitFor();
  assert.equal(await page.evaluate(() => '__QV_HOST__' in window), false);
  await page.waitForFunction(async () => {
    const registration = await navigator.serviceWorker.getRegistration('/');
    return registration?.active?.scriptURL.endsWith('/sw.js') ?? false;
  });
  await page.reload();
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null);

  // Private paths and authorised requests always reach the network, and static files come
  // from the cache once stored. Counted on a copy of the script under an address of its own,
  // fetched from a page of the worker's scope where the client does not run: after each load
  // the client has the worker fetch every file it loaded, whenever the worker gets to it.
  const count = (url, authorization = null) =>
    served.shop.requests.filter((request) => request.url === url && request.authorization === authorization).length;
  const script = await page.evaluate(() => document.querySelector('script[type=module]').getAttribute('src'));
  const probe = `${script}?probe`;
  const plain = await served.browser.context.newPage();
  await plain.goto(`${served.shop.origin}/third-party-notices.txt`);
  await plain.waitForFunction(() => navigator.serviceWorker.controller !== null);
  const pulls = count('/sync/v1/pull');
  await plain.evaluate(async (src) => {
    await fetch('/sync/v1/pull');
    await fetch('/sync/v1/pull');
    await fetch(src);
  }, probe);
  assert.equal(count('/sync/v1/pull') - pulls, 2);
  assert.equal(count(probe), 1);
  await plain.waitForFunction(
    async (src) => (await caches.match(src, { cacheName: 'quorvane-static-v1' })) !== undefined,
    probe,
  );
  // The page can see the stored copy a moment before the worker's own look-up does: a fetch or
  // two may still reach the network, never more, and from then on none does.
  let early = 0;
  for (let before = count(probe); ; before = count(probe)) {
    await plain.evaluate((src) => fetch(src).then((response) => response.text()), probe);
    if (count(probe) === before) break;
    early++;
    assert.ok(early <= 2, `the worker still fetched the stored ${probe} from the network ${early} times`);
  }
  await plain.evaluate(async (src) => {
    await fetch(src);
    await fetch(src);
    await fetch(src, { headers: { Authorization: 'Bearer x' } });
  }, probe);
  assert.equal(count(probe), 1 + early);
  assert.equal(count(probe, 'Bearer x'), 1);
  await plain.close();
  const cached = await page.evaluate(async () => {
    const names = await caches.keys();
    return names.sort();
  });
  assert.deepEqual(cached, ['quorvane-shell-v1', 'quorvane-static-v1']);
  await page.close();
});
