// Where the keys go in the program's own window (WebKitGTK): a dialog opened a second time takes
// what is typed at once in its first field, Escape with typed input asks before the input goes
// and a closed dialog gives the focus back to its button; on a chart whose day is long, a new
// record is brought into sight with its editor taking the keys.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { demoPins } from '../e2e/support/program.mjs';
import { seedChartRecords } from './support/clinicRecords.mjs';
import { startRealWindow, waitLimit, waitUntil } from './support/realWindow.mjs';

const CUSTOMER = 'QV-240301-01';
const REGISTER = { role: 'button', name: '고객 기본정보 등록', within: '.qv-work-head' };
const ASK_CLOSE =
  '입력 중인 기본정보가 저장되지 않았습니다. 계속 작성하려면 취소를 눌러주세요. 입력을 버리고 닫을까요?';
let run;

before(async () => {
  run = await startRealWindow();
  await run.signIn('데모 실장', (await demoPins())['STAFF-DEMO-DIRECTOR']);
});

after(async () => {
  await run?.close();
});

const nav = (name) => run.click({ css: `.qv-sidebar [aria-label="${name}"]` });

/** Key presses sent to whatever has the focus, with no click on a field first. */
const press = (keys) =>
  run.session.actions([
    {
      type: 'key',
      id: 'keyboard',
      actions: [...keys].flatMap((key) => [
        { type: 'keyDown', value: key },
        { type: 'keyUp', value: key },
      ]),
    },
  ]);
const ESCAPE = '\uE00C';
/**
 * Escape where a question follows: the engine's driver does not end an input action while the
 * question it opened is shown, so the key is sent from page script, after this command returns.
 */
const escapeToQuestion = () =>
  run.session.execute(() => {
    const target = document.activeElement ?? document.body;
    setTimeout(() =>
      target.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })),
    );
  });

/** Runs in the page: the name field of the open registration dialog and whether it has the focus. */
function nameField() {
  const field = document.querySelector('[role=dialog] input[name=name]');
  return field && { value: field.value, focused: document.activeElement === field };
}

/** Runs in the page: the element with the focus, described by its text or label. */
function focused() {
  const active = document.activeElement;
  if (!active || active === document.body) return null;
  return { tag: active.tagName, text: (active.getAttribute('aria-label') ?? active.textContent ?? '').trim() };
}

/** Waits for the engine's confirmation with `text`; answers it with accept or dismiss. */
async function answerConfirm(text, accept) {
  const shown = await waitUntil(() => run.session.alertText(), 'the confirmation');
  assert.equal(shown, text);
  if (accept) await run.session.acceptAlert();
  else await run.session.dismissAlert();
}

test('"고객 기본정보 등록" opened a second time takes a name typed at once; Escape asks before dropping it; the focus goes back to the button', async () => {
  await nav('고객');
  await run.find({ role: 'heading', name: '고객' });
  const typedAtOnce = async (round, name) => {
    await run.click(REGISTER);
    await press(name);
    // The keys were delivered when the actions ended: what the field does not hold soon is lost.
    await waitUntil(
      async () => (await run.session.execute(nameField))?.value === name,
      `opening ${round}: the name typed at once in its field`,
      { limitMs: waitLimit(20_000) },
    );
  };
  const closedWithFocusBack = async (round) => {
    await run.waitFor(() => !document.querySelector('[role=dialog]'), `opening ${round}: the dialog closed`);
    await waitUntil(async () => {
      const now = await run.session.execute(focused);
      return now?.tag === 'BUTTON' && now.text === '고객 기본정보 등록';
    }, `opening ${round}: the focus back on "고객 기본정보 등록"`);
  };

  await typedAtOnce(1, '한지우');
  await run.click({ role: 'button', name: '닫기', within: '.qv-dialog .qv-actions' });
  await answerConfirm(ASK_CLOSE, true);
  await closedWithFocusBack(1);

  await typedAtOnce(2, '윤서아');
  await escapeToQuestion();
  await answerConfirm(ASK_CLOSE, false);
  await run.waitFor(
    () => document.querySelector('[role=dialog] input[name=name]')?.value === '윤서아',
    'the dialog kept with its input after "취소"',
  );
  await escapeToQuestion();
  await answerConfirm(ASK_CLOSE, true);
  await closedWithFocusBack(2);

  // Without input, Escape closes at once.
  await run.click(REGISTER);
  await waitUntil(async () => (await run.session.execute(nameField))?.focused, 'the name field focused');
  await press(ESCAPE);
  await closedWithFocusBack(3);
  assert.equal(await run.session.alertText(), null);
});

test('on a chart whose day is long, "오늘 날짜 · 새 기록" brings the new record into sight with its editor focused', async () => {
  const seeded = await seedChartRecords(run, CUSTOMER, 30);
  await nav('고객');
  await run.click({ role: 'text', name: '김하늘', within: 'table' });
  await nav('차팅');
  await run.find({ role: 'heading', name: '김하늘 · 차트' });
  await run.waitFor(
    (ids) => ids.every((id) => document.querySelector(`[data-record="${id}"]`)),
    'every seeded record drawn',
    seeded,
  );
  const newRecord = { css: '.qv-chart-actions button[title="Ctrl+D"]', name: '오늘 날짜 · 새 기록' };
  await run.waitFor(
    () => document.querySelector('.qv-chart-actions button[title="Ctrl+D"]')?.disabled === false,
    'the new record button enabled',
  );
  await run.click(newRecord);
  const placed = await waitUntil(
    () =>
      run.session.execute((ids) => {
        const active = document.activeElement;
        const record = active?.closest('.qv-record');
        if (!active?.matches('.qv-editor') || !record || ids.includes(record.dataset.record)) return null;
        const box = active.getBoundingClientRect();
        const x = box.left + box.width / 2;
        const y = box.top + Math.min(box.height / 2, 10);
        const seen = document.elementFromPoint(x, y);
        return seen && record.contains(seen) ? { record: record.dataset.record, top: box.top } : null;
      }, seeded),
    "the new record's editor focused and in sight",
    { limitMs: waitLimit(20_000) },
  );
  // The new record is the last of the day, below every seeded one.
  const order = await run.session.execute(() =>
    [...document.querySelectorAll('.qv-record')].map((record) => record.dataset.record),
  );
  assert.equal(order.indexOf(placed.record), order.indexOf(seeded[seeded.length - 1]) + 1);
  // Typed at once, the text goes into the new record.
  await press('새 기록 첫 줄');
  await run.waitFor(
    (id) => document.querySelector(`[data-record="${id}"] .qv-editor`)?.textContent === '새 기록 첫 줄',
    'the typed text in the new record',
    placed.record,
  );
  await run.shootBoth('focus', 'new-record-on-a-long-day');
});
