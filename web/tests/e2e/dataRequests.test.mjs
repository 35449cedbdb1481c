// Customer data requests against the real program (qv-invoke, stand-in hub) in Chromium acting as
// the desktop web view: a director admits a deletion request for a demo customer's health records
// and common concern and a request for their general information, processes both on the store PC
// through the hub, and the customer's data is gone from the customers page, the records page and
// the chart page, and from the device's copies (the chart notebook's draft, the outbox and the
// synchronisation's copies). A second customer's visit whose use is stopped shows the stopped-use
// messages on the records and chart pages. Screenshots at 1024×720 and 1440×960 go to
// test-output/screenshots/.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { freshEnvelope, putRecords, storedRecords } from './support/clinicRecords.mjs';
import { openAttached, VIEWPORTS, shootBoth, programForFile, rawCodes } from './support/program.mjs';
import { waitUntil } from '../browser/support/waits.mjs';

const CUSTOMER = 'QV-240301-01';
const VISIT_MEMO = '왼쪽 어깨 통증 상담 메모';
const CARE_NOTE = '어깨 이완 관리 특이사항';
const CHART_SAVED = '어깨 차트 저장본';
const CHART_DRAFT = '추가 작성 중 초안';
const COPY_STORES = ['syncMeta', 'syncOutbox', 'syncOperations', 'syncConflicts'];
const RECORDS_STOPPED =
  '선택 기록의 활용이 중단되었습니다. 보관한 작성 중 원문은 유지되며 일반 상담에서는 표시하지 않습니다. 다른 방문 또는 새 관리는 계속할 수 있습니다.';
const CHART_STOPPED = '활용 중단한 기록입니다. 작성 중 원문은 기기에 보관하며 일반 상담에서는 표시하지 않습니다.';

const file = programForFile();

const shoot = (page, name) => shootBoth(page, 'data-requests', name);

const DAY_MS = 24 * 3600 * 1000;
/** The shop's (Seoul) calendar day `days` from today. */
const seoulDay = (days = 0) => new Date(Date.now() + 9 * 3600 * 1000 + days * DAY_MS).toISOString().slice(0, 10);
/**
 * The seeded visits' day: the day before the shop's today, so that a chart written on the page
 * today is a chart of its own day, whatever the hour.
 */
const VISIT_DAY = seoulDay(-1);

/** A visit of the day before with its intake and completed care record, as the questionnaire and records page keep them. */
async function seedVisit(page, { customer = CUSTOMER, suffix = '1', memo = VISIT_MEMO, note = CARE_NOTE } = {}) {
  const now = new Date().toISOString();
  const base = { ...freshEnvelope('STORE-DEFAULT', now), customerId: customer };
  const visitId = `VISIT-E2E-REQUEST-${suffix}`;
  await putRecords(page, {
    visits: [{ ...base, id: visitId, date: VISIT_DAY, round: '첫 방문', memo }],
    intakes: [{ ...base, id: `INTAKE-E2E-REQUEST-${suffix}`, visitId, form: { phone: '01023456781' } }],
    careRecords: [{ ...base, id: `CARE-E2E-REQUEST-${suffix}`, visitId, status: 'complete', specialNote: note }],
  });
}

/** The device's local copies (by store and key) whose JSON contains one of `needles`. */
async function copiesHolding(page, needles) {
  const found = [];
  for (const store of COPY_STORES) {
    for (const record of await storedRecords(page, store)) {
      const text = JSON.stringify(record);
      const hit = needles.filter((needle) => text.includes(needle));
      if (hit.length) {
        const key = String(record.id ?? record.operationId);
        found.push({ store, key, hit, pending: record.customerDataRequestCleanupPending?.requestId ?? null });
      }
    }
  }
  return found;
}

/** A chart record written and saved on the chart page, then written on without saving. */
async function writeChart(
  page,
  origin,
  { customer = CUSTOMER, visit = null, saved = CHART_SAVED, draft = CHART_DRAFT } = {},
) {
  const address = `/?mode=staff&page=chart&customer=${customer}${visit ? `&visit=${visit}` : ''}`;
  await page.goto(new URL(address, origin).href);
  const newRecord = page.getByRole('button', { name: '오늘 날짜 · 새 기록' });
  await newRecord.waitFor();
  await page.waitForFunction(() => !document.querySelector('.qv-chart-actions button[title="Ctrl+D"]')?.disabled);
  await newRecord.click();
  await page.getByRole('textbox', { name: '차트 글' }).click();
  await page.keyboard.type(saved);
  await page.getByRole('button', { name: '차트 저장' }).click();
  await page.getByText('1건 이 기기에 저장했습니다.').waitFor();
  await page.getByRole('textbox', { name: '차트 글' }).click();
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await page.keyboard.type(draft);
  // The draft reaches the notebook on its own; the saved record the outbox.
  await notebookHolds(page, draft);
}

/** Waits until a chart notebook entry of this device holds `needle`. */
async function notebookHolds(page, needle) {
  let copies = [];
  await waitUntil(
    async () => {
      copies = await copiesHolding(page, [needle]);
      return copies.some((copy) => copy.key.startsWith('chart-notebook:v1:'));
    },
    `a chart notebook entry holding ${needle}`,
    { everyMs: 250 },
  ).catch((error) => {
    throw new Error(`${error.message}; copies holding it: ${JSON.stringify(copies)}`);
  });
}

/**
 * Processes the admitted request of `scope` (its label in the dialog's list) and gives its list
 * item. The request is found by its label, never by its place: the list shows a new request once
 * it has read it again, a moment after the notice of its admission.
 */
async function processRequest(dialog, page, scope) {
  const list = dialog.getByRole('region', { name: '이 고객의 접수 현황' });
  const item = list.getByRole('listitem').filter({ hasText: ` · ${scope} · ` });
  await item.getByRole('button', { name: '실행 전 대상 확인' }).click();
  const review = dialog.getByRole('region', { name: '선택 자료 정리 전 확인' });
  await review.getByText('그대로 보존').waitFor();
  await shoot(page, 'review');
  await review.getByRole('button', { name: '선택 자료 정리' }).click();
  const done = dialog.getByText('선택 자료 정리 결과를 확인했습니다.');
  const refused = dialog.getByRole('alert');
  await done.or(refused).first().waitFor();
  assert.equal(await refused.count(), 0, `processing was refused: ${await refused.allInnerTexts()}`);
  return item;
}

test('a processed request removes the customer data from every page', async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=customers');
  await page.setViewportSize(VIEWPORTS[1]);
  const table = page.getByRole('table', { name: '고객 목록' });
  await table.getByText('김하늘').waitFor();
  await seedVisit(page);

  // The records page shows the visit's memo before the request.
  await page.goto(new URL(`/?mode=staff&page=records&customer=${CUSTOMER}`, attached.origin).href);
  await page.getByText(VISIT_MEMO, { exact: false }).first().waitFor();

  // A chart saved and written on: its copies are in the notebook, the outbox and the sync's stores.
  page.on('dialog', (prompt) => void prompt.accept());
  await writeChart(page, attached.origin);
  await shoot(page, 'chart-before');
  const before = await copiesHolding(page, [CHART_SAVED, CHART_DRAFT]);
  assert.ok(
    before.some((copy) => copy.key.startsWith('chart-notebook:v1:') && copy.hit.includes(CHART_DRAFT)),
    JSON.stringify(before),
  );
  assert.ok(
    before.some((copy) => copy.store === 'syncOutbox'),
    JSON.stringify(before),
  );

  await page.goto(new URL(`/?mode=staff&page=customers&customer=${CUSTOMER}`, attached.origin).href);
  await table.getByText('김하늘').click();
  const summary = page.getByRole('complementary', { name: '선택 고객 요약' });
  await summary.getByRole('button', { name: '고객정보 요청 처리' }).click();
  await page.getByRole('dialog', { name: '고객정보 요청 처리 · 김하늘' }).waitFor();
  // The title follows the customer's name, which the general request removes.
  const dialog = page.getByRole('dialog');
  await dialog.getByText('이 고객의 접수 현황', { exact: true }).waitFor();
  await shoot(page, 'open');

  // Health records: everything checked now, with the customer's common concern.
  await dialog.getByRole('button', { name: '문진·관리·차트 전체' }).click();
  await dialog.getByRole('checkbox', { name: /고객 공통 고민/ }).check();
  await dialog.getByRole('button', { name: '요청 대상 확인' }).click();
  const preview = dialog.getByRole('region', { name: '접수할 대상 확인' });
  await preview.getByText('기본정보·계약·결제 증빙은 이번 건강기록 요청과 구분합니다.').waitFor();
  await shoot(page, 'preview');
  await preview.getByRole('button', { name: '삭제 요청 접수' }).click();
  await dialog.getByText('삭제 요청을 접수했습니다').waitFor();
  await dialog.getByText('접수됨 · 자료 정리 미완료').waitFor();
  await processRequest(dialog, page, '문진·관리·차트 전체');
  await dialog.getByText('요청 항목 5개 중 5개 처리 확인').waitFor();
  // This PC reported to the hub; its copies were cleaned with its database.
  await dialog.getByText('매장 PC · 처리 확인').waitFor();
  await dialog.getByText(/앱 대기·보관 사본 \d+개 정리/).waitFor();
  await shoot(page, 'processed');
  assert.deepEqual(await copiesHolding(page, [CHART_SAVED, CHART_DRAFT, VISIT_MEMO, CARE_NOTE]), []);

  // General information: all of it.
  await dialog.getByRole('button', { name: /^일반정보/ }).click();
  await dialog.getByRole('button', { name: '일반정보 전체' }).click();
  await dialog.getByRole('button', { name: '요청 대상 확인' }).click();
  await dialog.getByRole('button', { name: '일반정보 정리 요청 접수' }).click();
  await dialog.getByText('일반정보 정리 요청을 접수했습니다').waitFor();
  const general = await processRequest(dialog, page, '일반정보 전체');
  // The general request's result: every item it admitted was cleaned on this PC.
  await general
    .getByText(/^요청 항목 (\d+)개 중 \1개 처리 확인$/)
    .waitFor()
    .catch(async (error) => {
      // What this PC left pending, and the customer as stored, say why.
      const requests = await storedRecords(page, 'customerDataRequests');
      const left = requests.map((r) => ({ kind: r.kind, state: r.result?.state, local: r.result?.localCleanup }));
      const customer = (await storedRecords(page, 'customers')).find((c) => c.id === CUSTOMER);
      error.message += `\nrequests: ${JSON.stringify(left)}\ncustomer: ${JSON.stringify(customer)}`;
      throw error;
    });
  assert.deepEqual(await rawCodes(page), []);
  await shoot(page, 'general-processed');
  await dialog.getByRole('button', { name: '닫기' }).last().click();

  // The customers page: no name, phone or concern of the customer is left.
  await table
    .getByText('김하늘')
    .waitFor({ state: 'detached' })
    .catch(async (error) => {
      const customer = (await storedRecords(page, 'customers')).find((c) => c.id === CUSTOMER);
      error.message += `\nthe customer as stored: ${JSON.stringify(customer)}`;
      throw error;
    });
  const search = page.getByLabel('이름·연락처 찾기');
  for (const query of ['김하늘', '010-2345-6781', '어깨 결림']) {
    await search.fill(query);
    await page.getByText('검색 결과가 없습니다.').waitFor();
  }
  await search.fill('');
  await shoot(page, 'customers-after');

  // The records page and the chart page: once each has read the customer's records (its list or
  // its empty line shows), the visit's memo and care note are gone.
  const loaded = {
    records: (page) => page.getByText('아직 방문 기록이 없습니다').or(page.locator('main .qv-split')),
    chart: (page) =>
      page.getByText('아직 작성한 차트가 없습니다.', { exact: false }).or(page.locator('main section.qv-day')),
  };
  for (const target of ['records', 'chart']) {
    await page.goto(new URL(`/?mode=staff&page=${target}&customer=${CUSTOMER}`, attached.origin).href);
    await loaded[target](page).first().waitFor();
    const text = (await page.locator('main').allInnerTexts()).join('\n');
    for (const gone of [VISIT_MEMO, CARE_NOTE, CHART_SAVED, CHART_DRAFT, '김하늘', '어깨 결림']) {
      assert.ok(!text.includes(gone), `${target} still shows ${gone}`);
    }
    await shoot(page, `${target}-after`);
  }

  // What reached the hub: two processed requests, the second the general one.
  const processed = (await file.program.hubRequests()).filter(
    (body) => body.action === 'customer-data-request-exchange' && body.payload.request.action === 'process',
  );
  assert.deepEqual(
    processed.map((body) => [body.payload.request.kind, body.payload.request.customerId]),
    [
      ['health_record_delete', CUSTOMER],
      ['general_information_delete', CUSTOMER],
    ],
  );
  // Each processed request got this PC's report of its app database and copies.
  const reports = (await file.program.hubRequests()).filter(
    (body) => body.action === 'customer-data-request-exchange' && body.payload.request.action === 'report',
  );
  assert.deepEqual(
    reports.map((body) => body.payload.request.report.areas),
    [
      { records: { state: 'applied' }, appCopies: { state: 'applied' } },
      { records: { state: 'applied' }, appCopies: { state: 'applied' } },
    ],
  );
});

test('a visit whose use is stopped shows the stopped-use messages on the records and chart pages', async () => {
  const customer = 'QV-240301-02';
  const visit = 'VISIT-E2E-REQUEST-2';
  const memo = '허리 통증 재방문 상담';
  const note = '허리 이완 관리 특이사항';
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=customers');
  await page.setViewportSize(VIEWPORTS[1]);
  const table = page.getByRole('table', { name: '고객 목록' });
  await table.getByText('이서준').waitFor();
  await seedVisit(page, { customer, suffix: '2', memo, note });
  const records = new URL(`/?mode=staff&page=records&customer=${customer}&visit=${visit}`, attached.origin).href;
  await page.goto(records);
  await page.getByText(memo, { exact: false }).first().waitFor();
  // A chart of the visit, saved and written on.
  const chartSaved = '허리 차트 저장본';
  const chartDraft = '허리 차트 작성 중';
  page.on('dialog', (prompt) => void prompt.accept());
  await writeChart(page, attached.origin, { customer, visit, saved: chartSaved, draft: chartDraft });

  // The visit's use is stopped from the dialog's confirmed health selection.
  await page.goto(new URL(`/?mode=staff&page=customers&customer=${customer}`, attached.origin).href);
  await table.getByText('이서준').click();
  await page
    .getByRole('complementary', { name: '선택 고객 요약' })
    .getByRole('button', { name: '고객정보 요청 처리' })
    .click();
  const dialog = page.getByRole('dialog', { name: '고객정보 요청 처리 · 이서준' });
  await dialog.getByText('이 고객의 접수 현황', { exact: true }).waitFor();
  // The seeded visit is of the day before; the chart saved on the page carries the shop's today.
  await dialog
    .getByRole('checkbox', { name: `${VISIT_DAY} 방문` })
    .first()
    .check();
  // The chart was written without the visit's care: it is a standalone chart of the day.
  await dialog
    .getByRole('checkbox', { name: `${seoulDay()} 독립 차트` })
    .first()
    .check();
  await dialog.getByRole('button', { name: '요청 대상 확인' }).click();
  await dialog.getByRole('region', { name: '접수할 대상 확인' }).waitFor();
  await dialog.getByRole('button', { name: /선택 기록 활용 중단 확정/ }).click();
  await dialog.getByText('처리 확인', { exact: true }).waitFor();
  await dialog.getByText(/PC 기록 · 일반 활용 중단 · 4건/).waitFor();
  assert.deepEqual(await rawCodes(page), []);
  await shoot(page, 'use-stopped');
  await dialog.getByRole('button', { name: '닫기' }).last().click();

  // The records page: the visit asked for is not opened; the message says why.
  await page.goto(records);
  await page.getByText(RECORDS_STOPPED).waitFor();
  let text = (await page.locator('main').allInnerTexts()).join('\n');
  for (const gone of [memo, note]) assert.ok(!text.includes(gone), `records page still shows ${gone}`);
  assert.deepEqual(await rawCodes(page), []);
  await shoot(page, 'records-stopped');

  // The chart page: the stopped chart is not shown, its draft stays on the device through
  // later writes of the notebook, and the detailed chart of that visit is not opened.
  await page.goto(new URL(`/?mode=staff&page=chart&customer=${customer}&visit=${visit}`, attached.origin).href);
  const newRecord = page.getByRole('button', { name: '오늘 날짜 · 새 기록' });
  await newRecord.waitFor();
  await page.waitForFunction(() => !document.querySelector('.qv-chart-actions button[title="Ctrl+D"]')?.disabled);
  text = (await page.locator('main').allInnerTexts()).join('\n');
  for (const gone of [chartSaved, chartDraft]) assert.ok(!text.includes(gone), `chart page still shows ${gone}`);
  await page.getByRole('button', { name: '상세 입력·녹음' }).click();
  await page.getByText(CHART_STOPPED).waitFor();
  text = (await page.locator('main').allInnerTexts()).join('\n');
  for (const gone of [memo, note, chartSaved, chartDraft])
    assert.ok(!text.includes(gone), `chart page still shows ${gone}`);
  assert.deepEqual(await rawCodes(page), []);
  await shoot(page, 'chart-stopped');
  await page.getByRole('button', { name: /연속 글 차트/ }).click();
  await newRecord.click();
  await page.getByRole('textbox', { name: '차트 글' }).click();
  await page.keyboard.type('새 관리 기록');
  await notebookHolds(page, '새 관리 기록');
  await notebookHolds(page, chartDraft);
});
