// The main road of a shop's day in the program's own window (WebKitGTK, the system's ICU), as a
// new user walks it, one step after another on one run of the program: the first start and the
// sign-in, a customer registered, the appointment settings and a booking of the day, and the
// check-in through the first-visit questionnaire. Each step reads its result
// from the page and from the stand-in hub's record; screenshots at 1024×720 and 1440×960 go to
// test-output/real-window/ (main-road-*).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { demoPins } from '../e2e/support/program.mjs';
import { startRealWindow, waitUntil } from './support/realWindow.mjs';

const CUSTOMER_NAME = '정다온';
let run;
let customerId;
let visitId;

before(async () => {
  run = await startRealWindow();
});

after(async () => {
  await run?.close();
});

const shoot = (name) => run.shootBoth('main-road', name);
const nav = (name) => run.click({ css: `.qv-sidebar [aria-label="${name}"]` });
/** The page's query parameter `name` now. */
const param = async (name) => new URL(await run.session.url()).searchParams.get(name);
/** Operations the stand-in hub received by synchronisation for `storeName`. */
const pushed = async (storeName) =>
  (await run.hubRequests())
    .filter((call) => call.action === 'sync-push')
    .flatMap((call) => call.payload.operations ?? [])
    .filter((op) => op.storeName === storeName);

test('the first start shows the sign-in screen and a seeded staff member signs in by PIN', async () => {
  await run.find({ role: 'heading', name: '오늘의 업무 시작' });
  await shoot('01-signin');
  await run.signIn('데모 실장', (await demoPins())['STAFF-DEMO-DIRECTOR']);
  await run.find({ role: 'heading', name: '차팅' });
  assert.equal(await run.text('.qv-actor-button'), '데모 실장 · 원장');
  const signIn = await run.hubRequest((call) => call.action === 'authenticate', 'authenticate');
  assert.equal(signIn.payload.staffId, 'STAFF-DEMO-DIRECTOR');
  await shoot('02-signed-in');
});

test('a customer is registered and a booking of today is made in the appointment settings', async () => {
  await nav('고객');
  await run.find({ role: 'heading', name: '고객' });
  await run.click({ role: 'button', name: '고객 기본정보 등록' });
  const dialog = '[role=dialog]';
  await run.fill({ css: `${dialog} input[name=name]` }, CUSTOMER_NAME);
  await run.fill({ css: `${dialog} input[name=birth]` }, '19900131');
  await run.fill({ css: `${dialog} input[name=phone]` }, '0298765432');
  await shoot('03-registration');
  await run.click({ role: 'button', name: '등록', within: dialog });
  await run.find({ role: 'text', name: '기본정보를 등록했습니다.' });
  await run.find({ role: 'text', name: '02-9876-5432' });
  customerId = await waitUntil(
    async () => (await param('customer'))?.match(/^QV-SYNTH-/) && param('customer'),
    'the new customer selected',
  );
  assert.equal(await run.session.execute(() => document.querySelector('input[name=name]') === null), true);
  await shoot('04-registered');

  await nav('예약');
  await run.click({ role: 'button', name: '운영 설정' });
  await run.find({ role: 'dialog', name: /예약 운영 설정/ });
  // Every day open and every therapist working every day, so the road runs on any weekday.
  const sundayOff = await run.find({ role: 'checkbox', name: '일요일 휴무' });
  if (await run.session.execute((e) => e.checked, sundayOff))
    await run.click({ role: 'checkbox', name: '일요일 휴무' });
  for (const name of ['관리사 1', '관리사 2']) {
    const sunday = await run.session.execute(
      (group) =>
        [...document.querySelectorAll(`[role=group][aria-label="${group}"] button`)].find(
          (b) => b.textContent.trim() === '일',
        ),
      `${name} 근무 요일`,
    );
    if ((await run.session.execute((e) => e.getAttribute('aria-pressed'), sunday)) !== 'true')
      await run.session.click(sunday);
  }
  await shoot('05-appointment-settings');
  await run.click({ role: 'button', name: '운영 설정 저장' });
  await run.find({ role: 'text', name: '예약 운영 설정을 저장했습니다.' });

  await run.click({ role: 'button', name: '일간' });
  await run.click({ role: 'button', name: '관리사 1 10:00 새 예약' });
  await run.find({ role: 'text', name: CUSTOMER_NAME, within: '[role=dialog]' });
  await run.click({ role: 'button', name: '예약 저장', within: '[role=dialog]' });
  await run.find({ role: 'text', name: '1건 저장 완료 · 이 기기에 보관됨' });
  await run.find({ css: '.qv-appointments-block', name: new RegExp(CUSTOMER_NAME) });
  const exchange = await run.hubRequest(
    (call) =>
      call.action === 'appointment-exchange' &&
      call.payload.request.operations.some(
        (op) => op.kind === 'appointment' && op.original.records.some((record) => record.customerId === customerId),
      ),
    "the booking's appointment exchange",
  );
  assert.equal(exchange.payload.request.storeId, 'STORE-DEFAULT');
  await shoot('06-booked');
});

test("the customer is checked in from today's work through the first-visit questionnaire", async () => {
  await nav('오늘의 업무');
  const row = () =>
    run.session.execute(
      (name) => [...document.querySelectorAll('tr')].find((tr) => tr.textContent.includes(name)) ?? null,
      CUSTOMER_NAME,
    );
  await waitUntil(
    async () =>
      (await run.session.execute((r) => r?.textContent ?? '', await row())).includes('예약 있음 · 방문 연결 전'),
    'the booked row',
  );
  const link = await run.session.execute(
    (r) => [...r.querySelectorAll('button')].find((b) => b.textContent.trim() === '방문 기록 연결'),
    await row(),
  );
  await run.session.click(link);

  await run.find({ role: 'heading', name: '첫 방문 설문' });
  await run.find({ role: 'text', name: /연결 예약: .* 10:00/ });
  const group = (name, choice) =>
    run.session
      .execute(
        (g, c) =>
          [...document.querySelectorAll(`[role=group][aria-label="${g}"] button`)].find(
            (b) => b.textContent.trim() === c,
          ),
        name,
        choice,
      )
      .then((button) => run.session.click(button));
  await group('성별', '여성');
  await shoot('07-questionnaire');
  await run.click({ role: 'button', name: '다음' });
  await run.click({ role: 'button', name: '다음' });
  await run.find({ role: 'text', name: /고민 부위/ });
  await group('고민 부위', '목·어깨');
  await group('이번 관리의 목표', '부종·순환');
  await group('알레르기·주의사항', '없음');
  await run.click({ role: 'button', name: '다음' });
  await group('선호 압 강도', '보통');
  await run.click({ role: 'button', name: '다음' });
  await run.find({ role: 'text', name: 'STEP 4 / 4' });
  await run.click({ role: 'button', name: '저장하고 빠른 기록으로' });

  await run.find({ role: 'heading', name: '고객 이력' });
  assert.equal(await param('customer'), customerId);
  assert.match((await param('visit')) ?? '', /^VISIT-\d{6}-[0-9A-Z]{6}$/);
  await run.find({ role: 'text', name: '고민: 목·어깨 / 목표: 부종·순환' });
  visitId = await param('visit');
  // The customer's workspace with the new visit reaches the hub by synchronisation.
  await waitUntil(
    async () =>
      (await pushed('customerWorkspaces')).some(
        (op) => op.recordId === customerId && JSON.stringify(op.payload ?? {}).includes(visitId),
      ),
    "the customer's workspace with the visit pushed to the hub",
  );
  await shoot('08-checked-in');
});
