// The appointment exchange against the real program (qv-invoke, stand-in hub) in Chromium acting as
// the desktop web view: a director links the PC's calendar with the hub (first link), books an
// appointment that the hub acknowledges, a tablet moves it meanwhile through the same hub, the PC's
// own change of the old version comes back for review, and the director submits a corrected
// version, then opens the outside booking service's page. Screenshots at 1024×720 and 1440×960 go to test-output/screenshots/.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openAttached, VIEWPORTS, shootBoth, programForFile, rawCodes } from './support/program.mjs';
import { openEveryDay } from './support/appointments.mjs';
import { settlesTo, waitUntil } from '../browser/support/waits.mjs';

const file = programForFile();

const shoot = (page, name) => shootBoth(page, 'appointments', name);

/** The first appointment exchange request that `match` accepts, waiting for it (`what` names it). */
async function exchangeRequest(page, match, what) {
  let looks = 0;
  const found = await waitUntil(
    async () => {
      const request = (await file.program.hubRequests()).find(
        (r) => r.action === 'appointment-exchange' && match(r.payload),
      );
      looks += 1;
      if (!request && looks % 10 === 0) await page.getByRole('button', { name: '예약 새로고침' }).click();
      return request;
    },
    `the appointment exchange ${what} at the hub`,
    { everyMs: 200 },
  );
  return found.payload;
}

test('first link, an acknowledged booking, a review against a tablet change and its corrected submission', async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=appointments');
  await page.setViewportSize(VIEWPORTS[1]);
  await page.getByRole('heading', { name: '예약', exact: true }).waitFor();

  // First link: offered while nothing links this PC's calendar with the hub.
  await page.getByRole('button', { name: '현재 PC 예약으로 연결 시작' }).click();
  const link = page.getByRole('dialog', { name: '현재 PC 예약으로 연결 시작' });
  await link
    .getByText('현재 PC의 예약·운영 설정을 최초 연결 기준으로 등록할까요? 기존 변경 이력은 보관됩니다.')
    .waitFor();
  await link.getByRole('button', { name: '연결 기준 등록' }).click();
  await link.getByText('변경 사유를 입력해주세요.').waitFor();
  await link.getByLabel('연결 사유').fill('매장 PC 최초 연결');
  await shoot(page, '01-first-link');
  await link.getByRole('button', { name: '연결 기준 등록' }).click();
  await page.getByText('최초 연결 기준을 등록했습니다. PC로 전달합니다.').waitFor();
  const linked = await exchangeRequest(
    page,
    (p) => p.request.operations.some((op) => op.kind === 'baseline'),
    'carrying the baseline',
  );
  assert.equal(linked.request.operations.length, 1, 'a baseline goes alone');
  assert.equal(linked.request.operations[0].input.reason, '매장 PC 최초 연결');
  await page.getByRole('button', { name: '현재 PC 예약으로 연결 시작' }).waitFor({ state: 'detached' });

  // Settings open every day, then a booking today at 10:00 with the demo customer.
  await openEveryDay(page);
  await page.getByRole('button', { name: '일간' }).click();
  const slotAtTen = page.getByRole('button', { name: '관리사 1 10:00 새 예약' });
  const editor = page.getByRole('dialog', { name: '새 예약' });
  // The editor opens on its first field; Escape after input asks before dropping it, and the
  // closed editor gives the focus back to the slot.
  const focusedLabel = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? null);
  await slotAtTen.click();
  await settlesTo(focusedLabel, '예약 고객 찾기', 'the focus in the customer search of "새 예약"');
  await page.keyboard.type('김하늘');
  await editor.locator('.qv-list-item', { hasText: '김하늘' }).first().click();
  await editor.getByLabel('시작 시간').selectOption({ index: 0 });
  const asked = [];
  const answer = (accept) =>
    page.once('dialog', (question) => {
      asked.push(question.message());
      void (accept ? question.accept() : question.dismiss());
    });
  answer(false);
  await page.keyboard.press('Escape');
  await settlesTo(() => asked.length, 1, 'the question of Escape');
  await editor.getByRole('button', { name: '변경' }).waitFor();
  answer(true);
  await page.keyboard.press('Escape');
  await editor.waitFor({ state: 'detached' });
  assert.deepEqual(asked, [
    '저장하지 않은 예약 변경을 버리고 이동할까요?',
    '저장하지 않은 예약 변경을 버리고 이동할까요?',
  ]);
  await settlesTo(focusedLabel, '관리사 1 10:00 새 예약', 'the focus back on the slot');

  await slotAtTen.click();
  await editor.getByLabel('예약 고객 찾기').fill('김하늘');
  await editor.locator('.qv-list-item', { hasText: '김하늘' }).first().click();
  await editor.getByRole('button', { name: '예약 저장' }).click();
  await page.getByText('1건 저장 완료 · 이 기기에 보관됨').waitFor();
  const booking = await exchangeRequest(
    page,
    (p) => p.request.operations.some((op) => op.kind === 'appointment'),
    'carrying the booking',
  );
  const booked = booking.request.operations.find((op) => op.kind === 'appointment').original.records[0];
  // Acknowledged: a later pass carries a cursor past the settings and the booking.
  await exchangeRequest(
    page,
    (p) => p.request.cursor >= 3 && p.request.operations.length === 0,
    'past the acknowledged operations',
  );

  // A tablet moves the booking to 12:00 through the same hub.
  const shift = (record, start) => ({
    ...record,
    revision: record.revision + 1,
    start,
    end: start + (record.end - record.start),
    segments: record.segments.map((s) => ({
      ...s,
      start: s.start - record.start + start,
      careEnd: s.careEnd - record.start + start,
      end: s.end - record.start + start,
    })),
  });
  const tablet = await file.program.invoke('hub_appointment_exchange', {
    input: {
      expected: booking.expected,
      request: {
        storeId: booking.request.storeId,
        cursor: 0,
        operations: [
          {
            schema: 'QV-APPOINTMENT-1',
            id: 'APT-EVENT-TABLET-1',
            kind: 'appointment',
            storeId: booking.request.storeId,
            deviceId: 'TABLET-1',
            author: { id: 'STAFF-DEMO-DIRECTOR', role: 'director', displayName: '태블릿', authorizationId: null },
            authoredAt: new Date().toISOString(),
            input: {},
            generatedIds: [],
            original: { records: [shift(booked, 720)], event: { before: [booked] } },
          },
        ],
      },
    },
  });
  assert.equal(tablet.resolved?.data?.decisions?.[0]?.state, 'acknowledged', JSON.stringify(tablet));

  // The PC changes its old version to 11:00: the hub holds the tablet's, so it comes back for review.
  await page.locator('.qv-appointments-block', { hasText: '김하늘' }).first().click();
  await page.getByRole('button', { name: '예약 변경' }).click();
  const change = page.getByRole('dialog', { name: '예약 변경' });
  await change.getByLabel('시작 시간').selectOption({ label: '11:00' });
  await change.getByLabel('변경·취소 사유').fill('고객 요청으로 변경');
  await change.getByRole('button', { name: '예약 저장' }).click();
  await page.getByText('1건 저장 완료 · 이 기기에 보관됨').waitFor();
  await page.getByRole('button', { name: '확인이 필요한 예약 1건' }).click();
  const review = page.getByRole('dialog', { name: '양쪽 원본 비교' });
  await review.getByRole('region', { name: 'PC 예약' }).getByText('12:00–13:00', { exact: false }).waitFor();
  await review.getByRole('region', { name: '이 기기 예약' }).getByText('11:00–12:00', { exact: false }).waitFor();
  assert.deepEqual(await rawCodes(page), []);
  await shoot(page, '02-review');

  // The director submits the device's version, corrected to 15:00 with the second therapist.
  await review.getByLabel('기기 예약을 수정하여 제출').check();
  await review.getByLabel('이 예약을 수정하여 제출').check();
  await review.getByLabel('시작 시간').fill('15:00');
  await review.getByLabel('시작 시간').blur();
  await review.getByRole('combobox', { name: /담당자/ }).selectOption({ label: '관리사 2' });
  await review.getByLabel('변경 사유').fill('태블릿 변경과 맞춤');
  await review.getByRole('button', { name: '결정 제출' }).click();
  await review.getByText('확인 항목을 선택해주세요.').waitFor();
  await review.getByLabel('변경할 날짜·시간·담당자·관리실을 확인했습니다. 다른 원본은 보관합니다.').check();
  await shoot(page, '03-review-correction');
  await review.getByRole('button', { name: '결정 제출' }).click();
  await page.getByText('수정한 기기 예약을 제출했습니다.').waitFor();
  const settled = await exchangeRequest(
    page,
    (p) => p.request.operations.some((op) => op.kind === 'review'),
    'carrying the review',
  );
  const submitted = settled.request.operations.find((op) => op.kind === 'review');
  assert.equal(submitted.original.choice, 'device');
  assert.equal(submitted.original.records[0].start, 900);
  assert.equal(submitted.original.records[0].segments[0].therapistName, '관리사 2');
  assert.equal(submitted.original.event.before[0].start, 720, 'written over the PC version');
  await page.getByRole('button', { name: '확인이 필요한 예약 1건' }).waitFor({ state: 'detached' });
  await page.locator('.qv-appointments-block', { hasText: '김하늘' }).first().waitFor();
  await shoot(page, '04-settled');
  // The hub now holds the corrected version.
  const after = await file.program.invoke('hub_appointment_exchange', {
    input: { expected: booking.expected, request: { storeId: booking.request.storeId, cursor: 0, operations: [] } },
  });
  const held = after.resolved.data.records.find((r) => r.id === booked.id);
  assert.equal(held.start, 900);
  assert.equal(held.revision, 3);

  // The outside booking service: the program is asked to open its page; nothing comes back from it.
  await page.getByRole('button', { name: '네이버 예약 관리' }).click();
  const outside = page.getByRole('dialog', { name: '네이버 예약 관리' });
  await outside.getByText('브라우저에 열기를 요청했습니다. 열린 화면에서 업체를 선택해 주세요.').waitFor();
  await outside.getByText('작성 중인 예약은 유지됩니다. 네이버 예약은 이 달력에 자동 반영되지 않습니다.').waitFor();
  assert.deepEqual(
    file.program.records('open_url').map((r) => r.url),
    ['https://smartplace.naver.com/'],
  );
  await outside.getByRole('button', { name: '공식 주소 복사' }).click();
  await outside
    .getByText(/공식 주소를 복사했습니다\.|복사하지 못했습니다\. 아래 주소를 선택해 직접 복사해 주세요\./)
    .waitFor();
  await shoot(page, '05-outside-booking');
});

test('the scale and the resource filter change only what the grid shows', async () => {
  // The booking of the test above: today at 15:00 with 관리사 2.
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=appointments');
  await page.setViewportSize(VIEWPORTS[1]);
  await page.getByRole('button', { name: '일간' }).click();
  const block = page.locator('.qv-appointments-block', { hasText: '김하늘' });
  await block.first().waitFor();
  const heads = () => page.locator('.qv-grid-head').allInnerTexts();
  assert.deepEqual((await heads()).filter(Boolean), ['관리사 1', '관리사 2']);

  // The scale: "한눈에 보기" draws the same slots and blocks at half the height.
  const scale = page.getByRole('group', { name: '크기' });
  assert.equal(await scale.getByRole('button', { name: '크게 보기' }).getAttribute('aria-pressed'), 'true');
  const slot = page.getByRole('button', { name: '관리사 1 10:00 새 예약' });
  const heights = async () => [(await slot.boundingBox()).height, (await block.first().boundingBox()).height];
  const [slotLarge, blockLarge] = await heights();
  const slots = await page.locator('.qv-slot').count();
  await scale.getByRole('button', { name: '한눈에 보기' }).click();
  const [slotSmall, blockSmall] = await waitUntil(
    async () => {
      const measured = await heights();
      return measured[0] * 2 === slotLarge && measured;
    },
    `the slots drawn at half their height (${slotLarge / 2} px)`,
  );
  assert.equal(slotSmall * 2, slotLarge);
  assert.ok(blockSmall < blockLarge, `the block should shrink: ${blockSmall} < ${blockLarge}`);
  assert.equal(await page.locator('.qv-slot').count(), slots, 'the scale changes no slot');
  await shoot(page, '06-overview-scale');

  // The filter: one therapist's column alone; the other therapist's booking leaves the grid.
  const filter = page.getByLabel('담당자·관리실');
  await filter.selectOption({ label: '관리사 1' });
  await settlesTo(async () => (await heads()).filter(Boolean), ['관리사 1'], 'the grid showing one therapist');
  await settlesTo(() => block.count(), 0, "the other therapist's booking leaving the grid");
  await filter.selectOption({ label: '관리사 2' });
  await settlesTo(async () => (await heads()).filter(Boolean), ['관리사 2'], 'the grid showing the other therapist');
  await block.first().waitFor();
  await shoot(page, '07-resource-filter');
  // The week view keeps the filter: the booking shows only under its own therapist.
  await page.getByRole('button', { name: '주간' }).click();
  await block.first().waitFor();
  await filter.selectOption({ label: '관리사 1' });
  await settlesTo(() => block.count(), 0, 'the booking leaving the week of the other therapist');
  await filter.selectOption({ label: '전체' });
  await block.first().waitFor();
  await page.close();
});
