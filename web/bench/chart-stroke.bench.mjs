// A 500-point brush stroke on the front body drawing, from pointer input to canvas pixels
// (every move rendered by the drawing canvas), against a bare canvas drawing the same moves
// as a growing line, in Chromium and in the desktop host's engine (WebKitGTK, bench/engine.mjs),
// each floor in the same engine as its figure. Prints JSON lines {name, value, unit}; the median
// of `runs` strokes.
//   node bench/chart-stroke.bench.mjs [runs]
import { startChartHarness } from './chart-harness.mjs';
import { inChromiumAndEngine } from './engine.mjs';

const runs = Number(process.argv[2] ?? 5);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function measure(page, origin, suffix) {
  await page.setViewportSize({ width: 1024, height: 900 });
  await page.goto(`${origin}/`);
  await page.waitForFunction(() => window.qvChartBench !== undefined);
  const canvas = [];
  const bare = [];
  for (let run = 0; run < runs; run++) {
    const drawn = await page.evaluate(() => window.qvChartBench.canvasStroke(500));
    if (drawn.points !== 500) throw new Error(`the stroke kept ${drawn.points} of 500 points`);
    canvas.push(drawn.ms);
    bare.push((await page.evaluate(() => window.qvChartBench.bareStroke(500))).ms);
  }
  const name = `chart_stroke_500${suffix}`;
  console.log(JSON.stringify({ name, value: Number(median(canvas).toFixed(1)), unit: 'ms', goal: 2 }));
  console.log(JSON.stringify({ name: `${name}_floor`, value: Number(median(bare).toFixed(1)), unit: 'ms' }));
}

const harness = await startChartHarness();
try {
  await inChromiumAndEngine((page, suffix) => measure(page, harness.origin, suffix));
} finally {
  await harness.close();
}
