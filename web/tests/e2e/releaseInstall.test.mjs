// The release installation card against the real program: the stand-in business desk lists a
// Windows release headquarters sent to the shop; the director opens it on the settings page, sees
// that no attempt exists, prepares the confirmation from the install evidence and starts the
// install. The page hands the program exactly the six members of its install command, the program
// asks the hub for its preparation, and the stand-in (which prepares no install) refuses, so the
// card shows the Korean message and holds back a new attempt while the outcome is uncertain. Screenshots at 1024×720 and
// 1440×960 go to test-output/screenshots/.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';
import {
  INVOCATION_RECORDER,
  VIEWPORTS,
  openAttached,
  programForFile,
  rawCodes,
  shootBoth,
} from './support/program.mjs';

const JOB = '5'.repeat(64);
const FILE = {
  kind: 'windows_installer',
  name: 'quorvane-store-setup-2.5.0.exe',
  bytes: 48_234_112,
  sha256: 'e'.repeat(64),
};
const REGISTRATION = { releaseId: 'release-2.5.0', channel: 'stable' };

const file = programForFile({
  start: {
    // The desk's state file of the hub holds one received release for the demo store.
    setup: async (folder) => {
      const db = path.join(folder, 'local', 'paired-keln-helper', 'db');
      await mkdir(db, { recursive: true });
      const row = {
        jobId: JOB,
        requestId: 'REQ-1',
        storeId: 'STORE-DEFAULT',
        direction: 'download',
        state: 'completed',
        acknowledged: true,
        version: '2.5.0',
        file: FILE,
        registration: REGISTRATION,
      };
      const evidence = {
        jobId: JOB,
        installerFile: { path: FILE.name, bytes: FILE.bytes, sha256: FILE.sha256 },
        registration: REGISTRATION,
        product: { id: 'quorvane-store', edition: 'store', platform: 'windows', version: '2.5.0' },
        installationProtocol: {
          protocol: 'controlled-update-1',
          option: '/qv-controlled-update',
          installerSha256: FILE.sha256,
        },
        formatDeclarations: { deviceSync: 1, customerWorkspace: 1 },
        clientFormats: { deviceSync: 1, customerWorkspace: 1 },
      };
      await writeFile(
        path.join(db, 'paired-keln-hub.sqlite.business.json'),
        JSON.stringify({
          schema: 'QV-STANDIN-BUSINESS-1',
          closes: {},
          cashSummaries: {},
          closeRequests: {},
          releaseTransfers: [{ ...row, evidence }],
        }),
      );
    },
  },
});

test('the director prepares and starts the install of a received release; the program takes exactly its six members', async () => {
  const { program, browser } = file;
  const page = await openAttached(browser.context, await program.attach('main'), '/?mode=staff&page=settings', {
    before: [INVOCATION_RECORDER],
  });
  await page.setViewportSize(VIEWPORTS[1]);
  await page.getByRole('button', { name: '기기 연결·설치' }).click();
  const card = page.getByRole('region', { name: '프로그램 업데이트 설치' });
  await card.getByRole('button', { name: `버전 2.5.0 · ${FILE.name}` }).click();
  const state = card.getByRole('group', { name: '설치 상태' });
  await state.getByText('이 파일로 설치를 시작한 기록이 없습니다.').waitFor();
  await state.getByRole('button', { name: '설치 내용 확인' }).click();
  const confirm = state.getByRole('group', { name: '설치 확인' });
  await confirm.getByText('46MB').waitFor();
  await confirm.getByRole('button', { name: '취소' }).scrollIntoViewIfNeeded();
  await shootBoth(page, 'release-install', '01-confirmation');
  await confirm.getByRole('button', { name: '이 내용으로 설치 시작' }).click();
  await state
    .getByText('이 파일에는 앱에서 설치할 때 필요한 확인 정보가 없습니다. 본사에서 새 설치본을 준비해야 합니다.')
    .waitFor();
  // The program's refusal does not say that nothing started, so the card holds back a new attempt
  // until a status read shows one that did not start.
  await state.getByText(/^앞선 설치 요청의 결과를 아직 확인하지 못했습니다\./).waitFor();
  assert.equal(await state.getByRole('button', { name: '설치 내용 확인' }).isDisabled(), true);
  assert.deepEqual(await rawCodes(page, { scope: '[aria-label="프로그램 업데이트 설치"]' }), []);
  await state.getByRole('button', { name: '설치 결과 다시 확인' }).scrollIntoViewIfNeeded();
  await shootBoth(page, 'release-install', '02-refused');

  const invoked = (await page.evaluate(() => window.__qvInvoked)).filter(
    (c) => c.command === 'windows_install_received_release',
  );
  assert.equal(invoked.length, 1);
  const { payload } = invoked[0].args;
  assert.deepEqual(Object.keys(payload).sort(), [
    'confirmed',
    'expected',
    'expectedDirectory',
    'jobId',
    'operationId',
    'storeId',
  ]);
  assert.equal(payload.jobId, JOB);
  assert.equal(payload.storeId, 'STORE-DEFAULT');
  assert.equal(payload.expected.actorId, 'STAFF-DEMO-DIRECTOR');
  const prepared = (await program.hubRequests()).filter((r) => r.action === 'update-install-prepare');
  assert.ok(prepared.length >= 1, 'the program asked the hub for its preparation');
  assert.deepEqual(prepared[0].payload, {
    expected: payload.expected,
    expectedDirectory: payload.expectedDirectory,
    jobId: JOB,
    operationId: payload.operationId,
    storeId: 'STORE-DEFAULT',
  });
  await page.close();
});
