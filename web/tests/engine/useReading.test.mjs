// The director's separate reading of restricted records in the program's own window (WebKitGTK):
// the demo director stops the use of a customer's common concern and a standalone chart written
// twice with a drawing, then reads them "이 목적의 관리자 별도 열람": the memo's text, the chart's
// text and drawing and its earlier original, read-only; once the dialog is closed and opened
// again nothing of the reading is left. Screenshots at 1024×720 and 1440×960 go to
// test-output/real-window/ (use-reading-*).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { demoPins } from '../e2e/support/program.mjs';
import { putInPage, storeInPage } from './support/clinicRecords.mjs';
import { startRealWindow, waitUntil } from './support/realWindow.mjs';

const CUSTOMER = 'QV-240301-03';
const NAME = '박지민';
const DIALOG = `[role=dialog][aria-label="고객정보 요청 처리 · ${NAME}"]`;
const READING = `${DIALOG} [aria-label="관리자 별도 열람"]`;
const NOW_TEXT = '목 오른쪽 뭉침 완화됨';
const FIRST_TEXT = '처음 기록: 목 오른쪽 뭉침 심함';

const block = (id, text) => ({ id, text, bold: false, color: 'ink', size: 16 });
const mark = (id, x) => ({
  id,
  tool: 'point',
  symptom: 'pain',
  label: '통증·압통',
  color: '#e45d65',
  severity: 2,
  text: '',
  points: [{ x, y: 0.3 }],
});

/** A standalone chart of the customer saved twice: its text and drawing now, and the first save as its original. */
function chart(storeId, staffId) {
  return {
    id: 'CHART-DOC-5b0c2f4e-1d2a-4c3b-9e8f-7a6b5c4d3e2f',
    customerId: CUSTOMER,
    storeId,
    visitId: null,
    date: '2026-12-01',
    revision: 2,
    createdAt: '2026-12-01T01:00:00.000Z',
    updatedAt: '2026-12-01T02:00:00.000Z',
    createdByStaffId: staffId,
    lastEditedByStaffId: staffId,
    activeDomain: 'body',
    activeViewId: 'front',
    assessment: '',
    deletedAt: null,
    payload: {
      records: {},
      customFields: [],
      selectedPrograms: [],
      memo: NOW_TEXT,
      annotationsByView: { front: [mark('annotation-1', 0.45), mark('annotation-2', 0.55)] },
      document: {
        version: 1,
        date: '2026-12-01',
        origin: 'pc',
        authorId: staffId,
        authorName: '데모 실장',
        at: '2026-12-01T01:00:00.000Z',
        blocks: [block('b-1', NOW_TEXT)],
        originals: [
          {
            revision: 1,
            at: '2026-12-01T01:00:00.000Z',
            editorId: staffId,
            blocks: [block('b-1', FIRST_TEXT)],
            annotationsByView: { front: [mark('annotation-1', 0.45)] },
          },
        ],
      },
    },
  };
}

/** Opens the data request dialog of the customer from the customers page. */
async function openRequests(run) {
  await run.click({ css: 'button.qv-nav-item[data-page="customers"]' });
  await run.find({ css: 'button.qv-nav-item[data-page="customers"][aria-current=page]' });
  await run.click({ role: 'text', name: NAME, within: 'table' });
  await run.click({ role: 'button', name: '고객정보 요청 처리' });
  await run.find({ role: 'heading', name: '이 고객의 접수 현황', within: DIALOG });
}

/** What the dialog holds now, folded parts included (a memo's text sits in a closed fold). */
const dialogText = (run) => run.session.execute((css) => document.querySelector(css)?.textContent ?? '', DIALOG);

test('the director reads the restricted memo and chart, read-only, and the reading is gone once the dialog closes', async () => {
  const run = await startRealWindow();
  try {
    await run.signIn('데모 실장', (await demoPins())['STAFF-DEMO-DIRECTOR']);
    const customer = await waitUntil(async () => {
      const customers = await run.session.executeAsync(storeInPage, 'customers');
      return (customers ?? []).find((c) => c.id === CUSTOMER) ?? null;
    }, `the demo customer ${NAME} stored`);
    assert.equal(customer.concern, '목 뻐근함');
    await waitUntil(
      () => run.session.executeAsync(putInPage, 'chartSessions', [chart(customer.storeId, 'STAFF-DEMO-DIRECTOR')]),
      'the chart written into the clinic database',
    );

    await openRequests(run);
    await run.click({ role: 'checkbox', name: /고객 공통 고민/, within: DIALOG });
    await run.click({ role: 'checkbox', name: /2026-12-01 독립 차트/, within: DIALOG });
    await run.click({ role: 'button', name: '요청 대상 확인', within: DIALOG });
    await run.find({ css: `${DIALOG} [aria-label="접수할 대상 확인"]` });
    await run.click({
      role: 'button',
      name: '위에서 확인한 기록 활용 중단 · 선택 기록 활용 중단 확정',
      within: DIALOG,
    });
    await run.find({ role: 'text', name: '처리 확인', within: DIALOG });
    await run.click({ role: 'button', name: '이 목적의 관리자 별도 열람 (별도 보존 사유 확인)', within: DIALOG });
    await run.find({ css: READING });

    const reading = await run.text(READING);
    for (const shown of [
      '관리자 별도 열람 · 별도 보존 사유 확인',
      '이 열람은 상담용 재개가 아닙니다. 창을 닫으면 이 화면의 열람 내용을 비웁니다.',
      '고객 공통 고민',
      '목 뻐근함',
      '차트 · 2026-12-01',
      NOW_TEXT,
      '체형 전면 · 표시 2개',
      '이전 원문 · 1번째 저장',
      FIRST_TEXT,
      '체형 전면 · 표시 1개',
    ]) {
      assert.ok(reading.includes(shown), `the reading shows "${shown}":\n${reading}`);
    }
    // The drawings are drawn, read-only: a canvas for the current chart and one for its original.
    const drawn = await run.waitFor(
      (css) => {
        const canvases = [...document.querySelectorAll(`${css} canvas`)];
        return canvases.length >= 2 && canvases.every((c) => c.width > 0 && c.height > 0) ? canvases.length : null;
      },
      'the reading’s drawings drawn',
      READING,
    );
    assert.ok(drawn >= 2);
    // Nothing in the reading can be edited.
    assert.equal(
      await run.session.execute(
        (css) => document.querySelectorAll(`${css} input, ${css} textarea, ${css} [contenteditable=true]`).length,
        READING,
      ),
      0,
    );
    for (const size of [
      { width: 1024, height: 720 },
      { width: 1440, height: 960 },
    ]) {
      await run.resize(size);
      await run.session.execute((css) => document.querySelector(css).scrollIntoView({ block: 'start' }), READING);
      await run.shoot('use-reading', 'reading');
      await run.session.execute(
        (css) => document.querySelector(`${css} .qv-use-reading-original`).scrollIntoView({ block: 'start' }),
        READING,
      );
      await run.shoot('use-reading', 'original');
    }

    // The dialog closes and opens again: the controls are read anew, and nothing of the reading is left.
    await run.click({ role: 'button', name: '닫기', within: DIALOG });
    await run.waitFor((css) => !document.querySelector(css), 'the dialog closed', DIALOG);
    await openRequests(run);
    await run.click({ role: 'button', name: '현재 활용 상태 확인', within: DIALOG });
    await run.find({ role: 'button', name: '이 목적의 관리자 별도 열람 (고객 요청 처리)', within: DIALOG });
    const reopened = await dialogText(run);
    assert.ok(!(await run.session.execute((css) => !!document.querySelector(css), READING)), reopened);
    for (const hidden of [NOW_TEXT, FIRST_TEXT, '목 뻐근함']) {
      assert.ok(!reopened.includes(hidden), `the reopened dialog shows "${hidden}":\n${reopened}`);
    }
    assert.ok(reopened.includes('활용 중단한 메모입니다. 아래 관리자 별도 열람에서 확인해주세요.'), reopened);
    await run.shoot('use-reading', 'reopened');
  } finally {
    await run.close();
  }
});
