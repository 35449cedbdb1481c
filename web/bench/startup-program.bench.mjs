// Start-up benchmark against the real program: time from navigation to "quorvane:app-ready" in
// Chromium attached to the program's main window (headless host, stand-in hub), and the size of
// the main script as the program serves it from its embedded file table (median of the runs
// after a warm-up load). Prints JSON lines {"name","value","unit"} (scripts/bench).
//   node bench/startup-program.bench.mjs [runs]      (QV_INVOKE: the qv-invoke to run)
import { brotliCompressSync, constants } from 'node:zlib';
import { launchDesktopBrowser, openAttached, startProgram } from '../tests/e2e/support/program.mjs';
import { readySummary } from './readyTimes.mjs';

const runs = Number(process.argv[2] ?? 10);
// A hub port taken before the hub bound it starts the program again on another.
const program = await startProgram();
const browser = await launchDesktopBrowser();
const times = [];
let mainScript;
try {
  const attached = await program.attach('main');
  const html = await (await fetch(`${attached.origin}/?mode=staff`)).text();
  const file = html.match(/src="(\/assets\/index-[\w-]+\.js)"/)[1];
  const body = Buffer.from(await (await fetch(`${attached.origin}${file}`)).arrayBuffer());
  const brotli = brotliCompressSync(body, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });
  mainScript = { file, bytes: body.length, brotliBytes: brotli.length };
  for (let run = 0; run <= runs; run++) {
    const page = await openAttached(browser.context, attached);
    await page.waitForFunction(() => window.__qvReadyAt !== null);
    const readyAt = await page.evaluate(() => window.__qvReadyAt);
    if (run > 0) times.push(readyAt); // the first load warms the profile's HTTP cache
    await page.close();
  }
} finally {
  await browser.close();
  await program.close();
}
const figure = (name, value, unit) => console.log(JSON.stringify({ name, value, unit }));
figure('Chromium attached to the headless host: navigation → app-ready', readySummary(times).readyMs.median, 'ms');
figure('main script, Brotli q11', mainScript.brotliBytes, 'bytes');
