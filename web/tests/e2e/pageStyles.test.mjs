// Page styles against the real program: once every page of the navigation has been opened (and
// with it every page's stylesheet loaded, as in a day's work), the chart, calendar and customers
// pages show no element that a rule written for another page styles, and the chart's paragraphs
// of several lines stand one below the other.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { foreignRules } from './support/pageStyles.mjs';
import { openAttached, programForFile } from './support/program.mjs';

const file = programForFile();
const CUSTOMER = 'QV-240301-01';

test("after every page was opened, the chart, calendar and customers pages show no other page's styles", async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(
    file.browser.context,
    attached,
    `/?mode=staff&page=appointments&customer=${CUSTOMER}`,
  );
  await page.setViewportSize({ width: 1024, height: 720 });
  const nav = (id) => page.locator(`button.qv-nav-item[data-page="${id}"]`);
  await nav('appointments').first().waitFor();
  const ids = await page
    .locator('button.qv-nav-item[data-page]')
    .evaluateAll((items) => items.map((item) => item.dataset.page));
  for (const id of ['chart', 'appointments', 'customers']) assert.ok(ids.includes(id), `the navigation lacks ${id}`);
  for (const id of [...ids.filter((id) => id !== 'chart'), 'chart']) {
    await nav(id).click();
    await page.locator(`button.qv-nav-item[data-page="${id}"][aria-current=page]`).waitFor();
  }

  // A chart record of several paragraphs, one of them long enough to wrap.
  const newRecord = page.getByRole('button', { name: '오늘 날짜 · 새 기록' });
  await newRecord.waitFor();
  await page.waitForFunction(() => !document.querySelector('.qv-chart-actions button[title="Ctrl+D"]')?.disabled);
  await newRecord.click();
  await page.getByRole('textbox', { name: '차트 글' }).click();
  await page.keyboard.type('어깨 결림 호소');
  await page.keyboard.press('Enter');
  await page.keyboard.type('승모근 긴장 완화 관리 '.repeat(12));
  await page.keyboard.press('Enter');
  await page.keyboard.type('다음 방문 때 목 상태 확인');
  await page.locator('.qv-editor .qv-block', { hasText: '다음 방문 때 목 상태 확인' }).waitFor();
  const paragraphs = await page.locator('.qv-editor .qv-block').evaluateAll((blocks) =>
    blocks.map((block) => {
      const box = block.getBoundingClientRect();
      return { position: getComputedStyle(block).position, top: box.top, bottom: box.bottom };
    }),
  );
  assert.equal(paragraphs.length, 3);
  for (const [index, paragraph] of paragraphs.entries()) {
    assert.equal(paragraph.position, 'static', `paragraph ${index + 1} is placed as ${paragraph.position}`);
    if (index > 0)
      assert.ok(paragraph.top >= paragraphs[index - 1].bottom, `paragraph ${index + 1} overlaps the one above`);
  }
  assert.ok(
    paragraphs[1].bottom - paragraphs[1].top > paragraphs[0].bottom - paragraphs[0].top,
    'the long paragraph wraps',
  );
  assert.deepEqual(await foreignRules(page, 'chart'), []);
  await page.getByRole('button', { name: '차트 저장' }).click();
  await page.getByText('1건 이 기기에 저장했습니다.').waitFor();

  await nav('appointments').click();
  await page.locator('.qv-calendar').waitFor();
  assert.deepEqual(await foreignRules(page, 'appointments'), []);
  await nav('customers').click();
  await page.getByRole('heading', { name: '고객', exact: true }).waitFor();
  assert.deepEqual(await foreignRules(page, 'customers'), []);
  await page.close();
});
