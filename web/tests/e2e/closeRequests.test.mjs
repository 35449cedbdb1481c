// The staff re-check request of a day's close against the real program (qv-invoke, stand-in hub)
// in Chromium acting as the desktop web view: a therapist leaves a request on "오늘의 업무", the
// hub receives its operation through the close request exchange, the director on another device
// takes it in, sees the date among the open requests of the daily close and confirms the close,
// which answers the request with a review. Screenshots at 1024×720 and 1440×960 go to test-output/screenshots/.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import {
  launchDesktopBrowser,
  openAttached,
  programForFile,
  rawCodes,
  shootBoth,
  signInDemoStaff,
  VIEWPORTS,
} from './support/program.mjs';
import { openHeadquartersSection } from './support/market.mjs';
import { settlesTo } from '../browser/support/waits.mjs';

const THERAPIST = 'STAFF-DEMO-THERAPIST';
const file = programForFile({ signIn: THERAPIST });
const shoot = (page, name) => shootBoth(page, 'close-requests', name, { fullPage: true });

const pushed = async () =>
  (await file.program.hubRequests())
    .filter((body) => body.action === 'close-request-exchange' && body.payload.request.action === 'push')
    .flatMap((body) =>
      body.payload.request.operations.map((operation) => ({ expected: body.payload.expected, operation })),
    );

test('a therapist asks for a re-check and the director answers it with the next close', async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=today');
  await page.setViewportSize(VIEWPORTS[1]);
  const card = page.getByRole('region', { name: '마감 확인 요청' });
  await card.getByText('이 메모는 본사에 보내지 않습니다.', { exact: false }).waitFor();
  const today = await page.getByLabel('업무 날짜').inputValue();

  // A note over 500 characters cannot be typed; the request keeps the trimmed note.
  await card.getByLabel('확인 요청 메모').fill(`  ${'가'.repeat(600)}`);
  await settlesTo(
    async () => (await card.getByLabel('확인 요청 메모').inputValue()).length,
    500,
    'the note cut at 500 characters',
  );
  await card.getByLabel('확인 요청 메모').fill('  오후 판매 금액을 다시 확인해 주세요.  ');
  await card.getByRole('button', { name: '확인 요청 남기기' }).click();
  await card.getByRole('status').getByText('매장관리자에게 확인 요청을 남겼습니다.').waitFor();
  await card
    .getByRole('list', { name: '내가 남긴 확인 요청' })
    .getByText(/오후 판매 금액을 다시 확인해 주세요\. · 매장관리자 확인 전/)
    .waitFor();
  await shoot(page, '01-request');
  assert.deepEqual(await rawCodes(page), []);

  const [request] = await pushed();
  assert.equal(request.expected.actorId, THERAPIST);
  assert.deepEqual(Object.keys(request.operation).sort(), [
    'author',
    'authoredAt',
    'businessDate',
    'deviceId',
    'id',
    'kind',
    'note',
    'realmId',
    'schema',
    'storeId',
  ]);
  assert.equal(request.operation.schema, 'QV-CLOSE-REQUEST-1');
  assert.equal(request.operation.kind, 'request');
  assert.equal(request.operation.businessDate, today);
  assert.equal(request.operation.note, '오후 판매 금액을 다시 확인해 주세요.');
  assert.equal(request.operation.realmId, file.session.realmId);
  assert.deepEqual(request.operation.author, {
    id: THERAPIST,
    role: 'therapist',
    authorizationId: file.session.attributionAuthGrantId,
  });
  await page.close();

  // The director on another device (a browser of its own, so a database of its own): the request
  // comes in through the close request exchange, its date is listed among the open requests, and
  // the close answers it.
  const director = await signInDemoStaff(file.program, 'STAFF-DEMO-DIRECTOR');
  const otherDevice = await launchDesktopBrowser();
  after(() => otherDevice.close());
  const market = await openHeadquartersSection(otherDevice.context, attached);
  await market.getByRole('group', { name: '미확인 요청 날짜' }).getByRole('button', { name: today }).waitFor();
  await market.getByRole('heading', { name: '매장 내부 확인 요청 1건' }).waitFor();
  await market.getByText(/데모 관리사 · .* · 오후 판매 금액을 다시 확인해 주세요\./).waitFor();
  await shoot(market, '02-open-request');
  await market.getByLabel(`${today}의 판매·예약과 휴대폰 반영 상태를 확인했습니다.`).check();
  await market.getByRole('button', { name: '일별 마감 확정' }).click();
  await market.getByText('마감을 이 PC에 저장했습니다. 본사에 도착하면 수신 확인으로 바뀝니다.').waitFor();
  await market.getByRole('group', { name: '미확인 요청 날짜' }).waitFor({ state: 'detached' });
  await market.getByRole('heading', { name: /매장 내부 확인 요청/ }).waitFor({ state: 'detached' });
  await shoot(market, '03-reviewed');

  const review = (await pushed()).find((entry) => entry.operation.kind === 'review');
  assert.ok(review, 'the review was handed to the hub');
  assert.equal(review.expected.actorId, 'STAFF-DEMO-DIRECTOR');
  assert.equal(review.operation.requestId, request.operation.id);
  assert.equal(review.operation.closeRevision, 1);
  assert.match(review.operation.closeId, /^day-close:/);
  assert.match(review.operation.id, /^close-review:[0-9a-f-]{36}$/);
  assert.deepEqual(review.operation.author, {
    id: 'STAFF-DEMO-DIRECTOR',
    role: 'director',
    authorizationId: director.attributionAuthGrantId,
  });
  await market.close();
});
