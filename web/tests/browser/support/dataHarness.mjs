// Builds the data-layer harness (tests/browser/harness/data.ts) into a temporary
// folder with a start page, so Chromium can load it from the static server.
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { build } from 'vite';
import { WEB_ROOT } from './browser.mjs';
import { startStaticServer } from './server.mjs';

export async function startDataHarness() {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'qv-data-harness-'));
  await build({
    configFile: false,
    root: WEB_ROOT,
    logLevel: 'silent',
    build: {
      outDir: dir,
      emptyOutDir: false,
      minify: false,
      lib: { entry: path.join(WEB_ROOT, 'tests/browser/harness/data.ts'), formats: ['es'], fileName: () => 'data.js' },
    },
  });
  await writeFile(
    path.join(dir, 'index.html'),
    '<!doctype html><html><head><meta charset="utf-8"><script type="module" src="/data.js"></script></head><body></body></html>',
  );
  const server = await startStaticServer(dir);
  return {
    origin: server.origin,
    async close() {
      await server.close();
      await rm(dir, { recursive: true, force: true });
    },
  };
}

/** A new page of `context` with the harness loaded. */
export async function openHarnessPage(context, origin) {
  const page = await context.newPage();
  await page.goto(`${origin}/`);
  await page.waitForFunction(() => window.qvData !== undefined);
  return page;
}
