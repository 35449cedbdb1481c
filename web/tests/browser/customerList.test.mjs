// The customers page over a long list: it draws the rows in view and more as the list scrolls,
// and the type-ahead finds a customer far down the list.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openCustomersPage, seedCustomers } from './support/customers.mjs';
import { useServedClient } from './support/served.mjs';
import { settlesTo, waitUntil } from './support/waits.mjs';

const served = useServedClient();

test('a long customer list draws the rows in view, more on scrolling, and finds any customer', async () => {
  const page = await openCustomersPage(served.browser, served.shop.origin);
  await seedCustomers(page, 600);
  await page.getByText('고객 600명').waitFor();
  const rows = page.getByRole('table', { name: '고객 목록' }).locator('tbody tr:not([aria-hidden])');
  const first = await waitUntil(() => rows.count(), 'the first rows drawn');
  assert.ok(first > 0 && first < 100, `the first drawing holds the rows in view, not all 600 (${first})`);

  await rows.last().scrollIntoViewIfNeeded();
  await page.waitForFunction(
    (before) => document.querySelectorAll('table[aria-label="고객 목록"] tbody tr:not([aria-hidden])').length > before,
    first,
  );

  // Customer 541 is far below the drawn rows; the type-ahead finds it.
  await page.getByRole('searchbox', { name: '이름·연락처 찾기' }).fill('이다온541');
  await page.getByText('1명 검색됨').waitFor();
  await settlesTo(
    async () => (await rows.allInnerTexts()).map((text) => text.split('\t')[0]),
    ['이다온541'],
    'the one hit drawn alone',
  );
});
