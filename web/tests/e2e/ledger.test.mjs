// The cash ledger and the daily close against the real program (qv-invoke, stand-in hub) in
// Chromium acting as the desktop web view: a director records a sale of a demo customer and its
// receipt, sees the receipt in the period totals and the sale beside it per visit, confirms the
// day's close and sees it received, while the stand-in hub recorded the close pushed through
// the business exchange with the session's identity. Screenshots at 1024×720 and 1440×960 go to
// test-output/screenshots/.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { expectedIdentity, openAttached, VIEWPORTS, shootBoth, programForFile, rawCodes } from './support/program.mjs';

const CUSTOMER = 'QV-240301-01';

const file = programForFile();

const shoot = (page, name) => shootBoth(page, 'ledger', name, { fullPage: true });

// "JSON" is the research package's file format, named so on the market page ("시장조사 JSON 가져오기").
const codesOnScreen = (page) => rawCodes(page, { allowed: ['JSON'] });

test('a director records a sale and its receipt, closes the day and sees the close received', async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, `/?mode=staff&page=benefits&customer=${CUSTOMER}`);
  await page.setViewportSize(VIEWPORTS[1]);

  // The sale, recorded by hand on the benefits page: the first program at its price.
  const sales = page.getByRole('region', { name: '내부 판매 기록' });
  await sales.waitFor();
  await sales.getByRole('button', { name: '내부 판매 기록 입력' }).click();
  const saleForm = page.getByRole('dialog', { name: '내부 판매 기록 입력' });
  await saleForm.getByRole('button', { name: '내부 판매 저장' }).click();
  await page.getByText('고객 내부 판매 기록을 저장했습니다.').waitFor();
  await sales.getByText('80,000원').first().waitFor();

  // Its receipt in the cash ledger; a refund above the receipt is refused with the ledger's text.
  await page.goto(new URL(`/?mode=staff&page=receipts&customer=${CUSTOMER}`, attached.origin).href);
  await page.getByRole('heading', { name: '수납 장부' }).waitFor();
  const form = page.getByRole('form', { name: '장부 기록' });
  await form.getByLabel('금액').fill('80000');
  await form.getByLabel('메모').fill('카드 결제 확인');
  await shoot(page, '01-receipt-form');
  await form.getByRole('button', { name: '장부에 저장' }).click();
  await page.getByText('장부에 저장했습니다. 기존 판매·혜택 내역은 그대로입니다.').waitFor();
  const totals = page.getByRole('table', { name: '기간별 합계' });
  await totals.locator('tr', { hasText: '카드' }).getByText('80,000원').first().waitFor();
  await page.getByRole('table', { name: '장부 기록 목록' }).getByText('유효 기록').waitFor();

  await form.getByLabel('종류').selectOption({ label: '환급' });
  await form.getByLabel('원수납').selectOption({ index: 1 });
  await form.getByLabel('금액').fill('80001');
  await form.getByRole('button', { name: '장부에 저장' }).click();
  await page.getByText('원수납의 남은 금액과 환급 날짜를 확인해주세요.').waitFor();
  await shoot(page, '02-ledger');
  assert.deepEqual(await codesOnScreen(page), []);

  // The sale and the receipt side by side for the visit-less row.
  await page.getByRole('button', { name: '판매·수납 대조' }).click();
  const compare = page.getByRole('table', { name: '방문별 판매·수납' });
  const row = compare.locator('tr', { hasText: '방문 연결 없음' });
  await row.getByText('80,000원 (1건)').first().waitFor();
  await shoot(page, '03-compare');

  // The settlement: a final charge on the sale, half of it covered by the receipt.
  await page.getByRole('button', { name: '고객별 청구·외상' }).click();
  await page.getByRole('button', { name: '1. 최종 청구 정하기' }).click();
  const settlement = page.getByRole('form', { name: '정산 입력' });
  await settlement.getByLabel('판매 원기록').selectOption({ index: 1 });
  await settlement.getByLabel('청구액').fill('80000');
  await settlement.getByLabel('청구 이름').fill('전신 케어 방문 청구');
  await settlement.getByText('고객·금액·원문을 확인했습니다.').click();
  await settlement.getByRole('button', { name: '정산 저장' }).click();
  await page.getByText('고객별 청구·충당 이력을 저장했습니다.', { exact: false }).waitFor();
  await page.getByRole('button', { name: '3. 수납 충당' }).click();
  await settlement.getByLabel('충당할 수납').selectOption({ index: 1 });
  await settlement.getByLabel('충당액').fill('50000');
  await settlement.getByText('고객·금액·원문을 확인했습니다.').click();
  await settlement.getByRole('button', { name: '정산 저장' }).click();
  const charges = page.getByRole('table', { name: '청구 목록' });
  await charges.locator('tr', { hasText: '일부 충당' }).getByText('30,000원').waitFor();
  await shoot(page, '03b-settlement');
  assert.deepEqual(await codesOnScreen(page), []);

  // The customer's statement: the receipt counted, no staff names or memos.
  await page.getByRole('button', { name: '고객용 내역서' }).click();
  await page.getByRole('button', { name: '내역서 준비' }).click();
  const statement = page.getByRole('article', { name: '수납·환급 내역서' });
  await statement.getByText('김하늘 고객님', { exact: false }).waitFor();
  await statement.getByRole('table', { name: '내역서 기록' }).getByText('유효 기록').waitFor();
  assert.equal(await statement.getByText('카드 결제 확인').count(), 0, 'memos stay off the statement');
  assert.equal(await statement.getByText('데모 실장').count(), 0, 'staff names stay off the statement');
  await shoot(page, '03c-statement');
  assert.deepEqual(await codesOnScreen(page), []);

  // The day's close: the snapshot holds the sale; confirming delivers it through the hub.
  await page.goto(new URL('/?mode=staff&page=market', attached.origin).href);
  await page.getByRole('button', { name: '본사 연결·마감' }).click();
  await page.getByRole('heading', { name: '일별 마감' }).waitFor();
  await page.getByLabel('마감 상태').getByText('미마감').waitFor();
  await page.locator('dd', { hasText: '80,000원' }).first().waitFor();
  await page.getByRole('table', { name: '직원별 집계' }).getByText('데모 실장').waitFor();
  await shoot(page, '04-close-preview');
  const confirm = page.getByRole('button', { name: '일별 마감 확정' });
  assert.equal(await confirm.isDisabled(), true, 'confirming needs the tick');
  await page.getByText('의 판매·예약과 휴대폰 반영 상태를 확인했습니다.').click();
  await confirm.click();
  const outcome = page.locator('#qv-daily-close-title ~ [role=status], #qv-daily-close-title ~ [role=alert]');
  await outcome.waitFor();
  assert.equal(await outcome.innerText(), '마감을 이 PC에 저장했습니다. 본사에 도착하면 수신 확인으로 바뀝니다.');
  await page.getByLabel('마감 상태').getByText('본사 수신 확인').waitFor();
  const history = page.getByRole('table', { name: '확정 이력' });
  await history.locator('tr', { hasText: '1차' }).getByText('본사 수신 확인').waitFor();
  await shoot(page, '05-close-received');
  assert.deepEqual(await codesOnScreen(page), []);

  // What the hub received: the close pushed with the session's identity and its content hash.
  const pushes = (await file.program.hubRequests()).filter(
    (body) => body.action === 'business-exchange' && body.payload.request.action === 'close.push',
  );
  assert.equal(pushes.length, 1, JSON.stringify(pushes));
  const { expected, request } = pushes[0].payload;
  assert.deepEqual(expected, expectedIdentity(file.session, 'STAFF-DEMO-DIRECTOR'));
  assert.equal(request.storeId, file.session.storeId);
  assert.equal(request.close.schema, 'QV-HQ-DAILY-CLOSE-1');
  assert.equal(request.close.revision, 1);
  assert.equal(request.close.previousCloseId, null);
  assert.deepEqual(request.close.confirmedBy, { accountId: 'STAFF-DEMO-DIRECTOR', role: 'director' });
  assert.deepEqual(request.close.snapshot.total, { records: 1, customers: 1, amount: 80_000, discount: 0 });
  assert.match(request.contentHash, /^sha256:[A-Za-z0-9_-]{43}$/);
  await page.close();
});

test('the programs page lists the catalogue and a director adds a program; the sales page compares the month', async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=programs');
  await page.setViewportSize(VIEWPORTS[1]);
  const list = page.getByRole('table', { name: '프로그램 목록' });
  await list.getByText('전신 케어 60분').waitFor();
  await list.getByText('8만원', { exact: false }).first().waitFor();
  await page.getByRole('button', { name: '새 프로그램' }).click();
  const editor = page.getByRole('dialog', { name: '새 프로그램' });
  await editor.getByLabel('이름').fill('턱관절 이완 45분');
  await editor.getByLabel('분류 선택').selectOption('악관절');
  await editor.getByLabel('시간').fill('45');
  await editor.getByLabel('가격').fill('65000');
  await editor.getByLabel('태그').fill('집중, 이완');
  await shoot(page, '06-program-editor');
  await editor.getByRole('button', { name: '프로그램 저장' }).click();
  await page.getByText('프로그램을 저장했습니다.').waitFor();
  await page.getByRole('button', { name: '악관절' }).click();
  const row = list.locator('tr', { hasText: '턱관절 이완 45분' });
  await row.getByText('6.5만원', { exact: false }).waitFor();
  await row.getByRole('cell', { name: '45분', exact: true }).waitFor();
  await shoot(page, '07-programs');
  assert.deepEqual(await codesOnScreen(page), []);

  // A bundle of ten sessions, registered to the demo customer as a pass.
  await page.getByRole('button', { name: '전체', exact: true }).click();
  await page.getByRole('button', { name: '새 결합상품' }).click();
  const bundleEditor = page.getByRole('dialog', { name: '새 결합상품' });
  await bundleEditor.getByLabel('상품 이름').fill('전신 케어 10회 패키지');
  await bundleEditor.getByLabel('상품 가격').fill('700000');
  await bundleEditor.getByLabel('구성 1 이름').fill('전신');
  await bundleEditor.getByLabel('구성 1 횟수').fill('10');
  await bundleEditor.getByLabel('구성 1 프로그램').selectOption({ label: '전신 케어 60분' });
  await shoot(page, '07b-bundle-editor');
  await bundleEditor.getByRole('button', { name: '결합상품 저장' }).click();
  await page.getByText('결합상품을 저장했습니다.').waitFor();
  const bundles = page.getByRole('table', { name: '결합상품 목록' });
  await bundles.locator('tr', { hasText: '전신 케어 10회 패키지' }).getByRole('button', { name: '고객 등록' }).click();
  const registration = page.getByRole('dialog', { name: '결합상품 고객 등록' });
  await registration.getByLabel('등록 고객').selectOption({ value: CUSTOMER });
  await registration.getByRole('button', { name: '구성 등록' }).click();
  await registration.getByText('고객·구성·가격을 확인한 뒤 체크해주세요.').waitFor();
  await registration.getByText('을 확인했습니다.', { exact: false }).click();
  await registration.getByRole('button', { name: '구성 등록' }).click();
  await page.getByText('결합상품 구성을 고객 이용권으로 등록했습니다.', { exact: false }).waitFor();
  await shoot(page, '07c-bundles');
  assert.deepEqual(await codesOnScreen(page), []);

  // A price menu of two programs, previewed on one A3 page; a title too large stops the output.
  const designer = page.getByRole('region', { name: '메뉴판·포스터 디자인' });
  await designer.getByLabel('디자인에 항목 추가').selectOption({ label: '전신 케어 60분' });
  await designer.getByLabel('디자인에 항목 추가').selectOption({ label: '턱관절 이완 45분' });
  await designer.getByText('1 / 1쪽').waitFor();
  await designer.getByLabel('디자인 미리보기').scrollIntoViewIfNeeded();
  await shoot(page, '07d-designer');
  await designer.getByLabel('제목 크기').fill('400');
  await designer.getByText('제목이 출력 안전영역을 넘습니다. 글자 크기나 내용을 조정해주세요.').waitFor();
  assert.equal(await designer.getByRole('button', { name: '현재 쪽 PNG 저장' }).isDisabled(), true);
  await designer.getByLabel('제목 크기').fill('48');
  assert.deepEqual(await codesOnScreen(page), []);

  await page.goto(new URL('/?mode=staff&page=sales', attached.origin).href);
  await page.getByRole('heading', { name: '관리기록 통계' }).waitFor();
  const figures = page.getByLabel('기간 수치');
  await figures.getByText('80,000원').first().waitFor();
  await figures.getByText('비교 기록 없음').waitFor();
  await page.getByRole('table', { name: '판매 비중' }).getByText('100.0%').waitFor();
  await shoot(page, '08-sales');
  assert.deepEqual(await codesOnScreen(page), []);
  await page.close();
});
