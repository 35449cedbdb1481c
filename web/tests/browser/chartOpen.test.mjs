// Opening a long chart in Chromium: the first records show before the rest are built, the page
// ends with every record in reading order, and a record's drawings are built when their list opens;
// days out of view are skipped whole but for the day being written, and a drawing list opens by its
// button; a record's paragraphs read in their own weight, colour and size.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useChartHarness } from './support/chartHarness.mjs';
import { settlesTo } from './support/waits.mjs';

const chart = useChartHarness();

test('a chart of 200 records shows its first screen first and ends with every record in reading order', async () => {
  const page = await chart.open({ width: 1440, height: 960 });
  const opened = await page.evaluate(async () => {
    const seeded = await window.qvChartBench.seedChart(200);
    return window.qvChartBench.openChartWatched(seeded.db, seeded.customerId, 200, true);
  });
  assert.ok(opened.firstCount > 0 && opened.firstCount < 200, `first shown: ${opened.firstCount} records`);
  // One record a day: the first screen bookmarks the days it shows.
  assert.equal(opened.firstBookmarks, opened.firstCount, 'date bookmarks on the first screen');
  // The seeded records are one a day, the newest last: the chart reads newest first.
  const newestFirst = Array.from(
    { length: 200 },
    (_, i) => `CHART-DOC-00000000-0000-4000-8000-${String(199 - i).padStart(12, '0')}`,
  );
  assert.deepEqual(opened.order, newestFirst);
  assert.equal(opened.drawingsBuilt, 0, 'no drawing is built while its list is closed');
  // The page is measured as staff see it: with the client's style sheets.
  assert.equal(
    await page
      .locator('.qv-record')
      .first()
      .evaluate((record) => getComputedStyle(record).borderTopLeftRadius),
    '8px',
    'a record drawn with the chart style sheet',
  );

  const record = page.locator(`[data-record="${newestFirst[0]}"]`);
  await record.getByText('그림 표시 3개 보기').click();
  const views = record.locator('.qv-record-drawings .qv-drawing');
  await views.first().waitFor();
  assert.deepEqual(await views.evaluateAll((list) => list.map((view) => [view.dataset.view, view.dataset.marks])), [
    ['front', '2'],
    ['back', '1'],
  ]);
  assert.equal(await page.locator('.qv-record-drawings canvas').count(), 2, 'only the opened list drew');
});

test('a long chart is built whole after its first screen even while the window never goes idle', async () => {
  const page = await chart.open({ width: 1440, height: 960 });
  await page.evaluate(async () => {
    // A window kept busy: no idle period ever comes.
    window.requestIdleCallback = () => 0;
    window.cancelIdleCallback = () => undefined;
    const seeded = await window.qvChartBench.seedChart(200);
    window.__opened = window.qvChartBench.openChartWatched(seeded.db, seeded.customerId, 200, true);
  });
  try {
    await page.waitForFunction(() => document.querySelectorAll('.qv-record').length === 200);
  } catch (error) {
    const shown = await page.locator('.qv-record').count();
    assert.fail(`waited for all 200 records of the chart, ${shown} shown: ${error.message}`);
  }
  const opened = await page.evaluate(() => window.__opened);
  assert.ok(opened.firstCount > 0 && opened.firstCount < 200, `first shown: ${opened.firstCount} records`);
});

test('taking up one record of a long chart renders no other record again', async () => {
  const page = await chart.open({ width: 1440, height: 960 });
  const newest = 'CHART-DOC-00000000-0000-4000-8000-000000000199';
  await page.evaluate(async () => {
    const seeded = await window.qvChartBench.seedChart(200);
    await window.qvChartBench.openChartWatched(seeded.db, seeded.customerId, 200, true);
  });
  const before = await page.evaluate(() => window.qvChartBench.recordRenders());
  await page.locator(`[data-record="${newest}"]`).getByRole('button', { name: '이어 쓰기' }).click();
  await page.locator(`[data-record="${newest}"].qv-record-active`).waitFor();
  const after = await page.evaluate(
    () => new Promise((resolve) => requestAnimationFrame(() => resolve(window.qvChartBench.recordRenders()))),
  );
  assert.equal(after - before, 0, 'records rendered again when one record was taken up');
  assert.equal(await page.locator('.qv-record').count(), 200);
  assert.equal(await page.locator('.qv-record-active').count(), 1);

  // The date bookmarks follow the query through the page's renders.
  const bookmarks = page.locator('.qv-date-list button');
  assert.equal(await bookmarks.count(), 200);
  const dateSearch = page.getByLabel('날짜 책갈피');
  await dateSearch.fill('2026-01-0');
  await page.waitForFunction(() => document.querySelectorAll('.qv-date-list button').length === 9);
  await dateSearch.fill('20260315');
  await page.waitForFunction(() => document.querySelectorAll('.qv-date-list button').length === 1);
  await dateSearch.fill('');
  await page.waitForFunction(() => document.querySelectorAll('.qv-date-list button').length === 200);
});

test('days out of view are skipped whole, the day being written is drawn, and a drawing list opens by its button', async () => {
  const page = await chart.open({ width: 1440, height: 960 });
  const newest = 'CHART-DOC-00000000-0000-4000-8000-000000000199';
  await page.evaluate(async () => {
    const seeded = await window.qvChartBench.seedChart(200);
    await window.qvChartBench.openChartWatched(seeded.db, seeded.customerId, 200, true);
  });
  const record = page.locator(`[data-record="${newest}"]`);
  await record.getByRole('button', { name: '이어 쓰기' }).click();
  await page.locator(`[data-record="${newest}"].qv-record-active`).waitFor();
  // The newest day is first; the chart scrolled to its end leaves it and the middle out of view.
  await page.locator('.qv-lanes').evaluate((lanes) => lanes.scrollTo(0, lanes.scrollHeight));
  const drawn = (day) =>
    page.evaluate(
      (day) =>
        document
          .querySelector(`.qv-day[data-day="${day}"] .qv-day-head`)
          .checkVisibility({ contentVisibilityAuto: true }),
      day,
    );
  await settlesTo(() => drawn('2026-04-10'), false, 'the heading of a day in the middle of the chart skipped');
  await settlesTo(() => drawn('2026-07-19'), true, 'the heading of the day being written drawn');

  const other = page.locator('[data-record="CHART-DOC-00000000-0000-4000-8000-000000000000"]');
  const toggle = other.getByRole('button', { name: '그림 표시 3개 보기' });
  await toggle.scrollIntoViewIfNeeded();
  assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
  await toggle.click();
  await other.locator('.qv-record-drawings .qv-drawing').first().waitFor();
  assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
  await toggle.click();
  await other.locator('.qv-record-drawings .qv-drawing').first().waitFor({ state: 'detached' });
  assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
});

test('a record of a long chart is built of its head, its paragraphs and its buttons alone, and reads whole', async () => {
  const page = await chart.open({ width: 1440, height: 960 });
  const oldest = 'CHART-DOC-00000000-0000-4000-8000-000000000000';
  await page.evaluate(async () => {
    const seeded = await window.qvChartBench.seedChart(200);
    await window.qvChartBench.openChartWatched(seeded.db, seeded.customerId, 200, true);
  });
  // Every element of a record is built and styled in each of a long chart's hundreds of records:
  // no wrapper of its head's text nor of its drawing list's button.
  const record = page.locator(`[data-record="${oldest}"]`);
  assert.deepEqual(
    await record.evaluate((article) => [article, ...article.querySelectorAll('*')].map((e) => e.localName)),
    ['article', 'header', 'button', 'div', 'p', 'p', 'p', 'p', 'p', 'p', 'button'],
  );
  // Out of view, it holds the text a search of the page finds and the names a screen reader reads.
  assert.equal(
    await record.evaluate((article) => article.checkVisibility({ contentVisibilityAuto: true })),
    false,
    'the oldest record is out of view',
  );
  const text = await record.evaluate((article) => article.textContent);
  for (let line = 1; line <= 6; line++) {
    assert.ok(text.includes(`2026-01-01 관리 기록 ${line}: 어깨와 목의 긴장`), `paragraph ${line} in "${text}"`);
  }
  assert.match(await record.locator('header').textContent(), /^벤치 관리사 · \d{2}:\d{2}이어 쓰기$/);
  assert.deepEqual(await record.getByRole('button').allTextContents(), ['이어 쓰기', '그림 표시 3개 보기']);
  assert.equal(await record.getByRole('button', { name: '그림 표시 3개 보기' }).getAttribute('aria-expanded'), 'false');
});

test("a record's reading draws each paragraph in its own weight, colour and size", async () => {
  const page = await chart.open({ width: 1440, height: 960 });
  const cases = [
    { block: { bold: false, color: 'ink', size: 16 }, weight: '400', color: 'rgb(20, 35, 60)', size: '16px' },
    { block: { bold: true, color: 'ink', size: 16 }, weight: '700', color: 'rgb(20, 35, 60)', size: '16px' },
    { block: { bold: false, color: 'blue', size: 12 }, weight: '400', color: 'rgb(11, 85, 212)', size: '12px' },
    { block: { bold: true, color: 'red', size: 32 }, weight: '700', color: 'rgb(168, 36, 56)', size: '32px' },
    { block: { bold: false, color: 'red', size: 20 }, weight: '400', color: 'rgb(168, 36, 56)', size: '20px' },
  ];
  const blocks = cases.map(({ block }, i) => ({ id: `b-${i}`, text: `문단 ${i}`, ...block }));
  const styles = await page.evaluate((blocks) => window.qvChartBench.readingStyles(blocks), blocks);
  assert.deepEqual(
    styles,
    cases.map(({ weight, color, size }) => ({ weight, color, size })),
  );
});
