// The customer's regions against the real program (qv-invoke, stand-in hub) in Chromium acting
// as the desktop web view: a director opens a customer's summary, picks the residence region
// down to the neighbourhood, saves it, and finds it still there after the window reloads.
// Screenshots at 1024×720 and 1440×960 go to test-output/screenshots/.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openAttached, VIEWPORTS, shootBoth, programForFile, rawCodes } from './support/program.mjs';
import { settlesTo } from '../browser/support/waits.mjs';

const file = programForFile();

const shoot = (page, name) => shootBoth(page, 'regions', name);

test("a customer's residence region is picked, saved and shown again after a reload", async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=customers');
  await page.setViewportSize(VIEWPORTS[1]);
  await page.getByRole('table', { name: '고객 목록' }).getByText('김하늘').click();
  const summary = page.getByRole('complementary', { name: '선택 고객 요약' });
  const panel = summary.getByRole('region', { name: '거주·근무 지역' });
  await panel.getByText('동네까지만 선택합니다. 상세 주소는 입력하지 않습니다.').waitFor();
  assert.equal(await panel.getByText('입력하지 않음').count(), 2, 'both fields start empty');

  await panel.getByRole('button', { name: '거주 지역 지역 선택' }).click();
  const dialog = page.getByRole('dialog', { name: '거주 지역 선택' });
  const apply = dialog.getByRole('button', { name: '선택 적용' });
  await settlesTo(() => apply.isDisabled(), true, 'nothing to apply before a locality is chosen');
  await dialog.getByLabel('시·도').selectOption({ label: '서울특별시' });
  await dialog.getByLabel('시·군·구').selectOption({ label: '강남구' });
  await settlesTo(
    () => dialog.getByLabel('읍·면·동').locator('option').allInnerTexts(),
    ['선택해주세요', '개포동', '대치동', '삼성동', '신사동', '역삼동'],
    'the localities of the chosen district',
  );
  await dialog.getByLabel('읍·면·동').selectOption({ label: '역삼동' });
  await shoot(page, '01-picker');
  assert.deepEqual(await rawCodes(page), []);
  await apply.click();

  await panel.getByText('서울특별시 강남구 역삼동').waitFor();
  await panel.getByText('(저장 전)').waitFor();
  await panel.getByRole('button', { name: '지역 저장' }).click();
  await panel.getByText('지역을 저장했습니다.').waitFor();
  // The summary sits below the list at the small size: bring the panel into view first.
  await page.setViewportSize(VIEWPORTS[0]);
  await panel.scrollIntoViewIfNeeded();
  await shoot(page, '02-saved');
  assert.deepEqual(await rawCodes(page), []);

  await page.reload();
  await page.getByRole('table', { name: '고객 목록' }).getByText('김하늘').click();
  const again = page
    .getByRole('complementary', { name: '선택 고객 요약' })
    .getByRole('region', { name: '거주·근무 지역' });
  await again.getByText('서울특별시 강남구 역삼동').waitFor();
  assert.equal(await again.getByText('(저장 전)').count(), 0, 'the saved region is no draft');
  await again.getByRole('button', { name: '거주 지역 지역 변경' }).waitFor();
  await page.close();
});
