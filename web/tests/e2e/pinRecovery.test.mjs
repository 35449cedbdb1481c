// The PIN recovery links of the sign-in screen against the real program and the stand-in hub
// (scenario `pinRecovery` plays the central service's mail and phone check): a therapist's new
// PIN approved by a shop manager on this PC, a director's recovery by an e-mailed code, and a
// headquarters member's recovery by the phone check on the page the program opens; each new PIN
// then signs the member in, and the old one no longer does.
// Screenshots at 1024×720 and 1440×960 go to test-output/screenshots/.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { signInScreen } from '../browser/support/signIn.mjs';
import { VIEWPORTS, demoPins, openAttached, programForFile, rawCodes, shootBoth } from './support/program.mjs';
import { waitLimit } from '../browser/support/waits.mjs';

const CODE = '135790';
const file = programForFile({ signIn: null, start: { scenario: { pinRecovery: { code: CODE } } } });

/** The sign-in screen's staff PIN panel with `name` chosen. */
async function pinPanelFor(name) {
  const page = await openAttached(file.browser.context, await file.program.attach('main'), '/?mode=staff');
  await page.setViewportSize(VIEWPORTS[1]);
  await signInScreen(page).waitFor();
  await page.getByRole('button', { name: '기존 계정의 이메일 연결·이전' }).click();
  await page.getByRole('radio', { name: new RegExp(name) }).check();
  return page;
}

/** Types the new PIN twice (first differently) and saves it. */
async function setNewPin(page, flow, pin) {
  await flow.getByLabel('새 PIN', { exact: true }).fill(pin);
  await flow.getByLabel('새 PIN 확인').fill('000000');
  await flow.getByRole('button', { name: '새 PIN 저장' }).click();
  await flow.getByText('새 PIN 두 칸을 같게 입력해주세요.').waitFor();
  await flow.getByLabel('새 PIN 확인').fill(pin);
  await flow.getByRole('button', { name: '새 PIN 저장' }).click();
  await flow.getByText('새 PIN을 저장했습니다. 새 PIN으로 로그인하세요.').waitFor();
  assert.deepEqual(await rawCodes(page, { scope: 'main', allowed: ['QUORVANE', 'PIN'] }), []);
}

/** Whether the hub signs `staffId` in with `pin` (signed out again after). */
async function signsIn(staffId, pin) {
  const answer = await file.program.invoke('hub_authenticate', { staffId, pin });
  if (answer.resolved) await file.program.invoke('hub_logout', { reason: 'explicit_logout' });
  return Boolean(answer.resolved);
}

const manageStaff = async (action) =>
  (await file.program.hubRequests()).filter((r) => r.action === 'manage-staff' && r.payload.action === action);

test("a therapist's new PIN is approved by a shop manager on this PC", async () => {
  const pins = await demoPins();
  const page = await pinPanelFor('데모 관리사');
  await page.getByRole('button', { name: 'PIN을 잊었나요? · 매장관리자 승인' }).click();
  const flow = page.getByRole('group', { name: '매장관리자 승인으로 PIN 재설정' });
  await flow.getByLabel('승인할 매장관리자').selectOption({ label: '데모 실장' });
  await flow.getByLabel('매장관리자 PIN').fill('999999');
  await flow.getByRole('button', { name: '이 PC에서 승인' }).click();
  await flow.getByText(/^선택한 직원 ID가 PC 허브에 등록되어 있지 않거나 PIN이 맞지 않습니다\./).waitFor();
  await flow.getByLabel('매장관리자 PIN').fill(pins['STAFF-DEMO-DIRECTOR']);
  await flow.getByRole('button', { name: '이 PC에서 승인' }).click();
  await flow.getByLabel('새 PIN', { exact: true }).waitFor();
  await shootBoth(page, 'pin-recovery', '01-approved');
  await setNewPin(page, flow, '482913');

  const [refused, approved] = await manageStaff('recovery-approve');
  assert.deepEqual(approved.payload.input, {
    actorStaffId: 'STAFF-DEMO-DIRECTOR',
    targetStaffId: 'STAFF-DEMO-THERAPIST',
    managerPin: pins['STAFF-DEMO-DIRECTOR'],
  });
  assert.equal(refused.payload.input.managerPin, '999999');
  // The new PIN unlocks the window.
  await page.getByLabel('PIN', { exact: true }).fill('482913');
  await page.getByRole('button', { name: '잠금 해제' }).click();
  await page.getByRole('heading', { name: '차팅' }).waitFor();
  assert.equal(await signsIn('STAFF-DEMO-THERAPIST', pins['STAFF-DEMO-THERAPIST']), false);
  await file.program.invoke('hub_logout', { reason: 'explicit_logout' });
  await page.close();
});

test('a director recovers the PIN with the e-mailed code', async () => {
  const pins = await demoPins();
  const page = await pinPanelFor('데모 실장');
  await page.getByRole('button', { name: 'PIN을 잊었나요? · 이메일 복구' }).click();
  const flow = page.getByRole('group', { name: '이메일로 PIN 복구' });
  await flow.getByRole('button', { name: '복구 메일 받기' }).click();
  await flow.getByLabel('인증번호').fill('111111');
  await flow.getByRole('button', { name: '인증번호 확인' }).click();
  await flow.getByText('인증번호가 맞지 않습니다. 가장 최근 메일의 여섯 자리 번호를 확인해주세요.').waitFor();
  await flow.getByLabel('인증번호').fill(CODE);
  await flow.getByRole('button', { name: '인증번호 확인' }).click();
  await setNewPin(page, flow, '593017');
  await shootBoth(page, 'pin-recovery', '02-email-done');

  const steps = (await file.program.hubRequests())
    .filter((r) => r.action === 'manage-staff' && r.payload.action.startsWith('director-recovery-'))
    .map((r) => r.payload.action);
  assert.deepEqual(steps, [
    'director-recovery-request',
    'director-recovery-email-send',
    'director-recovery-email-verify',
    'director-recovery-email-verify',
    'director-recovery-complete',
  ]);
  assert.equal(await signsIn('STAFF-DEMO-DIRECTOR', '593017'), true);
  assert.equal(await signsIn('STAFF-DEMO-DIRECTOR', pins['STAFF-DEMO-DIRECTOR']), false);
  await page.close();
});

test('a headquarters member recovers the PIN after the phone check on the page the program opens', async () => {
  const page = await pinPanelFor('데모 본사');
  assert.equal(await page.getByRole('button', { name: 'PIN을 잊었나요? · 이메일 복구' }).count(), 0);
  await page.getByRole('button', { name: '이 PC의 PIN 복구 · 휴대전화 본인확인' }).click();
  const flow = page.getByRole('group', { name: '휴대전화 본인확인으로 PIN 복구' });
  const from = file.program.lines.length;
  await flow.getByRole('button', { name: '휴대전화 본인확인 시작' }).click();
  const opened = await file.program.waitLine((l) => l.record?.kind === 'open_url', 'the check page', waitLimit(), from);
  assert.match(
    opened.record.url,
    /^http:\/\/127\.0\.0\.1:\d+\/desktop\/v1\/administrator-identity\/verify\?token=[\w-]{43}$/,
  );
  await flow.getByRole('button', { name: '본인확인 완료' }).click();
  await setNewPin(page, flow, '720481');

  const actions = (await file.program.hubRequests())
    .filter((r) => r.action === 'administrator-identity')
    .map((r) => r.payload.action);
  assert.deepEqual(actions, ['begin', 'open-identity', 'status', 'complete']);
  assert.equal(await signsIn('STAFF-DEMO-HQ', '720481'), true);
  await page.close();
});
