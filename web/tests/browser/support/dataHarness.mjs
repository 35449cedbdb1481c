// Builds the data-layer harness (tests/browser/harness/data.ts) into a temporary
// folder with a start page, so Chromium can load it from the static server.
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { build } from 'vite';
import { WEB_ROOT } from './browser.mjs';
import { serveTemporaryFolder } from './server.mjs';

export function startDataHarness() {
  return serveTemporaryFolder('qv-data-harness-', async (dir) => {
    await buildDataHarness(dir, 'es');
    await writeFile(
      path.join(dir, 'index.html'),
      '<!doctype html><html><head><meta charset="utf-8"><script type="module" src="/data.js"></script></head><body></body></html>',
    );
  });
}

/**
 * Builds the harness into `dir` as `data.js`: an ES module (`format` 'es') or one classic script
 * (`format` 'iife') that defines `qvDataHarness`.
 */
export async function buildDataHarness(dir, format) {
  await build({
    configFile: false,
    root: WEB_ROOT,
    logLevel: 'silent',
    build: {
      outDir: dir,
      emptyOutDir: false,
      minify: false,
      lib: {
        entry: path.join(WEB_ROOT, 'tests/browser/harness/data.ts'),
        formats: [format],
        name: 'qvDataHarness',
        fileName: () => 'data.js',
      },
    },
  });
}

/** A new page of `context` with the harness loaded. */
export async function openHarnessPage(context, origin) {
  const page = await context.newPage();
  await page.goto(`${origin}/`);
  await page.waitForFunction(() => window.qvData !== undefined);
  return page;
}
