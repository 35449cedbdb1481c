// Keys typed at machine speed and a click made at once after them, in the program's own window
// (WebKitGTK), as device input through the display: the page gets them in the order they were
// made. An amount typed into the cash ledger's form and "장부에 저장" clicked right after the last
// key stores the whole amount the field held when the keys ended, read back from the clinic
// database; 40 keys typed into a chart record in 0.2 s with a click on another record right after
// are all in the record typed into when the chart is saved.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { demoPins } from '../e2e/support/program.mjs';
import { storeInPage } from './support/clinicRecords.mjs';
import { startRealWindow, typeThenClick, waitUntil } from './support/realWindow.mjs';
import { openLedgerForm } from './support/shopDay.mjs';

const MAIN_TITLE = '쿼베인 차팅 데모';
const CUSTOMER = 'QV-240301-01';
const SAVED = '장부에 저장했습니다. 기존 판매·혜택 내역은 그대로입니다.';
const OTHER_TEXT = '다른 기록';
let run;
let form;

before(async () => {
  run = await startRealWindow();
  const pins = await demoPins();
  await run.signIn('데모 실장', pins['STAFF-DEMO-DIRECTOR']);
  form = await openLedgerForm(run, CUSTOMER);
});

after(async () => {
  await run?.close();
});

/** Runs in the page: the centre of the element `css` in window pixels, or null while it is not laid out. */
function centreOf(css) {
  const box = document.querySelector(css)?.getBoundingClientRect();
  if (!box || box.width === 0 || box.height === 0) return null;
  return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
}

/** The ids of the customer's cash ledger entries stored so far. */
async function storedIds() {
  const entries = (await run.session.executeAsync(storeInPage, 'cashLedgerEntries')) ?? [];
  return new Set(entries.filter((entry) => entry.customerId === CUSTOMER).map((entry) => entry.id));
}

for (const { amount, gapMs } of [
  { amount: '77777777', gapMs: 10 },
  { amount: '99999999999999', gapMs: 10 },
  { amount: '31415926', gapMs: 0 },
]) {
  test(`"${amount}" typed a key every ${gapMs} ms and saved by a click at once stores ${amount}`, async () => {
    const before = await storedIds();
    await run.click({ role: 'field', name: '금액', within: form });
    await run.waitFor(() => document.activeElement?.getAttribute('aria-label') === '금액', 'the focus in 금액');
    const save = await run.waitFor(centreOf, 'the save button laid out', `${form} button[type=submit]`);
    await typeThenClick(run.display, MAIN_TITLE, amount, gapMs, save);
    const [entry] = await waitUntil(async () => {
      const entries = (await run.session.executeAsync(storeInPage, 'cashLedgerEntries')) ?? [];
      const added = entries.filter((candidate) => candidate.customerId === CUSTOMER && !before.has(candidate.id));
      return added.length > 0 ? added : null;
    }, `the receipt of ${amount} stored`);
    assert.equal(entry.amount, Number(amount), `stored ${entry.amount} for the ${amount} typed`);
    await run.find({ role: 'text', name: SAVED });
    await run.waitFor(() => document.querySelector('input[aria-label="금액"]')?.value === '', 'the emptied 금액 field');
  });
}

/** The paragraphs of the chart record `id` as stored, once it is stored. */
async function storedText(id) {
  const record = await waitUntil(async () => {
    const all = (await run.session.executeAsync(storeInPage, 'chartSessions')) ?? [];
    return all.find((candidate) => candidate.id === id) ?? null;
  }, `the chart record ${id} stored`);
  return record.payload.document.blocks.map((block) => block.text);
}

/** Starts a new record of the chart; its id once its editor has the focus. */
async function newRecord(known) {
  const button = { css: '.qv-chart-actions button[title="Ctrl+D"]', name: '오늘 날짜 · 새 기록' };
  await run.waitFor(
    () => document.querySelector('.qv-chart-actions button[title="Ctrl+D"]')?.disabled === false,
    'the new record button enabled',
  );
  await run.click(button);
  return run.waitFor(
    (ids) => {
      const active = document.activeElement;
      const record = active?.matches('.qv-editor') ? active.closest('.qv-record') : null;
      return record && !ids.includes(record.dataset.record) ? record.dataset.record : null;
    },
    "the new record's editor focused",
    known,
  );
}

test('40 keys typed into a chart record in 0.2 s and a click on another record at once leave every key in the first', async () => {
  await run.click({ css: '.qv-sidebar [aria-label="고객"]' });
  await run.click({ role: 'text', name: '김하늘', within: 'table' });
  await run.click({ css: '.qv-sidebar [aria-label="차팅"]' });
  await run.find({ role: 'heading', name: '김하늘 · 차트' });
  const known = await run.session.execute(() =>
    [...document.querySelectorAll('.qv-record')].map((record) => record.dataset.record),
  );
  // A record holding text: the chart starts no second record while the new one is empty.
  const other = await newRecord(known);
  await run.session.press(OTHER_TEXT);
  const typedInto = await newRecord([...known, other]);
  const typed = 'abcdefghijklmnopqrstuvwxyz0123456789wxyz';
  const otherRecord = await run.waitFor(centreOf, 'the other record laid out', `.qv-record[data-record="${other}"]`);
  await typeThenClick(run.display, MAIN_TITLE, typed, 5, otherRecord);
  // The click takes the focus from the record typed into: keys reaching the page after it go elsewhere.
  await run.waitFor(
    (id) => !document.activeElement?.closest(`.qv-record[data-record="${id}"]`),
    'the focus out of the record typed into',
    typedInto,
  );
  await run.click({ css: '.qv-chart-actions button', name: '차트 저장' });
  assert.deepEqual(await storedText(typedInto), [typed]);
  assert.deepEqual(await storedText(other), [OTHER_TEXT]);
});
