// Opening a long chart in Chromium: the first records show before the rest are built, the page
// ends with every record in reading order, and a record's drawings are built when their list opens.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useChartHarness } from './support/chartHarness.mjs';

const chart = useChartHarness();

test('a chart of 200 records shows its first screen first and ends with every record in reading order', async () => {
  const page = await chart.open({ width: 1440, height: 960 });
  const opened = await page.evaluate(async () => {
    const seeded = await window.qvChartBench.seedChart(200);
    return window.qvChartBench.openChartWatched(seeded.db, seeded.customerId, 200, true);
  });
  assert.ok(opened.firstCount > 0 && opened.firstCount < 200, `first shown: ${opened.firstCount} records`);
  // The seeded records are one a day, the newest last: the chart reads newest first.
  const newestFirst = Array.from(
    { length: 200 },
    (_, i) => `CHART-DOC-00000000-0000-4000-8000-${String(199 - i).padStart(12, '0')}`,
  );
  assert.deepEqual(opened.order, newestFirst);
  assert.equal(opened.drawingsBuilt, 0, 'no drawing is built while its list is closed');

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
