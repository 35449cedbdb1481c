// The customer summary's record retention links and four-pillars reference against the real
// program (qv-invoke, stand-in hub) in Chromium acting as the desktop web view: a director links a
// completed visit with its real care date and no related pass and sees the computed end of the
// keeping period; the four-pillars dialog computes a demo customer's pillars, major luck and
// reading. Screenshots at 1024×720 and 1440×960 go to test-output/screenshots/.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { freshEnvelope, putRecords } from './support/clinicRecords.mjs';
import { openAttached, VIEWPORTS, shootBoth, programForFile, rawCodes } from './support/program.mjs';

const CUSTOMER = 'QV-240301-01';
const VISIT = 'VISIT-E2E-RETENTION-1';

const file = programForFile();

const shoot = (page, name) => shootBoth(page, 'customer-references', name);

async function seedCompletedVisit(page) {
  const base = { ...freshEnvelope('STORE-DEFAULT', '2024-01-30T01:00:00.000Z'), customerId: CUSTOMER };
  await putRecords(page, {
    visits: [{ ...base, id: VISIT, date: '2024-01-30', round: '첫 방문' }],
    careRecords: [{ ...base, id: 'CARE-E2E-RETENTION-1', visitId: VISIT, status: 'complete' }],
  });
}

test('a retention link of a completed visit ends three years after its real care date', async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=customers');
  await page.setViewportSize(VIEWPORTS[1]);
  const table = page.getByRole('table', { name: '고객 목록' });
  await table.getByText('김하늘').waitFor();
  await seedCompletedVisit(page);
  await page.reload();
  await table.getByText('김하늘').click();
  await page
    .getByRole('complementary', { name: '선택 고객 요약' })
    .getByRole('button', { name: '기록 보관기간 연결' })
    .click();
  const dialog = page.getByRole('dialog', { name: '기록 보관기간 연결' });
  await dialog.getByText('저장한 연결이 없습니다.').waitFor();

  // A save with nothing linked is refused, naming what to choose.
  await dialog.getByRole('button', { name: '관련 범위·확인 사실 저장' }).click();
  await dialog.getByText('관련 관리주기나 방문·원문을 선택해주세요.').waitFor();

  await dialog.getByRole('checkbox', { name: /2024-01-30 · 관리기록 완료/ }).check();
  await dialog.getByLabel('실제 관리일 2024-01-30').fill('2024-01-31');
  await dialog.getByRole('button', { name: '이 범위에 관련 이용권 없음을 확인' }).click();
  await shoot(page, 'retention-form');
  await dialog.getByRole('button', { name: '관련 범위·확인 사실 저장' }).click();
  await dialog.getByText('관련 범위와 확인한 사실을 매장에 저장했습니다.').waitFor();
  const saved = dialog.getByRole('region', { name: '저장한 연결' });
  await saved.getByText('2027-01-31까지 · 3년').waitFor();
  await saved.getByText('당시 안내 사실: 확인 필요').waitFor();
  assert.deepEqual(await rawCodes(page), []);
  await shoot(page, 'retention-saved');
  await dialog.getByRole('button', { name: '닫기' }).first().click();
});

test('the four-pillars reference computes the pillars, major luck and reading of a demo customer', async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=customers');
  await page.setViewportSize(VIEWPORTS[1]);
  const table = page.getByRole('table', { name: '고객 목록' });
  await table.getByText('김하늘').click();
  await page
    .getByRole('complementary', { name: '선택 고객 요약' })
    .getByRole('button', { name: '사주·오행 참고' })
    .click();
  const dialog = page.getByRole('dialog', { name: '사주·오행 참고 김하늘' });
  // The calendar is not guessed: until it is chosen the dialog asks for it.
  await dialog.getByText('생일이 양력인지 음력인지 확인해 선택해주세요.').waitFor();
  await dialog.getByLabel('양력·음력').selectOption('solar');
  await dialog.getByLabel('출생시간').fill('09:30');
  await dialog.getByLabel('대운 기준').selectOption('female');
  await dialog.getByLabel('조회 날짜').fill('2026-12-14');
  const natal = dialog.getByRole('table', { name: '원국' });
  // 1988-04-12 09:30 at UTC+9: 무진년 병진월 (청명 on 4 April) 정유일 을사시.
  for (const pillar of ['무진', '병진', '정유', '을사']) await natal.getByText(pillar, { exact: true }).waitFor();
  await dialog.getByRole('region', { name: '대운' }).getByText('제1 대운', { exact: false }).waitFor();
  await dialog.getByText('원국과 기간을 연결한 종합 해설').waitFor();
  await dialog.getByText('정유 일주를 중심으로', { exact: false }).waitFor();
  assert.deepEqual(await rawCodes(page), []);
  await shoot(page, 'pillars');
});
