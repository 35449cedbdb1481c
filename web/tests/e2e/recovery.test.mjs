// A recovery trial against the real program: the hub's helper folder names a pending trial of a
// recovery set, so the main window asks `hub_recovery_boot` at start and opens the set's copy of
// the clinic database; the trial is cancelled through the program, and the next start opens the
// original database again.
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { WEB_ROOT } from '../browser/support/browser.mjs';
import { INVOCATION_RECORDER, launchDesktopBrowser, openAttached, startProgram } from './support/program.mjs';

const SCREENSHOTS = path.join(WEB_ROOT, 'test-output/screenshots');
const SET_ID = '0f8fad5b-d9cb-469f-a165-70867728950e';
const TRIAL_ID = '7c9e6679-7425-40de-944b-e07fc1f90ae7';
const COPY = 'quorvane-recovery-e4eaaaf2-d142-11e1-b3e4-080027620cdd';
const DESKTOP_DB = 'quorvane-clinic-demo-paired-desktop-v1';

const descriptor = {
  id: SET_ID,
  edition: 'store',
  storeId: 'STORE-DEFAULT',
  deviceId: 'device-1',
  realmId: 'realm-1',
  client: {
    name: COPY,
    digest: 'a'.repeat(64),
    version: 1,
    storeId: 'STORE-DEFAULT',
    deviceId: 'device-1',
    realmId: 'realm-1',
  },
};

async function writeSelection(dir, selection) {
  const helper = path.join(dir, 'local', 'paired-keln-helper');
  const set = path.join(helper, 'recovery-data', SET_ID);
  for (const file of [
    'db/paired-keln-hub.sqlite',
    'db/paired-keln-security.sqlite',
    'db/paired-keln-security.sqlite.desktop-device.json',
    'secrets/security-pepper.bin',
    'certificates/paired-hub-stable-key.pem',
  ]) {
    await mkdir(path.dirname(path.join(set, file)), { recursive: true });
    await writeFile(path.join(set, file), 'x');
  }
  await writeFile(path.join(helper, 'recovery-selection.json'), JSON.stringify(selection));
}

let browser;

before(async () => {
  browser = await launchDesktopBrowser();
  await mkdir(SCREENSHOTS, { recursive: true });
});

after(async () => {
  await browser?.close();
});

/** The clinic databases the page's origin holds once the window has opened its own. */
async function databasesOnceOpened(page) {
  const deadline = Date.now() + 60_000;
  for (;;) {
    const names = await page.evaluate(async () => (await indexedDB.databases()).map((d) => d.name).sort());
    if (names.some((name) => name.startsWith('quorvane-')) || Date.now() > deadline) return names;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

test('a recovery trial opens the recovery copy, and after its cancel the next start the original', async () => {
  let selection = {
    schema: 'QV-RECOVERY-SELECTION-1',
    edition: 'store',
    revision: 3,
    active: null,
    previous: null,
    hasPrevious: false,
    pending: { id: TRIAL_ID, selection: descriptor },
  };
  let runDir = '';
  const trial = await startProgram({
    setup: async (dir) => {
      runDir = dir;
      await writeSelection(dir, selection);
    },
  });
  try {
    const page = await openAttached(browser.context, await trial.attach('main'), '/?mode=staff', {
      before: [INVOCATION_RECORDER],
    });
    await page.waitForFunction(() => window.__qvReadyAt !== null);
    assert.deepEqual(await databasesOnceOpened(page), [COPY]);
    const asked = await page.evaluate(() => window.__qvInvoked.filter((call) => call.command === 'hub_recovery_boot'));
    assert.equal(asked.length, 1);
    for (const viewport of [
      { width: 1024, height: 720 },
      { width: 1440, height: 960 },
    ]) {
      await page.setViewportSize(viewport);
      await page.screenshot({
        path: path.join(SCREENSHOTS, `${viewport.width}x${viewport.height}-recovery-trial.png`),
      });
    }

    const cancelled = await trial.invoke('hub_recovery_cancel', { trialId: TRIAL_ID });
    assert.deepEqual(cancelled, { resolved: { originalPreserved: true, restartRequired: true } });
    selection = JSON.parse(
      await readFile(path.join(runDir, 'local', 'paired-keln-helper', 'recovery-selection.json'), 'utf8'),
    );
    assert.equal(selection.pending, null);
    assert.equal(selection.revision, 4);
    const state = await trial.invoke('hub_recovery_boot');
    assert.equal(state.resolved.restartRequired, true);
    await page.close();
  } finally {
    await trial.close();
  }

  // The next start: the file names no trial, the window opens its own database.
  const next = await startProgram({ setup: (dir) => writeSelection(dir, selection) });
  try {
    const page = await openAttached(browser.context, await next.attach('main'), '/?mode=staff');
    await page.waitForFunction(() => window.__qvReadyAt !== null);
    assert.deepEqual(await databasesOnceOpened(page), [DESKTOP_DB]);
    await page.setViewportSize({ width: 1024, height: 720 });
    await page.screenshot({ path: path.join(SCREENSHOTS, '1024x720-recovery-original.png') });
    await page.close();
  } finally {
    await next.close();
  }
});
