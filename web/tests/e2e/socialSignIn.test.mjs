// The social panel "간편로그인 · 회원가입" against the real program, the stand-in hub playing the
// central account service (scenario `centralSocial`): a provider's browser step (the program
// opens the checked address), the link of an existing account by an e-mailed code with its resend
// countdown, and the sign-in as the account's staff member; on a PC without staff, a new shop's
// sign-up with consent and code, joined to the PC with "connect".
// Screenshots at 1024×720 and 1440×960 go to test-output/screenshots/.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { signInScreen } from '../browser/support/signIn.mjs';
import {
  SCREENSHOTS,
  VIEWPORTS,
  launchDesktopBrowser,
  openAttached,
  rawCodes,
  shootBoth,
  startProgram,
  withoutStaff,
} from './support/program.mjs';
import { settlesTo, waitLimit, waitUntil } from '../browser/support/waits.mjs';

const CODE = '246810';
const centralSocial = (resendAfterMs) => ({
  code: CODE,
  resendAfterMs,
  accounts: [
    { id: 'acc-hq', name: '데모 본사', role: 'hq', staffId: 'STAFF-DEMO-HQ' },
    {
      id: 'acc-director',
      name: '데모 실장',
      role: 'director',
      storeName: '데모 매장',
      staffId: 'STAFF-DEMO-DIRECTOR',
      linkedOnly: true,
    },
  ],
});

let browser;

before(async () => {
  await mkdir(SCREENSHOTS, { recursive: true });
  browser = await launchDesktopBrowser();
});

after(async () => {
  await browser?.close();
});

/** The social-login requests the hub received, by their inner action. */
async function socialSteps(program) {
  return (await program.hubRequests()).filter((r) => r.action === 'social-login').map((r) => r.payload);
}

/** Starts the sign-in with Google: the program opens the provider's address, the panel shows the next step. */
async function beginWithGoogle(program, panel) {
  const from = program.lines.length;
  await panel.getByRole('button', { name: 'Google로 로그인' }).click();
  const opened = await program.waitLine((l) => l.record?.kind === 'open_url', 'the provider page', waitLimit(), from);
  assert.match(opened.record.url, /^https:\/\/accounts\.google\.com\/o\/oauth2\/v2\/auth\?/);
}

test('an existing account is linked by its e-mailed code and signs the staff member in', async () => {
  const program = await startProgram({ scenario: { centralSocial: centralSocial(3_000) } });
  try {
    const page = await openAttached(browser.context, await program.attach('main'), '/?mode=staff');
    await page.setViewportSize(VIEWPORTS[1]);
    await signInScreen(page).waitFor();
    const panel = page.getByRole('region', { name: '간편로그인 · 회원가입' });
    await beginWithGoogle(program, panel);
    await panel.getByRole('button', { name: '데모 본사 · 본사 · 본사' }).waitFor();
    assert.equal(await panel.getByRole('button', { name: /데모 실장/ }).count(), 0, 'not linked yet');

    await panel.getByRole('button', { name: '기존 계정 추가 연결' }).click();
    const link = panel.getByRole('form', { name: '기존 계정 추가 연결' });
    await link.getByLabel('연결할 계정의 이메일').fill('owner@example');
    await link.getByRole('button', { name: '인증메일 받기' }).click();
    await link.getByText('연결할 계정의 이메일 주소를 확인해주세요.').waitFor();
    await link.getByLabel('연결할 계정의 이메일').fill('owner@example.com');
    await link.getByRole('button', { name: '인증메일 받기' }).click();

    const code = panel.getByRole('form', { name: '인증메일 확인' });
    const resend = code.getByRole('button', { name: /^인증메일 다시 받기/ });
    await resend.waitFor();
    // The countdown lasts 3 s: its text and the button's state are read in one look.
    const [counting, disabled] = await resend.evaluate((button) => [button.innerText, button.disabled]);
    assert.match(counting, /^인증메일 다시 받기 · [1-3]초 후$/);
    assert.equal(disabled, true);
    await shootBoth(page, 'social', '01-code');
    // The countdown ends and the mail may be sent again.
    await code.getByRole('button', { name: '인증메일 다시 받기', exact: true }).waitFor();
    await resend.click();
    await code.getByLabel('인증번호').fill('11a1111');
    await settlesTo(() => code.getByLabel('인증번호').inputValue(), '111111', 'the code field keeping digits only');
    await code.getByRole('button', { name: '인증번호 확인' }).click();
    await panel.getByText('인증번호가 맞지 않습니다. 가장 최근 메일의 여섯 자리 번호를 확인해주세요.').waitFor();
    await code.getByLabel('인증번호').fill(CODE);
    await code.getByRole('button', { name: '인증번호 확인' }).click();

    await panel.getByRole('button', { name: '데모 실장 · 데모 매장 · 매장관리자' }).click();
    await page.getByRole('heading', { name: '차팅' }).waitFor();
    const status = (await program.invoke('hub_status')).resolved;
    assert.equal(status.actorId, 'STAFF-DEMO-DIRECTOR');

    const steps = await socialSteps(program);
    const actions = steps.map((s) => s.action).filter((a) => a !== 'status' && a !== 'providers');
    assert.deepEqual(actions, [
      'begin',
      'beginEmailLink',
      'resendEmailLink',
      'confirmEmailLink',
      'confirmEmailLink',
      'finish',
    ]);
    const sent = steps.find((s) => s.action === 'beginEmailLink');
    assert.deepEqual(sent, { action: 'beginEmailLink', email: 'owner@example.com' });
    assert.match(steps.find((s) => s.action === 'resendEmailLink').emailOperationId, /^mail-/);
    assert.deepEqual(steps.at(-1), { action: 'finish', accountId: 'acc-director' });
    await page.close();
  } finally {
    await program.close();
  }
});

test('a PC without staff signs a new shop up and joins it as its first director', async () => {
  const program = await startProgram({
    scenario: { centralSocial: centralSocial(60_000) },
    setup: withoutStaff,
  });
  try {
    const page = await openAttached(browser.context, await program.attach('main'), '/?mode=staff');
    await page.setViewportSize(VIEWPORTS[1]);
    // The first-run restore offer shows once the empty staff list has been read.
    await page.getByRole('region', { name: '이전 PC의 자료 가져오기' }).waitFor();
    const panel = page.getByRole('region', { name: '간편로그인 · 회원가입' });
    await beginWithGoogle(program, panel);
    await panel.getByRole('button', { name: '새 매장 가입' }).click();
    const signup = panel.getByRole('form', { name: '새 매장 가입' });
    await signup.getByLabel('관리자 이름').fill('김원장');
    await signup.getByLabel('매장 이름').fill('쿼베인 새 매장');
    await signup.getByRole('button', { name: '가입 인증메일 받기' }).click();
    await signup
      .getByText('관리자 이름과 매장 이름을 1~80자로 입력하고 개인정보 처리방침과 이용약관에 동의해주세요.')
      .waitFor();
    await signup.getByLabel('개인정보 처리방침과 이용약관을 확인했고 동의합니다.').check();
    await shootBoth(page, 'social', '02-signup');
    await signup.getByRole('button', { name: '가입 인증메일 받기' }).click();

    const code = panel.getByRole('form', { name: '인증메일 확인' });
    await waitUntil(
      async () => /초 후$/.test(await code.getByRole('button', { name: /^인증메일 다시 받기/ }).innerText()),
      'the resend button counting down',
    );
    await code.getByLabel('인증번호').fill(CODE);
    await code.getByRole('button', { name: '인증번호 확인' }).click();
    await panel.getByRole('button', { name: '가입 완료' }).click();
    await panel
      .getByText('새 매장 가입을 마쳤습니다. 이 PC를 새 매장에 연결하면 관리자 계정으로 시작합니다.')
      .waitFor();
    assert.deepEqual(await rawCodes(page, { scope: 'main', allowed: ['QUORVANE'] }), []);
    await shootBoth(page, 'social', '03-signed-up');
    await panel.getByRole('button', { name: '이 PC를 새 매장에 연결' }).click();
    await page.getByRole('heading', { name: '차팅' }).waitFor();

    const status = (await program.invoke('hub_status')).resolved;
    assert.equal(status.actorRole, 'director');
    assert.equal(status.actorDisplayName, '김원장');
    const steps = (await socialSteps(program)).filter((s) => s.action !== 'status' && s.action !== 'providers');
    assert.deepEqual(
      steps.map((s) => s.action),
      ['begin', 'beginSignup', 'confirmSignup', 'finishSignup', 'connect'],
    );
    assert.deepEqual(steps[1], {
      action: 'beginSignup',
      kind: 'new-store',
      displayName: '김원장',
      storeName: '쿼베인 새 매장',
    });
    assert.equal(steps[3].consent.accepted, true);
    assert.match(steps[3].consent.termsVersion, /^terms-/);
    await page.close();
  } finally {
    await program.close();
  }
});
