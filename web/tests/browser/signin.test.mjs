// Sign-in, lock, sign-out across windows and the exit protocols in Chromium with the fake host
// playing the hub's session.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openWithFakeHost } from './support/browser.mjs';
import { useServedClient } from './support/served.mjs';
import { signInByPin, signInScreen } from './support/signIn.mjs';
import { settlesTo, waitUntil } from './support/waits.mjs';

const HUB = {
  members: [
    { id: 'STAFF-DEMO-THERAPIST', displayName: '데모 관리사', role: 'therapist', pin: '111111' },
    { id: 'STAFF-DEMO-DIRECTOR', displayName: '데모 실장', role: 'director', pin: '222222' },
    { id: 'STAFF-DEMO-HQ', displayName: '데모 본사', role: 'hq', pin: '333333' },
  ],
};
const EXIT_ID = `exit_${'0f'.repeat(16)}`;

const served = useServedClient();

async function open(host, path = '/?mode=staff', context = served.browser.context) {
  return openWithFakeHost(context, served.shop.origin, { host, path });
}

const calls = (page, command) =>
  page.evaluate(
    (name) => window.__QV_FAKE_HOST__.calls.filter((call) => call.command === name).map((call) => call.args),
    command,
  );
test('a demo staff member signs in by PIN and idle time locks the screen', async () => {
  const page = await open({ hub: { ...HUB, idleMs: 4_000 } });
  await signInScreen(page).waitFor();
  await page.getByRole('button', { name: '기존 계정의 이메일 연결·이전' }).click();
  await page.getByText('직원 명단').first().waitFor();
  // The demonstration director comes first among members who never signed in here.
  assert.deepEqual(await page.locator('.qv-staff-name').allTextContents(), ['데모 실장', '데모 관리사', '데모 본사']);
  await page.getByLabel('PIN', { exact: true }).fill('12ab9');
  await settlesTo(() => page.getByLabel('PIN', { exact: true }).inputValue(), '129', 'the PIN keeping digits only');
  await settlesTo(
    () => page.getByRole('button', { name: '잠금 해제' }).isDisabled(),
    true,
    'unlock refused for three digits',
  );
  await page.getByLabel('PIN', { exact: true }).fill('000000');
  await page.getByRole('button', { name: '잠금 해제' }).click();
  await page.getByText('선택한 직원 ID가 PC 허브에 등록되어 있지 않거나 PIN이 맞지 않습니다.').waitFor();
  await page.getByRole('radio', { name: /데모 관리사/ }).check();
  await page.getByLabel('PIN', { exact: true }).fill('111111');
  await page.getByRole('button', { name: '잠금 해제' }).click();
  await page.getByRole('heading', { name: '차팅' }).waitFor();
  assert.equal(await page.locator('.qv-actor-button').textContent(), '데모 관리사 · 관리사');
  const sent = await calls(page, 'hub_authenticate');
  assert.deepEqual(sent.at(-1), { staffId: 'STAFF-DEMO-THERAPIST', pin: '111111', centralSessionHours: 8 });

  // No activity: the hub's idle deadline passes and the watcher locks the window.
  await signInScreen(page).waitFor();
  assert.equal(await page.locator('.qv-shell').getAttribute('aria-hidden'), 'true');
  assert.equal(await page.locator('.qv-shell h1').textContent(), '차팅', 'the work stays mounted behind the lock');
  assert.deepEqual(await calls(page, 'hub_logout'), [], 'the watcher never signs out by itself');
  await page.close();
});

test('a malformed e-mail is refused by the panel in Korean, not by the browser', async () => {
  const page = await open({ hub: HUB });
  await signInScreen(page).waitFor();
  const form = page.locator('form.qv-signin-email');
  await form.getByLabel('이메일').fill('staff.example.com');
  await form.getByLabel('비밀번호').fill('secret');
  await form.getByRole('button', { name: '로그인', exact: true }).click();
  await form.getByRole('alert').getByText('이메일과 비밀번호를 확인해주세요.').waitFor();
  const logins = (await calls(page, 'hub_email_login')).filter((args) => args.input?.action !== 'status');
  assert.deepEqual(logins, []);
  await page.close();
});

test("the demo shop's first start names its staff and PINs and leads to the staff PIN sign-in", async () => {
  const page = await open({
    hub: HUB,
    answers: {
      hub_email_login: {
        reject: { code: 'HQ_EMAIL_LOGIN_UNAVAILABLE', message: 'HQ_EMAIL_LOGIN_UNAVAILABLE' },
      },
    },
  });
  await signInScreen(page).waitFor();
  const guide = page.getByRole('region', { name: '데모 매장으로 시작하기' });
  await guide.waitFor();
  const rows = await guide
    .locator('tbody tr')
    .evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((cell) => cell.textContent)));
  assert.deepEqual(rows, [
    ['데모 실장', '실장·원장', '222222'],
    ['데모 관리사', '일반 관리사', '111111'],
    ['데모 본사', '본사 관리자', '333333'],
  ]);
  // The e-mail sign-in of a PC without a central account says so, not that the internet is down.
  const form = page.locator('form.qv-signin-email');
  await form.getByLabel('이메일').fill('owner@shop.kr');
  await form.getByLabel('비밀번호').fill('secret');
  await form.getByRole('button', { name: '로그인', exact: true }).click();
  await form
    .getByRole('alert')
    .getByText(
      '이 PC에는 이메일로 로그인할 중앙 계정이 연결되어 있지 않습니다. 매장 직원은 직원 PIN으로 로그인해주세요.',
    )
    .waitFor();
  // The guide leads to the staff PIN sign-in; a PIN it names opens the shop.
  await guide.getByRole('button', { name: '직원 PIN으로 시작' }).click();
  await page.getByRole('radio', { name: /데모 관리사/ }).check();
  await page.getByLabel('PIN', { exact: true }).fill(rows[1][2]);
  await page.getByRole('button', { name: '잠금 해제' }).click();
  await page.locator('nav [data-page]').first().waitFor();
  await page.close();
});

test('a shop whose staff are not the demo staff shows no demo guide', async () => {
  const page = await open({
    hub: { members: [{ id: 'STAFF-0001', displayName: '김원장', role: 'director', pin: '482913' }] },
  });
  await signInScreen(page).waitFor();
  await page.getByRole('button', { name: '기존 계정의 이메일 연결·이전' }).click();
  await page.getByRole('radio', { name: /김원장/ }).waitFor();
  assert.equal(await page.getByRole('region', { name: '데모 매장으로 시작하기' }).count(), 0);
  await page.close();
});

test('activity renews the hub session, and a sign-out in one window locks the others', async () => {
  const context = served.browser.context;
  const main = await open({ hub: HUB }, '/?mode=staff', context);
  const work = await open({ hub: HUB, label: 'work-records' }, '/?mode=staff&page=records', context);
  await signInByPin(main, '데모 실장', '222222');
  await main.getByRole('heading', { name: '차팅' }).waitFor();
  await signInByPin(work, '데모 실장', '222222');
  await work.getByRole('heading', { name: '고객 이력' }).waitFor();

  // Activity is reported at most every 3 s; press until the report goes out.
  const reported = () =>
    main.evaluate(() =>
      window.__QV_FAKE_HOST__.calls.some(
        (call) => call.command === 'desktop_suite_activity' && call.args.idleLockMinutes === 480,
      ),
    );
  await waitUntil(
    async () => (await reported()) || void (await main.mouse.click(900, 600)),
    'the window reporting activity with the idle limit',
    { everyMs: 250 },
  );

  await main.locator('.qv-actor-button').click();
  await main.getByRole('button', { name: '로그아웃' }).click();
  // The window locks first, then asks the hub to end the session.
  await signInScreen(main).waitFor();
  await settlesTo(() => calls(main, 'hub_logout'), [{ reason: 'explicit_logout' }], 'the sign-out asked of the hub');
  // The other window's fake hub still holds the session, and its idle deadline (10 minutes) lies
  // beyond this wait: only the "auth" message can lock it.
  await signInScreen(work).waitFor();
  await settlesTo(
    () => main.evaluate(() => localStorage.getItem('qv:paired-hub:logout-pending:v1')),
    null,
    "the pending sign-out's mark cleared once the hub answered",
  );
  await main.close();
  await work.close();
});

test('the exit confirmation answers the program, and a declined one keeps it running', async () => {
  const page = await open({
    hub: HUB,
    answers: {
      desktop_host_exit_request: { resolve: { state: 'requested' } },
      desktop_host_exit_respond: [
        { resolve: { state: 'cancelled', nativeAvailable: true } },
        { resolve: { state: 'exiting' } },
      ],
    },
  });
  await signInScreen(page).waitFor();
  const questions = [];
  let accept = false;
  page.on('dialog', async (dialog) => {
    questions.push(dialog.message());
    if (accept) await dialog.accept();
    else await dialog.dismiss();
  });
  await page.getByRole('button', { name: '프로그램 전체 종료' }).click();
  await page.waitForFunction(() =>
    window.__QV_FAKE_HOST__.calls.some((call) => call.command === 'desktop_host_exit_request'),
  );
  await page.evaluate(
    (id) => window.__QV_FAKE_HOST__.emit('desktop-host-exit-requested', { contractVersion: 1, requestId: id }),
    EXIT_ID,
  );
  await page.waitForFunction(() =>
    window.__QV_FAKE_HOST__.calls.some((call) => call.command === 'desktop_host_exit_respond'),
  );
  assert.equal(questions.length, 1);
  assert.match(questions[0], /^프로그램을 전체 종료할까요\?\n\n작성 중인 차트의 임시 보관을 확인하고 종료합니다\./);
  assert.deepEqual(await calls(page, 'desktop_host_exit_respond'), [{ requestId: EXIT_ID, confirmed: false }]);

  accept = true;
  // The tray's exit arrives the same way; a malformed event is ignored without a reply.
  await page.evaluate(() =>
    window.__QV_FAKE_HOST__.emit('desktop-host-exit-requested', { contractVersion: 1, requestId: 'exit_1' }),
  );
  await page.evaluate(
    (id) => window.__QV_FAKE_HOST__.emit('desktop-host-exit-requested', { contractVersion: 1, requestId: id }),
    EXIT_ID,
  );
  await page.getByText('프로그램을 안전하게 종료하고 있습니다').waitFor();
  // The window freezes, then answers the program.
  await settlesTo(
    async () => (await calls(page, 'desktop_host_exit_respond')).at(-1),
    { requestId: EXIT_ID, confirmed: true },
    'the confirmed exit answered',
  );
  assert.equal(questions.length, 2);
  assert.equal(await page.locator('#root').getAttribute('aria-hidden'), 'true');
  await page.close();
});

test('a work window freezes for the exit probe, replies, and is released', async () => {
  const page = await open(
    {
      hub: HUB,
      label: 'work-chart',
      answers: { desktop_work_window_exit_reply: { resolve: null } },
    },
    '/?mode=staff&page=chart',
  );
  await signInByPin(page, '데모 관리사', '111111');
  await page.getByRole('heading', { name: '차팅' }).waitFor();
  assert.equal(await page.getByRole('button', { name: '프로그램 전체 종료' }).count(), 0);
  await page.evaluate(
    (id) => window.__QV_FAKE_HOST__.emit('desktop-work-exit-probe', { requestId: id, reason: 'full_exit' }),
    EXIT_ID,
  );
  await page.getByText('프로그램을 안전하게 종료하고 있습니다').waitFor();
  await page.waitForFunction(() =>
    window.__QV_FAKE_HOST__.calls.some((call) => call.command === 'desktop_work_window_exit_reply'),
  );
  assert.deepEqual(await calls(page, 'desktop_work_window_exit_reply'), [
    { requestId: EXIT_ID, dirty: false, recording: false, clinicDatabaseVersion: null, draftsPreserved: true },
  ]);
  await page.keyboard.press('KeyA');
  await page.evaluate(() => window.__QV_FAKE_HOST__.emit('desktop-work-exit-release', {}));
  await page.getByText('프로그램을 안전하게 종료하고 있습니다').waitFor({ state: 'detached' });
  await page.getByRole('heading', { name: '차팅' }).waitFor();
  await page.close();
});
