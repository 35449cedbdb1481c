// Type-ahead search on the customers page over 10,000 customers: the time from a keystroke in the
// search field to the list drawn for it (the table changed and laid out), in Chromium with
// the built client and the scripted fake host. The floor is the plain IndexedDB index look-up of
// one phone number per keystroke (an exact look-up on the phone index) in the same page.
// Prints JSON lines {"name","value","unit"} (scripts/bench).
//   node bench/customer-search.bench.mjs [customers]
import { DIST, launchBrowser } from '../tests/browser/support/browser.mjs';
import { openCustomersPage, seedCustomers } from '../tests/browser/support/customers.mjs';
import { startStaticServer } from '../tests/browser/support/server.mjs';

const count = Number(process.argv[2] ?? 10000);
const server = await startStaticServer(DIST);
const browser = await launchBrowser();
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
try {
  const page = await openCustomersPage(browser, server.origin);
  await seedCustomers(page, count);
  await page.getByText(`고객 ${count}명`).waitFor({ timeout: 120_000 });
  // Every keystroke changes the hits (their count at least), so each one is seen drawn.
  const keys = ['김', '김하', '김하늘', '김하늘1', '김하늘', '김하', '김', '이', '이서', '이서준', '이서준5', '이서'];
  const figures = await page.evaluate(async (keys) => {
    const input = document.querySelector('#qv-customer-search');
    // The rows and the count above them: the rows in view may stay the same for a narrower query.
    const body = document.querySelector('table[aria-label="고객 목록"]').closest('section');
    // Style and layout of the changed list, forced at once (a background page draws no frames).
    const drawn = () => document.querySelector('table[aria-label="고객 목록"]').getBoundingClientRect().height;
    const program = [];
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
    }
    const [{ name }] = (await indexedDB.databases()).filter((d) => d.name.startsWith('quorvane'));
    const db = await new Promise((resolve) => {
      const request = indexedDB.open(name);
      request.onsuccess = () => resolve(request.result);
    });
    const floor = [];
    for (const [i, key] of keys.entries()) {
      // One customer's phone, looked up exactly, as the program's own phone index look-ups are.
      const digits = `010${String(10000000 + (key.length * 1000 + i) * 7919).slice(-8)}`;
      const start = performance.now();
      await new Promise((resolve) => {
        const request = db.transaction('customers').objectStore('customers').index('phoneNormalized').getAll(digits);
        request.onsuccess = () => resolve(request.result);
      });
      floor.push(performance.now() - start);
    }
    db.close();
    return { program, floor };
  }, keys);
  const figure = (name, value, unit, goal) => console.log(JSON.stringify({ name, value, unit, goal }));
  const n = count.toLocaleString('en-US');
  figure(
    `customer type-ahead over ${n}, keystroke to list drawn (median)`,
    Math.round(median(figures.program) * 10) / 10,
    'ms',
    3,
  );
  figure(
    `customer type-ahead over ${n}, keystroke to list drawn (median)_floor`,
    Math.round(median(figures.floor) * 10) / 10,
    'ms',
  );
} finally {
  await browser.close();
  await server.close();
}
