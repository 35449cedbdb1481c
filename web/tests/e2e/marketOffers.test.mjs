// A headquarters proposal on the market page against the real program in Chromium acting as
// the desktop web view, signed in as the demo headquarters staff member: the proposal is made
// on the programs of a store's received monthly aggregate and waits for the exchange pass.
// Screenshots at 1024×720 and 1440×960 go to test-output/screenshots/.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { freshEnvelope, putRecords, storedRecord } from './support/clinicRecords.mjs';
import { openAttached, VIEWPORTS, shootBoth, programForFile, rawCodes } from './support/program.mjs';

const file = programForFile({ signIn: 'STAFF-DEMO-HQ' });

/** The account's store and its received aggregate, as the exchange pass stores them. */
async function addReceivedAggregate(page) {
  const program = await storedRecord(page, 'programs', 'PGM-240301-DEMO01');
  const now = new Date().toISOString();
  const base = freshEnvelope(program.storeId, now);
  await putRecords(page, {
    businessOperations: [
      {
        ...base,
        id: 'connection:offers-seed',
        kind: 'connection',
        storeIds: ['STORE-SEOUL-2'],
        stores: [{ id: 'STORE-SEOUL-2', name: '강남 2호점' }],
      },
      {
        ...base,
        id: 'remote-report:STORE-SEOUL-2:2026-12',
        kind: 'remote-report',
        sourceStoreId: 'STORE-SEOUL-2',
        order: Date.now(),
        entry: {
          report: {
            storeId: 'STORE-SEOUL-2',
            month: '2026-12',
            catalog: [
              {
                id: 'PGM-REMOTE-1',
                name: '원격 매장 전신 관리',
                price: 90000,
                duration: 60,
                active: true,
                revision: 4,
              },
            ],
          },
        },
      },
    ],
  });
}

test('headquarters proposes a program price to a store of the account', async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=market');
  await page.setViewportSize(VIEWPORTS[0]);
  await page.getByRole('button', { name: '본사 연결·마감' }).click();
  await addReceivedAggregate(page);
  const proposals = page.getByRole('region', { name: '프로그램 제안 · 매장 확인' });
  await proposals.getByRole('button', { name: '프로그램 제안' }).click();
  const editor = page.getByRole('dialog', { name: '본사 프로그램 제안' });
  // The price and duration start from the program of the received aggregate once it is read.
  await page.waitForFunction(() =>
    [...document.querySelectorAll('[role="dialog"] input')].some((input) => input.value === '90000'),
  );
  const storeChoice = editor.locator('select').first();
  assert.equal(await storeChoice.evaluate((select) => select.selectedOptions[0].textContent), '강남 2호점');
  await editor.getByLabel('제안 시간(분)').fill('721');
  await editor.getByRole('button', { name: '저장' }).click();
  await editor.getByText('제안할 프로그램·가격·시간·사유를 확인해주세요.').waitFor();
  await editor.getByLabel('제안 시간(분)').fill('60');
  await editor.getByLabel('제안 가격(원)').fill('85000');
  await editor.getByLabel('제안 사유').fill('주변 가격 반영');
  await shootBoth(page, 'market-offers', '01-editor');
  await editor.getByRole('button', { name: '저장' }).click();
  await proposals.getByText('운영 내용을 이 PC에 보관했습니다.').waitFor();
  await proposals.getByRole('cell', { name: '원격 매장 전신 관리' }).waitFor();
  await proposals.getByText('확인 대기 · 매장 전달 대기').waitFor();
  assert.equal(await proposals.getByRole('button', { name: '매장 적용 확인' }).count(), 0);
  await shootBoth(page, 'market-offers', '02-listed');
  assert.deepEqual(await rawCodes(page), []);
  await page.close();
});
