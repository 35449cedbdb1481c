// The receipts page against the real program (qv-invoke, stand-in hub with a local Toss POS file)
// in Chromium acting as the desktop web view: a director fetches Toss approvals by Korean hour,
// links an approval and a cancellation to a customer, compares them with the ledger, posts a
// payment from the cumulative history, and sees the settings' POS card say the readings arrive;
// then settles one visit: its charge, the money received inside the flow applied at once, and the
// visit's benefit use, and sees today's work show the visit's receipt and what stays outstanding,
// and a settlement it cannot read as a failed check. Screenshots at 1024×720 and 1440×960 go to test-output/screenshots/.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { putRecords, storedRecords } from './support/clinicRecords.mjs';
import { openAttached, VIEWPORTS, shootBoth, programForFile, rawCodes } from './support/program.mjs';
import { settlesTo, staysAt } from '../browser/support/waits.mjs';

const CUSTOMER = 'QV-240301-01';
const TODAY = new Date(Date.now() + 9 * 3600 * 1000).toISOString().slice(0, 10);
const at = (time) => `${TODAY}T${time}+09:00`;
const payment = (id, fields) => ({
  id,
  orderId: `order-${id}`,
  state: 'APPROVED',
  sourceType: 'CARD',
  approvedAt: at('00:05:00'),
  cancelledAt: null,
  updatedAt: at('00:05:00'),
  ...fields,
});
// Early hours of the Korean day, so that every payment lies before the test's "now".
const POS = {
  merchantId: 'merchant-standin',
  payments: [
    payment('card', { amount: 55_000 }),
    payment('cancel', {
      state: 'CANCELLED',
      sourceType: 'CASH',
      amount: 20_000,
      approvedAt: at('00:20:00'),
      cancelledAt: at('00:40:00'),
      updatedAt: at('00:40:00'),
    }),
    payment('point', { sourceType: 'POINT', amount: 10_000, approvedAt: at('00:50:00'), updatedAt: at('00:50:00') }),
    payment('transfer', {
      sourceType: 'ACCOUNT_TRANSFER',
      amount: 33_000,
      approvedAt: at('00:55:00'),
      updatedAt: at('00:55:00'),
    }),
  ],
};
const posDir = mkdtempSync(path.join(os.tmpdir(), 'qv-e2e-pos-'));
const posFile = path.join(posDir, 'pos.json');
writeFileSync(posFile, JSON.stringify(POS));

const file = programForFile({ start: { env: { QV_STANDIN_TOSS_PAYMENTS: posFile } } });
const shoot = (page, name) => shootBoth(page, 'receipts', name, { fullPage: true });

async function receiptsPage(query = `customer=${CUSTOMER}`) {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, `/?mode=staff&page=receipts&${query}`);
  await page.setViewportSize(VIEWPORTS[1]);
  await page.getByRole('heading', { name: '수납 장부' }).waitFor();
  return { page, attached };
}

test('a director links Toss approvals and a cancellation, compares them and posts one from the history', async () => {
  const { page } = await receiptsPage();
  await page.getByRole('button', { name: '토스 수납 도착함' }).click();

  // One Korean hour, then an hour without payments; the voucher payment is held for review.
  await page.getByLabel('조회 시간').selectOption({ label: '0시' });
  await page.getByRole('button', { name: '토스에서 받기' }).click();
  await page.getByText('토스 내역 4건을 받았습니다.', { exact: false }).waitFor();
  const inbox = page.getByRole('table', { name: '토스 도착 내역' });
  assert.equal(await inbox.locator('tbody tr').count(), 4);
  const voucher = inbox.locator('tr', { hasText: '10,000원' });
  await voucher.getByText('수납 수단 확인').waitFor();
  assert.equal(await voucher.getByRole('button', { name: '고객 연결' }).isDisabled(), true);
  await page.getByLabel('조회 시간').selectOption({ label: '5시' });
  await page.getByRole('button', { name: '토스에서 받기' }).click();
  await page
    .getByText('이 조회 범위에서 받은 내역이 없습니다. 매장 전체 거래가 없다는 뜻은 아닙니다.')
    .first()
    .waitFor();

  for (const amount of ['55,000원', '20,000원']) {
    await inbox.locator('tr', { hasText: amount }).getByRole('button', { name: '고객 연결' }).click();
    const form = page.getByRole('form', { name: '토스 내역 연결' });
    await form.getByLabel('연결할 고객').selectOption({ value: CUSTOMER });
    await form.getByRole('button', { name: '장부에 연결' }).click();
    await inbox.locator('tr', { hasText: amount }).getByText('김하늘 · 연결됨').waitFor();
  }
  await shoot(page, '01-toss-inbox');
  assert.deepEqual(await rawCodes(page), []);

  // The comparison: the approval matches, the cancellation shows its refund, the voucher waits.
  await page.getByRole('button', { name: '토스 내역 대조' }).click();
  const compare = page.getByRole('table', { name: '토스 장부 대조' });
  const statusOf = (amount) => compare.locator('tr', { hasText: amount }).locator('td').last();
  await compare.waitFor();
  assert.equal(await statusOf('55,000원').innerText(), '승인 금액 일치');
  assert.equal(await statusOf('20,000원').innerText(), '환급 기록 확인');
  assert.equal(await statusOf('10,000원').innerText(), '원내역 확인 필요');
  assert.equal(await statusOf('33,000원').innerText(), '장부 연결 없음');
  await shoot(page, '02-toss-compare');
  assert.deepEqual(await rawCodes(page), []);

  // The cumulative history: the linked payments count as recorded; the transfer is posted by phone digits.
  await page.getByRole('button', { name: '토스 실제 내역 대조' }).click();
  await page.getByRole('button', { name: '본사 누적 내역 받기' }).click();
  await page.getByText('본사 누적 내역 4건을 받았습니다.').waitFor();
  const history = page.getByRole('table', { name: '토스 누적 내역 목록' });
  await history.locator('tr', { hasText: '55,000원' }).getByText('기록됨').waitFor();
  await history.locator('tr', { hasText: '20,000원' }).getByText('변경·취소 확인').waitFor();
  await page.getByRole('button', { name: '처리할 내역 3' }).waitFor();
  await history.locator('tr', { hasText: '33,000원' }).getByRole('button', { name: '고객 장부에 기록' }).click();
  const posting = page.getByRole('form', { name: '토스 내역 장부 기록' });
  await posting.getByLabel('고객 찾기').fill('6781');
  await posting.getByLabel('기록할 고객').selectOption({ value: CUSTOMER });
  await posting.getByRole('button', { name: '수납 장부에 기록' }).click();
  await page
    .getByText('토스 POS에서 고객·실제 받은 금액·취소 여부와 기존 수납 기록을 대조했습니다.에 체크해주세요.')
    .waitFor();
  await posting.getByText('토스 POS에서 고객·실제 받은 금액').click();
  await posting.getByRole('button', { name: '수납 장부에 기록' }).click();
  await page.getByText('고객의 수납 장부에 기록했습니다. 본사에는 합계 전달에서 보낼 수 있습니다.').waitFor();
  await history.locator('tr', { hasText: '33,000원' }).getByText('기록됨').waitFor();
  await shoot(page, '03-toss-history');
  assert.deepEqual(await rawCodes(page), []);

  // The ledger holds the three receipts and the cancellation's refund, under the payments' methods.
  await page.getByRole('button', { name: '수납·환급 기록' }).click();
  const ledger = page.getByRole('table', { name: '장부 기록 목록' });
  for (const [amount, kind] of [
    ['55,000원', '수납'],
    ['33,000원', '수납'],
  ]) {
    await ledger.locator('tr', { hasText: amount }).getByText(kind, { exact: true }).first().waitFor();
  }
  assert.equal(await ledger.locator('tr', { hasText: '20,000원' }).count(), 2);

  // What the hub was asked: the hour and the day, for the signed-in store.
  const asked = (await file.program.hubRequests())
    .filter((body) => body.action === 'business-exchange' && body.payload.request.action === 'toss.receipts.refresh')
    .map((body) => [body.payload.request.storeId, body.payload.request.businessDate, body.payload.request.hour]);
  assert.deepEqual(asked, [
    [file.session.storeId, TODAY, 0],
    [file.session.storeId, TODAY, 5],
  ]);
  await page.close();
});

test("the device section's POS card says whether the connection hands over the Toss readings", async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=settings');
  await page.setViewportSize(VIEWPORTS[1]);
  await page.getByRole('heading', { name: '화면·운영 설정' }).waitFor();
  await page.getByRole('navigation', { name: '설정 구역' }).getByRole('button', { name: '기기 연결·설치' }).click();
  await page.locator('summary', { hasText: '토스 POS 연결' }).click();
  await page.getByText('연결됨 · 본사 연결로 토스 POS의 승인·취소 내역을 받습니다.', { exact: false }).waitFor();
  await page.locator('summary', { hasText: '토스 POS 연결' }).scrollIntoViewIfNeeded();
  await shoot(page, '06-settings-pos');
  assert.deepEqual(await rawCodes(page), []);
  await page.close();
});

test('a director settles one visit: its charge, the money received inside the flow and the benefit use', async () => {
  const { page } = await receiptsPage();
  // A visit of the customer with a balance use of 20,000원, as the benefits page would have left them.
  const storeId = file.session.storeId;
  await page.evaluate(
    async ({ customerId, storeId, today }) => {
      const db = await new Promise((resolve, reject) => {
        const request = indexedDB.open('quorvane-clinic-demo-paired-desktop-v1');
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
      const put = (store, record) =>
        new Promise((resolve, reject) => {
          const tx = db.transaction(store, 'readwrite');
          tx.objectStore(store).put(record);
          tx.oncomplete = resolve;
          tx.onerror = () => reject(tx.error);
        });
      await put('visits', { id: 'VISIT-E2E-1', storeId, customerId, date: today, round: '2회차', revision: 1 });
      await put('benefitAccounts', {
        id: 'BENEFIT-E2E-1',
        storeId,
        customerId,
        type: 'balance',
        name: '충전금',
        unit: 'won',
        currentValue: 180_000,
        revision: 2,
      });
      await put('benefitLedgerEntries', {
        id: 'BENEFIT-ENTRY-E2E-1',
        storeId,
        customerId,
        accountId: 'BENEFIT-E2E-1',
        action: 'consume',
        delta: -20_000,
        usageDelta: 20_000,
        visitId: 'VISIT-E2E-1',
        occurredAt: `${today}T01:00:00.000Z`,
      });
      db.close();
    },
    { customerId: CUSTOMER, storeId, today: TODAY },
  );
  await page.reload();
  await page.getByRole('button', { name: '고객별 청구·외상' }).click();
  await page.getByLabel('방문별 보기').selectOption({ label: `${TODAY} · 2회차` });

  await page.getByRole('button', { name: '1. 최종 청구 정하기' }).click();
  const form = page.getByRole('form', { name: '정산 입력' });
  await settlesTo(() => form.getByLabel('청구 방문').inputValue(), 'VISIT-E2E-1', 'the chosen visit billed');
  await form.getByLabel('청구액').fill('100000');
  await form.getByLabel('청구 이름').fill('2회차 방문 청구');
  // Typed input is reported to the window: leaving the page asks first, and staying keeps it.
  const asked = new Promise((resolve) =>
    page.once('dialog', (dialog) => dialog.dismiss().then(() => resolve(dialog.message()))),
  );
  await page.getByRole('button', { name: '이용 혜택', exact: true }).click();
  assert.match(await asked, /저장/);
  await staysAt(() => form.getByLabel('청구액').inputValue(), '100000', 'the typed amount kept after staying');
  await form.getByText('고객·금액·원문을 확인했습니다.').click();
  await form.getByRole('button', { name: '정산 저장' }).click();
  await page.getByText('고객별 청구·충당 이력을 저장했습니다.', { exact: false }).waitFor();
  assert.equal(await page.getByRole('button', { name: '1. 최종 청구 정하기' }).isDisabled(), true);

  // The money received, recorded inside the flow, goes straight on to its application.
  await page.getByRole('button', { name: '2. 받은 돈 기록' }).click();
  await form.getByLabel('받은 수단').selectOption({ label: '현금' });
  await form.getByLabel('받은 금액').fill('60000');
  await form.getByText('실제로 받은 돈이며 이미 적은 수납이 아닌지 확인했습니다.').click();
  await shoot(page, '04-settlement-receipt');
  await form.getByRole('button', { name: '받은 돈 저장' }).click();
  await page.getByText('장부에 저장했습니다. 기존 판매·혜택 내역은 그대로입니다.').waitFor();
  assert.equal(await form.getByLabel('충당액').inputValue(), '60000');
  await form.getByText('고객·금액·원문을 확인했습니다.').click();
  await form.getByRole('button', { name: '정산 저장' }).click();
  const charges = page.getByRole('table', { name: '청구 목록' });
  await charges.locator('tr', { hasText: '일부 충당' }).getByText('40,000원').waitFor();

  // The visit's balance use covers part of the rest.
  await page.getByRole('button', { name: '이용권 사용분 충당' }).click();
  await form.getByLabel('충당할 이용권 사용분').selectOption({ index: 1 });
  await form.getByLabel('이용권 충당액').fill('20000');
  await form.getByText('고객·금액·원문을 확인했습니다.').click();
  await form.getByRole('button', { name: '정산 저장' }).click();
  await charges.locator('tr', { hasText: '일부 충당' }).getByText('20,000원').first().waitFor();
  const totals = page.getByLabel('정산 합계');
  await totals.getByText('20,000원').first().waitFor();
  await page.getByRole('table', { name: '정산 이력' }).getByText('혜택 사용 충당').waitFor();
  await page.getByLabel('현재 혜택 잔액').getByText('충전금', { exact: false }).waitFor();
  await shoot(page, '05-settlement-visit');
  assert.deepEqual(await rawCodes(page), []);

  // The customer's sales and benefits, one press away.
  await page.getByRole('button', { name: '이 고객 판매·혜택 열기' }).click();
  await page.getByRole('region', { name: '내부 판매 기록' }).waitFor();
  await page.getByText('김하늘', { exact: false }).first().waitFor();
  await page.close();
});

test("today's work shows the settled visit's receipt and what stays outstanding, and an unreadable settlement as a failed check", async () => {
  // The visit settled by the test above: 100,000원 charged, 60,000원 received, 20,000원 of balance used.
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=today');
  await page.setViewportSize(VIEWPORTS[1]);
  const row = page.locator('tr[data-row="visit:VISIT-E2E-1"]');
  await row.getByText('수납 기록 있음 · 외상 20,000원').waitFor();
  await shoot(page, '06-today-settlement');

  // A changed settlement entry makes the ledger unreadable: the page says so and never shows "no receipt".
  const entries = await storedRecords(page, 'customerSettlementEntries');
  const charge = entries.find((entry) => entry.kind === 'charge');
  assert.ok(charge, `no stored charge among ${JSON.stringify(entries.map((entry) => entry.kind))}`);
  await putRecords(page, { customerSettlementEntries: [{ ...charge, command: { ...charge.command, amount: 1 } }] });
  await page.getByRole('button', { name: '목록 새로고침' }).click();
  await page
    .getByRole('alert')
    .getByText('수납 상태를 확인하지 못했습니다. 수납 없음으로 처리하지 않습니다.')
    .waitFor();
  assert.equal(await row.locator('td').nth(3).textContent(), '확인 실패');
  assert.equal(await page.getByText('연결 수납 없음').count(), 0);
  await shoot(page, '07-today-cash-failed');

  await putRecords(page, { customerSettlementEntries: [charge] });
  await page.getByRole('button', { name: '목록 새로고침' }).click();
  await row.getByText('수납 기록 있음 · 외상 20,000원').waitFor();
  await page.close();
});
