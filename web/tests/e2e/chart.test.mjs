// The chart page against the real program and its stand-in hub: a therapist writes a chart
// record with a drawing on the body drawing, saves it, and finds text and drawing again in a
// work window; a record whose edit lease another device holds is kept as a separate draft on
// this device and the stored record stays untouched. Screenshots of the pages go to
// test-output/screenshots/ for a person to look at.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { WEB_ROOT } from '../browser/support/browser.mjs';
import {
  INVOCATION_RECORDER,
  demoPins,
  launchDesktopBrowser,
  openAttached,
  openAttachedBeside,
  shootBoth,
  startProgram,
} from './support/program.mjs';
import {
  announceSync,
  freshEnvelope,
  putRecords,
  recordsOnceWritten,
  seedRecords,
  storedRecords,
} from './support/clinicRecords.mjs';
import { editSessionAnswer, voiceSegment } from './support/hubAnswers.mjs';
import { monthFirstEnCa } from '../support/monthFirstIntl.js';
import { clockFrom, halfPastSeoulMidnight } from '../support/shiftedClock.js';
import { settlesTo, waitLimit } from '../browser/support/waits.mjs';

const SCREENSHOTS = path.join(WEB_ROOT, 'test-output/screenshots');
const CUSTOMER = 'QV-240301-01';

let browser;

before(async () => {
  await mkdir(SCREENSHOTS, { recursive: true });
  browser = await launchDesktopBrowser();
});

after(async () => {
  await browser?.close();
});

async function signIn(program, staffId = 'STAFF-DEMO-THERAPIST') {
  const pins = await demoPins();
  const answer = await program.invoke('hub_authenticate', { staffId, pin: pins[staffId] });
  assert.ok(answer.resolved, JSON.stringify(answer));
  return (await program.invoke('hub_status')).resolved;
}

/** A drag across the canvas through `points` given as fractions of its box. */
async function drag(page, canvas, points) {
  const box = await canvas.boundingBox();
  const at = ([x, y]) => [box.x + x * box.width, box.y + y * box.height];
  await page.mouse.move(...at(points[0]));
  await page.mouse.down();
  for (const point of points.slice(1)) await page.mouse.move(...at(point), { steps: 4 });
  await page.mouse.up();
}

async function shot(page, name) {
  const { width, height } = page.viewportSize();
  await page.screenshot({ path: path.join(SCREENSHOTS, `${width}x${height}-${name}.png`) });
}

test('a chart record written with text and a drawing is saved and reopens in a work window', async () => {
  const program = await startProgram();
  try {
    const status = await signIn(program);
    const home = await program.attach('main');
    const main = await openAttached(browser.context, home, `/?mode=staff&page=chart&customer=${CUSTOMER}`, {
      before: [INVOCATION_RECORDER],
    });
    await main.setViewportSize({ width: 1440, height: 960 });
    const newRecord = main.getByRole('button', { name: '오늘 날짜 · 새 기록' });
    await newRecord.waitFor();
    await main.waitForFunction(() => !document.querySelector('.qv-chart-actions button[title="Ctrl+D"]')?.disabled);
    await main.getByRole('heading', { name: '김하늘 · 차트' }).waitFor();

    await newRecord.click();
    const editor = main.getByRole('textbox', { name: '차트 글' });
    await editor.click();
    await main.keyboard.type('어깨 결림 호소');
    await main.keyboard.press('Enter');
    await main.keyboard.type('승모근 긴장 완화 관리');
    // A phrase by its alias: the candidates list, then ArrowDown and Enter.
    await main.keyboard.press('Enter');
    await main.keyboard.type('관찰');
    await main.getByRole('option', { name: /관찰/ }).waitFor();
    await main.keyboard.press('ArrowDown');
    await main.keyboard.press('Enter');
    await main.keyboard.type('어깨 올라감');
    await main.getByText('저장 전', { exact: true }).waitFor();

    // The picture chart of the same record: a brush stroke over the shoulders and a point.
    await main.getByRole('button', { name: '그림 차트' }).click();
    const front = main.getByRole('img', { name: '체형 전면' }).locator('xpath=..').locator('canvas');
    await front.waitFor();
    await main.waitForFunction(() => document.querySelector('.qv-drawing[data-ready]'));
    // A press on the white page beside the figure paints nothing.
    await drag(main, front, [
      [0.04, 0.5],
      [0.1, 0.5],
    ]);
    await drag(main, front, [
      [0.35, 0.26],
      [0.45, 0.25],
      [0.55, 0.25],
      [0.65, 0.26],
    ]);
    await main.getByRole('button', { name: '포인트' }).click();
    await drag(main, front, [
      [0.5, 0.45],
      [0.5, 0.45],
    ]);
    await main.waitForFunction(() => document.querySelector('.qv-drawing[data-view="front"]')?.dataset.marks === '2');
    await shot(main, 'chart-picture');

    await main.getByRole('button', { name: '글 차트' }).click();
    await main.getByRole('button', { name: '차트 저장' }).click();
    await main.getByText('1건 이 기기에 저장했습니다.').waitFor();
    await main.getByText('그림 표시 2개 보기').click();
    await main.getByLabel('차트 내용 찾기').fill('긴장');
    await main.getByText('긴장 · 1/1').waitFor();
    await shot(main, 'chart-text');

    const saved = (await storedRecords(main, 'chartSessions')).filter((record) => record.customerId === CUSTOMER);
    assert.equal(saved.length, 1);
    const [record] = saved;
    assert.match(record.id, /^CHART-DOC-[0-9a-f-]{36}$/);
    assert.equal(record.revision, 1);
    assert.equal(record.storeId, status.storeId);
    assert.deepEqual(
      record.payload.document.blocks.map((block) => block.text),
      ['어깨 결림 호소', '승모근 긴장 완화 관리', '관리사 관찰: 어깨 올라감'],
    );
    assert.equal(record.payload.memo, '어깨 결림 호소\n승모근 긴장 완화 관리\n관리사 관찰: 어깨 올라감');
    assert.deepEqual(
      record.payload.annotationsByView.front.map((mark) => mark.tool),
      ['brush', 'point'],
    );
    const brush = record.payload.annotationsByView.front[0];
    assert.ok(brush.points.length >= 2, 'the stroke kept its points on the figure');
    assert.ok(
      brush.points.every((point) => point.x > 0.2 && point.x < 0.8),
      'no point of the stroke lies on the page beside the figure',
    );
    const outbox = await storedRecords(main, 'syncOutbox');
    assert.ok(outbox.some((item) => item.id === `sync:chartSessions:${record.id}` && item.operation === 'create'));
    // Nothing is left as a draft once the record is saved.
    const notebook = (await storedRecords(main, 'syncMeta')).filter((entry) =>
      entry.id.startsWith('chart-notebook:v1:'),
    );
    assert.ok(notebook.every((entry) => !entry.value?.records || entry.value.records.length === 0));

    // The PC layout's menus: a new record beside the saved one, the saved one as reference.
    const menu = async (name, item) => {
      await main.locator('.qv-chart-menus summary', { hasText: name }).click();
      await main.getByRole('menuitem', { name: item, exact: true }).click();
    };
    await menu('보기', '저장·연결 상태');
    const statusDialog = main.getByRole('dialog', { name: '차트 저장·연결 상태' });
    await statusDialog.getByText('1건 이 기기에 저장했습니다.').waitFor();
    await statusDialog.getByRole('button', { name: '닫기' }).click();
    await menu('보기', '지난 저장 기록 함께 보기');
    await main.getByText('참고할 다른 저장 기록이 없습니다.').waitFor();
    await menu('파일', '오늘 날짜 · 새 기록');
    const pane = main.getByRole('complementary', { name: '저장본 참고' });
    await pane.getByText('지난 저장 기록 · 읽기 전용').waitFor();
    await pane.getByText('PC 기록 · 작성 중 내용은 포함하지 않음').waitFor();
    await pane.getByText('승모근 긴장 완화 관리').waitFor();
    await shootBoth(main, 'chart', 'reference-pane');
    await main.setViewportSize({ width: 1440, height: 960 });
    await menu('보기', '지난 저장 기록 닫기');

    // The picture comparison of the day: the phone sent nothing for it.
    await menu('보기', '그림 차트');
    await menu('그림', 'PC·휴대폰 그림 비교');
    await main.getByText('이 날짜의 휴대폰 작성본을 아직 받지 못했습니다.').waitFor();
    // The newest PC record of the day is the new empty one; the saved one is chosen.
    await main.getByText('전체 0개 · 반대쪽 기록 미수신').waitFor();
    await main.getByRole('combobox', { name: 'PC 작성본' }).selectOption(record.id);
    await main.getByText('전체 2개 · 반대쪽 기록 미수신').waitFor();
    await main.waitForFunction(() => document.querySelector('.qv-compare-side .qv-drawing[data-ready]'));
    await shootBoth(main, 'chart', 'picture-compare');
    await main.setViewportSize({ width: 1440, height: 960 });
    await menu('그림', '그림 작성으로 돌아가기');
    await menu('보기', '글 차트');

    // The same chart in a work window of the program, at the program's smallest window size.
    const from = program.lines.length;
    await main.getByRole('button', { name: '차팅 새 창' }).click();
    const created = await program.waitLine(
      (line) => line.record?.kind === 'window_created' && line.record.window === 'work-chart',
      'work window',
      waitLimit(),
      from,
    );
    const work = await openAttachedBeside(
      browser.context,
      await program.attach('work-chart'),
      home,
      created.record.url,
    );
    await work.setViewportSize({ width: 1024, height: 720 });
    await work.getByText('승모근 긴장 완화 관리').waitFor();
    await work.getByText('어깨 결림 호소').waitFor();
    await work.getByText('그림 표시 2개 보기').click();
    await work.waitForFunction(
      () => document.querySelector('.qv-record-drawings .qv-drawing[data-view="front"]')?.dataset.marks === '2',
    );
    await shot(work, 'chart-work-window-text');
    await work.getByRole('button', { name: '그림 차트' }).click();
    await work.getByRole('combobox', { name: '작성본 선택' }).selectOption(record.id);
    await work.waitForFunction(
      () => document.querySelector('.qv-picture .qv-drawing[data-view="front"]')?.dataset.marks === '2',
    );
    await work.waitForFunction(() => document.querySelector('.qv-drawing[data-ready]'));
    await shot(work, 'chart-work-window-picture');
    await work.close();

    // A program presented in the detailed chart is kept as a sales proposal once the chart is saved.
    await main.getByRole('button', { name: '상세 입력·녹음' }).click();
    await main.getByRole('button', { name: '전신 케어 60분' }).click();
    await main.getByRole('button', { name: '차팅 저장' }).click();
    await main.getByText('차팅 기록을 이 기기에 저장했습니다.').waitFor();
    // The proposals are written after the chart, once its message shows.
    const proposals = await recordsOnceWritten(main, 'salesProposals', (entry) => entry.customerId === CUSTOMER);
    assert.deepEqual(
      proposals.map((entry) => [entry.programNameSnapshot, entry.status, entry.goalSnapshot, entry.storeId]),
      [['전신 케어 60분', 'presented', '일반 기록', status.storeId]],
    );
    await main.close();
  } finally {
    await program.close();
  }
});

test('a text chart saved at 00:30 in Seoul, still the day before in UTC, carries the Seoul day in a month-first engine', async () => {
  const { at, seoulDay, utcDay } = halfPastSeoulMidnight();
  assert.notEqual(seoulDay, utcDay);
  const program = await startProgram();
  try {
    await signIn(program);
    const home = await program.attach('main');
    const main = await openAttached(browser.context, home, `/?mode=staff&page=chart&customer=${CUSTOMER}`, {
      before: [INVOCATION_RECORDER, `(${monthFirstEnCa})();`, clockFrom(at)],
    });
    // The page runs the engine this test stands for: "en-CA" month-first, its clock at 00:30 in Seoul.
    assert.equal(
      await main.evaluate(() => new Intl.DateTimeFormat('en-CA', { timeZone: 'Asia/Seoul' }).format(new Date())),
      `${seoulDay.slice(5, 7)}/${seoulDay.slice(8)}/${seoulDay.slice(0, 4)}`,
    );
    const newRecord = main.getByRole('button', { name: '오늘 날짜 · 새 기록' });
    await newRecord.waitFor();
    await main.waitForFunction(() => !document.querySelector('.qv-chart-actions button[title="Ctrl+D"]')?.disabled);
    await newRecord.click();
    await main.getByRole('textbox', { name: '차트 글' }).click();
    await main.keyboard.type('자정 넘어 작성한 기록');
    await main.getByRole('button', { name: '차트 저장' }).click();
    const outcome = main.getByText(/1건 이 기기에 저장했습니다\.|글 차트의 날짜와 내용을 다시 확인해 주세요\./);
    await outcome.first().waitFor();
    assert.match(await outcome.first().innerText(), /1건 이 기기에 저장했습니다\./);
    const [record] = await recordsOnceWritten(main, 'chartSessions', (r) => r.customerId === CUSTOMER);
    assert.equal(record.payload.document.date, seoulDay);
    assert.deepEqual(
      record.payload.document.blocks.map((block) => block.text),
      ['자정 넘어 작성한 기록'],
    );
    await main.getByRole('heading', { name: seoulDay.replaceAll('-', '.') }).waitFor();
    await main.close();
  } finally {
    await program.close();
  }
});

test('a save while another device holds the edit lease keeps a separate draft and leaves the record', async () => {
  const held = editSessionAnswer('held', {
    leaseId: 'lease-other-device',
    generation: 4,
    resourceKey: 'held',
    holder: { deviceId: 'DEVICE-TABLET-2', staffId: 'STAFF-DEMO-DIRECTOR', displayName: '태블릿 실장' },
  });
  const customerId = 'QV-SYNTH-3f1c2a4e-8b7d-4c2e-9a1b-5d6e7f8a9b0c';
  const visitId = 'VISIT-E2E-LEASE';
  const segment = voiceSegment({
    segmentId: 'SEG-E2E-1',
    recordingId: 'REC-E2E-1',
    sequence: 0,
    endSample: 32_000,
    endedAt: '2026-09-24T01:00:02Z',
    byteLength: 8,
    contentHash: `sha256:${'A'.repeat(43)}`,
    state: 'received',
    receiptId: 'RCPT-E2E-1',
    pcAcknowledgedAt: '2026-09-24T01:00:03Z',
    protected: false,
    revision: 3,
  });
  const confirmed = {
    ...segment,
    summaryDraft: '목 긴장 완화 선호',
    revision: 5,
    confirmedSummaryId: 'SUMMARY-E2E-1',
    confirmedAt: '2026-09-24T01:05:00Z',
    confirmedActorId: 'STAFF-DEMO-THERAPIST',
  };
  const voice = {
    'voice-status': {
      result: {
        recording: null,
        elapsed: 0,
        inputSilenced: false,
        storedCount: 1,
        pendingCount: 0,
        engine: { state: 'engine_required' },
      },
    },
    'voice-list': {
      result: {
        recordings: [
          {
            recordingId: 'REC-E2E-1',
            actorId: 'STAFF-DEMO-THERAPIST',
            scope: { kind: 'visit', customerId, visitId },
            startedAt: '2026-09-24T01:00:00Z',
          },
        ],
        segments: [segment],
        nextCursor: null,
        engine: { state: 'engine_required' },
      },
    },
    'voice-read-chunk': {
      result: {
        index: 0,
        dataBase64: Buffer.from([0, 0, 0, 16, 0, 32, 0, 0]).toString('base64'),
        byteLength: 8,
        sampleRate: 16_000,
        channels: 1,
      },
    },
    'voice-update': [
      { result: { ...segment, summaryDraft: '목 긴장 완화 선호', revision: 4 } },
      { result: confirmed },
      { result: { ...confirmed, revision: 6, appliedRecordId: `CARE-${visitId}`, appliedAt: '2026-09-24T01:06:00Z' } },
      { result: { ...confirmed, revision: 7, protected: true } },
    ],
    'voice-bind': {
      result: { intakeDraftId: 'DRAFT-E2E-1', scope: { kind: 'visit', customerId, visitId }, recordings: [] },
    },
    'voice-delete-preview': {
      result: {
        previewId: 'DELETE-PREVIEW-E2E',
        expiresAt: '2099-01-01T00:00:00Z',
        reason: '고객 요청으로 삭제',
        segments: [{ segmentId: 'SEG-E2E-1', expectedRevision: 3 }],
      },
    },
    'voice-delete-apply': {
      result: {
        previewId: 'DELETE-PREVIEW-E2E',
        receiptId: 'DELETE-RECEIPT-E2E',
        deletedAt: '2026-09-24T01:10:00Z',
        segments: [{ segmentId: 'SEG-E2E-1', revision: 4 }],
      },
    },
    'voice-policy': { result: { policy: { version: 1, mode: 'days_after_confirmation', days: 30 } } },
  };
  const program = await startProgram({ scenario: { answers: { 'edit-session': held, ...voice } } });
  try {
    const status = await signIn(program);
    const home = await program.attach('main');
    // The customer must exist before the page names it (the window drops an unknown customer).
    const main = await openAttached(browser.context, home, '/?mode=staff&page=chart', {
      before: [INVOCATION_RECORDER],
    });
    await main.setViewportSize({ width: 1440, height: 960 });
    await main.getByText('차트를 열 고객을 먼저 선택해 주세요.').waitFor();
    // The page may show before it has asked for its database: wait until the database exists.
    await main.waitForFunction(
      async () => (await indexedDB.databases()).some((database) => database.name.includes('paired-desktop')),
      null,
      { polling: 100 },
    );
    // A synchronised (synthetic) customer with today's visit, as the sync engine keeps them.
    const now = new Date().toISOString();
    const storeId = status.storeId;
    const envelope = { ...freshEnvelope(storeId, now), deviceId: null };
    await putRecords(main, {
      // The shop charts in the focus layout.
      settings: [{ ...envelope, id: 'clinic-settings', chartLayout: 'focus' }],
      customers: [{ ...envelope, id: customerId, name: '동기화 고객', synthetic: true }],
      visits: [{ ...envelope, id: visitId, customerId, date: now.slice(0, 10) }],
      // A questionnaire saved with a consultation recorded before it: the recording waits to be bound.
      syncMeta: [
        {
          id: 'voice-bind-intent:DRAFT-E2E-1',
          kind: 'voice-bind-intent',
          version: 1,
          draftId: 'DRAFT-E2E-1',
          customerId,
          visitId,
          actorId: 'STAFF-DEMO-THERAPIST',
          storeId,
          status: 'pending',
          createdAt: now,
          updatedAt: now,
          completedAt: null,
          deviceId: null,
        },
      ],
    });
    await main.goto(new URL(`/?mode=staff&page=chart&customer=${customerId}&visit=${visitId}`, home.origin).href);
    await main.getByRole('heading', { name: '동기화 고객 · 차트' }).waitFor();
    await main.getByRole('button', { name: '상세 입력·녹음' }).click();
    // A wide workspace opens on the body overview; the drawing is written one view at a time.
    await main.getByRole('button', { name: '한 부위 크게' }).click();
    await main.getByText('태블릿 실장 · 다른 기기에서 작성 중').waitFor();
    await main.getByText('1 / 3 · 차팅').waitFor();
    assert.equal(await main.getByRole('button', { name: '차팅 저장' }).isDisabled(), true, 'no writing in view mode');

    await main.getByRole('button', { name: '편집 시작·PC 최신 확인' }).click();
    await main.getByText('태블릿 실장 · 다른 기기에서 작성 중').waitFor();
    await main.getByRole('button', { name: '별도 초안 작성' }).click();
    await main.getByText('별도 초안 작성 중 · 다른 기기를 덮어쓰지 않음').waitFor();
    await main.getByRole('button', { name: '포인트' }).click();
    const canvas = main.locator('.qv-detailed canvas');
    await main.waitForFunction(() => document.querySelector('.qv-detailed .qv-drawing[data-ready]'));
    await drag(main, canvas, [
      [0.5, 0.4],
      [0.5, 0.4],
    ]);
    await main.getByRole('button', { name: '차팅 저장' }).click();
    await main.getByText('차팅 별도 초안을 이 기기에 보관했습니다. PC 기록은 변경하지 않았습니다.').waitFor();
    await shot(main, 'chart-detailed-held');
    await main.getByRole('button', { name: '← 연속 글 차트' }).waitFor();
    assert.equal(
      await main.getByRole('button', { name: '← 연속 글 차트' }).isDisabled(),
      false,
      'the kept draft may be left',
    );

    // Opened again, the kept separate draft is offered, and opened only when asked for.
    await main.getByRole('button', { name: '← 연속 글 차트' }).click();
    await main.getByRole('button', { name: '상세 입력·녹음' }).click();
    // A wide workspace opens on the body overview; the drawing is written one view at a time.
    await main.getByRole('button', { name: '한 부위 크게' }).click();
    await main.getByText(/^보관된 별도 초안 /).waitFor();
    assert.equal(await main.locator('.qv-detailed .qv-drawing').getAttribute('data-marks'), '0');
    // Comparing with the latest record needs the lease, which the other device holds.
    await main.getByRole('button', { name: 'PC 최신 기록과 비교' }).click();
    await main
      .getByText('PC 최신 기록을 확인하지 못했습니다. 초안은 이 기기에 보관되어 있습니다. 연결 후 다시 비교해주세요.')
      .waitFor();
    await main.getByRole('button', { name: '초안만 열기' }).click();
    await main.waitForFunction(() => document.querySelector('.qv-detailed .qv-drawing')?.dataset.marks === '1');

    const sessions = (await storedRecords(main, 'chartSessions')).filter((record) => record.customerId === customerId);
    assert.deepEqual(sessions, [], 'the stored record was not written');

    // The other device's save reaches this profile while the draft is open: the draft stays.
    await putRecords(main, {
      chartSessions: [
        {
          id: `CHART-${visitId}`,
          customerId,
          visitId,
          ...freshEnvelope(status.storeId),
          deviceId: 'DEVICE-TABLET-2',
          activeDomain: 'body',
          activeViewId: 'front',
          assessment: '일반 기록',
          payload: {
            records: {},
            customFields: [],
            memo: '태블릿 메모',
            annotationsByView: {},
            selectedPrograms: [],
          },
        },
      ],
    });
    await announceSync(main);
    await main.getByText('PC 변경 수신 · 내 초안 유지').waitFor();
    assert.equal(await main.locator('.qv-detailed .qv-drawing').getAttribute('data-marks'), '1');

    // The focus layout's later steps: the summary and memo, then the program proposals.
    await main.getByRole('button', { name: '다음 단계' }).click();
    await main.getByText('2 / 3 · 요약·메모').waitFor();
    await main.getByText('상담·특이사항').waitFor();
    await main.getByRole('button', { name: '다음 단계' }).click();
    await main.getByText('3 / 3 · 프로그램 추천').waitFor();
    await shootBoth(main, 'chart', 'detailed-focus-programs');
    await main.setViewportSize({ width: 1440, height: 960 });
    await main.getByRole('button', { name: '처음으로' }).click();
    await main.getByText('1 / 3 · 차팅').waitFor();
    const drafts = (await storedRecords(main, 'syncMeta')).filter((entry) =>
      entry.id.startsWith('local-edit-draft:v1:'),
    );
    assert.equal(drafts.length, 1);
    assert.deepEqual(JSON.parse(drafts[0].id.slice('local-edit-draft:v1:'.length)), [
      status.realmId,
      status.deviceId,
      'STAFF-DEMO-THERAPIST',
      customerId,
      'chartSession',
      `CHART-${visitId}`,
    ]);
    assert.equal(drafts[0].draft.annotationsByView.front.length, 1);

    // The hub heard only the members its edit-session request allows.
    const requests = (await program.hubRequests()).filter((request) => request.action === 'edit-session');
    assert.ok(requests.length >= 2, JSON.stringify(requests));
    for (const request of requests) {
      for (const member of Object.keys(request.payload.request)) {
        assert.ok(
          [
            'action',
            'customerId',
            'recordId',
            'recordKind',
            'leaseId',
            'generation',
            'acknowledgedOperationId',
          ].includes(member),
          `edit-session request member ${member}`,
        );
      }
    }
    assert.ok(requests.some((request) => request.payload.request.action === 'acquire'));

    // The visit's voice dock: the tablet's segment is listed, played from bounded chunks and summarised.
    await main.getByRole('button', { name: '보관함 1' }).click();
    await main.getByText('PC 수신 완료 · 직접 요약 가능').waitFor();
    await main.getByRole('button', { name: '원음 듣기' }).click();
    await main.getByPlaceholder('확인할 요약 · 주의사항 / 선호·비선호 / 다음 관리').fill('목 긴장 완화 선호');
    await main.getByRole('button', { name: '초안 저장' }).click();
    await main.getByText('요약 초안을 저장했습니다. 아직 관리기록에 반영하지 않았습니다.').waitFor();
    await shot(main, 'chart-voice-store');

    // The confirmed summary goes onto the visit's care record; the hub hears it was applied.
    await main.getByRole('button', { name: '방문 관리기록에 반영' }).click();
    await main.getByText('방문 관리기록에 저장했습니다. PC 확인까지 원음을 보관합니다.').waitFor();
    const [care] = (await storedRecords(main, 'careRecords')).filter((record) => record.visitId === visitId);
    assert.equal(care.id, `CARE-${visitId}`);
    assert.equal(care.storeId, status.storeId);
    assert.equal(care.specialNote, '[상담 녹음 확정 요약] 목 긴장 완화 선호');
    assert.deepEqual(care.voiceSummaryRefs, [
      {
        summaryId: 'SUMMARY-E2E-1',
        segmentId: 'SEG-E2E-1',
        recordingId: 'REC-E2E-1',
        contentHash: segment.contentHash,
        text: '목 긴장 완화 선호',
        actorId: 'STAFF-DEMO-THERAPIST',
        confirmedAt: '2026-09-24T01:05:00Z',
      },
    ]);

    // Protection, then the two-step deletion with its reason and question.
    await main.getByRole('button', { name: '원음 보호' }).click();
    const questions = [];
    main.on('dialog', (dialog) => {
      questions.push(dialog.message());
      void dialog.accept();
    });
    await main.getByRole('button', { name: '원음 삭제' }).click();
    await main.getByText('이 보관함의 원음 삭제는 되돌릴 수 없습니다. 이미 저장한 관리기록은 유지합니다.').waitFor();
    await main.getByRole('button', { name: '삭제 대상 확인' }).click();
    await main.getByText('삭제 사유를 입력해주세요.').waitFor();
    await main.getByRole('textbox', { name: '삭제 사유' }).fill('고객 요청으로 삭제');
    await main.getByRole('button', { name: '삭제 대상 확인' }).click();
    await main.getByText('선택한 원음을 삭제했습니다. 저장한 요약과 관리기록은 유지합니다.').waitFor();
    assert.deepEqual(questions, [
      '이 보관함의 선택한 원음 1구간을 삭제합니다. 되돌릴 수 없으며 다른 기기의 사본과 이미 반영한 관리기록은 삭제하지 않습니다. 계속할까요?',
    ]);

    // The retention policy for recordings still to come.
    await main.getByRole('combobox', { name: '원음 자동삭제' }).selectOption('days_after_confirmation');
    await main.getByRole('textbox', { name: '보관 날 수' }).fill('30');
    await main.getByRole('button', { name: '보관 설정 저장' }).click();
    await main.getByText('앞으로 시작할 녹음의 보관 설정을 저장했습니다. 기존 원음은 변경하지 않았습니다.').waitFor();
    await shootBoth(main, 'chart', 'voice-store-actions');

    const intent = (await storedRecords(main, 'syncMeta')).find(
      (entry) => entry.id === 'voice-bind-intent:DRAFT-E2E-1',
    );
    assert.equal(intent.status, 'complete', 'the saved intake recording was bound to its visit');
    const voiceRequests = (await program.hubRequests()).filter((request) => request.action.startsWith('voice-'));
    assert.deepEqual(voiceRequests.find((request) => request.action === 'voice-bind').payload, {
      intakeDraftId: 'DRAFT-E2E-1',
      customerId,
      visitId,
    });
    const updates = voiceRequests.filter((request) => request.action === 'voice-update').map((r) => r.payload);
    assert.deepEqual(updates.slice(1), [
      { action: 'confirm', segmentId: 'SEG-E2E-1', expectedRevision: 4, text: '목 긴장 완화 선호' },
      {
        action: 'mark_applied',
        segmentId: 'SEG-E2E-1',
        expectedRevision: 5,
        summaryId: 'SUMMARY-E2E-1',
        appliedRecordId: `CARE-${visitId}`,
        appliedAt: updates[2].appliedAt,
      },
      { action: 'protect', segmentId: 'SEG-E2E-1', expectedRevision: 3, protected: true },
    ]);
    assert.deepEqual(voiceRequests.find((request) => request.action === 'voice-delete-preview').payload, {
      segments: [{ segmentId: 'SEG-E2E-1', expectedRevision: 3 }],
      reason: '고객 요청으로 삭제',
    });
    assert.deepEqual(voiceRequests.find((request) => request.action === 'voice-delete-apply').payload, {
      previewId: 'DELETE-PREVIEW-E2E',
      confirmed: true,
    });
    assert.deepEqual(voiceRequests.find((request) => request.action === 'voice-policy').payload, {
      policy: { version: 1, mode: 'days_after_confirmation', days: 30 },
    });
    assert.deepEqual(
      voiceRequests.find((request) => request.action === 'voice-read-chunk').payload,
      { segmentId: 'SEG-E2E-1', index: 0 },
      'the chunk request is the page input, unchanged',
    );
    assert.deepEqual(voiceRequests.find((request) => request.action === 'voice-update').payload, {
      action: 'draft',
      segmentId: 'SEG-E2E-1',
      expectedRevision: 3,
      text: '목 긴장 완화 선호',
    });
    await main.close();
  } finally {
    await program.close();
  }
});

test("a record written under this device's lease is saved, acknowledged by the hub and handed over", async () => {
  const customerId = 'QV-SYNTH-7a2d4c1e-5b6f-4e8a-9c0d-1e2f3a4b5c6d';
  const visitId = 'VISIT-E2E-HANDOVER';
  // The stand-in hub's own leases: editing starts only once this device holds the hub's head.
  const program = await startProgram();
  try {
    const status = await signIn(program);
    const home = await program.attach('main');
    const main = await openAttached(browser.context, home, '/?mode=staff&page=chart', {
      before: [INVOCATION_RECORDER],
    });
    await main.setViewportSize({ width: 1440, height: 960 });
    await main.getByText('차트를 열 고객을 먼저 선택해 주세요.').waitFor();
    await seedRecords(main, status.storeId, {
      customers: [{ id: customerId, name: '이어쓰기 고객', synthetic: true, syncScope: 'customerWorkspaces' }],
      visits: [{ id: visitId, customerId, date: new Date().toISOString().slice(0, 10) }],
    });
    await main.goto(new URL(`/?mode=staff&page=chart&customer=${customerId}&visit=${visitId}`, home.origin).href);
    await main.getByRole('heading', { name: '이어쓰기 고객 · 차트' }).waitFor();
    await main.getByRole('button', { name: '상세 입력·녹음' }).click();
    // A wide workspace opens on the body overview; the drawing is written one view at a time.
    await main.getByRole('button', { name: '한 부위 크게' }).click();
    await main.getByRole('button', { name: '편집 시작·PC 최신 확인' }).click();
    await main.getByText('이 기기에서 작성 중').waitFor();
    await main.getByRole('button', { name: '포인트' }).click();
    await main.waitForFunction(() => document.querySelector('.qv-detailed .qv-drawing[data-ready]'));
    await drag(main, main.locator('.qv-detailed canvas'), [
      [0.5, 0.4],
      [0.5, 0.4],
    ]);
    // While writing under the lease, the input is also kept as the separate draft.
    await main.getByText(/별도 초안 기기 보관: /).waitFor();
    await main.getByRole('button', { name: '저장 후 다른 기기에 이어주기' }).click();
    await main.getByText('조회 중 · 작성할 때 편집 시작').waitFor();
    await shootBoth(main, 'chart', 'detailed-handed-over');

    const [saved] = (await storedRecords(main, 'chartSessions')).filter((record) => record.customerId === customerId);
    assert.equal(saved.id, `CHART-${visitId}`);
    assert.match(saved.editFence.leaseId, /^lease-/);
    const requests = await program.hubRequests();
    const pushed = requests.filter((request) => request.action === 'sync-push');
    assert.ok(pushed.length > 0, 'the customer was synchronised before the hand-over');
    const release = requests.find(
      (request) => request.action === 'edit-session' && request.payload.request.action === 'release',
    );
    assert.ok(release, 'the lease was released');
    assert.equal(release.payload.request.leaseId, saved.editFence.leaseId);
    assert.equal(release.payload.request.generation, saved.editFence.generation);
    assert.match(release.payload.request.acknowledgedOperationId, /\S/);
    // The separate draft kept while writing held what was saved: it is gone once the hub confirmed.
    await main.waitForFunction(async () => {
      const names = (await indexedDB.databases()).map((database) => database.name);
      const name = names.find((candidate) => candidate.includes('paired-desktop'));
      const db = await new Promise((resolve) => {
        const request = indexedDB.open(name);
        request.onsuccess = () => resolve(request.result);
      });
      const keys = await new Promise((resolve) => {
        const request = db.transaction('syncMeta').objectStore('syncMeta').getAllKeys();
        request.onsuccess = () => resolve(request.result);
      });
      db.close();
      return !keys.some((key) => String(key).startsWith('local-edit-draft:v1:'));
    });
    await settlesTo(() => main.getByText(/별도 초안 기기 보관: /).count(), 0, 'the separate draft no longer shown');
    await main.close();
  } finally {
    await program.close();
  }
});

test("the chart's status line and footer follow the customer's synchronisation with the hub", async () => {
  const customerId = 'QV-SYNTH-2b6c8e0a-4d1f-4a3b-9c5e-7f9a1b3c5d7e';
  const program = await startProgram();
  try {
    const status = await signIn(program);
    const home = await program.attach('main');
    // A customer kept on this device only.
    const main = await openAttached(browser.context, home, `/?mode=staff&page=chart&customer=${CUSTOMER}`);
    await main.setViewportSize({ width: 1440, height: 960 });
    const statusLine = main.locator('.qv-chart-status');
    const footer = main.locator('.qv-chart-footer');
    await main.getByRole('heading', { name: '김하늘 · 차트' }).waitFor();
    await statusLine.getByText('기기 보관 · 연동 미등록').waitFor();
    await footer.getByText(/^기기 보관 · 연동 미등록/).waitFor();

    // A customer shared with the hub: not confirmed before anything of it reached the hub.
    await seedRecords(main, status.storeId, {
      customers: [{ id: customerId, name: '연동 고객', synthetic: true, syncScope: 'customerWorkspaces' }],
    });
    await main.goto(new URL(`/?mode=staff&page=chart&customer=${customerId}`, home.origin).href);
    await main.getByRole('heading', { name: '연동 고객 · 차트' }).waitFor();
    await statusLine.getByText('기기 보관 · PC 확인 대기').waitFor();
    await main.waitForFunction(() => !document.querySelector('.qv-chart-actions button[title="Ctrl+D"]')?.disabled);
    await main.getByRole('button', { name: '오늘 날짜 · 새 기록' }).click();
    await main.getByRole('textbox', { name: '차트 글' }).click();
    await main.keyboard.type('연동 확인 기록');
    await statusLine.getByText('저장 전', { exact: true }).waitFor();
    await footer.getByText(/^작성 중 1건 · /).waitFor();
    await main.getByRole('button', { name: '차트 저장' }).click();
    await main.getByText('1건 이 기기에 저장했습니다.').waitFor();
    // Saved here, then sent and acknowledged by the hub.
    await statusLine.getByText('PC 저장 확인').waitFor();
    await footer.getByText(/^PC 저장 확인/).waitFor();
    await shootBoth(main, 'chart', 'sync-confirmed');
    const pushed = (await program.hubRequests()).filter((request) => request.action === 'sync-push');
    assert.ok(
      pushed.some((request) => request.payload.operations?.some((operation) => operation.recordId === customerId)),
      'the customer was pushed before the page said the hub confirmed it',
    );
    await main.close();
  } finally {
    await program.close();
  }
});

test("the detailed chart's body overview, layers and chart notes", async () => {
  const program = await startProgram();
  try {
    await signIn(program);
    const home = await program.attach('main');
    const main = await openAttached(browser.context, home, `/?mode=staff&page=chart&customer=${CUSTOMER}`);
    await main.setViewportSize({ width: 1440, height: 960 });
    await main.getByRole('heading', { name: '김하늘 · 차트' }).waitFor();
    await main.getByRole('button', { name: '상세 입력·녹음' }).click();
    // A wide workspace opens on the overview of the three body drawings.
    const overview = main.getByLabel('전체 비교 · 조회용');
    await overview.getByText('체형 전면 · 0개 표시').waitFor();
    await overview.getByText('체형 후면 · 0개 표시').waitFor();
    await overview.getByText('좌·우 측면 · 0개 표시').waitFor();
    assert.equal(await main.getByRole('button', { name: '전체 비교' }).getAttribute('aria-pressed'), 'true');
    await shootBoth(main, 'chart', 'detailed-overview');

    // Choosing a drawing opens it large.
    await overview.getByRole('button', { name: '체형 전면 크게 보기' }).click();
    await settlesTo(
      () => main.getByRole('button', { name: '한 부위 크게' }).getAttribute('aria-pressed'),
      'true',
      'the drawing opened large',
    );
    const plane = main.locator('.qv-detailed .qv-plane canvas');
    await main.waitForFunction(() => document.querySelector('.qv-detailed .qv-plane .qv-drawing[data-ready]'));
    await main.getByRole('button', { name: '포인트' }).click();
    await drag(main, plane, [
      [0.5, 0.4],
      [0.5, 0.4],
    ]);
    await main.getByRole('button', { name: '텍스트', exact: true }).click();
    await main.getByRole('textbox', { name: '텍스트' }).fill('왼쪽 어깨 메모');
    await drag(main, plane, [
      [0.3, 0.2],
      [0.3, 0.2],
    ]);
    const notes = main.getByRole('region', { name: '차트 메모' });
    const note = notes.getByRole('textbox', { name: '차트 메모 1' });
    await note.waitFor();
    assert.equal(await note.inputValue(), '왼쪽 어깨 메모');
    await note.fill('오른쪽 어깨 메모');
    await note.press('Tab');
    await main.getByRole('checkbox', { name: /^통증·압통 2$/ }).waitFor();

    // A hidden layer is neither drawn nor counted as shown.
    await main.getByRole('checkbox', { name: /^통증·압통/ }).uncheck();
    await main.getByRole('button', { name: '전체 비교' }).click();
    await overview.getByText('체형 전면 · 0개 표시 · 2개 숨김').waitFor();
    await overview.getByText('체형 후면 · 0개 표시 · 0개 숨김').waitFor();
    await main.getByRole('checkbox', { name: /^통증·압통/ }).check();
    await overview.getByText('체형 전면 · 2개 표시').waitFor();

    await main.getByRole('button', { name: '한 부위 크게' }).click();
    await main.getByRole('button', { name: '차팅 저장' }).click();
    await main.getByText('차팅 기록을 이 기기에 저장했습니다.').waitFor();
    const [saved] = await recordsOnceWritten(
      main,
      'chartSessions',
      (record) => record.customerId === CUSTOMER && !record.payload?.document,
    );
    const front = saved.payload.annotationsByView.front;
    assert.deepEqual(
      front.map((mark) => [mark.tool, mark.tool === 'text' ? mark.text : mark.symptom]),
      [
        ['point', 'pain'],
        ['text', '오른쪽 어깨 메모'],
      ],
    );
    // Deleting a note removes its mark from the drawing.
    await notes.getByRole('button', { name: '삭제' }).click();
    await main.waitForFunction(
      () => document.querySelector('.qv-detailed .qv-plane .qv-drawing')?.dataset.marks === '1',
    );
    assert.equal(await notes.getByRole('textbox').count(), 0);
    await main.close();
  } finally {
    await program.close();
  }
});

test('a lease whose synchronisation cannot reach the hub keeps the input and says so', async () => {
  const customerId = 'QV-SYNTH-4f1a3c5e-7b9d-4e2f-8a6c-0d2e4f6a8b1c';
  const visitId = 'VISIT-E2E-SYNC-FAILS';
  const program = await startProgram({
    scenario: { faults: [{ service: 'rpc', action: 'sync-push', kind: 'wrong-status' }] },
  });
  try {
    const status = await signIn(program);
    const home = await program.attach('main');
    const main = await openAttached(browser.context, home, '/?mode=staff&page=chart');
    await main.setViewportSize({ width: 1440, height: 960 });
    await main.getByText('차트를 열 고객을 먼저 선택해 주세요.').waitFor();
    await seedRecords(main, status.storeId, {
      customers: [{ id: customerId, name: '연결 실패 고객', synthetic: true, syncScope: 'customerWorkspaces' }],
      visits: [{ id: visitId, customerId, date: new Date().toISOString().slice(0, 10) }],
    });
    await main.goto(new URL(`/?mode=staff&page=chart&customer=${customerId}&visit=${visitId}`, home.origin).href);
    await main.getByRole('heading', { name: '연결 실패 고객 · 차트' }).waitFor();
    await main.getByRole('button', { name: '상세 입력·녹음' }).click();
    await main.getByRole('button', { name: '편집 시작·PC 최신 확인' }).click();
    await main.getByText('PC 최신 기록을 받지 못했습니다. 입력은 보관하고 연결 후 다시 확인해주세요.').waitFor();
    await main.getByText('별도 초안 작성 중 · 다른 기기를 덮어쓰지 않음').waitFor();
    const pushes = (await program.hubRequests()).filter((request) => request.action === 'sync-push');
    assert.ok(pushes.length > 0, 'the customer was sent to the hub');
    await main.close();
  } finally {
    await program.close();
  }
});
