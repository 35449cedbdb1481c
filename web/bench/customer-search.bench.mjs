// Type-ahead search on the customers page over 10,000 customers: the time from a keystroke in the
// search field to the list drawn for it (the table changed and laid out), with the built client
// and the scripted fake host, in Chromium and in the desktop host's engine (WebKitGTK,
// bench/engine.mjs). The floor is what the list costs without the page:
// the same customers (read once beforehand, as the page holds them) filtered by a plain loop over
// their names and phones, and as many rows as the page drew for that keystroke drawn as plain
// table rows of the same eight cells and laid out, in the same page and engine.
// Prints JSON lines {"name","value","unit"} (scripts/bench).
//   node bench/customer-search.bench.mjs [customers]
import { DIST, launchBrowser, signedInStatus } from '../tests/browser/support/browser.mjs';
import { openCustomersPage, seedCustomers } from '../tests/browser/support/customers.mjs';
import { startStaticServer } from '../tests/browser/support/server.mjs';
import { IN_ENGINE, launchEngine, startClientWithFakeHost } from './engine.mjs';

const count = Number(process.argv[2] ?? 10000);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** Seeds `count` customers into the open customers page, times the keystrokes and prints the figures. */
async function measure(page, suffix) {
  await seedCustomers(page, count);
  await page.waitForFunction((text) => document.body.innerText.includes(text), `고객 ${count}명`);
  // Every keystroke changes the hits (their count at least), so each one is seen drawn.
  const keys = ['김', '김하', '김하늘', '김하늘1', '김하늘', '김하', '김', '이', '이서', '이서준', '이서준5', '이서'];
  const figures = await page.evaluate(async (keys) => {
    const input = document.querySelector('#qv-customer-search');
    // The rows and the count above them: the rows in view may stay the same for a narrower query.
    const body = document.querySelector('table[aria-label="고객 목록"]').closest('section');
    // Style and layout of the changed list, forced at once (a background page draws no frames).
    const drawn = () => document.querySelector('table[aria-label="고객 목록"]').getBoundingClientRect().height;
    const program = [];
    const drawnRows = [];
    for (const key of keys) {
      const changed = new Promise((resolve, reject) => {
        const observer = new MutationObserver(() => {
          observer.disconnect();
          resolve();
        });
        observer.observe(body, { childList: true, subtree: true, characterData: true });
        setTimeout(() => reject(new Error(`the list did not change for ${key}`)), 30_000);
      });
      const start = performance.now();
      input.value = key;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await changed;
      drawn();
      program.push(performance.now() - start);
      drawnRows.push(body.querySelectorAll('tbody tr:not([aria-hidden])').length);
    }
    const [{ name }] = (await indexedDB.databases()).filter((d) => d.name.startsWith('quorvane'));
    const db = await new Promise((resolve) => {
      const request = indexedDB.open(name);
      request.onsuccess = () => resolve(request.result);
    });
    const customers = await new Promise((resolve) => {
      const request = db.transaction('customers').objectStore('customers').getAll();
      request.onsuccess = () => resolve(request.result);
    });
    db.close();
    const plain = document.createElement('table');
    document.body.append(plain);
    const floor = [];
    for (const [i, key] of keys.entries()) {
      const start = performance.now();
      const digits = key.replace(/\D/g, '');
      const hits = [];
      for (const customer of customers) {
        if (customer.name.includes(key) || (digits && customer.phoneNormalized.includes(digits))) hits.push(customer);
      }
      const rows = document.createElement('tbody');
      for (const customer of hits.slice(0, drawnRows[i])) {
        const row = document.createElement('tr');
        for (const cell of [
          customer.name,
          customer.birth,
          customer.phone,
          '-',
          '0회',
          customer.concern,
          '',
          '이력 차팅',
        ]) {
          const td = document.createElement('td');
          td.textContent = cell;
          row.append(td);
        }
        rows.append(row);
      }
      plain.replaceChildren(rows);
      plain.getBoundingClientRect().height;
      floor.push(performance.now() - start);
    }
    plain.remove();
    return { program, floor };
  }, keys);
  const figure = (name, value, unit, goal) => console.log(JSON.stringify({ name, value, unit, goal }));
  const n = count.toLocaleString('en-US');
  figure(
    `customer type-ahead over ${n}, keystroke to list drawn (median)${suffix}`,
    Math.round(median(figures.program) * 10) / 10,
    'ms',
    2,
  );
  figure(
    `customer type-ahead over ${n}, keystroke to list drawn (median)${suffix}_floor`,
    Math.round(median(figures.floor) * 10) / 10,
    'ms',
  );
}

const server = await startStaticServer(DIST);
try {
  const browser = await launchBrowser();
  try {
    await measure(await openCustomersPage(browser, server.origin), '');
  } finally {
    await browser.close();
  }
} finally {
  await server.close();
}
const client = await startClientWithFakeHost({ answers: { hub_status: signedInStatus('director') } });
try {
  const engine = await launchEngine();
  try {
    const { page } = engine;
    await page.setViewportSize({ width: 1440, height: 960 });
    await page.goto(`${client.origin}/?mode=staff&page=customers`);
    await page.waitForFunction(() => window.__qvReadyAt !== null);
    await page.waitForFunction(() => document.body.innerText.includes('고객 0명'));
    await measure(page, IN_ENGINE);
  } finally {
    await engine.close();
  }
} finally {
  await client.close();
}
