// Daily closes through the PC's delivery box against the real program (qv-invoke, stand-in hub) in
// Chromium acting as the desktop web view. The director closes a day over the plain connection;
// the shop then moves to a central headquarters account whose closes go through the box (the
// stand-in's scenario switches once a file exists). The earlier close is not sent on by itself:
// the director compares it in the box's preview and approves its delivery to the new connection.
// A new close goes to the box and comes back received, and the exchange pass runs through the
// central account. A close the box then holds under a code shows that code's own text until the box
// delivers it. Screenshots at 1024×720 and 1440×960 go to test-output/screenshots/.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { programForFile, rawCodes, shootBoth } from './support/program.mjs';
import { openHeadquartersSection } from './support/market.mjs';

const CENTRAL_STORE = 'HQ-STORE-7';
const switchDir = await mkdtemp(path.join(os.tmpdir(), 'qv-e2e-central-'));
const centralOn = path.join(switchDir, 'central-on');
// While this file exists the box keeps the closes handed to it and reports them under the code it holds.
const boxHold = path.join(switchDir, 'box-hold');
const file = programForFile({
  start: { scenario: { centralBusiness: { whenFile: centralOn, storeId: CENTRAL_STORE, holdFile: boxHold } } },
});
after(() => rm(switchDir, { recursive: true, force: true }));
const shoot = (page, name) => shootBoth(page, 'close-custody', name, { fullPage: true });

const business = async () =>
  (await file.program.hubRequests())
    .filter((body) => body.action === 'business-exchange')
    .map((body) => body.payload.request);

/**
 * Shows the close of `day` and waits until its badge reads `state`. The day is chosen again while
 * the section is still settling (a section that mounts again starts from today).
 */
async function showDay(page, day, state) {
  await page.waitForFunction(
    ([day, state]) => {
      const field = document.querySelector('input[aria-label="마감 날짜"]');
      if (field && field.value !== day) {
        field.value = day;
        field.dispatchEvent(new Event('input', { bubbles: true }));
      }
      return document.querySelector('[aria-label="마감 상태"]')?.textContent.includes(state) === true;
    },
    [day, state],
  );
}

function dayBefore(date) {
  const at = new Date(`${date}T00:00:00Z`);
  at.setUTCDate(at.getUTCDate() - 1);
  return at.toISOString().slice(0, 10);
}

test('an earlier close is approved for the new connection, and a new close goes through the box', async () => {
  const attached = await file.program.attach('main');
  const page = await openHeadquartersSection(file.browser.context, attached);
  const badge = page.getByLabel('마감 상태');
  await badge.getByText('미마감').waitFor();
  const today = await page.getByLabel('마감 날짜').inputValue();
  const tick = (date) => page.getByLabel(`${date}의 판매·예약과 휴대폰 반영 상태를 확인했습니다.`).check();

  // Over the plain connection: pushed and received.
  await tick(today);
  await page.getByRole('button', { name: '일별 마감 확정' }).click();
  await badge.getByText('본사 수신 확인').waitFor();

  // The shop moves to the central account: the close was received under the earlier connection.
  await writeFile(centralOn, '');
  await page.getByRole('button', { name: '새 내용 확인' }).click();
  await badge.getByText('이전 연결 수신 확인').waitFor();
  const review = page.getByRole('region', { name: '이전 마감 전달 대상 확인' });
  await review.getByRole('button', { name: '이전 마감 · 전달 대상 확인' }).click();
  const table = review.getByRole('table', { name: '전달할 확정본' });
  await table.locator('tbody tr').first().waitFor();
  assert.deepEqual(
    (await table.locator('tbody tr').allInnerTexts()).map((row) => row.split('\t').map((cell) => cell.trim())),
    [['1차', '0원', '이전 수신 확인 있음']],
  );
  const approve = review.getByRole('button', { name: '전달 승인' });
  assert.equal(await approve.isDisabled(), true);
  await review.getByLabel('비교한 확정본을 현재 본사 연결로 전달하는 데 동의합니다.').check();
  await shoot(page, '01-review');
  await approve.click();
  await page.getByText('현재 본사 연결로 전달을 승인했습니다. 원문과 이전 수신 기록은 유지됩니다.').waitFor();
  await badge.getByText('본사 수신 확인').waitFor();
  // The day's state shows before the section has looked for closes still to review again.
  await review.waitFor({ state: 'detached' });
  assert.deepEqual(await rawCodes(page), []);

  const requests = await business();
  const pushed = requests.find((r) => r.action === 'close.push');
  const preview = requests.find((r) => r.action === 'close.custody.review.preview');
  assert.deepEqual(preview.revisions, [
    { closeId: pushed.close.id, revision: 1, contentHash: pushed.contentHash, amount: 0, earlier: 'acknowledged' },
  ]);
  assert.equal(preview.target, CENTRAL_STORE);
  assert.equal(preview.businessDate, today);
  assert.match(preview.operationId, /^close-review-transfer:[0-9a-f-]{36}$/);
  const approval = requests.find((r) => r.action === 'close.custody.review.approve');
  assert.equal(approval.operationId, preview.operationId);
  assert.match(approval.reviewHash, /^[0-9a-f]{64}$/);
  assert.deepEqual(approval.closes, [{ close: pushed.close, contentHash: pushed.contentHash }]);

  // A new close under the central account goes to the box, never by push.
  const yesterday = dayBefore(today);
  await showDay(page, yesterday, '미마감');
  await tick(yesterday);
  await page.getByRole('button', { name: '일별 마감 확정' }).click();
  await page.getByText('마감을 이 PC에 저장했습니다. 본사에 도착하면 수신 확인으로 바뀝니다.').waitFor();
  await badge.getByText('본사 수신 확인').waitFor();
  await shoot(page, '02-box-received');
  const after = await business();
  const submitted = after.find((r) => r.action === 'close.custody.submit');
  assert.equal(submitted.close.businessDate, yesterday);
  assert.equal(submitted.target, CENTRAL_STORE);
  assert.equal(after.filter((r) => r.action === 'close.push').length, 1);

  // The exchange pass through the central account: wrapped requests for the central store.
  const from = after.length;
  await page.getByRole('button', { name: '지금 확인' }).click();
  await page.getByLabel('본사 연결 상태').getByText('본사 연결됨').waitFor();
  const pass = (await business()).slice(from);
  const wrapped = pass.filter((r) => r.action === 'directory.business');
  assert.deepEqual(
    wrapped.map((r) => r.request),
    [
      { action: 'policies.list', storeId: CENTRAL_STORE },
      { action: 'consulting.plans', storeId: CENTRAL_STORE },
      { action: 'system.status', storeId: CENTRAL_STORE },
    ],
  );
  assert.deepEqual(wrapped[0].expectedDirectory, {
    accountId: 'STAFF-DEMO-DIRECTOR',
    directoryRevision: 1,
    organizationId: 'standin-organization',
    schema: 'QV-HQ-DIRECTORY-1',
  });
  assert.equal(wrapped[0].storeId, file.session.storeId);
  await shoot(page, '03-central-connected');
  await page.close();
});

test("a close the box holds shows the box's reason, and is received once the box delivers it", async () => {
  // The shop is on the central account since the test above.
  const attached = await file.program.attach('main');
  const page = await openHeadquartersSection(file.browser.context, attached);
  const badge = page.getByLabel('마감 상태');
  const today = await page.getByLabel('마감 날짜').inputValue();
  const day = dayBefore(dayBefore(today));
  await showDay(page, day, '미마감');
  await writeFile(boxHold, 'HQ_CUSTODY_MISSING');
  await page.getByLabel(`${day}의 판매·예약과 휴대폰 반영 상태를 확인했습니다.`).check();
  await page.getByRole('button', { name: '일별 마감 확정' }).click();
  const held = '맡겨 둔 전달 대기함을 찾지 못했습니다. 마감 원본은 남아 있으며 대기함 복구 확인이 필요합니다.';
  await page.getByRole('alert').getByText(held).waitFor();
  await page.getByText('전달 확인 필요', { exact: false }).first().waitFor();
  assert.equal(await page.getByText('마감 원본은 보관되어 있습니다. 본사 연결·전달 상태를 확인해주세요.').count(), 0);
  assert.deepEqual(await rawCodes(page), []);
  await shoot(page, '04-box-held');

  // The exchange pass reads the box again.
  await rm(boxHold);
  await page.getByRole('button', { name: '지금 확인' }).click();
  await badge.getByText('본사 수신 확인').waitFor();
  assert.equal(await page.getByText(held).count(), 0);
  await page.close();
});
