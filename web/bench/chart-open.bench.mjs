// Opening a customer's chart with 200 chart documents: from mounting the chart page to all
// 200 records shown, and to its first records shown, each against reading the same records
// from IndexedDB alone. Prints JSON lines {name, value, unit}; the median of `runs` openings.
//   node bench/chart-open.bench.mjs [runs]
import { launchBrowser } from '../tests/browser/support/browser.mjs';
import { startChartHarness } from './chart-harness.mjs';

const runs = Number(process.argv[2] ?? 5);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const harness = await startChartHarness();
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1440, height: 960 });
  await page.goto(`${harness.origin}/`);
  await page.waitForFunction(() => window.qvChartBench !== undefined);
  await page.evaluate(async () => {
    window.__seeded = await window.qvChartBench.seedChart(200);
  });
  const open = [];
  const first = [];
  const read = [];
  for (let run = 0; run < runs; run++) {
    const opened = await page.evaluate(() =>
      window.qvChartBench.openChart(window.__seeded.db, window.__seeded.customerId, 200),
    );
    open.push(opened.ms);
    first.push(opened.firstMs);
    const floor = await page.evaluate(() =>
      window.qvChartBench.readChart(window.__seeded.db, window.__seeded.customerId),
    );
    if (floor.count !== 200) throw new Error(`read ${floor.count} of 200 records`);
    read.push(floor.ms);
  }
  console.log(
    JSON.stringify({ name: 'chart_open_200', value: Number(median(open).toFixed(1)), unit: 'ms', goal: 1.5 }),
  );
  console.log(JSON.stringify({ name: 'chart_open_200_floor', value: Number(median(read).toFixed(1)), unit: 'ms' }));
  const firstScreen = 'chart_open_200_first_screen';
  console.log(JSON.stringify({ name: firstScreen, value: Number(median(first).toFixed(1)), unit: 'ms' }));
  console.log(JSON.stringify({ name: `${firstScreen}_floor`, value: Number(median(read).toFixed(1)), unit: 'ms' }));
} finally {
  await browser.close();
  await harness.close();
}
