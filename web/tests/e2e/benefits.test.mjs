// The benefits page against the real program (qv-invoke, stand-in hub) in Chromium acting as the
// desktop web view: a director finds a demo customer, registers a 10-session pass, charges one
// session to today's visit, restores it, and the customer view lists the standing uses only while
// the staff ledger keeps all three entries. Screenshots at 1024×720 and 1440×960 go to
// test-output/screenshots/.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { freshEnvelope, putRecords, storedRecord, storedRecords } from './support/clinicRecords.mjs';
import { openAttached, VIEWPORTS, shootBoth, programForFile, rawCodes } from './support/program.mjs';
import { settlesTo } from '../browser/support/waits.mjs';

const CUSTOMER = 'QV-240301-01';
const VISIT = 'VISIT-E2E-BENEFIT-1';

const file = programForFile();

const shoot = (page, name) => shootBoth(page, 'benefits', name, { fullPage: true });

/** Today's visit of a demo customer, as the questionnaire would have stored it. */
async function addVisit(page, customerId, visitId) {
  const customer = await storedRecord(page, 'customers', customerId);
  const now = new Date().toISOString();
  await putRecords(page, {
    visits: [
      { ...freshEnvelope(customer.storeId, now), id: visitId, customerId, date: now.slice(0, 10), deviceId: null },
    ],
  });
}

test('a director registers a pass, charges a session to a visit, restores it and reads the statement', async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=customers');
  await page.setViewportSize(VIEWPORTS[1]);
  await page.getByRole('table', { name: '고객 목록' }).getByText('김하늘').waitFor();
  await addVisit(page, CUSTOMER, VISIT);

  await page.goto(new URL(`/?mode=staff&page=benefits&customer=${CUSTOMER}&visit=${VISIT}`, attached.origin).href);
  await page.getByRole('heading', { name: '이용 혜택' }).waitFor();
  await page.locator('.qv-work-head').getByText('김하늘').waitFor();
  await page.getByText('등록된 혜택이 없습니다.').waitFor();
  await shoot(page, '01-empty');

  // Register a 10-session pass for the first program; the form refuses a pass without programs.
  await page.getByRole('button', { name: '고객 혜택 등록' }).click();
  const register = page.getByRole('dialog', { name: '고객 혜택 등록' });
  await register.getByLabel('혜택 이름').fill('전신 케어 10회권');
  await register.getByLabel('등록 횟수').fill('10');
  await register.getByRole('button', { name: '혜택 등록' }).click();
  await register.getByText('사용 가능한 프로그램을 한 개 이상 선택하세요.').waitFor();
  await register.getByRole('button', { name: '전신 케어 60분' }).click();
  await shoot(page, '02-register');
  await register.getByRole('button', { name: '혜택 등록' }).click();
  await page.getByText('고객 혜택을 등록했습니다.').waitFor();
  const accounts = page.getByRole('region', { name: '혜택 계정' });
  await accounts.getByText('잔여 10회').waitFor();

  // Charge one session of that program to today's visit.
  assert.notEqual(await page.getByLabel('차감 연결 방문').inputValue(), '', 'the requested visit is chosen');
  await page.getByRole('button', { name: '방문 혜택 차감' }).click();
  const consume = page.getByRole('dialog', { name: '방문 혜택 차감' });
  await consume.getByLabel('관리 프로그램').selectOption({ label: '전신 케어 60분' });
  await consume.getByText('사용 후 9회').waitFor();
  await shoot(page, '03-consume');
  await consume.getByRole('button', { name: '차감 저장' }).click();
  await page.getByText('방문 혜택 차감을 저장했습니다.').waitFor();
  await accounts.getByText('잔여 9회').waitFor();

  // Restore the use from the ledger row.
  const ledger = page.getByRole('table', { name: '혜택 원장' });
  const useRow = ledger.locator('tr', { hasText: '차감' });
  await useRow.getByRole('button', { name: /^복원/ }).click();
  const restore = page.getByRole('dialog', { name: '변경 내역 복원' });
  await restore.getByRole('button', { name: '복원 저장' }).click();
  await page.getByText('변경 내역 복원 기록을 저장했습니다.').waitFor();
  await accounts.getByText('잔여 10회').waitFor();
  const rows = ledger.locator('tbody tr');
  assert.equal(await rows.count(), 3);
  const kinds = await rows.locator('td:nth-child(3)').allInnerTexts();
  assert.deepEqual([...kinds].sort(), ['등록', '복원', '차감'].sort());
  await ledger.locator('tr', { hasText: '복원' }).getByText('게시 완료').waitFor();
  await ledger.locator('tr', { hasText: '복원' }).getByText('이용 기록 정정', { exact: false }).waitFor();
  await ledger.locator('tr', { hasText: '+1회' }).waitFor();
  await ledger.locator('tr', { hasText: '-1회' }).waitFor();
  await shoot(page, '04-ledger');
  assert.deepEqual(await rawCodes(page), []);

  // The customer view: the pass at 10 sessions and no standing use (the one use was restored).
  await page.getByRole('button', { name: '고객 확인 모드' }).click();
  await page.getByText('매장 내부 이용기록이며 결제 영수증이 아닙니다.').waitFor();
  const remaining = page.getByRole('table', { name: '남은 혜택' });
  await remaining.getByText('전신 케어 10회권').waitFor();
  await remaining.getByText('10회', { exact: true }).waitFor();
  await page.getByText('아직 이용 내역이 없습니다.').waitFor();
  await shoot(page, '05-statement');
  assert.deepEqual(await rawCodes(page), []);
  await page.getByRole('button', { name: '직원 화면으로 돌아가기' }).click();

  // Everything the page wrote is in the clinic database and queued for synchronisation.
  const entries = (await storedRecords(page, 'benefitLedgerEntries')).filter((e) => e.customerId === CUSTOMER);
  const transactions = (await storedRecords(page, 'benefitTransactions')).filter((t) => t.customerId === CUSTOMER);
  const outbox = (await storedRecords(page, 'syncOutbox')).filter((item) => item.storeName.startsWith('benefit'));
  const stored = {
    actions: entries.map((e) => e.action).sort(),
    approvers: entries.map((e) => e.actorId),
    transactions: transactions.map((t) => t.type).sort(),
    outbox: outbox.length,
  };
  assert.deepEqual(stored.actions, ['consume', 'register', 'restore']);
  assert.deepEqual(new Set(stored.approvers), new Set(['STAFF-DEMO-DIRECTOR']));
  assert.deepEqual(stored.transactions, ['consume', 'register', 'restore']);
  assert.equal(stored.outbox, 4, 'the account and three entries are queued');
  await page.close();
});

test('a director sets the benefit policy, keeps mileage, registers a membership with an extra-care rule and corrects an internal sale', async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=benefits');
  await page.setViewportSize(VIEWPORTS[1]);

  // The policy card, for managers before a customer is chosen.
  const policy = page.getByRole('region', { name: '재방문·혜택 운영 정책' });
  await policy.getByText('원장·실장 전용').waitFor();
  await policy.getByLabel('장기 미방문 기준(일)').fill('0');
  await policy.getByRole('button', { name: '정책 저장' }).click();
  await policy.getByText('장기 미방문 기준은 양의 정수여야 합니다.').waitFor();
  await policy.getByLabel('장기 미방문 기준(일)').fill('120');
  await policy.getByRole('button', { name: '정책 저장' }).click();
  await policy.getByText('재방문·혜택 운영 정책을 저장했습니다.').waitFor();
  await shoot(page, '06-policy');

  await addVisit(page, 'QV-240301-03', 'VISIT-E2E-BENEFIT-2');
  await page.goto(
    new URL('/?mode=staff&page=benefits&customer=QV-240301-03&visit=VISIT-E2E-BENEFIT-2', attached.origin).href,
  );
  await page.getByRole('heading', { name: '이용 혜택' }).waitFor();
  const mileage = page.getByRole('region', { name: '마일리지' });
  await mileage.getByRole('button', { name: '마일리지 계정 등록' }).click();
  const register = page.getByRole('dialog', { name: '고객 혜택 등록' });
  await settlesTo(() => register.getByLabel('혜택 이름').inputValue(), '마일리지', 'the mileage benefit named');
  await register.getByLabel('등록 마일리지').fill('100');
  await register.getByRole('button', { name: '혜택 등록' }).click();
  await mileage.getByText('마일리지 100P').waitFor();
  await mileage.getByRole('button', { name: '마일리지 지급·조정' }).click();
  const adjust = page.getByRole('dialog', { name: '혜택 지급·조정' });
  await adjust.getByLabel('수량·금액').fill('50');
  await adjust.getByRole('button', { name: '저장' }).click();
  await mileage.getByText('마일리지 150P').waitFor();

  // A membership whose extra care costs 15% less; the rule is checked before it is saved.
  await page.getByRole('button', { name: '고객 혜택 등록' }).click();
  await register.getByLabel('혜택 종류').selectOption({ label: '기간정액제' });
  await register.getByLabel('혜택 이름').fill('월 정액 케어');
  await register.getByLabel('등록 횟수').fill('8');
  await register.getByRole('button', { name: '전신 케어 60분' }).click();
  const day = (offset) => new Date(Date.now() + offset * 86_400_000).toISOString().slice(0, 10);
  await register.getByLabel('유효기간 시작일').fill(day(-1));
  await register.getByLabel('유효기간 종료일').fill(day(60));
  await register.getByRole('combobox', { name: /^규칙/ }).selectOption({ label: '정률 할인' });
  await register.getByRole('button', { name: '혜택 등록' }).click();
  await register.getByText('추가관리 할인·차감 값을 입력하세요.').waitFor();
  await register.getByLabel('할인율(%)').fill('150');
  await register.getByRole('button', { name: '혜택 등록' }).click();
  await register.getByText('정률 할인은 0~100%로 입력하세요.').waitFor();
  await register.getByLabel('할인율(%)').fill('15');
  await shoot(page, '07-membership-rule');
  await register.getByRole('button', { name: '혜택 등록' }).click();
  await page.getByText('고객 혜택을 등록했습니다.').waitFor();
  const card = page.getByRole('listitem', { name: '기간정액제 월 정액 케어' });
  await card.getByText('추가 관리 15% 할인').waitFor();

  // An internal sale, its correction and its history; the original stays as it was.
  const sales = page.getByRole('region', { name: '내부 판매 기록' });
  await sales.getByRole('button', { name: '내부 판매 기록 입력' }).click();
  await page
    .getByRole('dialog', { name: '내부 판매 기록 입력' })
    .getByRole('button', { name: '내부 판매 저장' })
    .click();
  await sales.getByText('고객 내부 판매 기록을 저장했습니다.').waitFor();
  await sales.getByRole('button', { name: '정정' }).click();
  const correct = page.getByRole('dialog', { name: '내부 판매 정정' });
  await correct.getByRole('button', { name: '정정 저장' }).click();
  await correct.getByText('정정 사유를 선택하세요.').waitFor();
  await correct.getByRole('button', { name: '금액 오입력' }).click();
  await correct.getByLabel('정정 후 내부 판매액').fill('70000');
  await shoot(page, '08-sale-correct');
  await correct.getByRole('button', { name: '정정 저장' }).click();
  await sales.getByText('내부 판매 정정 기록을 연결했습니다.').waitFor();
  await sales.getByText('70,000원', { exact: false }).first().waitFor();
  await sales.getByRole('button', { name: '이력' }).click();
  const history = page.getByRole('dialog', { name: '원본·변경 이력' });
  await history.getByText('2건 · 최초 판매일', { exact: false }).waitFor();
  await history.getByText('최초 기록').waitFor();
  await history.getByText('현재 반영값').waitFor();
  await history.getByText('내부 판매액 80,000원 → 70,000원').waitFor();
  await shoot(page, '09-sale-history');
  assert.deepEqual(await rawCodes(page), []);
  await history.getByRole('button', { name: '닫기' }).click();

  // The consume dialog guides the membership's extra care at the program's price (80,000원).
  await page.getByRole('button', { name: '방문 혜택 차감' }).click();
  const consume = page.getByRole('dialog', { name: '방문 혜택 차감' });
  await consume.getByLabel('관리 프로그램').selectOption({ label: '전신 케어 60분' });
  await consume.getByText('추가 관리 15% 할인 · 80,000원 × 85% = 68,000원').waitFor();
  await shoot(page, '10-extra-care-guide');
  assert.deepEqual(await rawCodes(page), []);
  await page.close();
});
