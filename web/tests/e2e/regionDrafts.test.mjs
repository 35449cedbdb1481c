// A customer's region draft against the real program (qv-invoke, stand-in hub) in Chromium acting
// as the desktop web view: while a director drafts both region fields on the customers page,
// another screen of the same window cleans the residence region through a processed data
// request; the draft drops that field and says so, keeps the other, and the open draft holds the
// program's exit for the user. Screenshots at 1024×720 and 1440×960 go to test-output/screenshots/.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  INVOCATION_RECORDER,
  openAttached,
  VIEWPORTS,
  shootBoth,
  programForFile,
  rawCodes,
} from './support/program.mjs';
import { settlesTo, staysAt, waitLimit } from '../browser/support/waits.mjs';

const file = programForFile();
const shoot = (page, name) => shootBoth(page, 'regions', name);

const WITHDRAWN = '다른 화면에서 정리하거나 사용을 중단한 지역은 편집 내용에서도 제외했습니다.';

/** The customers page of `attached` with 김하늘's summary open; the summary's region panel. */
async function regionPanel(page) {
  await page.setViewportSize(VIEWPORTS[1]);
  await page.getByRole('table', { name: '고객 목록' }).getByText('김하늘').click();
  const panel = page
    .getByRole('complementary', { name: '선택 고객 요약' })
    .getByRole('region', { name: '거주·근무 지역' });
  await panel.getByText('동네까지만 선택합니다. 상세 주소는 입력하지 않습니다.').waitFor();
  return panel;
}

/** Picks `names` (province, district, locality) for `field` of the panel. */
async function pick(page, panel, field, names) {
  await panel.getByRole('button', { name: new RegExp(`^${field} 지역 (선택|변경)$`) }).click();
  const dialog = page.getByRole('dialog', { name: `${field} 선택` });
  const [province, district, locality] = names;
  await dialog.getByLabel('시·도').selectOption({ label: province });
  await dialog.getByLabel('시·군·구').selectOption({ label: district });
  await dialog.getByLabel('읍·면·동').locator('option', { hasText: locality }).waitFor({ state: 'attached' });
  await dialog.getByLabel('읍·면·동').selectOption({ label: locality });
  await dialog.getByRole('button', { name: '선택 적용' }).click();
  await dialog.waitFor({ state: 'detached' });
}

/** The texts `field` of the panel shows: its name, and " (저장 전)" while it is a draft. */
const fieldTexts = (panel, field) =>
  panel
    .locator('.qv-region-field', { has: panel.page().locator('dt', { hasText: field }) })
    .locator('dd > span')
    .evaluateAll((spans) => spans.map((span) => span.textContent));

test('a region cleaned on another screen leaves the draft, and the open draft holds the exit', async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=customers', {
    before: [INVOCATION_RECORDER],
  });
  const panel = await regionPanel(page);
  // A saved residence region, then a draft of both fields.
  await pick(page, panel, '거주 지역', ['서울특별시', '강남구', '역삼동']);
  await panel.getByRole('button', { name: '지역 저장' }).click();
  await panel.getByText('지역을 저장했습니다.').waitFor();
  await pick(page, panel, '거주 지역', ['서울특별시', '강남구', '삼성동']);
  await pick(page, panel, '주요 근무 지역', ['서울특별시', '강남구', '대치동']);
  const residence = () => fieldTexts(panel, '거주 지역');
  const work = () => fieldTexts(panel, '주요 근무 지역');
  await settlesTo(residence, ['서울특별시 강남구 삼성동', ' (저장 전)'], 'the residence region drafted');
  await settlesTo(work, ['서울특별시 강남구 대치동', ' (저장 전)'], 'the work region drafted');

  // Another screen of the window cleans the residence region through a processed request.
  const other = await openAttached(file.browser.context, attached, '/?mode=staff&page=customers');
  await other.setViewportSize(VIEWPORTS[1]);
  await other.getByRole('table', { name: '고객 목록' }).getByText('김하늘').click();
  await other
    .getByRole('complementary', { name: '선택 고객 요약' })
    .getByRole('button', { name: '고객정보 요청 처리' })
    .click();
  const dialog = other.getByRole('dialog', { name: '고객정보 요청 처리 · 김하늘' });
  await dialog.getByText('이 고객의 접수 현황', { exact: true }).waitFor();
  await dialog.getByRole('button', { name: /^일반정보/ }).click();
  await dialog.getByRole('checkbox', { name: /^거주 지역 · 저장된 항목/ }).check();
  await dialog.getByRole('button', { name: '요청 대상 확인' }).click();
  await dialog.getByRole('button', { name: '일반정보 정리 요청 접수' }).click();
  await dialog.getByText('일반정보 정리 요청을 접수했습니다').waitFor();
  await dialog
    .getByRole('region', { name: '이 고객의 접수 현황' })
    .getByRole('button', { name: '실행 전 대상 확인' })
    .first()
    .click();
  await dialog
    .getByRole('region', { name: '선택 자료 정리 전 확인' })
    .getByRole('button', { name: '선택 자료 정리' })
    .click();
  await dialog.getByText('선택 자료 정리 결과를 확인했습니다.').waitFor();
  await other.close();

  // The draft drops the cleaned field and says so; the other field stays drafted.
  await panel.getByRole('alert').getByText(WITHDRAWN, { exact: true }).waitFor();
  await settlesTo(residence, ['입력하지 않음'], 'the cleaned residence region out of the draft');
  await staysAt(work, ['서울특별시 강남구 대치동', ' (저장 전)'], 'the work region still drafted');
  await shootBoth(page, 'regions', 'draft-withdrawn', { fullPage: true });
  assert.deepEqual(await rawCodes(page), []);

  // The open draft is the window's work: the full exit asks before it ends anything.
  const questions = [];
  page.on('dialog', (prompt) => {
    questions.push(prompt.message());
    void prompt.accept();
  });
  file.program.send({ control: 'dialog_answers', answers: ['no'] });
  const mark = file.program.lines.length;
  await page.getByRole('button', { name: '프로그램 전체 종료' }).click();
  const asked = await file.program.waitLine(
    (line) => line.record?.kind === 'message_box',
    'question',
    waitLimit(),
    mark,
  );
  assert.match(asked.record.message, /^일부 창의 입력·녹음은 임시 보관을 확인하지 못했습니다\./);
  // The other screen's page listened to this window's events too and closed without taking its
  // listeners back: the host sends an event once per listener, and each copy goes to one of the
  // window's event streams whose page is still open, here this page's, so this page may answer
  // the same probe more than once.
  const replies = await page.evaluate(() =>
    window.__qvInvoked.filter((call) => call.command === 'desktop_work_window_exit_reply'),
  );
  assert.ok(replies.length > 0, 'the window answered the probe');
  assert.deepEqual(
    replies.map((reply) => reply.args.dirty),
    replies.map(() => true),
    'the window reported its region draft',
  );
  await file.program.waitLine(
    (line) => line.record?.event === 'desktop-work-exit-release',
    'the exit released',
    waitLimit(),
    mark,
  );
  assert.equal(questions.length, 1, 'the exit was confirmed once');
  // The program runs on with the draft.
  await settlesTo(work, ['서울특별시 강남구 대치동', ' (저장 전)'], 'the work region drafted after the exit was held');
  assert.equal(
    file.program.lines.some((line) => line.record?.kind === 'exit'),
    false,
    'the program runs on',
  );
  await page.close();
});
