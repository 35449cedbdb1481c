// Controls that stay where they are while what is around them changes, in the program's own
// window at 1024×720 (the chart's tools and head wrap most there): a press aimed at a control a
// moment after something changed lands on it. The picture chart's "그림 메모" field when the tool
// changes (only the brush has a width to choose), the chart's menus when its status line changes,
// "받은 돈 저장" when a field's problem is said under it, and the customer search and list when
// the registration's notice comes; that notice goes again once the user turns to other work.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { demoPins } from '../e2e/support/program.mjs';
import { SIZES, startRealWindow, waitLimit, waitUntil } from './support/realWindow.mjs';
import { registerCustomer } from './support/shopDay.mjs';

let run;

before(async () => {
  run = await startRealWindow({ size: SIZES[0] });
  await run.signIn('데모 실장', (await demoPins())['STAFF-DEMO-DIRECTOR']);
});

after(async () => {
  await run?.close();
});

/** Opens the page `page` from the navigation; leaving unsaved input, its question is answered yes. */
const nav = async (page) => {
  await run.click({ css: `.qv-sidebar button.qv-nav-item[data-page="${page}"]` });
  await waitUntil(async () => {
    if ((await run.session.alertText()) !== null) await run.session.acceptAlert();
    return run.session.execute(
      (id) => document.querySelector(`.qv-sidebar button.qv-nav-item[data-page="${id}"][aria-current=page]`),
      page,
    );
  }, `the page ${page} open`);
};

/** Runs in the page: the place ("left,top") of the first shown element of each selector, else null. */
function placesOf(selectors) {
  return selectors.map((selector) => {
    const element = [...document.querySelectorAll(selector)].find((e) => e.getBoundingClientRect().width > 0);
    if (!element) return null;
    const box = element.getBoundingClientRect();
    return `${Math.round(box.left)},${Math.round(box.top)}`;
  });
}

/** The places of `selectors` once the page has laid out: two looks a moment apart agree. */
async function steadyPlaces(selectors, what) {
  let last = null;
  return waitUntil(
    async () => {
      const now = JSON.stringify(await run.session.execute(placesOf, selectors));
      const same = now === last;
      last = now;
      return same && !JSON.parse(now).includes(null) && JSON.parse(now);
    },
    `${what}: the places of ${selectors.join(', ')} over two looks`,
    { everyMs: 250 },
  );
}

/** Runs in the page: the places of `selectors` from the first shown element of `origin` ("dx,dy"). */
function offsetsFrom(origin, selectors) {
  const first = (selector) => [...document.querySelectorAll(selector)].find((e) => e.getBoundingClientRect().width > 0);
  const from = first(origin)?.getBoundingClientRect();
  return selectors.map((selector) => {
    const box = first(selector)?.getBoundingClientRect();
    return from && box ? `${Math.round(box.left - from.left)},${Math.round(box.top - from.top)}` : null;
  });
}

/** The offsets of `selectors` from `origin` once two looks a moment apart agree. */
async function steadyOffsets(origin, selectors) {
  let last = null;
  return waitUntil(
    async () => {
      const now = JSON.stringify(await run.session.execute(offsetsFrom, origin, selectors));
      const same = now === last;
      last = now;
      return same && !JSON.parse(now).includes(null) && JSON.parse(now);
    },
    `the places of ${selectors.join(', ')} from ${origin} over two looks`,
    { everyMs: 250 },
  );
}

test("the chart's menus stay in place when its status line changes", async () => {
  await nav('customers');
  await run.click({ role: 'text', name: '김하늘', within: 'table' });
  await nav('chart');
  await run.find({ role: 'heading', name: '김하늘 · 차트' });
  // The menus 파일, 편집, 보기 and 그림 of the head's strip.
  const menus = [1, 2, 3, 4].map((n) => `.qv-chart-menus details:nth-of-type(${n}) > summary`);
  const status = () => run.session.execute(() => document.querySelector('.qv-chart-status')?.textContent.trim());
  const before = { status: await status(), menus: await steadyPlaces(menus, 'the chart menus') };
  // A new picture with a stroke on it: the status line says the chart is not saved.
  await run.click({ role: 'button', name: '그림 차트', within: '.qv-chart-head' });
  await run.click({ role: 'button', name: '오늘 새 그림' });
  await run.find({ css: '[role=group][aria-label="도구"] button[aria-pressed=true]', name: '그리기' });
  const canvas = await run.find({ css: '.qv-picture-frame canvas' });
  await run.drag(canvas, [
    [0.4, 0.3],
    [0.5, 0.3],
    [0.6, 0.3],
  ]);
  await run.waitFor(
    (was) => document.querySelector('.qv-chart-status')?.textContent.trim() !== was,
    `the status line changed from "${before.status}"`,
    before.status,
  );
  assert.deepEqual(
    await steadyPlaces(menus, 'the chart menus'),
    before.menus,
    `the menus moved when the status line went from "${before.status}" to "${await status()}"`,
  );
});

test("the picture chart's note field stays in place when the tool changes", async () => {
  await run.find({ css: '[role=group][aria-label="도구"] button[aria-pressed=true]', name: '그리기' });
  const note = ['.qv-note-input input'];
  const brushing = await steadyPlaces(note, 'the note field while drawing');
  await run.click({ role: 'button', name: '포인트', within: '[role=group][aria-label="도구"]' });
  await run.find({ css: '[role=group][aria-label="도구"] button[aria-pressed=true]', name: '포인트' });
  assert.deepEqual(
    await steadyPlaces(note, 'the note field with points'),
    brushing,
    '"그림 메모" moved when the tool changed',
  );
  await run.click({ role: 'button', name: '그리기', within: '[role=group][aria-label="도구"]' });
  await run.find({ css: '[role=group][aria-label="도구"] button[aria-pressed=true]', name: '그리기' });
  assert.deepEqual(await steadyPlaces(note, 'the note field while drawing again'), brushing);
});

test('"받은 돈 저장" stays in place when a field of the receipt says its problem', async () => {
  await nav('receipts');
  await run.click({ role: 'button', name: '고객별 청구·외상', within: 'nav[aria-label="수납 장부 구역"]' });
  await run.waitFor(() => {
    const select = document.querySelector('select[aria-label="고객"]');
    const option = [...(select?.options ?? [])].find((o) => o.textContent.includes('김하늘'));
    if (option && select.value !== option.value) {
      select.value = option.value;
      select.dispatchEvent(new Event('change', { bubbles: true }));
    }
    return option !== undefined && select.value === option.value;
  }, 'the customer 김하늘 chosen for the settlement');
  await run.click({ role: 'button', name: '2. 받은 돈 기록' });
  // The save button and the tick measured from the form's first field: what is above the form may
  // change as the page settles, the form's own rows must not.
  const save = () =>
    steadyOffsets('form[aria-label="정산 입력"] .qv-field', [
      'form[aria-label="정산 입력"] button[type=submit]',
      'form[aria-label="정산 입력"] input[type=checkbox]',
    ]);
  const quiet = await save();
  // No amount: the amount's problem; then an amount and no day: the day's problem.
  await run.click({ role: 'button', name: '받은 돈 저장' });
  await run.find({ role: 'text', name: '받은 금액을 입력해주세요.' });
  assert.deepEqual(await save(), quiet, '"받은 돈 저장" moved under the amount\'s problem');
  await run.fill({ name: '받은 금액' }, '50000');
  await run.session.execute(() => {
    const day = document.querySelector('input[aria-label="받은 날짜"]');
    day.value = '';
    day.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await run.click({ role: 'button', name: '받은 돈 저장' });
  await run.find({ role: 'text', name: '받은 날짜를 선택해주세요.' });
  assert.deepEqual(await save(), quiet, '"받은 돈 저장" moved under the day\'s problem');
});

test("the customer search and list stay in place when the registration's notice comes, and the notice goes with other work", async () => {
  await nav('customers');
  await run.find({ role: 'heading', name: '고객' });
  const list = ['#qv-customer-search', 'table[aria-label="고객 목록"] thead'];
  const quiet = await steadyPlaces(list, 'the customers page');
  await registerCustomer(run, { name: '도하린', birth: '19920304', phone: '01022334455' });
  assert.deepEqual(
    await steadyPlaces(list, 'the customers page with the notice'),
    quiet,
    'the search and the list moved when the notice came',
  );
  await run.fill({ name: '이름·연락처 찾기' }, '김하늘');
  await waitUntil(
    () => run.session.execute(() => !document.body.innerText.includes('기본정보를 등록했습니다.')),
    'the notice gone once a search was typed',
    { limitMs: waitLimit(20_000) },
  );
});
