// The built client served and a browser launched for a file of browser tests.
import { after, before } from 'node:test';
import { DIST, DIST_HEADQUARTERS, launchBrowser } from './browser.mjs';
import { startStaticServer } from './server.mjs';

/**
 * Serves the shop edition (`shop`), and the headquarters edition (`headquarters`) when asked,
 * and launches a browser (`browser`) before the file's tests; closes them all after. The members
 * are set once the file's `before` hooks have run.
 */
export function useServedClient({ headquarters = false } = {}) {
  const served = { shop: null, headquarters: null, browser: null };
  before(async () => {
    served.shop = await startStaticServer(DIST);
    if (headquarters) served.headquarters = await startStaticServer(DIST_HEADQUARTERS);
    served.browser = await launchBrowser();
  });
  after(async () => {
    await served.browser?.close();
    await served.shop?.close();
    await served.headquarters?.close();
  });
  return served;
}
