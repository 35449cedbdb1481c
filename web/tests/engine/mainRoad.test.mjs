// The main road of a shop's day in the program's own window (WebKitGTK, the system's ICU), as a
// new user walks it, one step after another on one run of the program: the first start and the
// sign-in, a customer registered, the appointment settings and a booking of the day, the check-in
// through the first-visit questionnaire, a text, a picture and a detailed chart saved and read
// back, the visit's quick record completed under the hub's edit lease, a receipt in the cash
// ledger, the daily close, and the exit. Each step reads its result from the page and, where the
// step reaches the hub, from the stand-in hub's record; screenshots
// at 1024×720 and 1440×960 go to test-output/real-window/ (main-road-*).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { demoPins } from '../e2e/support/program.mjs';
import { recordsOnceWrittenIn, storeInPage } from './support/clinicRecords.mjs';
import { startRealWindow, waitUntil } from './support/realWindow.mjs';
import { answerFirstVisit, bookTodayAtTen, openEveryDay, registerCustomer, writeReceipt } from './support/shopDay.mjs';

const ENTER = '\uE007';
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
/**
 * The chart session of the customer that holds `text`, as the hub received it in the customer's
 * workspace (chart sessions travel inside it).
 */
const chartPushed = (text, what) =>
  waitUntil(async () => {
    for (const op of await pushed('customerWorkspaces')) {
      if (op.recordId !== customerId) continue;
      const found = (op.payload?.chartSessions ?? []).find((chart) => JSON.stringify(chart).includes(text));
      if (found) return found.payload ?? found;
    }
    return null;
  }, `${what} in the customer's workspace at the hub`);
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
  await registerCustomer(run, { name: CUSTOMER_NAME, birth: '19900131', phone: '0298765432' }, () =>
    shoot('03-registration'),
  );
  await run.find({ role: 'text', name: '02-9876-5432' });
  customerId = await waitUntil(
    async () => (await param('customer'))?.match(/^QV-SYNTH-/) && param('customer'),
    'the new customer selected',
  );
  assert.equal(await run.session.execute(() => document.querySelector('input[name=name]') === null), true);
  await shoot('04-registered');

  await openEveryDay(run, () => shoot('05-appointment-settings'));
  await bookTodayAtTen(run, CUSTOMER_NAME);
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
  const memo = '지난달부터 오른쪽 어깨가 더 결림';
  await answerFirstVisit(run, () => shoot('07-questionnaire'), {
    memo,
    // The confirmation shows what was written on each step, the concerns step's memo too.
    confirming: () => run.find({ role: 'text', name: memo, within: '.qv-intake' }),
  });

  await run.find({ role: 'heading', name: '고객 이력' });
  // Nothing was recorded for the questionnaire: saving it left no recording waiting to be linked.
  const intents = (await run.session.executeAsync(storeInPage, 'syncMeta')).filter(
    (entry) => entry.kind === 'voice-bind-intent',
  );
  assert.deepEqual(intents, []);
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

test('a text chart is saved and read back', async () => {
  await nav('차팅');
  await run.find({ role: 'heading', name: `${CUSTOMER_NAME} · 차트` });
  await run.click({ role: 'button', name: '오늘 날짜 · 새 기록' });
  const editor = await run.find({ css: '[role=textbox][aria-label="차트 글"]' });
  await run.session.click(editor);
  await run.session.type(editor, `어깨 결림 호소${ENTER}승모근 긴장 완화`);
  await run.find({ role: 'text', name: '저장 전' });
  await run.click({ role: 'button', name: '차트 저장' });
  await run.find({ role: 'text', name: /건 이 기기에 저장했습니다\.$/ });
  await shoot('09-text-chart');
  // Read back: the saved record shows its paragraphs one below the other, and the hub has it.
  const lines = await run.session.execute(() =>
    [...document.querySelectorAll('p, li, div')]
      .filter((e) => e.children.length === 0 && /어깨 결림 호소|승모근 긴장 완화/.test(e.textContent))
      .map((e) => ({ text: e.textContent.trim(), top: Math.round(e.getBoundingClientRect().top) })),
  );
  const first = lines.find((line) => line.text.includes('어깨 결림 호소'));
  const second = lines.find((line) => line.text.includes('승모근 긴장 완화'));
  assert.ok(first && second, JSON.stringify(lines));
  assert.ok(second.top > first.top, `the second paragraph stands below the first: ${JSON.stringify(lines)}`);
  await chartPushed('승모근 긴장 완화', 'the text chart');
});

test('a picture chart is drawn, saved and read back', async () => {
  await run.click({ role: 'button', name: '오늘 날짜 · 새 기록' });
  const editor = await run.find({ css: '[role=textbox][aria-label="차트 글"]' });
  await run.session.click(editor);
  await run.session.type(editor, '어깨 표시');
  await run.click({ role: 'button', name: '그림 차트' });
  // The figure is ready for the pen once its outline is read from the loaded image; the plane takes
  // the image's proportions at that moment, so the pen's points are measured only then.
  const canvas = await run.waitFor(
    () => document.querySelector('.qv-drawing[data-view="front"][data-ready] canvas'),
    'the front figure ready for the pen',
  );
  await run.drag(canvas, [
    [0.35, 0.26],
    [0.45, 0.25],
    [0.55, 0.25],
    [0.65, 0.26],
  ]);
  await run.click({ role: 'button', name: '포인트' });
  await run.drag(canvas, [
    [0.5, 0.45],
    [0.5, 0.45],
  ]);
  await run.waitFor(
    () => document.querySelector('.qv-drawing[data-view="front"]')?.dataset.marks === '2',
    'two marks on the front figure',
  );
  await shoot('10-picture-chart');
  await run.click({ role: 'button', name: '글 차트' });
  await run.click({ role: 'button', name: '차트 저장' });
  await run.find({ role: 'text', name: /건 이 기기에 저장했습니다\.$/ });
  await run.click({ role: 'text', name: '그림 표시 2개 보기' });
  await run.waitFor(
    () => [...document.querySelectorAll('.qv-drawing[data-view="front"]')].some((d) => d.dataset.marks === '2'),
    'the saved drawing with its two marks',
  );
  const picture = await chartPushed('어깨 표시', 'the picture chart');
  const marks = picture.annotationsByView?.front ?? [];
  assert.deepEqual(
    marks.map((mark) => mark.tool),
    ['brush', 'point'],
  );
  await shoot('11-picture-read-back');
});

test('a detailed chart with a proposed program is saved and read back', async () => {
  await run.click({ role: 'button', name: '상세 입력·녹음' });
  // The customer is shared with the hub: the chart is written under the hub's edit lease.
  await run.click({ role: 'button', name: '편집 시작·PC 최신 확인' });
  await run.find({ role: 'text', name: '이 기기에서 작성 중' });
  await run.click({ role: 'button', name: '전신 케어 60분' });
  // The press is taken before the chart is saved: a press the page refused fails here, not after
  // the chart is opened again.
  await run.find({ css: 'button[aria-pressed="true"]', name: '전신 케어 60분' });
  await run.click({ role: 'button', name: /^(차팅 저장|추천 후보 저장)$/ });
  await run.find({ role: 'text', name: '차팅 기록을 이 기기에 저장했습니다.' });
  await shoot('12-detailed-chart');
  await nav('고객 이력');
  await run.find({ role: 'heading', name: '고객 이력' });
  await nav('차팅');
  await run.click({ role: 'button', name: '상세 입력·녹음' });
  // Every program is offered as a button: the chosen one is pressed, and the stored chart holds it.
  await run.find({ css: 'button[aria-pressed="true"]', name: '전신 케어 60분' });
  const [program] = (await run.session.executeAsync(storeInPage, 'programs')).filter(
    (record) => record.name === '전신 케어 60분',
  );
  const charts = await recordsOnceWrittenIn(
    run,
    'chartSessions',
    (record) => record.customerId === customerId && (record.payload?.selectedPrograms ?? []).length > 0,
    'the detailed chart with its proposed program stored',
  );
  assert.deepEqual(
    charts.map((record) => record.payload.selectedPrograms),
    [[program.id]],
  );
  await shoot('13-detailed-read-back');
});

test('the quick record of the visit is completed under the edit lease', async () => {
  await nav('고객 이력');
  await run.find({ role: 'heading', name: '고객 이력' });
  const region = 'section[aria-label="관리 기록"], [role=region][aria-label="관리 기록"]';
  await run.click({ role: 'button', name: '편집 시작·PC 최신 확인', within: region });
  await run.find({ role: 'text', name: '이 기기에서 작성 중', within: region });
  await run.click({ role: 'button', name: '전신 케어 60분', within: region });
  await run.click({ role: 'button', name: /편안함 증가/, within: region });
  await run.click({ role: 'button', name: '기록 완료', within: region });
  await run.find({ role: 'text', name: '관리 기록을 이 기기에 저장했습니다.', within: region });
  const lease = await run.hubRequest(
    (call) => call.action === 'edit-session' && JSON.stringify(call.payload).includes(customerId),
    "the edit lease of the customer's records",
  );
  assert.ok(lease);
  await waitUntil(async () => {
    for (const op of await pushed('customerWorkspaces')) {
      if (op.recordId !== customerId) continue;
      const record = (op.payload?.careRecords ?? []).find((item) => item.visitId === visitId);
      if (record?.status === 'complete') return true;
    }
    return false;
  }, "the completed care record in the customer's workspace at the hub");
  await shoot('14-quick-record');
});

test('a receipt is written in the cash ledger', async () => {
  await writeReceipt(run, customerId, '80000', '카드 결제 확인');
  await run.find({ role: 'text', name: '카드 결제 확인' });
  await shoot('15-receipt');
});

test('the daily close is confirmed and reaches headquarters through the hub', async () => {
  await nav('매장 분석');
  await run.click({ role: 'button', name: '본사 연결·마감' });
  await run.find({ role: 'heading', name: '일별 마감' });
  await run.click({ role: 'text', name: /의 판매·예약과 휴대폰 반영 상태를 확인했습니다\.$/ });
  await run.click({ role: 'button', name: '일별 마감 확정' });
  await run.find({ role: 'text', name: '마감을 이 PC에 저장했습니다. 본사에 도착하면 수신 확인으로 바뀝니다.' });
  const push = await run.hubRequest(
    (call) => call.action === 'business-exchange' && call.payload.request.action === 'close.push',
    'the close pushed',
  );
  assert.equal(push.payload.request.close.schema, 'QV-HQ-DAILY-CLOSE-1');
  assert.deepEqual(push.payload.request.close.confirmedBy, { accountId: 'STAFF-DEMO-DIRECTOR', role: 'director' });
  await shoot('16-daily-close');
});

test('the exit ends the program after its confirmation', async () => {
  await nav('프로그램 전체 종료');
  const question = await waitUntil(() => run.session.alertText(), 'the exit confirmation');
  assert.match(question, /^프로그램을 전체 종료할까요\?/);
  await run.session.acceptAlert().catch(() => {});
  assert.deepEqual(await run.exitWithin(), { code: 0, signal: null });
});
