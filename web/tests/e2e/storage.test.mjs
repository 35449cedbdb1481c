// External storage against the real program (qv-invoke, stand-in hub, the simulated machine with
// a protected external volume E) in Chromium acting as the desktop web view: a director prepares
// the move of the working data to an empty folder on E from the settings page (the volume's state
// needs the Windows approval first) and schedules it, the program ends; the next start carries the
// move out, the page shows the data on the drive, and a customer registration, the appointment
// settings and a new program go through the edit journal (staged, applied, acknowledged). An acknowledgement lost after the apply, with the
// page closed, leaves the edit pending in the program; the next page replays it without a second
// record. An edit that cannot be applied stays in the review list until it is kept as an
// original. Screenshots at 1024×720 and 1440×960 go to test-output/screenshots/.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { WEB_ROOT } from '../browser/support/browser.mjs';
import { settlesTo, waitLimit, waitUntil } from '../browser/support/waits.mjs';
import {
  INVOCATION_RECORDER,
  QV_INVOKE,
  SCREENSHOTS,
  VIEWPORTS,
  demoPins,
  launchDesktopBrowser,
  openAttached,
  shootBoth,
  startProgram,
} from './support/program.mjs';

const BIN = path.dirname(QV_INVOKE);
const DESKTOP_DB = 'quorvane-clinic-demo-paired-desktop-v1';

let browser;
let dir;
let pins;

before(async () => {
  await mkdir(SCREENSHOTS, { recursive: true });
  browser = await launchDesktopBrowser();
  pins = await demoPins();
  dir = await mkdtemp(path.join(os.tmpdir(), 'qv-e2e-storage-'));
});

after(async () => {
  await browser?.close();
  if (dir) await rm(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
});

const shoot = (page, name) => shootBoth(page, 'storage', name, { fullPage: true });

/** The run's simulated machine: volume E on `dir`/e, its state readable only with the approval when asked. */
async function writeMachine(readableWithoutElevation) {
  const machine = JSON.parse(await readFile(path.join(WEB_ROOT, '../sim/machine.json'), 'utf8'));
  machine.windowsFolder = path.join(BIN, 'sim', 'windows');
  machine.eventLog = path.join(dir, 'events.jsonl');
  machine.powershell = { workerIntervalMs: 200 };
  const volume = machine.volumes.find((v) => v.driveLetter === 'E');
  volume.mountFolder = path.join(dir, 'e');
  volume.bitLocker.readableWithoutElevation = readableWithoutElevation;
  const file = path.join(dir, 'machine.json');
  await writeFile(file, JSON.stringify(machine));
  return file;
}

async function run(readableWithoutElevation) {
  const machineFile = await writeMachine(readableWithoutElevation);
  const program = await startProgram({ dir, env: { QV_SIMULATED_MACHINE: machineFile } });
  const signedIn = await program.invoke('hub_authenticate', {
    staffId: 'STAFF-DEMO-DIRECTOR',
    pin: pins['STAFF-DEMO-DIRECTOR'],
  });
  assert.ok(signedIn.resolved, JSON.stringify(signedIn));
  return program;
}

async function rawCodes(page) {
  const text = await page.locator('main').allInnerTexts();
  return text.join('\n').match(/\b[A-Z][A-Z_]{3,}\b/g) ?? [];
}

async function openSettingsArchive(program, { before: scripts = [] } = {}) {
  const page = await openAttached(browser.context, await program.attach('main'), '/?mode=staff&page=settings', {
    before: scripts,
  });
  await page.setViewportSize(VIEWPORTS[1]);
  await page.getByRole('heading', { name: '화면·운영 설정' }).waitFor();
  await page.getByRole('button', { name: '자료 보관·복구' }).click();
  await page.getByRole('heading', { name: '작업자료 저장 위치' }).waitFor();
  return page;
}

/** What the page's origin holds in one store of the desktop clinic database. */
function readStore(page, store) {
  return page.evaluate(
    ([name, store]) =>
      new Promise((resolve, reject) => {
        const request = indexedDB.open(name);
        request.onerror = () => reject(request.error);
        request.onsuccess = () => {
          const db = request.result;
          const all = db.transaction(store, 'readonly').objectStore(store).getAll();
          all.onsuccess = () => {
            db.close();
            resolve(all.result);
          };
          all.onerror = () => reject(all.error);
        };
      }),
    [DESKTOP_DB, store],
  );
}

async function pendingInProgram(program) {
  const answer = await program.invoke('desktop_storage_edit', { input: { action: 'list', database: DESKTOP_DB } });
  assert.ok(answer.resolved, JSON.stringify(answer));
  return answer.resolved.items;
}

async function register(page, name, phone) {
  await page.getByRole('button', { name: '고객 기본정보 등록' }).click();
  const dialog = page.getByRole('dialog', { name: '고객 기본정보 등록' });
  await dialog.locator('input[name=name]').fill(name);
  await dialog.locator('input[name=birth]').fill('19910305');
  await dialog.locator('input[name=phone]').fill(phone);
  await dialog.getByRole('button', { name: '등록' }).click();
}

test('the working data moves to the protected drive, and writes there go through the edit journal', async () => {
  const destination = path.join(dir, 'e', '쿼베인 자료');
  await mkdir(destination, { recursive: true });

  // First run: prepare the move from the settings page; the volume's state needs the approval.
  {
    const program = await run(false);
    try {
      const page = await openSettingsArchive(program);
      await page.getByText('이 PC에서 사용').waitFor();
      await page.getByLabel('새 빈 폴더 경로').fill(destination);
      await page.getByRole('button', { name: '저장 위치·암호화 확인' }).click();
      await page
        .getByText(
          '드라이브 상태 확인에 Windows 승인이 필요합니다. 고객자료나 복구키는 읽지 않고 암호화 설정도 바꾸지 않습니다.',
        )
        .waitFor();
      await shoot(page, '01-approval');
      // The approval is held until the step's progress line has been seen.
      let release;
      const released = new Promise((resolve) => (release = resolve));
      await page.route(
        (url) => url.pathname === '/__qv/invoke',
        async (route) => {
          if (JSON.parse(route.request().postData() ?? '{}').command === 'desktop_storage_approve_probe')
            await released;
          return route.continue();
        },
      );
      await page.getByRole('button', { name: 'Windows 승인으로 상태만 확인' }).click();
      await page.getByRole('status').getByText('Windows 승인 확인 중입니다. 잠시 기다려주세요.').waitFor();
      await settlesTo(
        () => page.getByRole('button', { name: '저장 위치·암호화 확인' }).isDisabled(),
        true,
        'the check button held while the approval runs',
      );
      await shoot(page, '01-approval-progress');
      release();
      const plan = page.getByRole('group', { name: '자료 이전 준비' });
      await plan.waitFor({ timeout: waitLimit() });
      await plan.getByText(/^약 \d+MB \(종료 후 다시 확인\)$/).waitFor();
      assert.deepEqual(await rawCodes(page), []);
      await shoot(page, '02-plan');
      const schedule = plan.getByRole('button', { name: '이전 준비 후 프로그램 종료' });
      assert.equal(await schedule.isDisabled(), true, 'scheduling waits for the confirmation');
      await plan.getByLabel('모든 작성을 저장했고, 복구키를 별도로 보관했습니다.').check();
      await schedule.click();
      const ended = await program.exitWithin(waitLimit());
      assert.equal(ended.code, 0, program.stderr());
      await page.close();
    } finally {
      await program.close();
    }
  }

  // Second run: the move is carried out at start; the page shows the data on the drive.
  const program = await run(true);
  try {
    const status = await program.invoke('desktop_storage_status', { fresh: true });
    assert.equal(status.resolved?.mode, 'das', JSON.stringify(status));
    assert.equal(status.resolved.ready, true);
    const page = await openSettingsArchive(program, { before: [INVOCATION_RECORDER] });
    await page.getByText('DAS에서 사용').waitFor();
    await page.getByText('Windows 드라이브 암호화 · 현재 연결 확인').waitFor();
    await page.getByRole('group', { name: '이전 PC 사본 정리 필요' }).waitFor();
    assert.deepEqual(await rawCodes(page), []);
    await shoot(page, '03-on-drive');

    // A registration is staged, applied and acknowledged.
    await page.locator('.qv-sidebar [aria-label="고객"]').click();
    await page.getByRole('heading', { name: '고객', exact: true }).waitFor();
    await register(page, '한결', '01055501234');
    await page.getByText('기본정보를 등록했습니다.').waitFor();
    const actions = await page.evaluate(() =>
      window.__qvInvoked.filter((c) => c.command === 'desktop_storage_edit').map((c) => c.args.input.action),
    );
    assert.deepEqual(actions.slice(-2), ['stage', 'acknowledge']);
    assert.deepEqual(await pendingInProgram(program), []);

    // The appointment settings go the same way.
    await page.locator('.qv-sidebar [aria-label="예약"]').click();
    await page.getByRole('button', { name: '운영 설정' }).click();
    const settings = page.getByRole('dialog', { name: '예약 운영 설정' });
    await settings.getByLabel('일요일 휴무').uncheck();
    await settings.getByRole('button', { name: '운영 설정 저장' }).click();
    await page.getByText('예약 운영 설정을 저장했습니다.').waitFor();
    const edits = await page.evaluate(() =>
      window.__qvInvoked
        .filter((c) => c.command === 'desktop_storage_edit')
        .map((c) => [c.args.input.action, c.args.input.edit?.kind ?? null]),
    );
    assert.deepEqual(edits.slice(-2), [
      ['stage', 'appointment-settings'],
      ['acknowledge', null],
    ]);

    // A new program on the programs page as well.
    await page.locator('.qv-sidebar [aria-label="프로그램"]').click();
    await page.getByRole('button', { name: '새 프로그램' }).click();
    const editor = page.getByRole('dialog', { name: '새 프로그램' });
    await editor.getByLabel('이름').fill('턱관절 이완 45분');
    await editor.getByLabel('시간').fill('45');
    await editor.getByLabel('가격').fill('65000');
    await editor.getByRole('button', { name: '프로그램 저장' }).click();
    await page.getByText('프로그램을 저장했습니다.').waitFor();
    const programEdits = await page.evaluate(() =>
      window.__qvInvoked
        .filter((c) => c.command === 'desktop_storage_edit')
        .map((c) => [c.args.input.action, c.args.input.edit?.kind ?? null]),
    );
    assert.deepEqual(programEdits.slice(-2), [
      ['stage', 'program'],
      ['acknowledge', null],
    ]);
    assert.deepEqual(await pendingInProgram(program), []);
    await page.locator('.qv-sidebar [aria-label="고객"]').click();
    await page.getByRole('heading', { name: '고객', exact: true }).waitFor();

    // The acknowledgement after the apply never reaches the program (the page's request is
    // dropped, as when the page goes away in between); then the page is closed.
    let dropped;
    const acknowledgeDropped = new Promise((resolve) => (dropped = resolve));
    await page.route(
      (url) => url.pathname === '/__qv/invoke',
      (route) => {
        const body = JSON.parse(route.request().postData() ?? '{}');
        if (body.command === 'desktop_storage_edit' && body.args?.input?.action === 'acknowledge') {
          dropped(body.args.input);
          return route.abort('connectionclosed');
        }
        return route.continue();
      },
    );
    await register(page, '두리', '01055505678');
    const acknowledge = await acknowledgeDropped;
    // The write is applied: the page reports it saved.
    await page.getByText('기본정보를 등록했습니다.').waitFor();
    assert.equal((await readStore(page, 'customers')).filter((c) => c.name === '두리').length, 1);
    await page.close();
    const left = await pendingInProgram(program);
    assert.equal(left.length, 1);
    assert.equal(left[0].edit.kind, 'customer-basic');
    assert.equal(left[0].edit.id, acknowledge.receipt.id);

    // The next page replays it once the director is signed in: acknowledged, one record.
    const again = await openAttached(browser.context, await program.attach('main'), '/?mode=staff&page=customers');
    await again.setViewportSize(VIEWPORTS[1]);
    await again.getByRole('heading', { name: '고객', exact: true }).waitFor();
    await waitUntil(async () => (await pendingInProgram(program)).length === 0, 'the pending edit replayed', {
      everyMs: 250,
    });
    const customers = await readStore(again, 'customers');
    assert.equal(customers.filter((c) => c.name === '두리').length, 1);
    assert.equal(customers.filter((c) => c.name === '한결').length, 1);
    const markers = (await readStore(again, 'syncMeta')).filter((m) => String(m.id).startsWith('das-edit:'));
    assert.equal(markers.length, 4, 'two registrations, the appointment settings and the program');
    assert.ok(markers.some((m) => m.result?.name === '턱관절 이완 45분'));
    assert.ok(markers.some((m) => m.editId === acknowledge.receipt.id && m.digest === acknowledge.commit.digest));
    await again.getByRole('table', { name: '고객 목록' }).getByText('두리').waitFor();
    await shoot(again, '04-replayed');

    // An edit that cannot be applied (a note that does not exist) stays pending in the review
    // list until it is kept as an original instead.
    const staged = await program.invoke('desktop_storage_edit', {
      input: {
        action: 'stage',
        edit: {
          id: crypto.randomUUID(),
          kind: 'shared-note',
          payload: {
            args: [
              {
                customerId: customers.find((c) => c.name === '한결').id,
                noteId: 'NOTE-missing',
                intentId: crypto.randomUUID(),
                expectedRevision: 2,
                action: 'edit',
                category: 'precaution',
                text: '강한 압 주의',
              },
            ],
            deviceId: 'device-e2e',
          },
          database: DESKTOP_DB,
          actorId: 'STAFF-DEMO-DIRECTOR',
          storeId: 'STORE-DEFAULT',
          windowId: 'main',
          createdAt: new Date().toISOString(),
        },
      },
    });
    assert.ok(staged.resolved, JSON.stringify(staged));
    await again.locator('.qv-sidebar [aria-label="설정"]').click();
    await again.getByRole('button', { name: '자료 보관·복구' }).click();
    await again.getByText('DAS 임시 작성분·보관 원문 확인').click();
    const check = again.getByRole('button', { name: '연결 확인하고 미반영분 다시 반영' });
    await check.click();
    // The list shown before the check stays until the check has read it again.
    await settlesTo(() => check.isDisabled(), false, 'the check of the list ended');
    await again.getByText('반영 대기 1건').waitFor();
    const item = again.locator('.qv-journal-item', { hasText: '공유메모' });
    await item.getByText('한결').waitFor();
    await item.getByText('글: 강한 압 주의').waitFor();
    await item.getByText('반영 확인 전 · 기존 기록은 덮어쓰지 않음').waitFor();
    assert.deepEqual(await rawCodes(again), []);
    await shoot(again, '05-review');
    await item.getByRole('button', { name: '자동 반영 대신 원문 보관' }).click();
    await item.getByRole('button', { name: '확인 · 원문만 보관' }).click();
    await again.getByText('반영 대기 0건').waitFor();
    await again.getByText('따로 보관한 원문 1건').waitFor();
    await again.getByText('DAS에 원문만 보관됨 · 업무 기록에 반영하지 않음').waitFor();
    await shoot(again, '06-retained');
    assert.deepEqual(await pendingInProgram(program), []);
    await again.close();
  } finally {
    await program.close();
  }
});
