// The customers page's rows when the type-ahead's hits change: the rows drawn for one query and
// then another each show, select and mark their own customer. A file of its own: its clinic
// database starts empty, whatever other files' tests wrote.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openCustomersPage, seedCustomers } from './support/customers.mjs';
import { useServedClient } from './support/served.mjs';
import { settlesTo } from './support/waits.mjs';

const served = useServedClient();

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
