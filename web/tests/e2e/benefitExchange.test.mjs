// The benefit exchange against the real program (qv-invoke, stand-in hub's benefit service) in
// Chromium: a director registers a pass on the PC, "혜택 다시 확인" pushes it and the hub confirms
// it; a second device (a fresh browser profile on the same program) reads it from the hub; a use
// beyond the pass is held for review by the hub, the manager's decision is stored on the device
// and sent by the next run. Screenshots at 1024×720 and 1440×960 go to test-output/screenshots/.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import {
  expectedIdentity,
  demoPins,
  launchDesktopBrowser,
  openAttached,
  SCREENSHOTS,
  shootBoth,
  startProgram,
} from './support/program.mjs';
import { seedRecords } from './support/clinicRecords.mjs';

// A customer shared with the hub (signed in on the PC, customers get synthetic workspace ids); the
// customer sync of the clinic database would bring it to the second device, here it is written.
const CUSTOMER = 'QV-SYNTH-7d1f0e52-3b6a-4c1e-9f0a-5e2b8c4d7a10';
const NAME = '최유나';
const VISIT = 'VISIT-E2E-BENEFIT-EXCHANGE-1';
const CONFIRMED = '받은 잔여분과 기기 사용분을 반영함';

let program;
let first;
let second;
let status;

before(async () => {
  await mkdir(SCREENSHOTS, { recursive: true });
  program = await startProgram();
  first = await launchDesktopBrowser();
  second = await launchDesktopBrowser();
  const pins = await demoPins();
  const signedIn = await program.invoke('hub_authenticate', {
    staffId: 'STAFF-DEMO-DIRECTOR',
    pin: pins['STAFF-DEMO-DIRECTOR'],
  });
  assert.ok(signedIn.resolved, JSON.stringify(signedIn));
  status = (await program.invoke('hub_status')).resolved;
});

after(async () => {
  await first?.close();
  await second?.close();
  await program?.close();
});

const shoot = (page, name) => shootBoth(page, 'benefit-exchange', name, { fullPage: true });

async function rawCodes(page) {
  const text = await page.locator('main, [role=dialog]').allInnerTexts();
  return text.join('\n').match(/\b[A-Z][A-Z_]{3,}\b/g) ?? [];
}

/** The benefits page of the customer in `browser`'s profile, once its clinic database holds the demo customers. */
async function benefitsPage(browser, attached, visit = null) {
  const page = await openAttached(browser.context, attached, '/?mode=staff&page=customers');
  await page.setViewportSize({ width: 1440, height: 960 });
  await page.getByRole('table', { name: '고객 목록' }).getByText('이서준').waitFor();
  await seedRecords(page, 'STORE-DEFAULT', {
    customers: [{ id: CUSTOMER, name: NAME, phone: '010-5555-0192', synthetic: true, status: 'active' }],
    visits: visit ? [{ id: visit, customerId: CUSTOMER, date: new Date().toISOString().slice(0, 10) }] : [],
  });
  const query = `/?mode=staff&page=benefits&customer=${CUSTOMER}${visit ? `&visit=${visit}` : ''}`;
  await page.goto(new URL(query, attached.origin).href);
  await page.getByRole('heading', { name: '이용 혜택' }).waitFor();
  await page.locator('.qv-work-head').getByText(NAME).waitFor();
  return page;
}

const badge = (page) => page.getByLabel('혜택 원본 상태');

async function recheck(page) {
  await page.getByRole('button', { name: '혜택 다시 확인' }).click();
  await page.getByRole('button', { name: '혜택 다시 확인' }).waitFor();
}

test('a pass registered on the PC is confirmed by the hub, read by a second device, and an over-use is decided through a review', async () => {
  const attached = await program.attach('main');
  const pc = await benefitsPage(first, attached, VISIT);

  // Register a 10-session pass: it waits on the device until the next check.
  await pc.getByRole('button', { name: '고객 혜택 등록' }).click();
  const register = pc.getByRole('dialog', { name: '고객 혜택 등록' });
  await register.getByLabel('혜택 이름').fill('허리 케어 10회권');
  await register.getByLabel('등록 횟수').fill('10');
  await register.getByRole('button', { name: '전신 케어 60분' }).click();
  await register.getByRole('button', { name: '혜택 등록' }).click();
  await pc.getByText('고객 혜택을 등록했습니다.').waitFor();
  await badge(pc).getByText('전달 대기 · 기기에 보관됨').waitFor();

  // The check pushes it; the hub confirms it and the feed is complete.
  await recheck(pc);
  await badge(pc).getByText(CONFIRMED).waitFor();
  const accounts = pc.getByRole('region', { name: '혜택 계정' });
  await accounts.getByText('잔여 10회').waitFor();
  await pc.getByText('비교한 기기: PC', { exact: false }).waitFor();
  await shoot(pc, '01-confirmed');
  assert.deepEqual(await rawCodes(pc), []);

  const benefitCalls = (await program.hubRequests()).filter((r) => r.action.startsWith('benefit-'));
  const pushes = benefitCalls.filter((r) => r.action === 'benefit-push');
  assert.equal(pushes.length, 1);
  assert.equal(pushes[0].payload.request.transaction.type, 'register');
  assert.equal(pushes[0].payload.request.transaction.deviceId, status.deviceId);
  assert.deepEqual(pushes[0].payload.expected, expectedIdentity(status));
  for (const action of ['benefit-pull', 'benefit-snapshot', 'benefit-sources']) {
    assert.ok(
      benefitCalls.some((r) => r.action === action),
      action,
    );
  }

  // A second device without the pass in its own database reads it from the hub.
  const device = await benefitsPage(second, attached);
  await device.getByText('등록된 혜택이 없습니다.').waitFor();
  await recheck(device);
  await badge(device).getByText(CONFIRMED).waitFor();
  const seen = device.getByRole('listitem', { name: '횟수·프로그램 이용권 허리 케어 10회권' });
  await seen.getByText('PC 잔여 10회 · 다른 기기 등록').waitFor();
  await shoot(device, '02-second-device');
  assert.deepEqual(await rawCodes(device), []);

  // Eleven sessions on the PC: the device keeps the use (a usage warning), the hub holds it.
  await pc.getByRole('button', { name: '방문 혜택 차감' }).click();
  const consume = pc.getByRole('dialog', { name: '방문 혜택 차감' });
  await consume.getByLabel('관리 프로그램').selectOption({ label: '전신 케어 60분' });
  await consume.getByLabel('허리 케어 10회권 차감량').fill('11');
  await consume.getByRole('button', { name: '차감 저장' }).click();
  await pc.getByText('방문 혜택 차감을 저장했습니다.').waitFor();
  await recheck(pc);
  await badge(pc).getByText('이용 기록 확인 필요 · 1건').waitFor();
  await accounts.getByText('PC 잔여 10회 · 이 기기 기록 0회 · 초과 사용 1회').waitFor();
  await accounts.getByText('양쪽 원본 확인 필요').waitFor();
  const usage = accounts.getByLabel('기기별 사용 확인');
  await usage.getByText('마지막 PC 확인 기준 10회').waitFor();
  await usage.getByText('PC 추가 사용 11회').waitFor();
  await usage.getByText('현재 잔여 0회 · 초과 사용 1회').waitFor();
  await shoot(pc, '03-held');
  assert.equal(await pc.getByRole('button', { name: '혜택 지급·조정' }).isDisabled(), true);

  await pc.getByRole('button', { name: '확인·선택' }).click();
  const review = pc.getByRole('dialog', { name: '이용 기록 확인' });
  await review.getByText('다른 기기의 사용분까지 더하면 잔여분이 부족합니다.').waitFor();
  await review.getByRole('table', { name: '반영 전후 잔여분' }).getByText('0회 · 초과 사용 1회').waitFor();
  await review.getByLabel('실제 사용·정정 원본을 반영').check();
  await review.getByRole('button', { name: '선택 보관' }).click();
  await review.getByText('"원본과 반영 후 잔여분을 확인했습니다."를 확인해주세요.').waitFor();
  await review.getByLabel('원본과 반영 후 잔여분을 확인했습니다.').check();
  await shoot(pc, '04-review');
  await review.getByRole('button', { name: '선택 보관' }).click();
  await pc.getByText('조정 선택을 이 기기에 보관했습니다. PC가 확인하기 전까지는 기존 잔여분을 유지합니다.').waitFor();
  await pc.getByText('조정 선택 보관됨').waitFor();
  assert.equal((await program.hubRequests()).filter((r) => r.action === 'benefit-resolve').length, 0);

  // The next check sends the decision; the hub applies the use and both sides agree again.
  await recheck(pc);
  await badge(pc).getByText(CONFIRMED).waitFor();
  await accounts.getByText('잔여 0회 · 초과 사용 1회').waitFor();
  const resolves = (await program.hubRequests()).filter((r) => r.action === 'benefit-resolve');
  assert.equal(resolves.length, 1);
  assert.equal(resolves[0].payload.request.resolution.choice, 'apply');
  assert.equal(resolves[0].payload.request.resolution.version, 2);
  await shoot(pc, '05-resolved');
  assert.deepEqual(await rawCodes(pc), []);

  await recheck(device);
  await seen.getByText('PC 잔여 0회 · 초과 사용 1회 · 다른 기기 등록').waitFor();
});
