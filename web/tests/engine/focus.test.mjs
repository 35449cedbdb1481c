// Where the keys go in the program's own window (WebKitGTK): a dialog opened a second time takes
// what is typed at once in its first field, Escape with typed input asks before the input goes
// and a closed dialog gives the focus back to its button; on a chart whose day is long, a new
// record is brought into sight with its editor taking the keys, and what is typed at once is the
// stored record's text; chart text typed just before the window locks is kept for the unlock.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { demoPins } from '../e2e/support/program.mjs';
import { seedChartRecords, storeInPage } from './support/clinicRecords.mjs';
import { locateInPage, nameOf } from './support/locate.mjs';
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

const CONTROL = '\uE009';
/** Ctrl with `key`, sent to whatever has the focus. */
const withControl = (key) =>
  run.session.actions([
    {
      type: 'key',
      id: 'keyboard',
      actions: [
        { type: 'keyDown', value: CONTROL },
        { type: 'keyDown', value: key },
        { type: 'keyUp', value: key },
        { type: 'keyUp', value: CONTROL },
      ],
    },
  ]);
// The windows' notice channel and the chart editor's typing pause, as the web client has them.
const WORKSPACE_CHANNEL = 'qv-local-workspaces-v1';
const TYPING_PAUSE_MS = 100;
const LOCK_TEXT = '잠금 직전 기록';

/** Waits until the focus is in the editor of a record not among `known`; that record's id. */
const focusedRecord = (known, what) =>
  run.waitFor(
    (ids) => {
      const active = document.activeElement;
      const record = active?.matches('.qv-editor') ? active.closest('.qv-record') : null;
      return record && !ids.includes(record.dataset.record) ? record.dataset.record : null;
    },
    `the focus in the editor of ${what}`,
    known,
  );

/** The paragraphs of each of the chart records `ids` as stored, once every one of them is stored. */
async function storedTexts(ids) {
  const stored = await waitUntil(
    async () => {
      const all = (await run.session.executeAsync(storeInPage, 'chartSessions')) ?? [];
      const found = ids.map((id) => all.find((record) => record.id === id));
      return found.every(Boolean) && found;
    },
    `the chart records ${ids.join(', ')} stored`,
  );
  return Object.fromEntries(stored.map((record) => [record.id, record.payload.document.blocks.map((b) => b.text)]));
}

/** Key presses sent to whatever has the focus, with no click on a field first. */
const press = (keys) => run.session.press(keys);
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
  // Typed at once, the text is the new record's: a second Ctrl+D makes another record, and what
  // Ctrl+S stores holds both texts.
  await press('새 기록 첫 줄');
  await run.shootBoth('focus', 'new-record-on-a-long-day');
  await withControl('d');
  const second = await focusedRecord([...seeded, placed.record], 'the second new record');
  await press('둘째 기록');
  await withControl('s');
  const stored = await storedTexts([placed.record, second]);
  assert.deepEqual(stored, { [placed.record]: ['새 기록 첫 줄'], [second]: ['둘째 기록'] });
});

test('chart text typed at once before the window locks is there when the same staff member unlocks', async () => {
  const ids = await run.session.execute(() =>
    [...document.querySelectorAll('.qv-record')].map((record) => record.dataset.record),
  );
  await run.click({ css: '.qv-chart-actions button[title="Ctrl+D"]', name: '오늘 날짜 · 새 기록' });
  const record = await focusedRecord(ids, 'the new record');
  // Another window's sign-out reaches this one as an "auth" notice and locks it: here it is sent
  // the moment the last key is in the editor. The notice can take longer than the editor's typing
  // pause on a loaded machine, so the page's timers of that pause are held until the lock: the
  // lock comes before the pause has passed, as it does when the keys come just before it.
  await run.session.execute(
    (channelName, pauseMs, text) => {
      const realSet = window.setTimeout;
      const realClear = window.clearTimeout;
      const cleared = new Set();
      let locked = false;
      window.setTimeout = (callback, ms, ...args) => {
        // The editor waits the whole pause, or less once its typing went on for long.
        if (!(ms > 0 && ms <= pauseMs) || locked) return realSet(callback, ms, ...args);
        const id = realSet(function held() {
          if (cleared.has(id)) return;
          if (locked) callback(...args);
          else realSet(held, 20);
        }, ms);
        return id;
      };
      window.clearTimeout = (id) => {
        cleared.add(id);
        realClear(id);
      };
      const layer = new MutationObserver(() => {
        if (!document.querySelector('.qv-lock-layer')) return;
        locked = true;
        window.setTimeout = realSet;
        layer.disconnect();
      });
      layer.observe(document.body, { childList: true, subtree: true });
      const onInput = (event) => {
        if (!event.target.closest?.('.qv-editor')?.textContent.includes(text)) return;
        document.removeEventListener('input', onInput, true);
        new BroadcastChannel(channelName).postMessage({ kind: 'auth', database: null });
      };
      document.addEventListener('input', onInput, true);
    },
    WORKSPACE_CHANNEL,
    TYPING_PAUSE_MS,
    LOCK_TEXT,
  );
  await press(LOCK_TEXT);
  await run.find({ role: 'heading', name: '오늘의 업무 시작' });
  const staff = { role: 'radio', name: /데모 실장/ };
  if (!(await run.session.execute(locateInPage, { ...staff, name: nameOf(staff.name) })))
    await run.click({ role: 'button', name: /^(기존 계정의 이메일 연결·이전|직원 PIN으로 시작)$/ });
  await run.click(staff);
  await run.fill({ name: 'PIN' }, (await demoPins())['STAFF-DEMO-DIRECTOR']);
  await run.click({ role: 'button', name: '잠금 해제' });
  await run.waitFor(() => !document.querySelector('.qv-lock-layer'), 'the window unlocked');
  await run.click({ role: 'button', name: '차트 저장', within: '.qv-chart-actions' });
  assert.deepEqual(await storedTexts([record]), { [record]: [LOCK_TEXT] });
});
