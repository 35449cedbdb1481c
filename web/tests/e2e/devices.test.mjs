// The device connection and tablet installation section of the settings page against the real
// program (qv-invoke, stand-in hub, the simulated machine's adb stand-in) in Chromium acting as the
// desktop web view: a director opens the install page's QR, installs the tablet app over USB on
// the simulated tablet, checks the PC's connection paths and shows the pairing QR. Screenshots at
// 1024×720 and 1440×960 go to test-output/screenshots/.
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { WEB_ROOT } from '../browser/support/browser.mjs';
import {
  QV_INVOKE,
  demoPins,
  launchDesktopBrowser,
  openAttached,
  startProgram,
  SCREENSHOTS,
  VIEWPORTS,
  shootBoth,
} from './support/program.mjs';
import { settlesTo, staysAt, waitUntil } from '../browser/support/waits.mjs';

const BIN = path.dirname(QV_INVOKE);

let program;
let browser;
let machineFile;

before(async () => {
  await mkdir(SCREENSHOTS, { recursive: true });
  const env = {};
  program = await startProgram({
    // The run's own copy of the simulated machine: the install changes its tablet.
    setup: async (dir) => {
      const machine = JSON.parse(await readFile(path.join(WEB_ROOT, '../sim/machine.json'), 'utf8'));
      machine.windowsFolder = path.join(BIN, 'sim', 'windows');
      machine.eventLog = path.join(dir, 'events.jsonl');
      machineFile = path.join(dir, 'machine.json');
      await writeFile(machineFile, JSON.stringify(machine));
      env.QV_SIMULATED_MACHINE = machineFile;
    },
    env,
  });
  browser = await launchDesktopBrowser();
  const pins = await demoPins();
  const signedIn = await program.invoke('hub_authenticate', {
    staffId: 'STAFF-DEMO-DIRECTOR',
    pin: pins['STAFF-DEMO-DIRECTOR'],
  });
  assert.ok(signedIn.resolved, JSON.stringify(signedIn));
});

after(async () => {
  await browser?.close();
  await program?.close();
});

const shoot = (page, name) => shootBoth(page, 'devices', name, { fullPage: true });

async function rawCodes(page) {
  const text = await page.locator('main').allInnerTexts();
  return text.join('\n').match(/\b[A-Z][A-Z_]{3,}\b/g) ?? [];
}

test('a director opens the install QR, installs the tablet app over USB and checks the connection', async () => {
  const attached = await program.attach('main');
  const page = await openAttached(browser.context, attached, '/?mode=staff&page=settings');
  page.on('dialog', (dialog) => dialog.accept());
  await page.setViewportSize(VIEWPORTS[1]);
  await page.getByRole('heading', { name: '화면·운영 설정' }).waitFor();
  await page.getByRole('navigation', { name: '설정 구역' }).getByRole('button', { name: '기기 연결·설치' }).click();

  await page.getByRole('button', { name: '10분 설치 QR 만들기' }).click();
  await page.getByRole('img', { name: '휴대폰 앱 설치 QR' }).waitFor();
  await page.getByText('0.3.34').first().waitFor();
  await shoot(page, '01-install-qr');

  await page.getByText('USB 복구 설치 (QR이 안 될 때)').click();
  await page.getByRole('button', { name: '설치 파일·USB 기기 확인' }).click();
  await page.getByLabel(/SM_T505N · R52T90ABCDE/).check();
  await page.getByText('선택한 기기에 설치할 수 있습니다.').waitFor();
  await page.getByRole('button', { name: '선택한 기기에 설치' }).click();
  await page.getByText('설치 완료 · 0.3.34. 휴대폰에서 쿼베인를 열어주세요.').waitFor();
  // Installed now: the same version again is not offered.
  await page.getByText('이미 같거나 더 높은 버전이거나, 이 기기와 호환되지 않습니다.').waitFor();
  assert.equal(await page.getByRole('button', { name: '선택한 기기에 설치' }).isDisabled(), true);
  await shoot(page, '02-usb-installed');
  const machine = JSON.parse(await readFile(machineFile, 'utf8'));
  assert.deepEqual(
    machine.androidDevices[0].packages.map((p) => [p.packageId, p.versionCode]),
    [['com.quorvane.charting.demonstration.debug', 34]],
  );

  await page.getByText('새 PC·휴대폰 연결 준비').click();
  await page.getByText('① PC 연결').waitFor();
  await page.getByText('자동 찾기가 안 될 때 · QR 대체 연결').click();
  await page.getByRole('img', { name: 'PC 연결 QR' }).waitFor();
  await page.getByText(/후 자동 갱신|자동 갱신 대기|자동 갱신 중/).waitFor();
  await shoot(page, '03-connection');
  assert.deepEqual(await rawCodes(page), []);
});

test('the device section runs the synchronisation of this device again and shows its result line', async () => {
  const attached = await program.attach('main');
  const page = await openAttached(browser.context, attached, '/?mode=staff&page=settings');
  await page.setViewportSize(VIEWPORTS[0]);
  await page.getByRole('navigation', { name: '설정 구역' }).getByRole('button', { name: '기기 연결·설치' }).click();
  const card = page.getByRole('region', { name: '이 기기 기록 맞추기' });
  const pullsBefore = (await program.hubRequests()).filter((request) => request.action === 'sync-pull').length;
  await card.getByRole('button', { name: '지금 기록 맞추기' }).click();
  // The card may still show the result of an earlier run, and the visible window's
  // own timer starts further runs: wait for the retry's pull at the hub, then for a
  // finished run's line.
  const pulled = async () =>
    (await program.hubRequests()).filter((request) => request.action === 'sync-pull').length > pullsBefore;
  const done = /^이번 기록 맞추기 완료 · PC 반영 \d+건 · 이 기기에 받은 변경 \d+건$/;
  // An alert ends the wait at once: the run failed.
  const alerts = card.getByRole('alert');
  const finished = await waitUntil(
    async () => {
      if ((await alerts.count()) > 0) return { alerts: await alerts.allInnerTexts() };
      const line = (await card.getByRole('status').allInnerTexts()).join('\n');
      if (!(await pulled()) || !done.test(line)) throw new Error(`not yet; line: ${line}`);
      return { alerts: [] };
    },
    "the retry's pull at the hub and a finished run's line",
    { everyMs: 100 },
  );
  assert.deepEqual(finished.alerts, []);
  await card.scrollIntoViewIfNeeded();
  await shoot(page, '04-sync-result');
  assert.deepEqual(await rawCodes(page), []);

  // The retry of failed work only: it too reaches the hub and ends with its line.
  const pullsThen = (await program.hubRequests()).filter((request) => request.action === 'sync-pull').length;
  await card.getByRole('button', { name: '실패한 작업만 다시 시도' }).click();
  const pulledAgain = async () =>
    (await program.hubRequests()).filter((request) => request.action === 'sync-pull').length > pullsThen;
  const reached = await waitUntil(
    async () => {
      if ((await alerts.count()) > 0) return { alerts: await alerts.allInnerTexts() };
      return (await pulledAgain()) && { alerts: [] };
    },
    'the retry of failed work at the hub',
    { everyMs: 100 },
  );
  assert.deepEqual(reached.alerts, []);
  await card.getByText(done).waitFor();
  await page.close();
});

test('the Wi-Fi form holds its typed change: closing its panel asks first, and a declined close keeps it', async () => {
  const page = await openAttached(browser.context, await program.attach('main'), '/?mode=staff&page=settings');
  await page.setViewportSize(VIEWPORTS[1]);
  await page.getByRole('navigation', { name: '설정 구역' }).getByRole('button', { name: '기기 연결·설치' }).click();
  const fold = page.locator('details', { hasText: '보조 연결 · 기존 Wi-Fi에서 연결하기 어려울 때' });
  const summary = fold.locator('summary');
  await summary.click();
  await fold.getByRole('button', { name: '현재 설정 다시 확인' }).click();
  const name = fold.getByLabel('Wi-Fi 이름', { exact: true });
  await name.waitFor();
  const questions = [];
  let accept = false;
  page.on('dialog', (dialog) => {
    questions.push(dialog.message());
    void (accept ? dialog.accept() : dialog.dismiss());
  });

  // Unchanged settings close without a question.
  await summary.click();
  await name.waitFor({ state: 'detached' });
  assert.deepEqual(questions, []);
  await summary.click();
  await fold.getByRole('button', { name: '현재 설정 다시 확인' }).click();
  await name.fill('매장 보조 와이파이');
  await summary.click();
  assert.deepEqual(questions, ['입력 중인 Wi-Fi 변경을 취소하고 닫을까요?']);
  await staysAt(
    async () => [await fold.evaluate((details) => details.open), await name.inputValue()],
    [true, '매장 보조 와이파이'],
    'the Wi-Fi settings left open with the typed name',
  );
  await shootBoth(page, 'devices', '04-wifi-unsaved', { fullPage: true });

  accept = true;
  await summary.click();
  await name.waitFor({ state: 'detached' });
  assert.equal(questions.length, 2);
  await page.close();
});

test('the localhost connection form checks its address and refuses a sign-in through the PC hub', async () => {
  const page = await openAttached(browser.context, await program.attach('main'), '/?mode=staff&page=settings');
  await page.setViewportSize(VIEWPORTS[1]);
  await page.getByRole('navigation', { name: '설정 구역' }).getByRole('button', { name: '기기 연결·설치' }).click();
  const fold = page.locator('details', { hasText: '개발 검증용 localhost 연결 설정' });
  await fold.locator('summary').click();
  const address = fold.getByLabel('localhost 주소');
  await settlesTo(() => address.inputValue(), 'http://127.0.0.1:43180', 'the stored localhost address');
  await settlesTo(() => fold.getByLabel('동기화 영역').inputValue(), 'demo-localhost', 'the stored sync realm');
  await address.fill('https://127.0.0.1:43180');
  await fold.getByRole('button', { name: 'localhost 연결 설정 저장' }).click();
  await fold.getByText('localhost 주소는 http://127.0.0.1 과 포트만 입력할 수 있습니다.').waitFor();
  await address.fill('http://127.0.0.1:43180');
  await fold.getByRole('button', { name: 'localhost 연결 설정 저장' }).click();
  await fold.getByText('합성 localhost 동기화는 prototype PIN으로 인증된 직원만 설정할 수 있습니다.').waitFor();
  await shootBoth(page, 'devices', '05-localhost', { fullPage: true });
  await page.close();
});
