// Builds the chart benchmarks' harness (bench/harness/chart.tsx) with the client's own
// style sheets into a temporary folder and serves it on 127.0.0.1.
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { build } from 'vite';
import { WEB_ROOT } from '../tests/browser/support/browser.mjs';
import { serveTemporaryFolder } from '../tests/browser/support/server.mjs';

export function startChartHarness() {
  return serveTemporaryFolder('qv-chart-bench-', async (dir) => {
    await build({
      configFile: false,
      root: WEB_ROOT,
      publicDir: path.join(WEB_ROOT, 'public'),
      logLevel: 'silent',
      define: { __QV_EDITION__: JSON.stringify('store'), 'process.env.NODE_ENV': JSON.stringify('production') },
      oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
      build: {
        outDir: dir,
        emptyOutDir: false,
        lib: {
          entry: path.join(WEB_ROOT, 'bench/harness/chart.tsx'),
          formats: ['es'],
          fileName: () => 'chart.js',
          cssFileName: 'style',
        },
      },
    });
    await writeFile(
      path.join(dir, 'index.html'),
      '<!doctype html><html><head><meta charset="utf-8"><link rel="stylesheet" href="/style.css"><script type="module" src="/chart.js"></script></head><body></body></html>',
    );
  });
}
