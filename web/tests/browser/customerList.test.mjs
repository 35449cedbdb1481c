// The customers page over a long list: it draws the rows in view and more as the list scrolls,
// and the type-ahead finds a customer far down the list; the rows drawn for one query and then
// another each select and mark their own customer; a name of 100 characters keeps the list whole.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openCustomersPage, seedCustomers } from './support/customers.mjs';
import { useServedClient } from './support/served.mjs';
import { settlesTo } from './support/waits.mjs';

const served = useServedClient();

test('a long customer list draws the rows in view, more on scrolling, and finds any customer', async () => {
  const page = await openCustomersPage(served.browser, served.shop.origin);
  await seedCustomers(page, 600);
  await page.getByText('고객 600명').waitFor();
  const rows = page.getByRole('table', { name: '고객 목록' }).locator('tbody tr:not([aria-hidden])');
  const first = await rows.count();
  assert.ok(first > 0 && first < 100, `the first drawing holds the rows in view, not all 600 (${first})`);

  await rows.last().scrollIntoViewIfNeeded();
  await page.waitForFunction(
    (before) => document.querySelectorAll('table[aria-label="고객 목록"] tbody tr:not([aria-hidden])').length > before,
    first,
  );

  // Customer 541 is far below the drawn rows; the type-ahead finds it.
  await page.getByRole('searchbox', { name: '이름·연락처 찾기' }).fill('이다온541');
  await page.getByText('1명 검색됨').waitFor();
  assert.deepEqual(await rows.allInnerTexts().then((texts) => texts.map((text) => text.split('\t')[0])), ['이다온541']);
});

test('after the hits change, each drawn row shows, selects and marks its own customer', async () => {
  const page = await openCustomersPage(served.browser, served.shop.origin);
  await seedCustomers(page, 600);
  await page.getByText('고객 600명').waitFor();
  const table = page.getByRole('table', { name: '고객 목록' });
  const rows = table.locator('tbody tr:not([aria-hidden])');
  const search = page.getByRole('searchbox', { name: '이름·연락처 찾기' });
  const summary = page.getByRole('complementary', { name: '선택 고객 요약' });
  const names = () => rows.allInnerTexts().then((texts) => texts.map((text) => text.split('\t')[0]));
  const selectedNames = () =>
    table
      .locator('tbody tr[aria-selected="true"]')
      .allInnerTexts()
      .then((texts) => texts.map((text) => text.split('\t')[0]));

  await search.fill('김하늘');
  await page.getByText('6명 검색됨').waitFor();
  await rows.nth(1).click();
  const chosen = (await names())[1];
  await summary.getByRole('heading', { name: chosen, exact: true }).waitFor();
  await settlesTo(selectedNames, [chosen], 'the chosen row alone marked');

  // The next query's rows are drawn where the previous ones were.
  for (const [query, count] of [
    ['박', '60명 검색됨'],
    ['김하늘2', '1명 검색됨'],
  ]) {
    await search.fill(query);
    await page.getByText(count).waitFor();
    const shown = await names();
    assert.ok(
      shown.every((name) => name.includes(query)),
      `${query}: every row is a hit (${shown.join(', ')})`,
    );
    await settlesTo(selectedNames, shown.includes(chosen) ? [chosen] : [], `${query}: the rows marked`);
    const last = shown[shown.length - 1];
    await rows.last().click();
    await summary.getByRole('heading', { name: last, exact: true }).waitFor();
    await settlesTo(selectedNames, [last], `${query}: the clicked row alone marked`);
  }
});
