// The encrypted archive against the real program (qv-invoke, the stand-in hub answering the
// archive requests from a scenario) in Chromium acting as the desktop web view: a director types
// the archive password twice on the settings page and creates the archive; the program is sent the
// capture, the read of the hub's file, the export in slices and the release, and the exported file
// opens with the password. The same file then restores on a new PC without staff from the sign-in
// screen under the first-run recovery token, the stand-in hub checking the restored hub files.
// Screenshots at 1024×720 and 1440×960 go to test-output/screenshots/.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  SCREENSHOTS,
  VIEWPORTS,
  demoPins,
  launchDesktopBrowser,
  openAttached,
  shootBoth,
  startProgram,
  withoutStaff,
} from './support/program.mjs';
import { settlesTo, waitLimit } from '../browser/support/waits.mjs';

const PASSWORD = '매장 보관 비밀번호 2026';
// The hub's files an archive carries, by their place in the hub's data folder.
const HUB_FILES = {
  'db/paired-keln-hub.sqlite': Buffer.from('stand-in hub database bytes'),
  'db/paired-keln-security.sqlite': Buffer.from('stand-in security database bytes'),
  'db/paired-keln-security.sqlite.desktop-device.json': Buffer.from('{"deviceId":"pc-1"}'),
  'secrets/security-pepper.bin': Buffer.alloc(32, 7),
  'certificates/paired-hub-stable-key.pem': Buffer.from('-----BEGIN PRIVATE KEY-----'),
};
const HUB_DB = 'db/paired-keln-hub.sqlite';
const HUB_FILE = HUB_FILES[HUB_DB];

let browser;
let dir;
let archiveFile;

before(async () => {
  await mkdir(SCREENSHOTS, { recursive: true });
  browser = await launchDesktopBrowser();
  dir = await mkdtemp(path.join(os.tmpdir(), 'qv-e2e-archive-'));
});

after(async () => {
  await browser?.close();
  if (dir) await rm(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
});

/** Words in `region` that are program codes rather than Korean (the file's extension aside). */
async function rawCodes(region) {
  const text = (await region.allInnerTexts()).join('\n');
  return (text.match(/\b[A-Za-z][A-Za-z_]{3,}\b/g) ?? []).filter(
    (word) => !['STORE', 'DEFAULT', 'qvbackup'].includes(word),
  );
}

async function signIn(program) {
  const pins = await demoPins();
  const signedIn = await program.invoke('hub_authenticate', {
    staffId: 'STAFF-DEMO-DIRECTOR',
    pin: pins['STAFF-DEMO-DIRECTOR'],
  });
  assert.ok(signedIn.resolved, JSON.stringify(signedIn));
  return (await program.invoke('hub_status')).resolved;
}

test('a director creates the encrypted archive of the clinic database with the hub files', async () => {
  // The hub keeps its realm in the run's data folder: a first start learns it.
  const first = await startProgram({ dir });
  let realmId;
  try {
    realmId = (await signIn(first)).realmId;
  } finally {
    await first.close();
  }
  assert.ok(realmId);

  const manifest = {
    format: 'QV-PC-AUTHORITY-1',
    files: Object.entries(HUB_FILES).map(([id, bytes]) => ({
      id,
      bytes: bytes.length,
      sha256: crypto.createHash('sha256').update(bytes).digest('hex'),
    })),
    storeId: 'STORE-DEFAULT',
    realmId,
    edition: 'store',
  };
  const program = await startProgram({
    dir,
    scenario: {
      answers: {
        archive: [
          // The panel asks at opening whether a return to earlier data is possible.
          { result: { canReturn: false } },
          { result: { id: 'capture-1', manifest } },
          ...Object.values(HUB_FILES).map((bytes) => ({ result: { offset: 0, data: bytes.toString('base64') } })),
          { result: { id: 'export-1' } },
          // Every chunk, the finish and the release: the last answer repeats.
          { result: { id: 'export-1', path: 'C:\\쿼베인\\보관\\매장-2026-12-14.qvbackup' } },
        ],
      },
    },
  });
  try {
    await signIn(program);
    const page = await openAttached(browser.context, await program.attach('main'), '/?mode=staff&page=settings');
    await page.setViewportSize(VIEWPORTS[1]);
    await page.getByRole('heading', { name: '화면·운영 설정' }).waitFor();
    await page.getByRole('button', { name: '자료 보관·복구' }).click();
    const panel = page.getByRole('group', { name: '보관 파일 만들기' });
    const create = panel.getByRole('button', { name: '암호화 보관 파일 만들기' });

    // Eleven characters, or two different entries, keep the button disabled.
    await panel.getByLabel('보관 비밀번호 (12~256자)').fill('열한자비밀번호입니다다');
    await panel.getByLabel('보관 비밀번호 확인').fill('열한자비밀번호입니다다');
    await settlesTo(() => create.isDisabled(), true, 'the button disabled for an eleven-character password');
    await panel.getByLabel('보관 비밀번호 (12~256자)').fill(PASSWORD);
    await panel.getByText('보관 비밀번호 두 칸을 같게 입력해주세요.').waitFor();
    assert.equal(await create.isDisabled(), true);
    await shootBoth(page, 'archive', '01-passwords', { fullPage: true });
    await panel.getByLabel('보관 비밀번호 확인').fill(PASSWORD);
    await create.click();
    await panel.getByText('보관 파일을 만들었습니다.').waitFor({ timeout: waitLimit() });
    await panel.getByText('C:\\쿼베인\\보관\\매장-2026-12-14.qvbackup').waitFor();
    assert.equal(await panel.getByLabel('보관 비밀번호 (12~256자)').inputValue(), '');
    await shootBoth(page, 'archive', '02-created', { fullPage: true });

    const [status, ...requests] = (await program.hubRequests())
      .filter((r) => r.action === 'archive')
      .map((r) => r.payload);
    assert.deepEqual(status.request, { action: 'recovery.status' });
    const actions = requests.map((r) => r.request.action);
    const chunks = actions.filter((a) => a === 'export-chunk').length;
    assert.ok(chunks >= 1);
    assert.deepEqual(actions, [
      'capture',
      ...Object.keys(HUB_FILES).map(() => 'read'),
      'export-begin',
      ...Array(chunks).fill('export-chunk'),
      'export-finish',
      'release',
    ]);
    for (const { expected } of requests) {
      assert.equal(expected.actorId, 'STAFF-DEMO-DIRECTOR');
      assert.equal(expected.realmId, realmId);
    }
    assert.deepEqual(
      requests.filter((r) => r.request.action === 'read').map((r) => r.request),
      Object.keys(HUB_FILES).map((fileId) => ({ action: 'read', id: 'capture-1', fileId, offset: 0 })),
    );
    assert.deepEqual(requests.at(-1).request, { action: 'release', id: 'capture-1' });

    // The exported slices make the announced file, and it opens with the password.
    const begin = requests.find((r) => r.request.action === 'export-begin').request;
    const file = Buffer.concat(
      requests
        .filter((r) => r.request.action === 'export-chunk')
        .sort((a, b) => a.request.offset - b.request.offset)
        .map((r) => Buffer.from(r.request.data, 'base64')),
    );
    assert.equal(file.length, begin.bytes);
    assert.equal(crypto.createHash('sha256').update(file).digest('hex'), begin.sha256);
    const stored = JSON.parse(file.toString('utf8'));
    assert.deepEqual(Object.keys(stored), ['format', 'kdf', 'iterations', 'salt', 'iv', 'data']);
    const key = crypto.pbkdf2Sync(PASSWORD, Buffer.from(stored.salt, 'base64'), stored.iterations, 32, 'sha256');
    const sealed = Buffer.from(stored.data, 'base64');
    const decipher = crypto.createDecipheriv('aes-256-gcm', key, Buffer.from(stored.iv, 'base64'));
    decipher.setAAD(Buffer.from('QV-CLINIC-ARCHIVE-1'));
    decipher.setAuthTag(sealed.subarray(sealed.length - 16));
    const plain = Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]);
    const text = plain.toString('utf8');
    assert.ok(text.includes('"QV-CLINIC-ARCHIVE-1"'));
    assert.ok(text.includes(HUB_DB));
    archiveFile = file;
    await page.close();
  } finally {
    await program.close();
  }
});

test('the archive restores beside the current data and the switch is prepared', async () => {
  assert.ok(archiveFile, 'the archive of the first run');
  const program = await startProgram({
    dir,
    scenario: {
      answers: {
        archive: [
          { result: { canReturn: false } },
          { result: { id: 'restore-1' } },
          // One slice per hub file.
          ...Object.keys(HUB_FILES).map(() => ({ result: {} })),
          { result: { id: 'recovery-1' } },
          { result: { selection: { id: 'selection-1' } } },
          { result: { restartRequired: true } },
        ],
      },
    },
  });
  try {
    await signIn(program);
    const page = await openAttached(browser.context, await program.attach('main'), '/?mode=staff&page=settings');
    await page.setViewportSize(VIEWPORTS[1]);
    await page.getByRole('button', { name: '자료 보관·복구' }).click();
    const tab = page.getByRole('group', { name: '파일 복구·PC 교체' });
    await tab.getByLabel('보관 파일 (.qvbackup)').setInputFiles({
      name: '매장-2026-12-14.qvbackup',
      mimeType: 'application/json',
      buffer: archiveFile,
    });
    // A wrong password reads like a damaged file.
    await tab.getByLabel('보관 비밀번호').fill('다른 비밀번호 열두자 이상');
    await tab.getByRole('button', { name: '복구할 자료 확인' }).click();
    await page
      .getByText('보관 비밀번호 또는 파일을 확인해주세요. 기존 기록은 바뀌지 않았습니다.')
      .waitFor({ timeout: waitLimit() });
    await tab.getByLabel('보관 비밀번호').fill(PASSWORD);
    await tab.getByRole('button', { name: '복구할 자료 확인' }).click();
    const found = tab.getByRole('group', { name: '복구할 자료' });
    await found.getByText('PC 연결 서비스 포함').waitFor({ timeout: waitLimit() });
    await found.getByText('고객', { exact: true }).waitFor();
    await found.getByText('기타 자료', { exact: true }).waitFor();
    await tab.getByText('매장-2026-12-14.qvbackup').waitFor();
    assert.deepEqual(await rawCodes(tab), []);
    await shootBoth(page, 'archive', '03-inspected', { fullPage: true });
    await found.getByLabel('현재 자료는 그대로 두고 새 위치에 사본을 만듭니다.').check();
    await found.getByRole('button', { name: '새 위치에 사본 복구' }).click();
    const prepare = tab.getByRole('group', { name: '전환 준비' });
    await prepare
      .getByText('새 위치에 사본을 복구했습니다. 현재 자료는 그대로입니다.')
      .waitFor({ timeout: waitLimit() });
    await prepare.getByLabel('다음 시작부터 복구한 자료를 확인하고 사용합니다.').check();
    await prepare.getByRole('button', { name: '이 자료로 전환 준비' }).click();
    await tab.getByText(/^전환을 준비했습니다\./).waitFor();
    await shootBoth(page, 'archive', '04-scheduled', { fullPage: true });

    // The hub's record of this folder holds the first run's requests too.
    const all = (await program.hubRequests()).filter((r) => r.action === 'archive').map((r) => r.payload.request);
    const requests = all.slice(all.findIndex((r) => r.action === 'restore-begin'));
    const files = Object.keys(HUB_FILES);
    assert.deepEqual(
      requests.map((r) => r.action),
      ['restore-begin', ...files.map(() => 'restore-chunk'), 'restore-finish', 'recovery.prepare', 'recovery.schedule'],
    );
    assert.deepEqual(
      requests[0].manifest.files.map((f) => f.id),
      files,
    );
    assert.deepEqual(
      requests.slice(1, 1 + files.length),
      Object.entries(HUB_FILES).map(([fileId, bytes]) => ({
        action: 'restore-chunk',
        id: 'restore-1',
        fileId,
        offset: 0,
        data: bytes.toString('base64'),
      })),
    );
    const [prepared, scheduled] = requests.slice(-2);
    assert.equal(prepared.recoveryId, 'recovery-1');
    assert.match(prepared.client.name, /^quorvane-recovery-[0-9a-f-]{36}$/);
    assert.match(prepared.client.digest, /^[0-9a-f]{64}$/);
    assert.deepEqual(scheduled, { action: 'recovery.schedule', id: 'selection-1', confirmed: true });
    const names = await page.evaluate(async () => (await indexedDB.databases()).map((d) => d.name));
    assert.ok(names.includes(prepared.client.name), 'the recovery copy is in the profile');
    await page.close();
  } finally {
    await program.close();
  }
});

test('a new PC without staff restores the archive from the sign-in screen under its recovery token', async () => {
  assert.ok(archiveFile, 'the archive of the first run');
  const program = await startProgram({
    setup: withoutStaff,
  });
  try {
    const page = await openAttached(browser.context, await program.attach('main'), '/?mode=staff');
    await page.setViewportSize(VIEWPORTS[1]);
    const panel = page.getByRole('region', { name: '이전 PC의 자료 가져오기' });
    await panel.waitFor();
    await panel.getByLabel('보관 파일 (.qvbackup)').setInputFiles({
      name: '이전PC-2026-12-14.qvbackup',
      mimeType: 'application/json',
      buffer: archiveFile,
    });
    await panel.getByLabel('보관 비밀번호').fill(PASSWORD);
    await panel.getByRole('button', { name: '복구할 자료 확인' }).click();
    const found = panel.getByRole('group', { name: '복구할 자료' });
    await found.getByText('PC 연결 서비스 포함').waitFor({ timeout: waitLimit() });
    assert.deepEqual(await rawCodes(panel), []);
    await shootBoth(page, 'archive', '05-new-pc-inspected', { fullPage: true });
    await found.getByLabel('현재 자료는 그대로 두고 새 위치에 사본을 만듭니다.').check();
    await found.getByRole('button', { name: '새 위치에 사본 복구' }).click();
    const prepare = panel.getByRole('group', { name: '전환 준비' });
    await prepare
      .getByText('새 위치에 사본을 복구했습니다. 현재 자료는 그대로입니다.')
      .waitFor({ timeout: waitLimit() });
    await prepare.getByLabel('다음 시작부터 복구한 자료를 확인하고 사용합니다.').check();
    await prepare.getByRole('button', { name: '이 자료로 전환 준비' }).click();
    await panel.getByText(/^전환을 준비했습니다\./).waitFor();
    assert.deepEqual(await rawCodes(panel), []);
    await shootBoth(page, 'archive', '06-new-pc-scheduled', { fullPage: true });

    const calls = (await program.hubRequests()).filter((r) => r.action === 'first-run-recovery').map((r) => r.payload);
    const steps = calls.map((c) => (c.action === 'request' ? c.request.action : c.action));
    assert.deepEqual(steps, [
      'start',
      'restore-begin',
      ...Object.keys(HUB_FILES).map(() => 'restore-chunk'),
      'restore-finish',
      'verify',
      'verify',
      'recovery.prepare',
      'recovery.schedule',
    ]);
    assert.deepEqual(calls[0], { action: 'start', confirmed: true });
    const token = calls[1].token;
    assert.match(token, /^[0-9a-f]{64}$/);
    assert.ok(calls.slice(1).every((c) => c.token === token));
    assert.equal(calls[2].request.data, HUB_FILE.toString('base64'));
    assert.equal((await program.hubRequests()).filter((r) => r.action === 'archive').length, 0);
    // The hub handed the prepared switch to the program's selection for the next start.
    const selection = JSON.parse(
      await readFile(path.join(program.dir, 'local', 'paired-keln-helper', 'recovery-selection.json'), 'utf8'),
    );
    assert.equal(selection.pending.selection.id, calls.at(-1).request.id);
    assert.equal(selection.pending.verifyClient, true);
    await page.close();
  } finally {
    await program.close();
  }
});
