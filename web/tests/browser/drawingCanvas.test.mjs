// The body drawing's brush in Chromium: a stroke is drawn a segment per move on a layer of its
// own and joins the marks once, when the pointer lifts; the finished drawing is the one a fresh
// render of the same marks gives.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useChartHarness } from './support/chartHarness.mjs';

const chart = useChartHarness();

test('a brush stroke changes the marks once and ends as a fresh drawing of them', async () => {
  const page = await chart.open({ width: 1024, height: 900 });
  const probe = await page.evaluate(() => window.qvChartBench.brushStrokeProbe(200));
  assert.deepEqual(
    probe.midway,
    { drawing: false, layer: true, changes: 0 },
    'half-way the stroke shows on its layer only',
  );
  assert.equal(probe.layersMidway, 2);
  assert.equal(probe.changes, 1, 'the marks changed once, when the pointer lifted');
  assert.equal(probe.marks, 1);
  assert.equal(probe.points, 200, 'every move on the figure kept its point');
  assert.equal(probe.layersAfter, 1, "the stroke's layer is gone once the drawing shows the stroke");
  assert.ok(probe.painted, 'the finished stroke is drawn');
  assert.ok(probe.sameAsFreshDrawing, 'the finished drawing equals a fresh drawing of the same marks');
});

test('a second stroke paints on a clean layer, makes no new canvas, and both end as a fresh drawing', async () => {
  const page = await chart.open({ width: 1024, height: 900 });
  const probe = await page.evaluate(() => window.qvChartBench.secondStrokeProbe(200));
  assert.equal(probe.marks, 2);
  assert.ok(probe.layerPainted, 'half-way the second stroke shows on its layer');
  assert.equal(probe.firstOnLayer, 0, "the second stroke's layer shows nothing of the first stroke");
  // A new canvas's first segment costs more than the whole stroke's moves.
  assert.equal(probe.canvasesMade, 0, 'canvases made for the second stroke');
  assert.ok(probe.sameAsFreshDrawing, 'the finished drawing equals a fresh drawing of both marks');
});
