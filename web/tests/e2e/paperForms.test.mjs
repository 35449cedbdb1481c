// The customers page's paper forms against the real program: the blank form and the form of the
// selected customer with her name, birth date and phone, printed only after the operator block
// and the care type are filled; nothing typed is stored. Screenshots go to test-output/screenshots/.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openAttached, programForFile, rawCodes, shootBoth } from './support/program.mjs';
import { storedRecords } from './support/clinicRecords.mjs';

const file = programForFile();
const PRINT_COUNTER = `window.__qvPrinted = 0; window.print = () => { window.__qvPrinted += 1; };`;

test('a paper form of the selected customer is printed once the operator block is filled, and nothing is stored', async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=customers', {
    before: [PRINT_COUNTER],
  });
  const list = page.getByRole('table', { name: '고객 목록' });
  await list.getByText('김하늘').click();
  const summary = page.getByRole('complementary', { name: '선택 고객 요약' });
  const customer = (await storedRecords(page, 'customers')).find((c) => c.name === '김하늘');

  await summary.getByRole('button', { name: '이 고객 종이 양식 준비' }).click();
  const dialog = page.getByRole('dialog', { name: '이 고객 종이 양식 준비' });
  const sheet = dialog.getByRole('article', { name: '관리 설명·개인정보 처리 안내' });
  await sheet.getByText('피부 · 바디 · 운동 공통양식').waitFor();
  const customerLine = sheet.getByRole('table', { name: '고객 정보' });
  await customerLine.getByText('김하늘').waitFor();
  await customerLine.getByText(customer.birth).waitFor();
  await customerLine.getByText(customer.phone).waitFor();
  await sheet.getByText('기본 기준 · 본사 설정 미확인').waitFor();
  for (const number of ['01', '02', '03', '04', '05', '06']) {
    assert.equal(await sheet.getByRole('region', { name: new RegExp(`^${number} `) }).count(), 1, number);
  }
  assert.equal(await sheet.getByText('□ 동의 □ 동의하지 않음').count(), 6);

  await dialog.getByRole('button', { name: '인쇄' }).click();
  await dialog
    .getByText(
      '운영 사업체 · 대표 성명 · 개인정보 문의 담당 · 개인정보 문의 연락처 · 관리 종류 항목을 입력한 뒤 인쇄해주세요.',
    )
    .waitFor();
  assert.equal(await page.evaluate(() => window.__qvPrinted), 0, 'nothing printed before the form is filled');
  await dialog.getByLabel('운영 사업체').fill('쿼베인 테스트점');
  await dialog.getByLabel('대표 성명').fill('홍길동');
  await dialog.getByLabel('개인정보 문의 담당').fill('실장 이수진');
  await dialog.getByLabel('개인정보 문의 연락처').fill('02-555-0100');
  await dialog.getByRole('group', { name: '관리 종류' }).getByRole('button', { name: '바디' }).click();
  await dialog.getByLabel('관리명').fill('전신 케어 60분');
  await sheet.getByText('관리 종류: 바디').waitFor();
  await sheet.getByText('관리명: 전신 케어 60분').waitFor();
  await sheet.getByRole('table', { name: '운영 정보' }).getByText('쿼베인 테스트점').waitFor();
  await shootBoth(page, 'customers', 'paper-form-customer');
  assert.deepEqual(await rawCodes(page), []);
  await dialog.getByRole('button', { name: '인쇄' }).click();
  await dialog.getByText('인쇄 창을 열었습니다. 서명·동의 여부는 종이 원본으로 확인해주세요.').waitFor();
  assert.equal(await page.evaluate(() => window.__qvPrinted), 1);
  await dialog.getByText('출력과 서명·동의 완료는 별개입니다.').first().waitFor();
  await dialog.getByRole('button', { name: '닫기', exact: true }).last().click();
  await dialog.waitFor({ state: 'detached' });

  // The blank form: no customer line is filled.
  await page.getByRole('button', { name: '빈 종이 양식 준비' }).click();
  const blank = page.getByRole('dialog', { name: '빈 종이 양식 준비' });
  const blankLine = blank.getByRole('table', { name: '고객 정보' });
  await blankLine.waitFor();
  assert.deepEqual(await blankLine.locator('td').allInnerTexts(), ['', '', ''], 'no customer line is filled');
  await blank.getByText(/만 14세 미만 고객/).waitFor();
  await shootBoth(page, 'customers', 'paper-form-blank');

  // Nothing typed was stored, nor queued for the hub (other work of the program may write meanwhile).
  for (const store of ['syncOutbox', 'syncMeta', 'customers']) {
    const text = JSON.stringify(await storedRecords(page, store));
    for (const typed of ['쿼베인 테스트점', '실장 이수진', '02-555-0100']) {
      assert.ok(!text.includes(typed), `${store} holds "${typed}"`);
    }
  }
  assert.ok(!JSON.stringify(await page.evaluate(() => ({ ...localStorage }))).includes('쿼베인 테스트점'));
  await page.close();
});
