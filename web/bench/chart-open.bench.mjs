// Opening a customer's chart with 200 chart documents: from mounting the chart page to all
// 200 records shown, and to its first records shown, each against reading the same records
// from IndexedDB alone, in Chromium and in the desktop host's engine (WebKitGTK, bench/engine.mjs),
// each floor in the same engine as its figure. Prints JSON lines {name, value, unit}; the median
// of `runs` openings.
//   node bench/chart-open.bench.mjs [runs]
import { startChartHarness } from './chart-harness.mjs';
import { inChromiumAndEngine } from './engine.mjs';

const runs = Number(process.argv[2] ?? 5);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function measure(page, origin, suffix) {
  await page.setViewportSize({ width: 1440, height: 960 });
  await page.goto(`${origin}/`);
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
  const figure = (name, values, goal) =>
    console.log(JSON.stringify({ name, value: Number(median(values).toFixed(1)), unit: 'ms', goal }));
  figure(`chart_open_200${suffix}`, open, 1.5);
  figure(`chart_open_200${suffix}_floor`, read);
  figure(`chart_open_200_first_screen${suffix}`, first, 1.2);
  figure(`chart_open_200_first_screen${suffix}_floor`, read);
}

const harness = await startChartHarness();
try {
  await inChromiumAndEngine((page, suffix) => measure(page, harness.origin, suffix), { programWindow: true });
} finally {
  await harness.close();
}
