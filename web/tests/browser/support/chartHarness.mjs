// The chart benchmarks' harness (bench/harness/chart.tsx) for a file of browser tests: served
// and a browser launched before the file's tests, both closed after them.
import { after, before } from 'node:test';
import { startChartHarness } from '../../../bench/chart-harness.mjs';
import { launchBrowser } from './browser.mjs';

export function useChartHarness() {
  let harness;
  let browser;
  before(async () => {
    harness = await startChartHarness();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await harness?.close();
  });
  return {
    /** A new page of the given size with the harness loaded (`window.qvChartBench`). */
    async open(viewport) {
      const page = await browser.context.newPage();
      await page.setViewportSize(viewport);
      await page.goto(`${harness.origin}/`);
      await page.waitForFunction(() => window.qvChartBench !== undefined);
      return page;
    },
  };
}
