// Sign-in, the session across windows and the exit protocol in Chromium attached to the real
// program's windows (headless host, stand-in hub holding the session).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { signInByPin, signInScreen } from '../browser/support/signIn.mjs';
import { INVOCATION_RECORDER, demoPins, launchDesktopBrowser, openAttached, startProgram } from './support/program.mjs';
import { settlesTo, waitLimit, waitUntil } from '../browser/support/waits.mjs';

/** Runs `body` with a program (stand-in hub `scenario`) and a desktop browser; ends both. */
async function withProgram(scenario, body) {
  const program = await startProgram({ scenario });
  const browser = await launchDesktopBrowser();
  try {
    await body(program, browser);
  } finally {
    await browser.close();
    await program.close();
  }
}

/**
 * Accepts every confirmation of `page` and keeps their texts. Accepting an exit confirmation lets
 * the program end, which can close the page before the browser has acknowledged the answer: that
 * closing is the expected outcome, any other failure to answer is not.
 */
function acceptDialogs(page) {
  const texts = [];
  page.on('dialog', async (dialog) => {
    texts.push(dialog.message());
    await dialog.accept().catch((error) => {
      if (!/Target page, context or browser has been closed/.test(String(error?.message))) {
        texts.push(`dialog answer failed: ${error?.message}`);
      }
    });
  });
  return texts;
}

// A work window holding unsaved input: none of the work pages keeps input yet, so the window's
// own reply to the exit probe is marked as holding unsaved input that was not saved aside.
const UNSAVED_INPUT = `(() => {
  const original = window.fetch.bind(window);
  window.fetch = (input, init) => {
    if (String(input) === '/__qv/invoke' && init && typeof init.body === 'string') {
      const call = JSON.parse(init.body);
      if (call.command === 'desktop_work_window_exit_reply') {
        call.args = { ...call.args, dirty: true, draftsPreserved: false };
        init = { ...init, body: JSON.stringify(call) };
      }
    }
    return original(input, init);
  };
})();`;

test('a demo staff member signs in by PIN, idle time locks the screen, and the exit ends the program', async () => {
  // One idle minute lasts 20 ms: the 480-minute limit that the window asks for passes in 9.6 s.
  await withProgram({ idleMinuteMs: 20 }, async (program, browser) => {
    const pins = await demoPins();
    const page = await openAttached(browser.context, await program.attach('main'));
    const questions = acceptDialogs(page);

    await signInScreen(page).waitFor();
    await page.getByRole('button', { name: '기존 계정의 이메일 연결·이전' }).click();
    await page.getByRole('radio', { name: /데모 관리사/ }).check();
    await page.getByLabel('PIN', { exact: true }).fill('000000');
    await page.getByRole('button', { name: '잠금 해제' }).click();
    await page.getByText('선택한 직원 ID가 PC 허브에 등록되어 있지 않거나 PIN이 맞지 않습니다.').waitFor();

    await page.getByRole('radio', { name: /데모 실장/ }).check();
    await page.getByLabel('PIN', { exact: true }).fill(pins['STAFF-DEMO-DIRECTOR']);
    await page.getByRole('button', { name: '잠금 해제' }).click();
    await page.getByRole('heading', { name: '차팅' }).waitFor();
    await settlesTo(() => page.locator('.qv-actor-button').textContent(), '데모 실장 · 원장', 'the director signed in');
    const signIns = (await program.hubRequests()).filter((call) => call.action === 'authenticate');
    assert.deepEqual(
      signIns.map((call) => call.payload.staffId),
      ['STAFF-DEMO-THERAPIST', 'STAFF-DEMO-DIRECTOR'],
    );
    assert.equal(signIns[1].payload.centralSessionHours, 8);
    // Activity renews the hub session with the window's idle limit (reported at most every 3 s).
    const reported = async () =>
      (await program.hubRequests()).some(
        (call) => call.action === 'suite-activity' && call.payload.idleLockMinutes === 480,
      );
    await waitUntil(
      async () => (await reported()) || void (await page.locator('.qv-content').click()),
      'the window reporting activity with the idle limit',
      { everyMs: 250 },
    );

    // The director's first synchronisation publishes the shop's default programs to the hub.
    const published = async () =>
      (await program.hubRequests())
        .filter((call) => call.action === 'sync-push')
        .flatMap((call) => call.payload.operations)
        .filter((op) => op.storeName === 'programs' && op.payload.synthetic === true)
        .map((op) => op.recordId)
        .sort();
    await waitUntil(async () => (await published()).length >= 3, "the shop's three default programs at the hub", {
      everyMs: 100,
    });
    assert.deepEqual(await published(), ['PGM-240301-DEMO01', 'PGM-240301-DEMO02', 'PGM-240301-DEMO03']);

    // Then no activity: the hub's idle deadline passes and the window locks over the kept work.
    await signInScreen(page).waitFor();
    assert.equal(await page.locator('.qv-shell').getAttribute('aria-hidden'), 'true');
    assert.equal(await page.locator('.qv-shell h1').textContent(), '차팅');
    const requests = await program.hubRequests();
    assert.equal(requests.filter((call) => call.action === 'logout').length, 0, 'the lock signs nobody out');
    assert.equal((await program.invoke('hub_status')).resolved.authenticated, false, 'the hub ended the idle session');

    // The full exit from the sign-in screen: confirmed, every window asked, exit code 0.
    const from = program.lines.length;
    await page.getByRole('button', { name: '프로그램 전체 종료' }).click();
    assert.deepEqual(await program.exitWithin(), { code: 0, signal: null });
    assert.equal(questions.length, 1);
    assert.match(questions[0], /^프로그램을 전체 종료할까요\?\n\n/);
    const records = program.lines.slice(from).flatMap((line) => (line.record ? [line.record] : []));
    assert.deepEqual(
      records.filter((r) => r.kind === 'event' && r.event === 'desktop-work-exit-probe').map((r) => r.target),
      ['main'],
    );
    assert.equal(records.filter((r) => r.kind === 'message_box').length, 0, 'nothing to ask about');
    assert.deepEqual(
      records.find((r) => r.kind === 'exit'),
      { kind: 'exit', code: 0 },
    );
  });
});

test('a sign-out in one window locks the others; a work window with unsaved input holds the exit for the user', async () => {
  await withProgram(null, async (program, browser) => {
    const pins = await demoPins();
    const main = await openAttached(browser.context, await program.attach('main'));
    const questions = acceptDialogs(main);
    await signInByPin(main, '데모 관리사', pins['STAFF-DEMO-THERAPIST']);
    await main.getByRole('heading', { name: '차팅' }).waitFor();

    const from = program.lines.length;
    await main.getByRole('button', { name: '차팅 새 창' }).click();
    const created = await program.waitLine(
      (line) => line.record?.kind === 'window_created' && line.record.window === 'work-chart',
      'work window',
      waitLimit(),
      from,
    );
    const work = await openAttached(browser.context, await program.attach('work-chart'), created.record.url, {
      before: [UNSAVED_INPUT, INVOCATION_RECORDER],
    });
    // The work window takes the hub session without a PIN.
    await work.getByRole('heading', { name: '차팅' }).waitFor();
    assert.equal(await work.locator('.qv-actor-button').textContent(), '데모 관리사 · 관리사');

    await main.locator('.qv-actor-button').click();
    await main.getByRole('button', { name: '로그아웃' }).click();
    await signInScreen(main).waitFor();
    await signInScreen(work).waitFor();
    assert.equal(await work.locator('.qv-shell').getAttribute('aria-hidden'), 'true');
    const logouts = (await program.hubRequests()).filter((call) => call.action === 'logout');
    assert.deepEqual(
      logouts.map((call) => call.payload),
      [{ reason: 'explicit_logout' }],
    );
    await main.waitForFunction(() => localStorage.getItem('qv:paired-hub:logout-pending:v1') === null);

    // The work window's reply holds unsaved input: the program asks; No keeps everything running.
    program.send({ control: 'dialog_answers', answers: ['no'] });
    let mark = program.lines.length;
    await main.getByRole('button', { name: '프로그램 전체 종료' }).click();
    const asked = await program.waitLine((line) => line.record?.kind === 'message_box', 'question', waitLimit(), mark);
    assert.match(asked.record.message, /^일부 창의 입력·녹음은 임시 보관을 확인하지 못했습니다\./);
    assert.equal(asked.record.defaultAnswer, 'no');
    await program.waitLine((line) => line.record?.event === 'desktop-work-exit-release', 'release', waitLimit(), mark);
    await work.getByText('프로그램을 안전하게 종료하고 있습니다').waitFor({ state: 'detached' });
    await main.getByText('프로그램을 안전하게 종료하고 있습니다').waitFor({ state: 'detached' });
    assert.equal(
      program.lines.some((line) => line.record?.kind === 'exit'),
      false,
      'the program runs on',
    );
    const replies = await work.evaluate(() =>
      window.__qvInvoked.filter((call) => call.command === 'desktop_work_window_exit_reply'),
    );
    assert.equal(replies.length, 1);
    assert.equal(replies[0].args.dirty, false, 'the client itself had nothing unsaved');

    // The tray's exit asks the main window the same way; Yes ends the program after every
    // window was asked.
    program.send({ control: 'dialog_answers', answers: ['yes'] });
    mark = program.lines.length;
    program.send({ control: 'tray_click', tray: 'quorvane-suite', item: 'exit-suite' });
    assert.deepEqual(await program.exitWithin(), { code: 0, signal: null });
    assert.equal(questions.length, 2, 'the main window confirmed both exits');
    const records = program.lines.slice(mark).flatMap((line) => (line.record ? [line.record] : []));
    assert.deepEqual(
      records
        .filter((r) => r.kind === 'event' && r.event === 'desktop-work-exit-probe')
        .map((r) => r.target)
        .sort(),
      ['main', 'work-chart'],
    );
    assert.equal(records.filter((r) => r.kind === 'message_box').length, 1);
    assert.deepEqual(
      records.find((r) => r.kind === 'exit'),
      { kind: 'exit', code: 0 },
    );
  });
});
