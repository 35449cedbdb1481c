// Where the keys go next, and that it shows, in the program's own window (WebKitGTK) at 1024×720
// and 1440×960: a form opened below the staff list comes into sight with its name field taking
// what is typed at once; "변경" of a new appointment's customer gives the keys to the customer
// search; a care record's completion refused by its check puts the focus, with its mark, on the
// field it names and shows its message there. Screenshots go to test-output/real-window/
// (<size>-focus-in-view-*).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { demoPins } from '../e2e/support/program.mjs';
import { putInPage } from './support/clinicRecords.mjs';
import { SIZES, startRealWindow, waitUntil } from './support/realWindow.mjs';
import { openEveryDay } from './support/shopDay.mjs';

const CUSTOMER = 'QV-240301-01';
const CUSTOMER_NAME = '김하늘';
const VISIT = 'VISIT-ENGINE-FOCUS';
let run;

before(async () => {
  run = await startRealWindow();
  await run.signIn('데모 실장', (await demoPins())['STAFF-DEMO-DIRECTOR']);
});

after(async () => {
  await run?.close();
});

const nav = (name) => run.click({ css: `.qv-sidebar [aria-label="${name}"]` });

/**
 * Runs in the page: the element with the focus ({tag, name, value, inSight, ring}) or null when
 * the page body has it. `inSight`: wholly inside the window and not covered at its centre;
 * `ring`: an outline is drawn around it.
 */
function focused() {
  const active = document.activeElement;
  if (!active || active === document.body) return null;
  const box = active.getBoundingClientRect();
  const inside = box.top >= 0 && box.left >= 0 && box.bottom <= innerHeight && box.right <= innerWidth;
  const seen = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
  const style = getComputedStyle(active);
  return {
    tag: active.tagName,
    name: (active.getAttribute('aria-label') ?? active.closest('label')?.innerText ?? active.textContent).trim(),
    value: active.value ?? null,
    inSight: inside && seen !== null && active.contains(seen),
    ring: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0,
    keyboardRing: active.matches(':focus-visible'),
  };
}

/** Runs in the page: whether the element `css` (the first match) is wholly inside the window. */
function inWindow(css) {
  const element = document.querySelector(css);
  if (!element) return false;
  const box = element.getBoundingClientRect();
  return box.height > 0 && box.top >= 0 && box.left >= 0 && box.bottom <= innerHeight && box.right <= innerWidth;
}

/** Waits until the focus is on the element `expected(state)` accepts; gives the state. */
async function focusOn(expected, what) {
  let last = null;
  try {
    return await waitUntil(async () => {
      last = await run.session.execute(focused);
      return last && expected(last) ? last : null;
    }, what);
  } catch (error) {
    error.message += `\nthe focus last: ${JSON.stringify(last)}`;
    throw error;
  }
}

/** Waits for the engine's confirmation with `text` and accepts it. */
async function accept(text) {
  const shown = await waitUntil(() => run.session.alertText(), 'the confirmation');
  assert.equal(shown, text);
  await run.session.acceptAlert();
}

/** Scrolls the page's content back to its top, as a page is first seen. */
const toTop = () =>
  run.session.execute(() => {
    for (const element of document.querySelectorAll('*')) if (element.scrollTop > 0) element.scrollTop = 0;
  });

test('"직원 추가" brings its form into sight with the name field taking a name typed at once', async () => {
  await nav('설정');
  await run.click({ role: 'button', name: '직원·권한', within: 'nav[aria-label="설정 구역"]' });
  await run.find({ role: 'heading', name: '직원 관리' });
  for (const [round, size] of SIZES.entries()) {
    const where = `${size.width}×${size.height}`;
    await run.resize(size);
    await toTop();
    await run.click({ role: 'button', name: '직원 추가' });
    const name = ['한지우', '윤서아'][round];
    const field = await focusOn((now) => now.tag === 'INPUT' && now.name === '직원 이름', `${where}: the name field`);
    assert.ok(field.inSight && field.ring, `${where}: the name field in sight with its mark: ${JSON.stringify(field)}`);
    await run.session.press(name);
    await focusOn((now) => now.value === name, `${where}: "${name}" typed at once in the name field`);
    assert.ok(
      await run.session.execute(inWindow, 'form[aria-label="직원 정보"]'),
      `${where}: the whole form in the window`,
    );
    await run.shoot('focus-in-view', 'staff-form');
    await run.click({ role: 'button', name: '취소', within: 'form[aria-label="직원 정보"]' });
    await accept('저장하지 않은 직원 수정을 취소하고 이동할까요?');
    await focusOn((now) => now.tag === 'BUTTON' && now.name === '직원 추가', `${where}: the focus back on "직원 추가"`);
  }
});

test('"변경" of a new appointment\'s customer gives Hangul typed at once to the customer search', async () => {
  await openEveryDay(run);
  const dialog = '[role=dialog][aria-label="새 예약"]';
  for (const size of SIZES) {
    const where = `${size.width}×${size.height}`;
    await run.resize(size);
    await run.click({ role: 'button', name: '새 예약', within: '.qv-work' });
    await focusOn((now) => now.name === '예약 고객 찾기', `${where}: the customer search of the new appointment`);
    await run.session.press('김하');
    await run.click({ role: 'button', name: new RegExp(`^${CUSTOMER_NAME} · `), within: dialog });
    await run.click({ role: 'button', name: '변경', within: dialog });
    const search = await focusOn((now) => now.name === '예약 고객 찾기', `${where}: the customer search after "변경"`);
    assert.ok(search.inSight && search.ring, `${where}: the search in sight with its mark: ${JSON.stringify(search)}`);
    await run.session.press(CUSTOMER_NAME);
    await focusOn((now) => now.value === CUSTOMER_NAME, `${where}: "${CUSTOMER_NAME}" typed at once in the search`);
    await run.find({ role: 'button', name: new RegExp(`^${CUSTOMER_NAME} · `), within: dialog });
    await run.shoot('focus-in-view', 'appointment-customer');
    await run.click({ role: 'button', name: '닫기', within: `${dialog} .qv-actions` });
    await accept('저장하지 않은 예약 변경을 버리고 이동할까요?');
    await run.waitFor((css) => !document.querySelector(css), `${where}: the new appointment closed`, dialog);
  }
});

test('a completion refused by its check marks the field it names and shows why beside it', async () => {
  const status = await run.session.executeAsync(() => window.__QV_HOST__.invoke('hub_status', {}));
  const at = new Date().toISOString();
  const visit = {
    id: VISIT,
    customerId: CUSTOMER,
    storeId: status.storeId,
    date: new Date(Date.now() + 9 * 3_600_000).toISOString().slice(0, 10),
    round: '첫 방문',
    createdAt: at,
    updatedAt: at,
    revision: 1,
    deletedAt: null,
    deviceId: null,
  };
  await waitUntil(() => run.session.executeAsync(putInPage, 'visits', [visit]), 'the visit stored');
  await nav('고객');
  await run.click({ role: 'text', name: CUSTOMER_NAME, within: 'table' });
  await nav('고객 이력');
  await run.find({ role: 'heading', name: '빠른 기록 시작' });
  const editor = 'section[aria-label="관리 기록"]';
  const cases = [
    { field: '진행한 프로그램', first: '전신 케어 60분', message: '진행한 프로그램을 한 개 이상 선택해주세요.' },
    { field: '고객 반응', first: '1 불편함 증가', message: '고객 반응 1~5 또는 ‘반응 확인 못함’을 선택해주세요.' },
  ];
  for (const size of SIZES) {
    const where = `${size.width}×${size.height}`;
    await run.resize(size);
    for (const [index, { field, first, message }] of cases.entries()) {
      if (index === 1) {
        await run.click({ role: 'button', name: cases[0].first, within: editor });
        await run.waitFor(
          (css, name) =>
            [...document.querySelectorAll(`${css} button`)].find((b) => b.textContent.trim() === name)?.ariaPressed ===
            'true',
          `${where}: "${cases[0].first}" chosen`,
          editor,
          cases[0].first,
        );
      }
      await run.click({ role: 'button', name: '기록 완료', within: editor });
      const chip = await focusOn(
        (now) => now.tag === 'BUTTON' && now.name === first,
        `${where}: the focus on "${first}" of ${field}`,
      );
      assert.ok(chip.inSight && chip.ring, `${where}: "${first}" in sight with its mark: ${JSON.stringify(chip)}`);
      const shown = await run.waitFor(
        (css) => {
          const alert = document.querySelector(`${css} [role=alert]`);
          if (!alert) return null;
          const box = alert.getBoundingClientRect();
          const seen = document.elementFromPoint(box.left + 4, box.top + box.height / 2);
          return {
            text: alert.textContent,
            inSight: box.top >= 0 && box.bottom <= innerHeight && seen !== null && alert.contains(seen),
          };
        },
        `${where}: the check's message`,
        editor,
      );
      assert.deepEqual(shown, { text: message, inSight: true }, `${where}: ${field}`);
      await run.shoot('focus-in-view', `care-check-${index + 1}`);
    }
    // The program chosen for the second case is taken back for the next size.
    await run.click({ role: 'button', name: cases[0].first, within: editor });
    await run.waitFor(
      (css, name) =>
        [...document.querySelectorAll(`${css} button`)].find((b) => b.textContent.trim() === name)?.ariaPressed ===
        'false',
      `${where}: "${cases[0].first}" taken back`,
      editor,
      cases[0].first,
    );
  }
});
