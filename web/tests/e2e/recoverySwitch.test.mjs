// The whole switch to restored data against the real program and the stand-in hub, on one data
// folder across restarts: a director restores an archive of this PC (the clinic database and the
// hub's own files) from the settings page and schedules the switch, which the hub hands to the
// program's recovery selection; the next start runs the trial on the restored hub files and opens
// the recovery copy behind the check screen, where the director confirms it; the start after that
// works on the copy, and the return to the data from before the switch brings the original back
// at the following start. A port of the run taken by another process before the program bound it
// starts the whole run again on other ports, in a new folder.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { signInByPin } from '../browser/support/signIn.mjs';
import { waitUntil } from '../browser/support/waits.mjs';
import { seedRecords } from './support/clinicRecords.mjs';
import { onFreePorts } from '../../../tests/support/ports.mjs';
import {
  INVOCATION_RECORDER,
  SCREENSHOTS,
  VIEWPORTS,
  dataHarnessScript,
  demoPins,
  hubRecordEntries,
  launchDesktopBrowser,
  openAttached,
  rawCodes,
  shootBoth,
  signInDemoStaff,
  startProgram,
} from './support/program.mjs';

const PASSWORD = '전환 시험 보관 비밀번호';
const DESKTOP_DB = 'quorvane-clinic-demo-paired-desktop-v1';
const SET_FILES = [
  'db/paired-keln-hub.sqlite',
  'db/paired-keln-security.sqlite',
  'db/paired-keln-security.sqlite.desktop-device.json',
  'secrets/security-pepper.bin',
  'certificates/paired-hub-stable-key.pem',
];
const ARCHIVED = [
  { id: 'CUS-SWITCH-1', name: '보관 고객 하나' },
  { id: 'CUS-SWITCH-2', name: '보관 고객 둘' },
];
const LATER = { id: 'CUS-SWITCH-LATER', name: '보관 뒤 등록 고객' };

let browser;
// The data folder the starts of a run share.
let dir;
// Every start attaches its main window on this port: the recovery copy lives in the browser's
// storage of the window's origin, which a restart must keep, as the program's own origin stays.
let port;
// The hub's ports, the same at every start as the program's own are.
let hubPorts;

before(async () => {
  await mkdir(SCREENSHOTS, { recursive: true });
  browser = await launchDesktopBrowser();
});

after(async () => {
  await browser?.close();
});

/** A start of the program on the run's folder and ports, handed over once its hub listens. */
const start = () => startProgram({ dir, env: hubPorts });

const helper = () => path.join(dir, 'local', 'paired-keln-helper');
const selectionFile = async () => JSON.parse(await readFile(path.join(helper(), 'recovery-selection.json'), 'utf8'));

/** The hub's own files in its data folder, once the hub has written each of them. */
async function hubFiles() {
  const files = {};
  let missing = [];
  await waitUntil(
    async () => {
      missing = [];
      for (const file of SET_FILES) {
        try {
          files[file] = await readFile(path.join(helper(), file));
          if (files[file].length === 0) missing.push(file);
        } catch {
          missing.push(file);
        }
      }
      return missing.length === 0;
    },
    `the hub's files written (${SET_FILES.join(', ')})`,
    { everyMs: 100 },
  ).catch((error) => {
    throw new Error(`${error.message}; missing: ${missing.join(', ')}`);
  });
  return files;
}

/** The customer list of the window's clinic database. */
async function customerNames(page) {
  const table = page.getByRole('table', { name: '고객 목록' });
  await table.getByText('이서준').waitFor();
  return table.locator('tbody tr').allInnerTexts();
}

/** The archive file of this PC: the page's clinic database with the hub files, as "보관 파일 만들기" writes it. */
async function archiveOfThisPc(attached, session, files) {
  const maker = await openAttached(browser.context, attached, '/user-manual.html', {
    before: [await dataHarnessScript()],
  });
  try {
    await maker.waitForFunction(() => window.qvData !== undefined);
    const manifest = {
      format: 'QV-PC-AUTHORITY-1',
      files: Object.entries(files).map(([id, bytes]) => ({
        id,
        bytes: bytes.length,
        sha256: crypto.createHash('sha256').update(bytes).digest('hex'),
      })),
      storeId: session.storeId,
      realmId: session.realmId,
      edition: 'store',
    };
    const assets = Object.fromEntries(Object.entries(files).map(([id, bytes]) => [id, bytes.toString('base64')]));
    return await maker.evaluate(
      async ({ name, manifest, assets, realmId, password }) => {
        const { captureWorkspace, archiveFile } = window.qvData;
        const capture = await captureWorkspace(name);
        const decoded = Object.fromEntries(
          Object.entries(assets).map(([id, text]) => [id, Uint8Array.from(atob(text), (c) => c.charCodeAt(0))]),
        );
        const archive = {
          schema: archiveFile.ARCHIVE_SCHEMA,
          id: crypto.randomUUID(),
          edition: 'store',
          createdAt: new Date().toISOString(),
          client: {
            ...capture,
            storeId: manifest.storeId,
            deviceId: 'device-switch-pc',
            realmId,
            capturedAt: new Date().toISOString(),
          },
          authority: { manifest, assets: decoded },
          coverage: { ...archiveFile.ARCHIVE_COVERAGE },
        };
        return archiveFile.encryptArchive(archive, password);
      },
      { name: DESKTOP_DB, manifest, assets, realmId: session.realmId, password: PASSWORD },
    );
  } finally {
    await maker.close();
  }
}

test('a switch scheduled through the hub runs as a trial after the restart, is confirmed, and is returned from', async () => {
  await onFreePorts(['attach', 'hub RPC', 'hub pairing'], async (ports) => {
    dir = await mkdtemp(path.join(os.tmpdir(), 'qv-e2e-switch-'));
    port = ports.attach;
    hubPorts = {
      QV_STANDIN_RPC_PORT: String(ports['hub RPC']),
      QV_STANDIN_PAIRING_PORT: String(ports['hub pairing']),
    };
    try {
      await switchAndReturn();
    } finally {
      await rm(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
    }
  });
});

/** The run: the switch scheduled, tried, confirmed and returned from, over four starts. */
async function switchAndReturn() {
  // 1. The shop's PC: two customers archived with the hub's files, restored and scheduled.
  let descriptor;
  let trialId;
  const shop = await start();
  try {
    const session = await signInDemoStaff(shop);
    const attached = await shop.attach('main', { port });
    const page = await openAttached(browser.context, attached, '/?mode=staff&page=customers');
    await page.setViewportSize(VIEWPORTS[1]);
    await page.getByRole('table', { name: '고객 목록' }).getByText('이서준').waitFor();
    await seedRecords(page, 'STORE-DEFAULT', {
      customers: ARCHIVED.map((c) => ({ ...c, synthetic: true, status: 'active' })),
    });
    // The hub keeps writing its files while it answers the window: the restored set is compared
    // with the bytes that went into the archive, not with what the hub holds later.
    const archived = await hubFiles();
    const archiveText = await archiveOfThisPc(attached, session, archived);
    // Written after the archive: the restored copy does not hold it.
    await seedRecords(page, 'STORE-DEFAULT', { customers: [{ ...LATER, synthetic: true, status: 'active' }] });

    await page.goto(new URL('/?mode=staff&page=settings', attached.origin).href);
    await page.getByRole('button', { name: '자료 보관·복구' }).click();
    const tab = page.getByRole('group', { name: '파일 복구·PC 교체' });
    await tab.getByLabel('보관 파일 (.qvbackup)').setInputFiles({
      name: '매장-전환.qvbackup',
      mimeType: 'application/json',
      buffer: Buffer.from(archiveText),
    });
    await tab.getByLabel('보관 비밀번호').fill(PASSWORD);
    await tab.getByRole('button', { name: '복구할 자료 확인' }).click();
    const found = tab.getByRole('group', { name: '복구할 자료' });
    await found.getByText('PC 연결 서비스 포함').waitFor();
    await found.getByLabel('현재 자료는 그대로 두고 새 위치에 사본을 만듭니다.').check();
    await found.getByRole('button', { name: '새 위치에 사본 복구' }).click();
    const prepare = tab.getByRole('group', { name: '전환 준비' });
    await prepare.getByText('새 위치에 사본을 복구했습니다. 현재 자료는 그대로입니다.').waitFor();
    await prepare.getByLabel('다음 시작부터 복구한 자료를 확인하고 사용합니다.').check();
    await prepare.getByRole('button', { name: '이 자료로 전환 준비' }).click();
    await tab.getByText(/^전환을 준비했습니다\./).waitFor();
    assert.deepEqual(await rawCodes(page, { allowed: ['STORE', 'DEFAULT'] }), []);
    await shootBoth(page, 'switch', '01-scheduled', { fullPage: true });

    // The hub handed the switch to the program's selection: a pending trial of the restored set,
    // whose hub files are the archived ones.
    const selection = await selectionFile();
    assert.equal(selection.schema, 'QV-RECOVERY-SELECTION-1');
    assert.equal(selection.active, null);
    assert.equal(selection.pending.verifyClient, true);
    descriptor = selection.pending.selection;
    trialId = selection.pending.id;
    assert.equal(descriptor.realmId, session.realmId);
    assert.match(descriptor.client.name, /^quorvane-recovery-[0-9a-f-]{36}$/);
    for (const file of SET_FILES) {
      assert.deepEqual(await readFile(path.join(helper(), 'recovery-data', descriptor.id, file)), archived[file], file);
    }
    const names = await page.evaluate(async () => (await indexedDB.databases()).map((d) => d.name));
    assert.ok(names.includes(descriptor.client.name), 'the recovery copy is in the profile');
    await page.close();
  } finally {
    await shop.close();
  }

  // 2. The restart: a trial on the restored set, the copy checked and confirmed.
  const trial = await start();
  try {
    const state = await trial.invoke('hub_recovery_boot');
    assert.equal(state.resolved.phase, 'trial');
    assert.equal(state.resolved.trialId, trialId);
    await signInDemoStaff(trial);
    const page = await openAttached(browser.context, await trial.attach('main', { port }), '/?mode=staff', {
      before: [INVOCATION_RECORDER],
    });
    await page.setViewportSize(VIEWPORTS[1]);
    await page.getByRole('heading', { name: '복구 자료 확인' }).waitFor();
    // The screen shows while the window still checks its copy; the check ends by telling the program.
    await page.waitForFunction(() => window.__qvInvoked.some((call) => call.command === 'hub_recovery_verify'));
    const verified = await page.evaluate(() =>
      window.__qvInvoked.filter((call) => call.command === 'hub_recovery_verify').map((call) => call.args),
    );
    assert.deepEqual(verified, [{ trialId, digest: descriptor.client.digest }]);
    assert.ok(descriptor.client.counts.customers >= ARCHIVED.length);
    await page.getByText(`${descriptor.client.counts.customers}건`).first().waitFor();
    await shootBoth(page, 'switch', '02-check');

    // Locked over the recovery, the window offers everyone the phones' app under its recovery title.
    await page.getByRole('button', { name: '다른 직원으로 로그인' }).click();
    const lockLayer = page.locator('.qv-lock-layer');
    await lockLayer.getByRole('heading', { name: '휴대폰 앱 설치·복구' }).waitFor();
    await lockLayer.getByRole('button', { name: '10분 설치 QR 만들기' }).waitFor();
    await shootBoth(page, 'switch', '02-locked-phone-app');
    await signInByPin(page, '데모 실장', (await demoPins())['STAFF-DEMO-DIRECTOR']);
    await lockLayer.waitFor({ state: 'detached' });
    await page.getByRole('heading', { name: '복구 자료 확인' }).waitFor();
    await page.getByLabel('이 자료를 사용할 것이며, 같은 매장의 이전 PC 프로그램은 종료했습니다.').check();
    await page.getByRole('button', { name: '확인한 자료로 사용 시작' }).click();
    await page.getByRole('heading', { name: '자료 전환을 준비했습니다' }).waitFor();
    await shootBoth(page, 'switch', '03-confirmed');

    // The trial's hub ran on the restored files and completed the switch in the selection.
    const launches = (await hubRecordEntries(path.join(dir, 'hub-record.jsonl'))).filter(
      (entry) => entry.kind === 'launch' && entry.service === 'hub',
    );
    const last = launches.at(-1);
    assert.equal(last.env.QV_RECOVERY_TRIAL, trialId);
    assert.ok(last.argv.includes(path.join(helper(), 'recovery-data', descriptor.id, 'db', 'paired-keln-hub.sqlite')));
    const selection = await selectionFile();
    assert.deepEqual(
      [selection.active, selection.previous, selection.pending, selection.hasPrevious],
      [descriptor, null, null, true],
    );
    await page.close();
  } finally {
    await trial.close();
  }

  // 3. The next start works on the copy; the director returns to the data before the switch.
  const switched = await start();
  try {
    const state = await switched.invoke('hub_recovery_boot');
    assert.equal(state.resolved.phase, 'active');
    assert.equal(state.resolved.selection.id, descriptor.id);
    await signInDemoStaff(switched);
    const attached = await switched.attach('main', { port });
    const page = await openAttached(browser.context, attached, '/?mode=staff&page=customers');
    await page.setViewportSize(VIEWPORTS[1]);
    const names = (await customerNames(page)).join('\n');
    for (const customer of ARCHIVED) assert.ok(names.includes(customer.name), customer.name);
    assert.equal(names.includes(LATER.name), false, 'the copy holds only what was archived');

    await page.goto(new URL('/?mode=staff&page=settings', attached.origin).href);
    await page.getByRole('button', { name: '자료 보관·복구' }).click();
    const back = page.getByRole('group', { name: '전환 전 자료로 돌아가기' });
    await back.getByLabel('전환 후 작성한 기록은 전환 전 자료에 들어가지 않는 것을 확인했습니다.').check();
    await back.getByRole('button', { name: '전환 전 자료로 돌아가기' }).click();
    await back.getByText(/^전환 전 자료로 돌아갈 준비를 했습니다\./).waitFor();
    await shootBoth(page, 'switch', '04-returned', { fullPage: true });
    const selection = await selectionFile();
    assert.deepEqual(
      [selection.active, selection.previous, selection.pending, selection.hasPrevious],
      [null, null, null, false],
    );
    await page.close();
  } finally {
    await switched.close();
  }

  // 4. The start after the return: the original data, with what was written after the archive.
  const original = await start();
  try {
    const state = await original.invoke('hub_recovery_boot');
    assert.equal(state.resolved.phase, 'original');
    await signInDemoStaff(original);
    const page = await openAttached(
      browser.context,
      await original.attach('main', { port }),
      '/?mode=staff&page=customers',
    );
    await page.setViewportSize(VIEWPORTS[1]);
    assert.ok((await customerNames(page)).join('\n').includes(LATER.name));
    await page.close();
  } finally {
    await original.close();
  }
}
