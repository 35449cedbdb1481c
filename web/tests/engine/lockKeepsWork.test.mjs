// A locked window keeps its staff member's work in the program's own window (WebKitGTK): the hub
// session ends (as a sign-out in another window ends it) while a page holds typed input, the
// window locks over it, and the same director unlocking by PIN finds the input where it was and
// saves it (a care record typed under the hub's edit lease keeps the lease too, and is saved under
// it); another staff member's unlock asks first and then starts a fresh surface. Chart text
// typed just before such a lock is kept on the device as a draft while the window stays locked,
// and is still there after the program was ended during the lock and started again.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { settlesTo } from '../browser/support/waits.mjs';
import { demoPins } from '../e2e/support/program.mjs';
import { putInPage, recordsOnceWrittenIn, storeInPage } from './support/clinicRecords.mjs';
import { locateInPage } from './support/locate.mjs';
import { startRealWindow, waitUntil } from './support/realWindow.mjs';

const SWITCH_QUESTION = '다른 직원으로 전환하면 현재 저장하지 않은 작업을 닫습니다. 직원 전환을 계속할까요?';
const DIRECTOR = { name: '데모 실장', id: 'STAFF-DEMO-DIRECTOR', badge: '데모 실장 · 원장' };
const THERAPIST = { name: '데모 관리사', id: 'STAFF-DEMO-THERAPIST', badge: '데모 관리사 · 관리사' };
const CUSTOMER = 'QV-240301-01';
// A customer shared with the hub: its care record is written under the hub's edit lease.
const SHARED_CUSTOMER = 'QV-SYNTH-5d7e9f1a-2b3c-4d5e-8f6a-7b8c9d0e1f2a';
const SHARED_VISIT = 'VISIT-ENGINE-LOCK';
const LEDGER_FORM = 'form[aria-label="장부 기록"]';
const STAFF_FORM = 'form[aria-label="직원 정보"]';
const LOCK_LAYER = '.qv-lock-layer';

let pins;

before(async () => {
  pins = await demoPins();
});

/**
 * Ends the hub session as a sign-out in another window does (that window tells the others at
 * once, then the hub forgets the session), and waits until this window has locked over its work.
 */
async function endHubSession(run) {
  await run.session.executeAsync(async () => {
    const channel = new BroadcastChannel('qv-local-workspaces-v1');
    channel.postMessage({ kind: 'auth', database: null });
    channel.close();
    await window.__QV_HOST__.invoke('hub_logout', { reason: 'explicit_logout' });
  });
  await run.find({ role: 'heading', name: '오늘의 업무 시작', within: LOCK_LAYER });
}

/**
 * Unlocks the locked window as `staff` by PIN; `question`: the switch question the window must ask
 * first (accepted), or null when it must ask none.
 */
async function unlockAs(run, staff, question) {
  const radio = { role: 'radio', name: { pattern: staff.name }, within: LOCK_LAYER };
  if (!(await run.session.execute(locateInPage, radio)))
    await run.click({ role: 'button', name: /^(기존 계정의 이메일 연결·이전|직원 PIN으로 시작)$/, within: LOCK_LAYER });
  await run.click(radio);
  await run.fill({ name: 'PIN', within: LOCK_LAYER }, pins[staff.id]);
  await run.click({ role: 'button', name: '잠금 해제', within: LOCK_LAYER });
  if (question !== null) {
    assert.equal(await waitUntil(() => run.session.alertText(), 'the switch question'), question);
    await run.session.acceptAlert();
  }
  await run.waitFor(
    (badge, layer) =>
      !document.querySelector(layer) && document.querySelector('.qv-actor-button')?.textContent.trim() === badge,
    `${staff.name} signed in and the window unlocked`,
    staff.badge,
    LOCK_LAYER,
  );
  if (question === null) assert.equal(await run.session.alertText(), null, 'no question asked');
}

/** Opens the page `id` from the navigation. */
async function go(run, id) {
  await run.click({ css: `button.qv-nav-item[data-page="${id}"]` });
  await run.find({ css: `button.qv-nav-item[data-page="${id}"][aria-current=page]` });
}

/** Opens the cash ledger's entry for the demo customer and types `amount` and `memo` into it. */
async function typeReceipt(run, amount, memo) {
  await go(run, 'receipts');
  await run.find({ role: 'heading', name: '수납 장부' });
  await run.click({ role: 'button', name: '수납·환급 기록', within: 'nav[aria-label="수납 장부 구역"]' });
  // The form shows once its customer is chosen (again while the page is still settling).
  await run.waitFor(
    (id, form) => {
      const select = document.querySelector('select[aria-label="고객"]');
      if (select && select.value !== id) {
        select.value = id;
        select.dispatchEvent(new Event('change', { bubbles: true }));
      }
      return document.querySelector(`${form} input[aria-label="금액"]`) !== null;
    },
    "the customer's ledger form",
    CUSTOMER,
    LEDGER_FORM,
  );
  await run.fill({ name: '금액', within: LEDGER_FORM }, amount);
  await run.fill({ name: '메모', within: LEDGER_FORM }, memo);
  await run.waitFor(
    (form, typed) => {
      const values = document.querySelectorAll(`${form} input`);
      const byLabel = Object.fromEntries([...values].map((field) => [field.getAttribute('aria-label'), field.value]));
      return byLabel['금액'] === typed[0] && byLabel['메모'] === typed[1];
    },
    `"${amount}" and "${memo}" in the ledger form`,
    LEDGER_FORM,
    [amount, memo],
  );
}

describe('the pages of a locked window', () => {
  let run;

  before(async () => {
    run = await startRealWindow();
    await run.signIn(DIRECTOR.name, pins[DIRECTOR.id]);
  });

  after(async () => {
    await run?.close();
  });

  test("the cash ledger's typed entry stays through a lock, and the same director's unlock saves it", async () => {
    const memo = '잠금 뒤 이어서 저장한 수납';
    await typeReceipt(run, '50000', memo);
    await endHubSession(run);
    await unlockAs(run, DIRECTOR, null);
    await run.waitFor(
      (form, typed) => {
        const byLabel = (label) => document.querySelector(`${form} input[aria-label="${label}"]`)?.value;
        return byLabel('금액') === typed[0] && byLabel('메모') === typed[1];
      },
      `"50000" and "${memo}" still in the ledger form after the unlock`,
      LEDGER_FORM,
      ['50000', memo],
    );

    await run.click({ role: 'button', name: '장부에 저장', within: LEDGER_FORM });
    const [entry] = await recordsOnceWrittenIn(
      run,
      'cashLedgerEntries',
      (record) => record.memo === memo,
      `the ledger entry "${memo}" stored`,
    );
    assert.equal(entry.amount, 50000);
    assert.equal(entry.customerId, CUSTOMER);
    assert.equal(entry.actorId, DIRECTOR.id);
  });

  test('the staff form being filled stays through a lock, and the same director adds the staff member after the unlock', async () => {
    const name = '잠금 뒤 신규 관리사';
    const staffId = 'STAFF-LOCK-KEPT-1';
    await go(run, 'settings');
    await run.find({ role: 'heading', name: '화면·운영 설정' });
    await run.click({ role: 'button', name: '직원·권한' });
    await run.find({ role: 'heading', name: '직원 관리' });
    await run.click({ role: 'button', name: '직원 추가' });
    await run.fill({ name: '직원 이름', within: STAFF_FORM }, name);
    await run.waitFor(
      (form, typed) => [...document.querySelectorAll(`${form} input`)].some((field) => field.value === typed),
      `"${name}" in the staff form`,
      STAFF_FORM,
      name,
    );
    await endHubSession(run);
    await unlockAs(run, DIRECTOR, null);
    await run.waitFor(
      (form, typed) => document.querySelector(`${form} input`)?.value === typed,
      `"${name}" still in the staff form's name field after the unlock`,
      STAFF_FORM,
      name,
    );

    await run.fill({ name: '직원ID', within: STAFF_FORM }, staffId);
    await run.fill({ name: '초기 PIN 6자리', within: STAFF_FORM }, '482913');
    await run.click({ role: 'button', name: '직원 추가하기', within: STAFF_FORM });
    const member = await waitUntil(async () => {
      const directory = await run.session.executeAsync(() => window.__QV_HOST__.invoke('hub_staff_directory', {}));
      const members = directory?.staffMembers ?? [];
      return members.find((entry) => (entry.id ?? entry.staffId) === staffId) ?? null;
    }, `${staffId} in the hub's staff directory`);
    assert.equal(member.displayName, name);
  });

  test("the care record typed under the hub's lease stays through a lock, and the same director's unlock saves it under the lease", async () => {
    const note = '잠금 뒤 이어서 저장한 회차 특이사항';
    const status = await run.session.executeAsync(() => window.__QV_HOST__.invoke('hub_status', {}));
    const at = new Date().toISOString();
    const envelope = { storeId: status.storeId, createdAt: at, updatedAt: at, revision: 1, deletedAt: null };
    const customer = {
      ...envelope,
      id: SHARED_CUSTOMER,
      name: '잠금 고객',
      synthetic: true,
      syncScope: 'customerWorkspaces',
    };
    const visit = { ...envelope, id: SHARED_VISIT, customerId: SHARED_CUSTOMER, date: at.slice(0, 10) };
    await waitUntil(() => run.session.executeAsync(putInPage, 'customers', [customer]), 'the shared customer stored');
    await waitUntil(() => run.session.executeAsync(putInPage, 'visits', [visit]), "the shared customer's visit stored");
    // The window opens the customer's records where the address says; the hub session resumes it.
    await run.session.execute(
      (href) => location.assign(href),
      new URL(`/?mode=staff&page=records&customer=${SHARED_CUSTOMER}&visit=${SHARED_VISIT}`, await run.session.url())
        .href,
    );
    await run.find({ role: 'heading', name: '고객 이력' });
    await run.click({ role: 'button', name: '편집 시작·PC 최신 확인' });
    await run.waitFor(() => document.body.innerText.includes('이 기기에서 작성 중'), 'the lease taken by this device');
    await run.fill({ name: '회차 특이사항' }, note);
    await run.waitFor(
      (typed) => document.querySelector('textarea[data-field="specialNote"]')?.value === typed,
      `"${note}" in the care record`,
      note,
    );

    await endHubSession(run);
    // A refresh of the lease falls due while the window is locked (the network comes back).
    await run.session.execute(() => window.dispatchEvent(new Event('online')));
    await unlockAs(run, DIRECTOR, null);
    await run.waitFor(
      (typed) =>
        document.querySelector('textarea[data-field="specialNote"]')?.value === typed &&
        document.querySelector('.qv-edit-bar[role=status] span')?.textContent === '이 기기에서 작성 중',
      `"${note}" still in the care record, the lease still this device's, after the unlock`,
      note,
    );

    await run.click({ role: 'button', name: '초안 저장' });
    const [record] = await recordsOnceWrittenIn(
      run,
      'careRecords',
      (entry) => entry.visitId === SHARED_VISIT && entry.specialNote === note,
      `the care record holding "${note}" stored`,
    );
    assert.match(record.editFence?.leaseId ?? '', /^lease-/, 'the record was written under the lease');
  });

  test("a page's unsaved input through a lock: another staff member's unlock asks first, then starts on a fresh customers page", async () => {
    await typeReceipt(run, '70000', '전환 전에 입력한 수납');
    await endHubSession(run);
    await unlockAs(run, THERAPIST, SWITCH_QUESTION);
    await settlesTo(
      () =>
        run.session.execute((form) => {
          const query = new URLSearchParams(location.search);
          return {
            title: document.querySelector('#qv-page-title')?.textContent.trim() ?? null,
            page: query.get('page'),
            customer: query.get('customer'),
            ledgerForm: document.querySelector(form) !== null,
          };
        }, LEDGER_FORM),
      { title: '고객', page: 'customers', customer: null, ledgerForm: false },
      'a fresh customers page after the switch to the therapist',
    );
    // Nothing of the director's entry was stored by the switch.
    const entries = (await run.session.executeAsync(storeInPage, 'cashLedgerEntries')) ?? [];
    assert.deepEqual(
      entries.filter((entry) => entry.memo === '전환 전에 입력한 수납'),
      [],
    );
  });
});

/** Whether a draft the run's page kept on the device holds `text`. */
async function draftHolds(run, text) {
  const meta = (await run.session.executeAsync(storeInPage, 'syncMeta')) ?? [];
  return meta.some((entry) => String(entry.id).includes('drafts') && JSON.stringify(entry.value).includes(text));
}

describe('chart text typed just before a lock', () => {
  for (const signal of ['SIGTERM', 'SIGKILL']) {
    test(`is kept as a draft while the window is locked, and after ${signal} ends the program the restart finds it`, async () => {
      const dir = await mkdtemp(path.join(os.tmpdir(), 'qv-lock-drafts-'));
      const text = `잠금 직전 입력 ${signal}.`;
      try {
        const first = await startRealWindow({ dir });
        try {
          await first.signIn(DIRECTOR.name, pins[DIRECTOR.id]);
          await go(first, 'customers');
          await first.click({ role: 'text', name: '김하늘', within: 'table' });
          await go(first, 'chart');
          const newRecord = { css: '.qv-chart-actions button[title="Ctrl+D"]', name: '오늘 날짜 · 새 기록' };
          await first.waitFor(
            () => document.querySelector('.qv-chart-actions button[title="Ctrl+D"]')?.disabled === false,
            'the new record button enabled',
          );
          await first.click(newRecord);
          const editor = await first.find({ css: '[role=textbox][aria-label="차트 글"]' });
          await first.session.click(editor);
          // Another window's sign-out reaches this one right after the last key, while the keys are
          // still held as one burst: its notice is sent as soon as the page has handled that key.
          await first.session.execute((last) => {
            const onKey = (event) => {
              if (event.key !== last) return;
              document.removeEventListener('keyup', onKey, true);
              setTimeout(() => {
                const channel = new BroadcastChannel('qv-local-workspaces-v1');
                channel.postMessage({ kind: 'auth', database: null });
                channel.close();
                void window.__QV_HOST__.invoke('hub_logout', { reason: 'explicit_logout' });
              }, 0);
            };
            document.addEventListener('keyup', onKey, true);
          }, text.at(-1));
          await first.session.type(editor, text);
          await first.find({ role: 'heading', name: '오늘의 업무 시작', within: LOCK_LAYER });
          await waitUntil(
            async () => (await draftHolds(first, text)) || null,
            `a draft holding "${text}" kept while the window is locked`,
          );
          assert.ok(await first.session.execute((layer) => document.querySelector(layer) !== null, LOCK_LAYER));
          process.kill(first.pid, signal);
          await first.exitWithin();
        } finally {
          await first.close();
        }

        const second = await startRealWindow({ dir });
        try {
          await second.signIn(DIRECTOR.name, pins[DIRECTOR.id]);
          await waitUntil(
            async () => (await draftHolds(second, text)) || null,
            `the draft holding "${text}" after the restart`,
          );
        } finally {
          await second.close();
        }
      } finally {
        await rm(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
      }
    });
  }
});
