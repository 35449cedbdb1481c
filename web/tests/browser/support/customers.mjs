// The customers page for browser tests and benchmarks: opened with the scripted fake host as a
// signed-in director, and customers written straight into the page's own clinic database.
import { openWithFakeHost, signedInStatus } from './browser.mjs';

/**
 * A new page of `browser` on the customers page of the client served at `origin`, its list empty;
 * `host` adds options of the fake host (a work window's `label`, more `answers`).
 */
export async function openCustomersPage(browser, origin, host = {}) {
  const page = await openWithFakeHost(browser.context, origin, {
    host: { ...host, answers: { hub_status: signedInStatus('director'), ...host.answers } },
    path: '/?mode=staff&page=customers',
    viewport: { width: 1440, height: 960 },
  });
  await page.getByRole('heading', { name: '고객', exact: true }).waitFor();
  await page.getByText('고객 0명').waitFor();
  return page;
}

/**
 * `count` customers of store "store-1": names from ten family names and ten given names with the
 * index appended (but every 97th) unless `names` gives the customer of an index hers, phones "010"
 * + 8 digits, one concern unless `concerns` gives the customer of an index hers, one birth date.
 */
export async function seedCustomers(page, count, { names = {}, concerns = {} } = {}) {
  // The first screen can show before the page has opened its database.
  await page.waitForFunction(async () => (await indexedDB.databases()).some((d) => d.name.startsWith('quorvane')));
  await page.evaluate(
    async ({ count, names, concerns }) => {
      const [{ name }] = (await indexedDB.databases()).filter((d) => d.name.startsWith('quorvane'));
      const db = await new Promise((resolve, reject) => {
        const request = indexedDB.open(name);
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
      const family = '김이박최정강조윤장임';
      const given = ['하늘', '서준', '지민', '민수', '다온', '하온', '서연', '지우', '도윤', '예린'];
      await new Promise((resolve, reject) => {
        const tx = db.transaction('customers', 'readwrite');
        const store = tx.objectStore('customers');
        for (let i = 0; i < count; i++) {
          const digits = `010${String(10000000 + i * 7919).slice(-8)}`;
          store.put({
            id: `QV-BENCH-${i}`,
            storeId: 'store-1',
            name: names[i] ?? `${family[i % 10]}${given[Math.floor(i / 10) % 10]}${i % 97 === 0 ? '' : i}`,
            birth: '1985-01-15',
            phone: `${digits.slice(0, 3)}-${digits.slice(3, 7)}-${digits.slice(7)}`,
            phoneNormalized: digits,
            concern: concerns[i] ?? '어깨 결림',
            createdAt: new Date(Date.UTC(2026, 0, 1) + i * 60000).toISOString(),
            updatedAt: '2026-01-01T00:00:00.000Z',
            revision: 1,
            deletedAt: null,
          });
        }
        tx.oncomplete = resolve;
        tx.onerror = () => reject(tx.error);
      });
      db.close();
      window.dispatchEvent(new CustomEvent('qv-local-records-changed'));
    },
    { count, names, concerns },
  );
}
