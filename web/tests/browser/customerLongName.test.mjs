// The customer list with a customer whose name is 100 characters long, in a browser of its own
// (a fresh clinic database), at both window sizes.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openCustomersPage, seedCustomers } from './support/customers.mjs';
import { useServedClient } from './support/served.mjs';

const served = useServedClient();

test('a name of 100 characters is cut in the list, whole on hover, and keeps every column and row in place', async () => {
  const page = await openCustomersPage(served.browser, served.shop.origin);
  const long = `한서윤 ${'강남본점 소개 이벤트 고객 '.repeat(7)}`.slice(0, 100);
  await seedCustomers(page, 3, { names: { 1: long } });
  await page.getByText('고객 3명').waitFor();
  for (const viewport of [
    { width: 1024, height: 720 },
    { width: 1440, height: 960 },
  ]) {
    await page.setViewportSize(viewport);
    const where = `${viewport.width}×${viewport.height}`;
    const layout = await page.evaluate((name) => {
      const wrap = document.querySelector('table[aria-label="고객 목록"]').closest('.qv-table-wrap');
      const frame = wrap.getBoundingClientRect();
      const open = [...wrap.querySelectorAll('th')].find((th) => th.textContent === '열기').getBoundingClientRect();
      const rows = [...wrap.querySelectorAll('tbody tr:not([aria-hidden])')].map((row) => ({
        long: row.textContent.includes(name),
        height: row.getBoundingClientRect().height,
      }));
      const cut = [...wrap.querySelectorAll('[title]')].find((e) => e.title === name);
      return {
        sideways: wrap.scrollWidth > wrap.clientWidth + 1,
        openInView: open.right <= frame.right + 1,
        longHeight: rows.find((row) => row.long).height,
        otherHeight: rows.find((row) => !row.long).height,
        wholeOnHover: cut ? cut.textContent === name && cut.scrollWidth > cut.clientWidth : false,
      };
    }, long);
    assert.equal(layout.sideways, false, `${where}: the list scrolls sideways`);
    assert.equal(layout.openInView, true, `${where}: "열기" leaves the view`);
    assert.equal(layout.longHeight, layout.otherHeight, `${where}: the long name's row is taller`);
    assert.equal(layout.wholeOnHover, true, `${where}: the cut name shows whole on hover`);
  }
});
