// A staff switch in the program's own window (WebKitGTK) leaves nothing of the last staff member
// on the customers page: the hub session ends (as a sign-out in another window ends it), the
// window locks over the work, and another staff member signs in by PIN. The page is then a fresh
// customers page: no customer selected, no dialog the last staff member opened (the director's
// list import, a half-typed registration, the customer data request), and the window's unsaved
// state is what the new page holds: what the next staff member types counts as unsaved again, and
// the switch after it asks first.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { settlesTo, staysAt } from '../browser/support/waits.mjs';
import { demoPins } from '../e2e/support/program.mjs';
import { locateInPage } from './support/locate.mjs';
import { startRealWindow, waitUntil } from './support/realWindow.mjs';

const SWITCH_QUESTION = '다른 직원으로 전환하면 현재 저장하지 않은 작업을 닫습니다. 직원 전환을 계속할까요?';
const REGISTER = { role: 'button', name: '고객 기본정보 등록', within: '.qv-work-head' };
const DIRECTOR = { name: '데모 실장', id: 'STAFF-DEMO-DIRECTOR', badge: '데모 실장 · 원장' };
const THERAPIST = { name: '데모 관리사', id: 'STAFF-DEMO-THERAPIST', badge: '데모 관리사 · 관리사' };
let run;
let pins;

before(async () => {
  run = await startRealWindow();
  pins = await demoPins();
  await run.signIn(DIRECTOR.name, pins[DIRECTOR.id]);
  await run.click({ css: '.qv-sidebar [aria-label="고객"]' });
  await run.find({ role: 'heading', name: '고객', within: '.qv-content' });
});

after(async () => {
  await run?.close();
});

/** Runs in the page: what the customers page shows of its state. */
function pageState() {
  const query = new URLSearchParams(location.search);
  return {
    title: document.querySelector('#qv-page-title')?.textContent.trim() ?? null,
    page: query.get('page'),
    customer: query.get('customer'),
    selected: document.querySelectorAll('.qv-customers-list tr[aria-selected=true]').length,
    dialogs: [...document.querySelectorAll('[role=dialog]')].map((dialog) => dialog.getAttribute('aria-label')),
  };
}

const FRESH = { title: '고객', page: 'customers', customer: null, selected: 0, dialogs: [] };

/**
 * Ends the hub session as a sign-out in another window does, and waits until this window has
 * locked over its work.
 */
async function endHubSession() {
  await run.session.executeAsync(() => window.__QV_HOST__.invoke('hub_logout', { reason: 'explicit_logout' }));
  await run.find({ role: 'heading', name: '오늘의 업무 시작', within: '.qv-lock-layer' });
}

/**
 * Signs `staff` in on the locked window's sign-in screen; `question`: the switch question the
 * window must ask first (accepted), or null when it must ask none.
 */
async function switchTo(staff, question) {
  const radio = { role: 'radio', name: { pattern: staff.name }, within: '.qv-lock-layer' };
  if (!(await run.session.execute(locateInPage, radio)))
    await run.click({
      role: 'button',
      name: /^(기존 계정의 이메일 연결·이전|직원 PIN으로 시작)$/,
      within: '.qv-lock-layer',
    });
  await run.click(radio);
  await run.fill({ name: 'PIN', within: '.qv-lock-layer' }, pins[staff.id]);
  await run.click({ role: 'button', name: '잠금 해제', within: '.qv-lock-layer' });
  if (question !== null) {
    assert.equal(await waitUntil(() => run.session.alertText(), 'the switch question'), question);
    await run.session.acceptAlert();
  }
  await run.waitFor(
    (badge) =>
      !document.querySelector('.qv-lock-layer') &&
      document.querySelector('.qv-actor-button')?.textContent.trim() === badge,
    `${staff.name} signed in and the window unlocked`,
    staff.badge,
  );
  if (question === null) assert.equal(await run.session.alertText(), null, 'no question asked');
}

/** The staff member signed in now. */
const signedIn = async () => ((await run.text('.qv-actor-button'))?.trim() === DIRECTOR.badge ? DIRECTOR : THERAPIST);
const otherThan = (staff) => (staff === DIRECTOR ? THERAPIST : DIRECTOR);

/** Waits until the window shows a fresh customers page. */
const freshPage = (what) => settlesTo(() => run.session.execute(pageState), FRESH, `${what}: a fresh customers page`);

/** Types `name` into the registration's name field. */
async function typeName(name) {
  await run.click(REGISTER);
  await run.fill({ name: '이름', within: '[role=dialog]' }, name);
  await run.waitFor(
    (typed) => document.querySelector('[role=dialog] input[name=name]')?.value === typed,
    `"${name}" in the name field`,
    name,
  );
}

test("the director's list import is closed for the therapist who signs in after the hub session ended", async () => {
  await run.click({ role: 'button', name: '고객 명단 가져오기 (CSV)' });
  await run.find({ role: 'heading', name: '고객 명단 가져오기', within: '[role=dialog]' });
  await endHubSession();
  await switchTo(THERAPIST, null);
  await freshPage('after the switch to the therapist');
});

test('a half-typed registration is closed by an accepted switch, and what the next staff member types is unsaved work again', async () => {
  const next = otherThan(await signedIn());
  await typeName('감사용 이름');
  await endHubSession();
  await switchTo(next, SWITCH_QUESTION);
  await freshPage(`after the accepted switch to ${next.name}`);

  // What the next staff member types is the window's unsaved work again: the switch after it asks.
  await typeName('다음 직원 입력');
  await endHubSession();
  await switchTo(otherThan(next), SWITCH_QUESTION);
  await freshPage(`after the accepted switch back to ${otherThan(next).name}`);
});

test("the director's customer data request does not open for the therapist who picks a customer after the switch", async () => {
  if ((await signedIn()) !== DIRECTOR) {
    await endHubSession();
    await switchTo(DIRECTOR, null);
  }
  await run.click({ role: 'text', name: '김하늘', within: '.qv-customers-list' });
  await run.click({ role: 'button', name: '고객정보 요청 처리' });
  await run.find({ role: 'heading', name: '이 고객의 접수 현황', within: '[role=dialog]' });
  await endHubSession();
  // The dialog open with nothing chosen is no unsaved work: the switch asks nothing.
  await switchTo(THERAPIST, null);
  await freshPage('after the switch to the therapist');

  await run.click({ role: 'text', name: '박지민', within: '.qv-customers-list' });
  await run.find({ role: 'heading', name: '박지민', within: '.qv-summary' });
  await staysAt(
    () => run.session.execute(() => [...document.querySelectorAll('[role=dialog]')].length),
    0,
    'no dialog over the customers page after the therapist picked a customer',
  );
});
