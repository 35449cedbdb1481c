// Use restrictions of a customer's records against the real program (qv-invoke, stand-in hub) in
// Chromium acting as the desktop web view, from the customer data request dialog of a director
// signed in through the hub: a restriction whose answer was lost is kept and sent again only by
// the director and device that sent it, through the same store PC connection; each control lists
// its managed devices and whether they applied its revision; a memo whose use is stopped shows the
// stopped-use note instead of its text. Screenshots at 1024×720 and 1440×960 go to
// test-output/screenshots/.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { test } from 'node:test';
import { putRecords, storedRecords } from './support/clinicRecords.mjs';
import {
  SCREENSHOTS,
  VIEWPORTS,
  launchDesktopBrowser,
  openAttached,
  rawCodes,
  shootBoth,
  signInDemoStaff,
  startProgram,
} from './support/program.mjs';
import { settlesTo } from '../browser/support/waits.mjs';

const shoot = (page, name) => shootBoth(page, 'use-restrictions', name);

const MEMO_STOPPED = '활용 중단한 메모입니다. 아래 관리자 별도 열람에서 확인해주세요.';
const RETRY = '같은 대상의 남은 처리 다시 시도';
const RESTRICT = '위에서 확인한 기록 활용 중단 · 선택 기록 활용 중단 확정';

/** A program with the hub scripted by `scenario`, its director signed in, and Chromium. */
async function withDirector(scenario, body) {
  await mkdir(SCREENSHOTS, { recursive: true });
  const program = await startProgram({ scenario });
  let browser = null;
  try {
    browser = await launchDesktopBrowser();
    await signInDemoStaff(program, 'STAFF-DEMO-DIRECTOR');
    const page = await openAttached(browser.context, await program.attach('main'), '/?mode=staff&page=customers');
    await page.setViewportSize(VIEWPORTS[1]);
    await body(program, page);
  } finally {
    await browser?.close();
    await program.close();
  }
}

/** Opens the data request dialog of the demo customer `name`. */
async function openRequests(page, name) {
  await page.getByRole('table', { name: '고객 목록' }).getByText(name).click();
  await page
    .getByRole('complementary', { name: '선택 고객 요약' })
    .getByRole('button', { name: '고객정보 요청 처리' })
    .click();
  const dialog = page.getByRole('dialog', { name: `고객정보 요청 처리 · ${name}` });
  await dialog.getByText('이 고객의 접수 현황', { exact: true }).waitFor();
  return dialog;
}

/** Confirms the customer's common concern as the health selection to restrict. */
async function confirmConcern(dialog) {
  await dialog.getByRole('checkbox', { name: /고객 공통 고민/ }).check();
  await dialog.getByRole('button', { name: '요청 대상 확인' }).click();
  await dialog.getByRole('region', { name: '접수할 대상 확인' }).getByText('고객 공통 고민').waitFor();
}

test('an unanswered restriction is sent again only by its director and device through the same PC', async () => {
  const hubDown = { error: { code: 'HUB_UNAVAILABLE', status: 503, message: 'HUB_UNAVAILABLE' } };
  // In order: the restriction's answer is lost; its retry goes through; this PC's acknowledgement
  // of the control is lost; the next reading of the controls and acknowledgement go through.
  const scenario = {
    answers: { 'customer-data-request-exchange': [hubDown, { passThrough: true }, hubDown, { passThrough: true }] },
  };
  await withDirector(scenario, async (program, page) => {
    const customer = 'QV-240301-04';
    let dialog = await openRequests(page, '최민수');
    await confirmConcern(dialog);
    const section = dialog.getByRole('region', { name: '기록·문의 글 활용 중단·재개' });
    await section.getByRole('button', { name: RESTRICT }).click();
    await dialog.getByRole('alert').getByText('처리 미확인', { exact: true }).waitFor();
    const waiting = section.getByRole('list', { name: '처리 미확인 활용 중단' }).getByRole('listitem');
    await settlesTo(() => waiting.count(), 1, 'the unanswered restriction kept');
    await waiting.getByRole('button', { name: RETRY }).waitFor();
    await shoot(page, 'unconfirmed');
    assert.deepEqual(await rawCodes(page), []);

    // The same restriction as another director of the store, and through another store PC
    // connection, had left it unanswered on this device.
    const key = `customer-use-control:${JSON.stringify(['STORE-DEFAULT', customer])}`;
    const [stored] = (await storedRecords(page, 'syncMeta')).filter((record) => record.id === key);
    assert.equal(stored?.unconfirmed?.length, 1, JSON.stringify(stored));
    const [own] = stored.unconfirmed;
    assert.equal(own.actorId, 'STAFF-DEMO-DIRECTOR');
    const otherDirector = { ...own, requestId: crypto.randomUUID(), actorId: 'STAFF-E2E-OTHER-DIRECTOR' };
    const otherPc = {
      ...own,
      requestId: crypto.randomUUID(),
      connection: { ...own.connection, deviceId: `${own.connection.deviceId}-former` },
    };
    await putRecords(page, { syncMeta: [{ ...stored, unconfirmed: [own, otherDirector, otherPc] }] });
    await dialog.getByRole('button', { name: '닫기' }).last().click();
    dialog = await openRequests(page, '최민수');
    await settlesTo(() => waiting.count(), 3, 'the three unanswered restrictions');

    const refusals = [
      [1, '처음 요청한 관리자와 기기에서 같은 요청을 이어 처리해주세요.'],
      [2, '처음 요청한 PC 연결 대상이 바뀌었습니다. 원래 PC의 연결을 확인해야 이 요청을 이어 처리할 수 있습니다.'],
    ];
    for (const [index, refusal] of refusals) {
      await waiting.nth(index).getByRole('button', { name: RETRY }).click();
      await dialog.getByRole('alert').getByText(refusal, { exact: true }).waitFor();
    }
    await shoot(page, 'retry-refused');
    assert.deepEqual(await rawCodes(page), []);
    const sent = async () =>
      (await program.hubRequests()).filter(
        (body) => body.action === 'customer-data-request-exchange' && body.payload.request.action === 'use-restrict',
      );
    assert.deepEqual(
      (await sent()).map((body) => body.payload.request.requestId),
      [own.requestId],
      'a refused retry sends nothing',
    );

    // The director's own retry sends the same request and leaves the others waiting.
    await waiting.nth(0).getByRole('button', { name: RETRY }).click();
    await dialog.getByRole('status').getByText('처리 확인', { exact: true }).waitFor();
    await settlesTo(() => waiting.count(), 2, 'the answered restriction no longer waiting');
    const retried = await sent();
    assert.deepEqual(
      retried.map((body) => body.payload.request.requestId),
      [own.requestId, own.requestId],
    );
    assert.deepEqual(retried[1].payload.request.selection, retried[0].payload.request.selection);

    // The control names this PC; its acknowledgement was lost, then a new reading sends it.
    const control = section.getByRole('listitem').filter({ hasText: /^PC 기록 · 일반 활용 중단 · 1건/ });
    const devices = control.getByRole('list', { name: '관리 기기 반영' });
    await devices.getByText('매장 PC · 이 회차 반영 미확인', { exact: true }).waitFor();
    await shoot(page, 'device-unconfirmed');
    await section.getByRole('button', { name: '현재 활용 상태 확인' }).click();
    await devices.getByText('매장 PC · 앱 일반 조회에 반영 확인', { exact: true }).waitFor();
    await settlesTo(() => devices.getByRole('listitem').count(), 1, 'one managed device');
    await shoot(page, 'device-applied');
    assert.deepEqual(await rawCodes(page), []);
  });
});

test('a memo whose use is stopped lists the stopped-use note, never its text', async () => {
  await withDirector(null, async (program, page) => {
    const concern = '목 뻐근함';
    const dialog = await openRequests(page, '박지민');
    const memo = dialog.locator('label.qv-check', { hasText: '고객 공통 고민' });
    await memo.getByText('메모 내용 보기').click();
    await memo.getByText(concern, { exact: true }).waitFor();
    await confirmConcern(dialog);
    const section = dialog.getByRole('region', { name: '기록·문의 글 활용 중단·재개' });
    await section.getByRole('button', { name: RESTRICT }).click();
    await dialog.getByRole('status').getByText('처리 확인', { exact: true }).waitFor();
    await memo.getByText(MEMO_STOPPED, { exact: true }).waitFor();
    await section.getByText(/^PC 기록 · 일반 활용 중단 · 1건/).waitFor();
    await shoot(page, 'memo-stopped');
    assert.deepEqual(await rawCodes(page), []);
    const shown = (await page.locator('body').allInnerTexts()).join('\n');
    assert.ok(!shown.includes(concern), 'the stopped memo is not shown anywhere on the page');
    const hidden = await dialog.evaluate((element) => element.textContent);
    assert.ok(!hidden.includes(concern), 'the stopped memo is not in the dialog, folded or not');

    // Opened again, the dialog lists it the same way.
    await dialog.getByRole('button', { name: '닫기' }).last().click();
    const again = await openRequests(page, '박지민');
    const listed = again.locator('label.qv-check', { hasText: '고객 공통 고민' });
    await listed.getByText('메모 내용 보기').click();
    await listed.getByText(MEMO_STOPPED, { exact: true }).waitFor();
    assert.ok(!(await again.evaluate((element) => element.textContent)).includes(concern));
  });
});
