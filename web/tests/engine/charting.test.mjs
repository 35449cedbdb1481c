// Charting in the program's own window (WebKitGTK with the system's ICU): a text chart saved at
// half past midnight in Seoul, while UTC is still on the day before, is stored under the Seoul
// day; and once every page of the navigation has been opened, the chart, calendar and customers
// pages show no element that a rule written for another page styles, and the chart's paragraphs
// of several lines stand one below the other.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { demoPins } from '../e2e/support/program.mjs';
import { PAGE_CLASSES, foreignRulesInPage } from '../e2e/support/pageStyles.mjs';
import { clockFrom, halfPastSeoulMidnight } from '../support/shiftedClock.js';
import { recordsOnceWrittenIn } from './support/clinicRecords.mjs';
import { startRealWindow } from './support/realWindow.mjs';

const CUSTOMER = 'QV-240301-01';
const SAVED = '1건 이 기기에 저장했습니다.';
const REFUSED = '글 차트의 날짜와 내용을 다시 확인해 주세요.';

/** The demo director signs in by PIN on the window's sign-in screen. */
async function signIn(run) {
  await run.find({ role: 'heading', name: '오늘의 업무 시작' });
  await run.click({ role: 'button', name: '기존 계정의 이메일 연결·이전' });
  await run.click({ role: 'radio', name: /데모 실장/ });
  await run.fill({ name: 'PIN' }, (await demoPins())['STAFF-DEMO-DIRECTOR']);
  await run.click({ role: 'button', name: '잠금 해제' });
  await run.find({ css: '.qv-actor-button', name: /데모 실장/ });
}

/** Chooses the demo customer on the customers page, as staff do, and opens the page `id`. */
async function withCustomer(run, id) {
  await go(run, 'customers');
  await run.click({ role: 'text', name: '김하늘', within: 'table' });
  await go(run, id);
}

/** Opens the page `id` from the navigation. */
async function go(run, id) {
  await run.click({ css: `button.qv-nav-item[data-page="${id}"]` });
  await run.find({ css: `button.qv-nav-item[data-page="${id}"][aria-current=page]` });
}

/** Starts a new text record and types `lines` into it, one paragraph each. */
async function writeRecord(run, lines) {
  // The button of the chart's actions (the same entry of the PC menu sits in a closed menu).
  const newRecord = { css: '.qv-chart-actions button[title="Ctrl+D"]', name: '오늘 날짜 · 새 기록' };
  await run.find(newRecord);
  await run.waitFor(
    () => document.querySelector('.qv-chart-actions button[title="Ctrl+D"]')?.disabled === false,
    'the new record button enabled',
  );
  await run.click(newRecord);
  const editor = await run.find({ css: '[role=textbox][aria-label="차트 글"]' });
  await run.session.click(editor);
  await run.session.type(editor, lines.join('\uE007'));
}

/** Saves the chart and gives the message the page answered with. */
async function save(run) {
  await run.click({ css: '.qv-chart-actions button', name: '차트 저장' });
  return run.waitFor(
    (texts) => {
      const text = document.body.innerText;
      return texts.find((candidate) => text.includes(candidate)) ?? null;
    },
    'the chart save message',
    [SAVED, REFUSED],
  );
}

test("a text chart saved at 00:30 in Seoul, the day before in UTC, carries the Seoul day in the program's window", async () => {
  const { at, seoulDay, utcDay } = halfPastSeoulMidnight();
  assert.notEqual(seoulDay, utcDay);
  const run = await startRealWindow();
  try {
    await signIn(run);
    await withCustomer(run, 'chart');
    await run.find({ role: 'heading', name: '김하늘 · 차트' });
    await run.session.execute(clockFrom(at));
    await writeRecord(run, ['자정 넘어 작성한 기록', '둘째 줄']);
    assert.equal(await save(run), SAVED);
    const [record] = await recordsOnceWrittenIn(run, 'chartSessions', (r) => r.customerId === CUSTOMER);
    assert.equal(record.payload.document.date, seoulDay);
    assert.deepEqual(
      record.payload.document.blocks.map((block) => block.text),
      ['자정 넘어 작성한 기록', '둘째 줄'],
    );
    await run.find({ role: 'heading', name: seoulDay.replaceAll('-', '.') });
    await run.shootBoth('charting', 'saved-after-midnight');
  } finally {
    await run.close();
  }
});

test("after every page was opened, the chart, calendar and customers pages show no other page's styles in the program's window", async () => {
  const run = await startRealWindow();
  const foreign = (current) => run.session.execute(foreignRulesInPage, { classes: PAGE_CLASSES, current });
  try {
    await signIn(run);
    await withCustomer(run, 'appointments');
    await run.find({ css: '.qv-calendar' });
    const ids = await run.session.execute(() =>
      [...document.querySelectorAll('button.qv-nav-item[data-page]')].map((item) => item.dataset.page),
    );
    for (const id of ['chart', 'appointments', 'customers']) assert.ok(ids.includes(id), `the navigation lacks ${id}`);
    for (const id of [...ids.filter((id) => id !== 'chart'), 'chart']) await go(run, id);
    await run.find({ role: 'heading', name: '김하늘 · 차트' });

    await writeRecord(run, ['어깨 결림 호소', '승모근 긴장 완화 관리 '.repeat(12).trim(), '다음 방문 때 목 상태 확인']);
    const paragraphs = await run.waitFor(() => {
      const blocks = [...document.querySelectorAll('.qv-editor .qv-block')];
      if (blocks.length !== 3) return null;
      return blocks.map((block) => {
        const box = block.getBoundingClientRect();
        return { position: getComputedStyle(block).position, top: box.top, bottom: box.bottom };
      });
    }, 'three paragraphs in the editor');
    for (const [index, paragraph] of paragraphs.entries()) {
      assert.equal(paragraph.position, 'static', `paragraph ${index + 1} is placed as ${paragraph.position}`);
      if (index > 0)
        assert.ok(paragraph.top >= paragraphs[index - 1].bottom, `paragraph ${index + 1} overlaps the one above`);
    }
    assert.ok(
      paragraphs[1].bottom - paragraphs[1].top > paragraphs[0].bottom - paragraphs[0].top,
      'the long paragraph wraps',
    );
    assert.deepEqual(await foreign('chart'), []);
    await run.shootBoth('charting', 'paragraphs-after-every-page');
    assert.equal(await save(run), SAVED);

    await go(run, 'appointments');
    await run.find({ css: '.qv-calendar' });
    assert.deepEqual(await foreign('appointments'), []);
    await go(run, 'customers');
    await run.find({ role: 'heading', name: '고객' });
    assert.deepEqual(await foreign('customers'), []);
  } finally {
    await run.close();
  }
});
