// A recovery trial against the real program: the hub's helper folder names a pending trial of a
// recovery set, so the main window asks `hub_recovery_boot` at start, checks the set's copy of the
// clinic database (it must exist in the profile), tells the program (`hub_recovery_verify`) and
// opens the copy behind the recovery check screen; the director's confirmation goes to the hub
// (a refusal first, then the switch, after which a restart is due); the trial is cancelled through
// the program, and the next start opens the original database again.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { WEB_ROOT } from '../browser/support/browser.mjs';
import { waitUntil } from '../browser/support/waits.mjs';
import {
  INVOCATION_RECORDER,
  dataHarnessScript,
  demoPins,
  launchDesktopBrowser,
  openAttached,
  shootBoth,
  startProgram,
} from './support/program.mjs';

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
  createdAt: '2026-12-13T09:30:00.000Z',
  client: {
    name: COPY,
    digest: 'A'.repeat(64),
    counts: { customers: 2, visits: 1, localAppointments: 0 },
    version: 1,
    storeId: 'STORE-DEFAULT',
    deviceId: 'device-1',
    realmId: 'realm-1',
  },
};

// The set's hub files as the hub can start on them: empty databases (the stand-in hub seeds its
// demo staff into them), a full-length pepper and a P-256 key.
const SET_FILES = {
  'db/paired-keln-hub.sqlite': '',
  'db/paired-keln-security.sqlite': '',
  'db/paired-keln-security.sqlite.desktop-device.json': '',
  'secrets/security-pepper.bin': crypto.randomBytes(64),
  'certificates/paired-hub-stable-key.pem': crypto
    .generateKeyPairSync('ec', { namedCurve: 'P-256' })
    .privateKey.export({ type: 'pkcs8', format: 'pem' }),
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
    await writeFile(path.join(set, file), SET_FILES[file] ?? 'x');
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
function databasesOnceOpened(page) {
  return waitUntil(
    async () => {
      const names = await page.evaluate(async () => (await indexedDB.databases()).map((d) => d.name).sort());
      return names.some((name) => name.startsWith('quorvane-')) && names;
    },
    "the window's clinic database opened",
    { everyMs: 100 },
  );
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
    scenario: {
      answers: {
        archive: [{ error: { code: 'ARCHIVE_RECOVERY_FAILED', status: 409 } }, { result: { restartRequired: true } }],
      },
    },
  });
  try {
    const pins = await demoPins();
    const signedIn = await trial.invoke('hub_authenticate', {
      staffId: 'STAFF-DEMO-DIRECTOR',
      pin: pins['STAFF-DEMO-DIRECTOR'],
    });
    assert.ok(signedIn.resolved, JSON.stringify(signedIn));
    const attached = await trial.attach('main');

    // The copy the set names exists in this profile (made from a capture, as a restore makes it).
    // It is made on a page of the program's origin where the client does not start: a client
    // started there would check the copy too, and tell the program a second time once the
    // copy exists.
    const maker = await openAttached(browser.context, attached, '/user-manual.html', {
      before: [await dataHarnessScript()],
    });
    await maker.waitForFunction(() => window.qvData !== undefined);
    await maker.evaluate(async (copy) => {
      const { openClinicDatabase, copyToRecoveryWorkspace, captureWorkspace } = window.qvData;
      const source = await openClinicDatabase('quorvane-e2e-archived', { announce: () => undefined });
      source.close();
      await copyToRecoveryWorkspace(await captureWorkspace('quorvane-e2e-archived'), { name: copy });
    }, COPY);
    await maker.close();

    const page = await openAttached(browser.context, attached, '/?mode=staff', {
      before: [INVOCATION_RECORDER],
    });
    await page.waitForFunction(() => window.__qvReadyAt !== null);
    assert.ok((await databasesOnceOpened(page)).includes(COPY));
    // The window asks for the recovery state after it announced ready: the check screen shows
    // once it has been answered.
    const check = page.getByRole('heading', { name: '복구 자료 확인' });
    await check.waitFor();
    const asked = await page.evaluate(() => window.__qvInvoked.filter((call) => call.command === 'hub_recovery_boot'));
    assert.equal(asked.length, 1);
    const verified = await page.evaluate(() =>
      window.__qvInvoked.filter((call) => call.command === 'hub_recovery_verify').map((call) => call.args),
    );
    assert.deepEqual(verified, [{ trialId: TRIAL_ID, digest: 'a'.repeat(64) }]);
    await page.getByText('2건').first().waitFor();
    await shootBoth(page, 'recovery', 'check');

    // The director confirms: the hub refuses once, then switches; a restart is then due.
    const start = page.getByRole('button', { name: '확인한 자료로 사용 시작' });
    assert.equal(await start.isDisabled(), true);
    await page.getByLabel('이 자료를 사용할 것이며, 같은 매장의 이전 PC 프로그램은 종료했습니다.').check();
    await start.click();
    await page
      .getByText(
        '복구 전환을 마치지 못했습니다. 기존 자료는 보존되어 있습니다. 원래 자료로 돌아가거나 지원을 요청해주세요.',
      )
      .waitFor();
    await shootBoth(page, 'recovery', 'check-failed');
    await start.click();
    await page.getByRole('heading', { name: '자료 전환을 준비했습니다' }).waitFor();
    await shootBoth(page, 'recovery', 'restart-due');
    const completes = (await trial.hubRequests()).filter((r) => r.action === 'archive');
    assert.equal(completes.length, 2);
    assert.deepEqual(completes[1].payload.request, { action: 'recovery.complete', confirmed: true });
    assert.deepEqual(Object.keys(completes[1].payload.expected).sort(), [
      'actorId',
      'authorizationId',
      'deviceId',
      'generation',
      'realmId',
      'storeId',
    ]);
    assert.equal(completes[1].payload.expected.actorId, 'STAFF-DEMO-DIRECTOR');

    const cancelled = await trial.invoke('hub_recovery_cancel', { trialId: TRIAL_ID });
    assert.deepEqual(cancelled, { resolved: { originalPreserved: true, restartRequired: true } });
    selection = JSON.parse(
      await readFile(path.join(runDir, 'local', 'paired-keln-helper', 'recovery-selection.json'), 'utf8'),
    );
    assert.equal(selection.pending, null);
    // One revision for the copy's check at start, one for the cancel.
    assert.equal(selection.revision, 5);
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
