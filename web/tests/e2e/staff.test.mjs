// The staff and roles section of the settings page against the real program (qv-invoke, stand-in
// hub) in Chromium acting as the desktop web view: a director adds a therapist with a PIN, the
// therapist signs in with it, the director archives them and their sign-in is refused. Screenshots
// at 1024×720 and 1440×960 go to test-output/screenshots/.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import {
  demoPins,
  launchDesktopBrowser,
  openAttached,
  startProgram,
  SCREENSHOTS,
  VIEWPORTS,
  shootBoth,
} from './support/program.mjs';

const DIRECTOR = 'STAFF-DEMO-DIRECTOR';
const NEW_ID = 'STAFF-NEW-1';
const NEW_PIN = '482913';

let program;
let browser;
let pins;

before(async () => {
  await mkdir(SCREENSHOTS, { recursive: true });
  program = await startProgram();
  browser = await launchDesktopBrowser();
  pins = await demoPins();
  await signInDirector();
});

after(async () => {
  await browser?.close();
  await program?.close();
});

async function signInDirector() {
  const signedIn = await program.invoke('hub_authenticate', { staffId: DIRECTOR, pin: pins[DIRECTOR] });
  assert.ok(signedIn.resolved, JSON.stringify(signedIn));
}

const shoot = (page, name) => shootBoth(page, 'staff', name, { fullPage: true });

async function rawCodes(page) {
  const text = await page.locator('main').allInnerTexts();
  // Staff ids are shown on purpose; anything else in capitals would be a raw code.
  const shown = text.join('\n').replace(/\bSTAFF-[A-Z0-9-]+/g, '');
  return shown.match(/\b[A-Z][A-Z_]{3,}\b/g) ?? [];
}

/**
 * The staff writes the stand-in hub received (status polls and the headquarters card's status
 * read run beside them).
 */
async function manageRequests() {
  return (await program.hubRequests()).filter(
    (body) => body.action === 'manage-staff' && body.payload?.action !== 'bootstrap-hq-status',
  );
}

async function openStaffSection(page) {
  await page.getByRole('heading', { name: '화면·운영 설정' }).waitFor();
  await page.getByRole('button', { name: '직원·권한' }).click();
  await page.getByRole('heading', { name: '직원 관리' }).waitFor();
}

test('a director adds a therapist with a PIN, the therapist signs in, then is archived and refused', async () => {
  const attached = await program.attach('main');
  const page = await openAttached(browser.context, attached, '/?mode=staff&page=settings');
  const questions = [];
  page.on('dialog', (dialog) => {
    questions.push(dialog.message());
    void dialog.accept();
  });
  await page.setViewportSize(VIEWPORTS[1]);
  await openStaffSection(page);
  // A director sees the therapists only.
  const list = page.getByRole('list', { name: '직원 명단' });
  await list.getByText('데모 관리사').waitFor();
  assert.equal(await list.getByText('데모 실장').count(), 0);
  await shoot(page, '01-list');

  await page.getByRole('button', { name: '직원 추가', exact: true }).click();
  const form = page.getByRole('form', { name: '직원 정보' });
  await form.getByLabel('직원 이름').fill('신규 관리사');
  await form.getByLabel('직원ID').fill(NEW_ID);
  // A short PIN is refused on the page; the hub hears nothing of it.
  const before = await manageRequests();
  await form.getByLabel('초기 PIN 6자리').fill('12ab34');
  await form.getByRole('button', { name: '직원 추가하기' }).click();
  await form.getByText('초기 PIN 6자리를 입력하세요.').waitFor();
  assert.deepEqual(await manageRequests(), before);
  await shoot(page, '02-refused');

  await form.getByLabel('초기 PIN 6자리').fill(NEW_PIN);
  await form.getByRole('button', { name: '직원 추가하기' }).click();
  await page.getByText('직원을 추가했습니다.').waitFor();
  assert.deepEqual(
    (await manageRequests()).map((body) => [body.payload.action, body.payload.input?.staffId, body.payload.input?.pin]),
    [['create', NEW_ID, NEW_PIN]],
  );
  // The list is the directory read again after the write.
  await list.getByText('신규 관리사').waitFor();
  await shoot(page, '03-added');

  const therapist = await program.invoke('hub_authenticate', { staffId: NEW_ID, pin: NEW_PIN });
  assert.ok(therapist.resolved, JSON.stringify(therapist));
  assert.equal(therapist.resolved.staffId ?? therapist.resolved.actorId ?? NEW_ID, NEW_ID);

  await signInDirector();
  await page.reload();
  await openStaffSection(page);
  await list.getByText('신규 관리사').waitFor();
  await page.getByRole('button', { name: '신규 관리사 삭제' }).click();
  await page.getByText('직원을 삭제(퇴사 보관)했습니다. 이전 담당 이력은 유지됩니다.').waitFor();
  assert.deepEqual(questions, ['신규 관리사 직원을 삭제(퇴사 보관)할까요? 과거 담당 기록은 그대로 보존됩니다.']);
  // The list is read again after the write; the departed member leaves it then.
  await list.getByText('신규 관리사').waitFor({ state: 'detached' });
  await page.getByLabel(/퇴사 보관 직원 포함 \(1명\)/).check();
  await page.getByRole('button', { name: '신규 관리사 복원' }).waitFor();
  await shoot(page, '04-archived');
  assert.deepEqual(await rawCodes(page), []);

  const refused = await program.invoke('hub_authenticate', { staffId: NEW_ID, pin: NEW_PIN });
  assert.ok(refused.rejected, JSON.stringify(refused));
  // The hub refuses a departed member (403) and the desktop passes its code on, so the sign-in
  // screen can say why.
  assert.equal(refused.rejected.status, 403, JSON.stringify(refused));
  assert.equal(refused.rejected.code, 'STAFF_INACTIVE', JSON.stringify(refused));
});
