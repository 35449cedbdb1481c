// The customer list import on the customers page: the progress counts the rows whose transaction
// has ended, a running import is the window's work (the exit probe and the window's close ask),
// and a run that registered nobody is shown as a failure with its cause.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { DIST, launchBrowser } from './support/browser.mjs';
import { openCustomersPage } from './support/customers.mjs';
import { startStaticServer } from './support/server.mjs';
import { settlesTo } from './support/waits.mjs';

let server;

before(async () => {
  server = await startStaticServer(DIST);
});

after(async () => {
  await server?.close();
});

/**
 * Runs `steps` on the customers page of a browser of its own (its storage empty, as the page's
 * opening expects); `host` adds options of the fake host.
 */
async function onCustomersPage(host, steps) {
  const browser = await launchBrowser();
  try {
    await steps(await openCustomersPage(browser, server.origin, host));
  } finally {
    await browser.close();
  }
}

const csvRows = (count) =>
  Array.from(
    { length: count },
    (_, i) => `가져온고객${i},1985.01.15,010-3${String(i).padStart(3, '0')}-${String(7000 + i)}`,
  );

/** Chooses a CSV of `lines` in the open import dialog and waits for its preview. */
async function chooseList(dialog, name, lines) {
  await dialog.getByLabel('CSV 파일 선택').setInputFiles({
    name,
    mimeType: 'text/csv',
    buffer: Buffer.from(`이름,생년월일,전화번호\r\n${lines.join('\r\n')}\r\n`, 'utf8'),
  });
  await dialog.getByText(`${name} · UTF-8 · ${lines.length}줄`).waitFor();
}

async function openImport(page) {
  await page.getByRole('button', { name: '고객 명단 가져오기 (CSV)' }).click();
  return page.getByRole('dialog', { name: '고객 명단 가져오기' });
}

/**
 * Holds a read-write transaction over the customers store of the page's clinic database until
 * `release()`: an import started meanwhile waits with its transaction not yet ended.
 */
async function holdCustomersStore(page) {
  await page.waitForFunction(async () => (await indexedDB.databases()).some((d) => d.name.startsWith('quorvane')));
  await page.evaluate(async () => {
    const [{ name }] = (await indexedDB.databases()).filter((d) => d.name.startsWith('quorvane'));
    const db = await new Promise((resolve, reject) => {
      const request = indexedDB.open(name);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    await new Promise((held) => {
      window.__qvHeld = new Promise((ended) => {
        const tx = db.transaction('customers', 'readwrite');
        const store = tx.objectStore('customers');
        // A request issued as each one ends keeps the transaction open.
        const keep = () => {
          if (!window.__qvRelease) store.count().onsuccess = keep;
        };
        store.count().onsuccess = () => (held(), keep());
        tx.oncomplete = () => (db.close(), ended());
      });
    });
  });
  return {
    release: () =>
      page.evaluate(() => {
        window.__qvRelease = true;
        return window.__qvHeld;
      }),
  };
}

let probeCount = 0;

/** Sends the work-exit probe of a full exit; answers the window's reply to it. */
async function probeExit(page) {
  const requestId = `exit_${String(++probeCount).padStart(32, '0')}`;
  await page.evaluate(
    (id) => window.__QV_FAKE_HOST__.emit('desktop-work-exit-probe', { requestId: id, reason: 'full_exit' }),
    requestId,
  );
  const reply = await page.waitForFunction(
    (id) =>
      window.__QV_FAKE_HOST__.calls.find(
        (call) => call.command === 'desktop_work_window_exit_reply' && call.args?.requestId === id,
      )?.args,
    requestId,
  );
  const args = await reply.jsonValue();
  await page.evaluate(() => window.__QV_FAKE_HOST__.emit('desktop-work-exit-release', {}));
  await page.getByText('프로그램을 안전하게 종료하고 있습니다').waitFor({ state: 'detached' });
  return args;
}

const WORK_WINDOW = { label: 'work-customers', answers: { desktop_work_window_exit_reply: { resolve: null } } };

test('a customer list of 1,000 rows counts no row as done while its transaction is open', () =>
  onCustomersPage({}, async (page) => {
    const dialog = await openImport(page);
    await chooseList(dialog, '큰명단.csv', csvRows(1000));
    // Every progress line drawn during the run, in order.
    await page.evaluate(() => {
      window.progressSeen = [];
      new MutationObserver(() => {
        for (const status of document.querySelectorAll('[role="dialog"] [role="status"]')) {
          const match = /^(\d+) \/ 1000 고객을 등록하고 있습니다\.$/.exec(status.textContent ?? '');
          if (match && window.progressSeen.at(-1) !== Number(match[1])) window.progressSeen.push(Number(match[1]));
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await dialog.getByRole('button', { name: '선택한 고객 등록' }).click();
    await dialog
      .getByText('이번 처리: 등록 1000명 · 제외 또는 확인 실패 0명. 완료된 행은 다시 등록하지 않습니다.')
      .waitFor();
    // The whole list is one transaction: until it ends, nothing of it is registered.
    assert.deepEqual(await page.evaluate(() => window.progressSeen), [0]);
    assert.equal(await dialog.getByText('고객을 등록하고 있습니다.', { exact: false }).count(), 0);
  }));

test('a running import makes the exit probe answer unsaved work and the window close ask', () =>
  onCustomersPage(WORK_WINDOW, async (page) => {
    const dialog = await openImport(page);
    await chooseList(dialog, '명단.csv', csvRows(3));
    const store = await holdCustomersStore(page);
    await dialog.getByRole('button', { name: '선택한 고객 등록' }).click();
    // Running: the rows can no longer be chosen.
    await dialog.getByRole('button', { name: '선택한 고객 등록', disabled: true }).waitFor();

    assert.deepEqual(await probeExit(page), {
      requestId: `exit_${String(probeCount).padStart(32, '0')}`,
      dirty: true,
      recording: false,
      clinicDatabaseVersion: null,
      draftsPreserved: false,
    });
    // The dialog stays while its import runs: its result is shown there.
    assert.equal(await dialog.getByRole('button', { name: '닫기', exact: true }).last().isDisabled(), true);
    await dialog.getByText('0 / 3 고객을 등록하고 있습니다.').waitFor();

    const asked = new Promise((resolve) => page.once('dialog', resolve));
    await page.close({ runBeforeUnload: true });
    const question = await asked;
    assert.equal(question.type(), 'beforeunload');
    await question.dismiss();
    await dialog.getByText('0 / 3 고객을 등록하고 있습니다.').waitFor();

    await store.release();
    await dialog
      .getByText('이번 처리: 등록 3명 · 제외 또는 확인 실패 0명. 완료된 행은 다시 등록하지 않습니다.')
      .waitFor();
    // Once the import has ended the window holds no work (told to the window a render later).
    await settlesTo(async () => (await probeExit(page)).dirty, false, 'the exit probe answering no unsaved work');
  }));

test('an import that registered nobody is shown as a failure with what became of its rows', () =>
  onCustomersPage({}, async (page) => {
    const dialog = await openImport(page);
    await chooseList(dialog, '명단.csv', csvRows(3));
    // Another window registers the same phones after the preview was read.
    await page.evaluate(async () => {
      const [{ name }] = (await indexedDB.databases()).filter((d) => d.name.startsWith('quorvane'));
      const db = await new Promise((resolve, reject) => {
        const request = indexedDB.open(name);
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
      await new Promise((resolve, reject) => {
        const tx = db.transaction('customers', 'readwrite');
        for (let i = 0; i < 3; i++) {
          const phone = `0103${String(i).padStart(3, '0')}${7000 + i}`;
          tx.objectStore('customers').put({
            id: `QV-OTHER-${i}`,
            storeId: 'store-1',
            name: `다른창고객${i}`,
            birth: '1985-01-15',
            phone,
            phoneNormalized: phone,
            createdAt: '2026-01-01T00:00:00.000Z',
            updatedAt: '2026-01-01T00:00:00.000Z',
            revision: 1,
            deletedAt: null,
          });
        }
        tx.oncomplete = resolve;
        tx.onerror = () => reject(tx.error);
      });
      db.close();
    });
    await dialog.getByRole('button', { name: '선택한 고객 등록' }).click();
    const summary = dialog.getByRole('alert');
    await summary.getByText('등록한 고객이 없습니다. 기존 연락처 확인 필요 · 제외 3명.').waitFor();
    await summary
      .getByText('이번 처리: 등록 0명 · 제외 또는 확인 실패 3명. 완료된 행은 다시 등록하지 않습니다.')
      .waitFor();
    assert.match((await summary.getAttribute('class')) ?? '', /\bqv-error\b/);
    assert.equal(await dialog.locator('.qv-ok').count(), 0);
  }));
