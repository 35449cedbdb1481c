// A 500-point brush stroke on the front body drawing, from pointer input to canvas pixels
// (every move rendered by the drawing canvas), against a bare canvas drawing the same moves
// as a growing line. Prints JSON lines {name, value, unit}; the median of `runs` strokes.
//   node bench/chart-stroke.bench.mjs [runs]
import { launchBrowser } from '../tests/browser/support/browser.mjs';
import { startChartHarness } from './chart-harness.mjs';

const runs = Number(process.argv[2] ?? 5);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const harness = await startChartHarness();
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1024, height: 900 });
  await page.goto(`${harness.origin}/`);
  await page.waitForFunction(() => window.qvChartBench !== undefined);
  const canvas = [];
  const bare = [];
  for (let run = 0; run < runs; run++) {
    const drawn = await page.evaluate(() => window.qvChartBench.canvasStroke(500));
    if (drawn.points !== 500) throw new Error(`the stroke kept ${drawn.points} of 500 points`);
    canvas.push(drawn.ms);
    bare.push((await page.evaluate(() => window.qvChartBench.bareStroke(500))).ms);
  }
  console.log(
    JSON.stringify({ name: 'chart_stroke_500', value: Number(median(canvas).toFixed(1)), unit: 'ms', goal: 2 }),
  );
  console.log(JSON.stringify({ name: 'chart_stroke_500_floor', value: Number(median(bare).toFixed(1)), unit: 'ms' }));
} finally {
  await browser.close();
  await harness.close();
}
