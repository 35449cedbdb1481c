// The benefits page against the real program (qv-invoke, stand-in hub) in Chromium acting as the
// desktop web view: a director finds a demo customer, registers a 10-session pass, charges one
// session to today's visit, restores it, and the customer view lists the standing uses only while
// the staff ledger keeps all three entries. Screenshots at 1024×720 and 1440×960 go to
// test-output/screenshots/.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import {
  demoPins,
  launchDesktopBrowser,
  openAttached,
  startProgram,
  SCREENSHOTS,
  VIEWPORTS,
  shootBoth,
} from './support/program.mjs';

const CUSTOMER = 'QV-240301-01';
const VISIT = 'VISIT-E2E-BENEFIT-1';

let program;
let browser;

before(async () => {
  await mkdir(SCREENSHOTS, { recursive: true });
  program = await startProgram();
  browser = await launchDesktopBrowser();
  const pins = await demoPins();
  const signedIn = await program.invoke('hub_authenticate', {
    staffId: 'STAFF-DEMO-DIRECTOR',
    pin: pins['STAFF-DEMO-DIRECTOR'],
  });
  assert.ok(signedIn.resolved, JSON.stringify(signedIn));
});

after(async () => {
  await browser?.close();
  await program?.close();
});

const shoot = (page, name) => shootBoth(page, 'benefits', name, { fullPage: true });

/** Raw codes on screen where Korean is expected. */
async function rawCodes(page) {
  const text = await page.locator('main, [role=dialog]').allInnerTexts();
  return text.join('\n').match(/\b[A-Z][A-Z_]{3,}\b/g) ?? [];
}

test('a director registers a pass, charges a session to a visit, restores it and reads the statement', async () => {
  const attached = await program.attach('main');
  const page = await openAttached(browser.context, attached, '/?mode=staff&page=customers');
  await page.setViewportSize(VIEWPORTS[1]);
  await page.getByRole('table', { name: '고객 목록' }).getByText('김하늘').waitFor({ timeout: 60_000 });
  // Today's visit of the demo customer, as the questionnaire would have stored it.
  await page.evaluate(
    async ({ customerId, visitId }) => {
      const names = (await indexedDB.databases()).map((database) => database.name);
      const name = names.find((candidate) => candidate.includes('paired-desktop'));
      const db = await new Promise((resolve, reject) => {
        const request = indexedDB.open(name);
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
      const customer = await new Promise((resolve) => {
        const request = db.transaction('customers').objectStore('customers').get(customerId);
        request.onsuccess = () => resolve(request.result);
      });
      const now = new Date().toISOString();
      await new Promise((resolve, reject) => {
        const tx = db.transaction(['visits'], 'readwrite');
        tx.objectStore('visits').put({
          id: visitId,
          customerId,
          storeId: customer.storeId,
          date: now.slice(0, 10),
          createdAt: now,
          updatedAt: now,
          revision: 1,
          deletedAt: null,
          deviceId: null,
        });
        tx.oncomplete = resolve;
        tx.onerror = () => reject(tx.error);
      });
      db.close();
    },
    { customerId: CUSTOMER, visitId: VISIT },
  );

  await page.goto(new URL(`/?mode=staff&page=benefits&customer=${CUSTOMER}&visit=${VISIT}`, attached.origin).href);
  await page.getByRole('heading', { name: '이용 혜택' }).waitFor({ timeout: 60_000 });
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
  const stored = await page.evaluate(async (customerId) => {
    const names = (await indexedDB.databases()).map((database) => database.name);
    const name = names.find((candidate) => candidate.includes('paired-desktop'));
    const db = await new Promise((resolve) => {
      const request = indexedDB.open(name);
      request.onsuccess = () => resolve(request.result);
    });
    const all = (store) =>
      new Promise((resolve) => {
        const request = db.transaction(store).objectStore(store).getAll();
        request.onsuccess = () => resolve(request.result);
      });
    const entries = (await all('benefitLedgerEntries')).filter((e) => e.customerId === customerId);
    const transactions = (await all('benefitTransactions')).filter((t) => t.customerId === customerId);
    const outbox = (await all('syncOutbox')).filter((item) => item.storeName.startsWith('benefit'));
    db.close();
    return {
      actions: entries.map((e) => e.action).sort(),
      approvers: entries.map((e) => e.actorId),
      transactions: transactions.map((t) => t.type).sort(),
      outbox: outbox.length,
    };
  }, CUSTOMER);
  assert.deepEqual(stored.actions, ['consume', 'register', 'restore']);
  assert.deepEqual(new Set(stored.approvers), new Set(['STAFF-DEMO-DIRECTOR']));
  assert.deepEqual(stored.transactions, ['consume', 'register', 'restore']);
  assert.equal(stored.outbox, 4, 'the account and three entries are queued');
  await page.close();
});
