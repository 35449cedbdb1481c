// Start-up benchmark: time from navigation to "quorvane:app-ready" in Chromium
// with the scripted fake host (median of the runs after a warm-up load), and the
// size of the main script. Prints JSON lines {"name","value","unit"} (scripts/bench).
//   node bench/startup.bench.mjs [runs]
import { readFile, readdir, stat } from 'node:fs/promises';
import path from 'node:path';
import { DIST, addFakeHost, launchBrowser, readyEventScript } from '../tests/browser/support/browser.mjs';
import { startStaticServer } from '../tests/browser/support/server.mjs';
import { readySummary } from './readyTimes.mjs';

const runs = Number(process.argv[2] ?? 10);
const answers = {
  hub_status: {
    resolve: {
      authenticated: true,
      actorId: 'st-1',
      actorRole: 'director',
      storeId: 'store-1',
      actorDisplayName: '원장',
    },
  },
};

const html = await readFile(path.join(DIST, 'index.html'), 'utf8');
const main = html.match(/src="\/assets\/(index-[\w-]+\.js)"/)[1];
const mainBytes = (await stat(path.join(DIST, 'assets', main))).size;
const scripts = (await readdir(path.join(DIST, 'assets'))).filter((name) => name.endsWith('.js'));
let scriptBytes = 0;
for (const name of scripts) scriptBytes += (await stat(path.join(DIST, 'assets', name))).size;

const server = await startStaticServer(DIST);
const browser = await launchBrowser();
const times = [];
try {
  for (let run = 0; run <= runs; run++) {
    const page = await browser.context.newPage();
    await page.addInitScript({ content: readyEventScript() });
    await addFakeHost(page, { answers });
    await page.goto(`${server.origin}/?mode=staff`);
    await page.waitForFunction(() => window.__qvReadyAt !== null);
    const readyAt = await page.evaluate(() => window.__qvReadyAt);
    if (run > 0) times.push(readyAt); // the first load warms the HTTP cache of the profile
    await page.close();
  }
} finally {
  await browser.close();
  await server.close();
}
const summary = readySummary(times);
const figure = (name, value, unit) => console.log(JSON.stringify({ name, value, unit }));
figure('Chromium, fake host: navigation → app-ready', summary.readyMs.median, 'ms');
figure('main script', mainBytes, 'bytes');
figure(`all ${scripts.length} scripts`, scriptBytes, 'bytes');
