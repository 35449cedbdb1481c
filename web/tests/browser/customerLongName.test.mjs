// The customer list with a customer whose name is 100 characters long and another whose concern
// (which the questionnaire writes) is, in a browser of its own (a fresh clinic database), at both
// window sizes.
import { test } from 'node:test';
import { openCustomersPage, seedCustomers } from './support/customers.mjs';
import { useServedClient } from './support/served.mjs';
import { settlesTo, waitLimit } from './support/waits.mjs';

const served = useServedClient();

/** Runs in the page: how the customer list lays out its rows, `long` the long texts. */
function listLayout(long) {
  const wrap = document.querySelector('table[aria-label="고객 목록"]').closest('.qv-table-wrap');
  const frame = wrap.getBoundingClientRect();
  const open = [...wrap.querySelectorAll('th')].find((th) => th.textContent === '열기').getBoundingClientRect();
  const rows = [...wrap.querySelectorAll('tbody tr:not([aria-hidden])')].map((row) => {
    const tops = [...row.querySelectorAll('.qv-row-actions button')].map((b) =>
      Math.round(b.getBoundingClientRect().top),
    );
    return { height: Math.round(row.getBoundingClientRect().height), oneLine: new Set(tops).size === 1 };
  });
  const cut = (text) => {
    const element = [...wrap.querySelectorAll('[title]')].find((e) => e.title === text);
    return element ? element.textContent === text && element.scrollWidth > element.clientWidth : false;
  };
  return {
    sideways: wrap.scrollWidth > wrap.clientWidth + 1,
    openInView: open.right <= frame.right + 1,
    actionsOnOneLine: rows.every((row) => row.oneLine),
    rowHeights: [...new Set(rows.map((row) => row.height))].length,
    cutWholeOnHover: long.map(cut),
  };
}

test('a name and a concern of 100 characters are cut in the list, whole on hover, and every row keeps one line', async () => {
  const page = await openCustomersPage(served.browser, served.shop.origin);
  const name = `한서윤 ${'강남본점 소개 이벤트 고객 '.repeat(7)}`.slice(0, 100);
  const concern = `${'목과 어깨가 자주 결리고 저녁이면 다리가 붓는 편이라 순환 관리를 원함 '.repeat(3)}`.slice(0, 100);
  await seedCustomers(page, 3, { names: { 1: name }, concerns: { 2: concern } });
  await page.getByText('고객 3명').waitFor();
  for (const viewport of [
    { width: 1024, height: 720 },
    { width: 1440, height: 960 },
  ]) {
    await page.setViewportSize(viewport);
    const where = `${viewport.width}×${viewport.height}`;
    // The resize lays the list out again: waited for, never read once.
    await settlesTo(
      () => page.evaluate(listLayout, [name, concern]),
      { sideways: false, openInView: true, actionsOnOneLine: true, rowHeights: 1, cutWholeOnHover: [true, true] },
      `${where}: the list without sideways scrolling, "열기" in view, each row's "이력"/"차팅" on one line, rows of one height, the long texts cut and whole on hover`,
      { limitMs: waitLimit(20_000) },
    );
  }
});
