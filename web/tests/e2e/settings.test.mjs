// The sections of the settings page against the real program (qv-invoke, stand-in hub) in
// Chromium acting as the desktop web view: which sections a director and a therapist see, the own
// screen's layouts, the login hours, the first headquarters account, the emergency approval card,
// the operating standards with the consultation items, the appointment settings and the own
// account. Screenshots at 1024×720 and 1440×960 go to test-output/screenshots/.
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
import { settlesTo } from '../browser/support/waits.mjs';
import { storedRecords } from './support/clinicRecords.mjs';

const DIRECTOR = 'STAFF-DEMO-DIRECTOR';
const THERAPIST = 'STAFF-DEMO-THERAPIST';

let program;
let browser;
let pins;

before(async () => {
  await mkdir(SCREENSHOTS, { recursive: true });
  program = await startProgram();
  browser = await launchDesktopBrowser();
  pins = await demoPins();
});

after(async () => {
  await browser?.close();
  await program?.close();
});

async function signIn(staffId) {
  const signedIn = await program.invoke('hub_authenticate', { staffId, pin: pins[staffId] });
  assert.ok(signedIn.resolved, JSON.stringify(signedIn));
}

const shoot = (page, name) => shootBoth(page, 'settings', name, { fullPage: true });

/** Capitals that read as a code rather than Korean text (staff and device ids are shown on purpose). */
async function rawCodes(page) {
  const text = (await page.locator('main').allInnerTexts()).join('\n');
  return text.replace(/\bSTAFF-[A-Z0-9-]+/g, '').match(/\b[A-Z][A-Z_]{3,}\b/g) ?? [];
}

async function sectionNames(page) {
  return page.getByRole('navigation', { name: '설정 구역' }).getByRole('button').allInnerTexts();
}

async function openSection(page, name, heading) {
  await page.getByRole('navigation', { name: '설정 구역' }).getByRole('button', { name }).click();
  await page.getByRole('heading', { name: heading, exact: true }).first().waitFor();
}

const bootstrapRequests = async (of) =>
  (await of.hubRequests()).filter((body) => body.action === 'manage-staff' && body.payload?.action === 'bootstrap-hq');

test('a director sees and uses every section the table offers on the desktop PC', async () => {
  await signIn(DIRECTOR);
  const attached = await program.attach('main');
  const page = await openAttached(browser.context, attached, '/?mode=staff&page=settings');
  const questions = [];
  page.on('dialog', (dialog) => {
    questions.push(dialog.message());
    void dialog.accept();
  });
  await page.setViewportSize(VIEWPORTS[1]);
  await page.getByRole('heading', { name: '화면·운영 설정' }).waitFor();
  await page.getByRole('heading', { name: '내 화면', exact: true }).waitFor();
  assert.deepEqual(await sectionNames(page), [
    '내 화면',
    '직원·권한',
    '운영 기준',
    '예약·매장 색상',
    '기기 연결·설치',
    '녹음·보관',
    '자료 보관·복구',
    '내 정보 안내',
    '내 계정',
  ]);

  // Own screen: a choice is saved at once and read back after a reload.
  await page.getByLabel(/단계형 차팅/).check();
  await page.getByText('내 화면 설정을 저장했습니다.').waitFor();
  await shoot(page, '01-screen');
  await page.reload();
  await page.getByRole('heading', { name: '내 화면', exact: true }).waitFor();
  await page.waitForFunction(() =>
    [...document.querySelectorAll('input[name="qv-chart-layout"]')].some(
      (input) => input.checked && input.parentElement?.textContent?.includes('단계형 차팅'),
    ),
  );
  assert.deepEqual(await rawCodes(page), []);

  // Staff and roles: the login hours, the first headquarters account, the emergency card.
  await openSection(page, '직원·권한', '직원·권한');
  const hours = page.getByLabel('PC 로그인 유지시간');
  assert.equal(await hours.inputValue(), '8');
  await hours.selectOption('12');
  await page.getByText('로그인 기준을 저장했습니다.').waitFor();

  // The demo staff hold an active headquarters member: the card says so and offers no form.
  await page.getByText('본사 계정이 설정되어 있습니다.').waitFor();
  assert.equal(await page.getByRole('form', { name: '본사 계정 만들기' }).count(), 0);
  // The emergency card opens without a failure: no device designated yet, the director offered.
  await page.getByText('지정된 승인 기기가 없습니다.').waitFor();
  await page
    .getByRole('form', { name: '승인 기기 지정' })
    .getByRole('option', { name: '데모 실장' })
    .waitFor({ state: 'attached' });
  assert.equal(await page.getByText('PC 부재 대비 승인 기기 상태를 확인하지 못했습니다.').count(), 0);
  // The staff editor: this device as a therapist's default device; leaving with changes asks.
  await page.getByRole('button', { name: '데모 관리사 수정' }).click();
  const form = page.getByRole('form', { name: '직원 정보' });
  await form.getByRole('button', { name: '현재 기기를 기본으로 지정' }).click();
  await form.getByRole('button', { name: '취소' }).click();
  assert.equal(questions.at(-1), '저장하지 않은 직원 수정을 취소하고 이동할까요?');
  await form.waitFor({ state: 'detached' });
  await page.getByRole('button', { name: '데모 관리사 수정' }).click();
  await form.getByRole('button', { name: '현재 기기를 기본으로 지정' }).click();
  await form.getByRole('button', { name: '현재 기기 지정 해제' }).waitFor();
  await form.getByRole('button', { name: '저장' }).click();
  await page.getByText('직원 정보를 저장했습니다.').waitFor();
  const updates = (await program.hubRequests()).filter(
    (body) => body.action === 'manage-staff' && body.payload?.action === 'update',
  );
  assert.equal(updates.length, 1);
  assert.equal(updates[0].payload.staffId, 'STAFF-DEMO-THERAPIST');
  assert.match(updates[0].payload.patch.defaultDeviceId, /\S/);
  await shoot(page, '03-staff');
  assert.deepEqual(await rawCodes(page), []);

  // Operating standards: the sales standards and a new consultation item.
  await openSection(page, '운영 기준', '운영 기준');
  await page.getByLabel('관찰기간').selectOption('120');
  await page.getByRole('button', { name: '분석 기준 저장' }).click();
  await page.getByText('매출 분석 기준을 저장했습니다.').waitFor();
  await page.getByRole('button', { name: '상담 항목 추가' }).click();
  const added = page.getByRole('group', { name: '새 상담 항목 항목 수정' });
  await added.getByLabel('항목 이름').fill('');
  // Unsaved items hold the section.
  await settlesTo(
    () => page.getByRole('button', { name: '내 화면' }).isDisabled(),
    true,
    'the section held by the unsaved item',
  );
  await page.getByRole('button', { name: '상담 항목 저장' }).click();
  await page.getByText('항목 이름을 입력해 주세요.').waitFor();
  await page.getByRole('group', { name: '항목 수정' }).getByLabel('항목 이름').fill('선호 음악');
  await page.getByRole('button', { name: '선택지 추가' }).click();
  await shoot(page, '04-operations-editing');
  await page.getByRole('button', { name: '상담 항목 저장' }).click();
  await page.getByText('상담 항목을 이 기기에 저장했습니다. 다음 새 문진부터 적용됩니다.').waitFor();
  await settlesTo(
    () => page.getByRole('button', { name: '내 화면' }).isDisabled(),
    false,
    'the section released by the save',
  );
  await page.getByRole('button', { name: '선호 음악 삭제' }).click();
  assert.equal(questions.at(-1), "'선호 음악'을 상담에서 삭제(보관)할까요? 이전 문진의 질문과 답변은 바뀌지 않습니다.");
  await page.getByRole('button', { name: '상담 항목 저장' }).click();
  // The save's notice is the one the first save left: the stored settings show this one.
  const readSettings = async () =>
    (await storedRecords(page, 'settings')).find((record) => record.id === 'clinic-settings');
  const archived = (settings) =>
    settings?.consultationQuestions?.find((item) => item.label === '선호 음악')?.archived === true;
  await settlesTo(async () => archived(await readSettings()), true, "'선호 음악' archived in the stored settings");
  const stored = await readSettings();
  assert.equal(stored.salesAnalytics.reRegistrationWindowDays, 120);
  assert.equal(stored.security.centralSessionHours, 12);
  assert.equal(stored.chartLayout, 'focus');
  await shoot(page, '05-operations');
  assert.deepEqual(await rawCodes(page), []);

  await openSection(page, '예약·매장 색상', '예약 운영 설정');
  await shoot(page, '06-appointments');
  await page.getByRole('button', { name: '예약 운영 설정 열기' }).click();
  await page.getByRole('dialog', { name: '예약 운영 설정' }).waitFor();
  await shoot(page, '07-appointments-editor');
  await page.getByRole('dialog', { name: '예약 운영 설정' }).getByRole('button', { name: '닫기' }).first().click();

  await openSection(page, '내 계정', '내 계정');
  await shoot(page, '08-account');
  assert.deepEqual(await rawCodes(page), []);
  await page.close();
});

test('a therapist sees the own screen, the devices, the recordings, the notices and the own account only', async () => {
  await signIn(THERAPIST);
  const attached = await program.attach('main');
  const page = await openAttached(browser.context, attached, '/?mode=staff&page=settings');
  await page.setViewportSize(VIEWPORTS[0]);
  await page.getByRole('heading', { name: '내 화면', exact: true }).waitFor();
  assert.deepEqual(await sectionNames(page), ['내 화면', '기기 연결·설치', '녹음·보관', '내 정보 안내', '내 계정']);
  await shoot(page, '09-therapist');
  assert.deepEqual(await rawCodes(page), []);
  await page.close();
});

test('a director creates the first headquarters account; refused forms reach no hub', async () => {
  // The demo staff always hold a headquarters member, so the hub's status and creation answers
  // are scripted: the first status has none, the creation names the new member, then it is set.
  const hqProgram = await startProgram({
    scenario: {
      answers: {
        'manage-staff': [
          { result: { ok: true, configured: false, available: true } },
          { result: { ok: true, staff: { id: 'STAFF-HQ-1', displayName: '본사 관리자', role: 'hq' } } },
          { result: { ok: true, configured: true, available: false } },
        ],
      },
    },
  });
  try {
    const signedIn = await hqProgram.invoke('hub_authenticate', { staffId: DIRECTOR, pin: pins[DIRECTOR] });
    assert.ok(signedIn.resolved, JSON.stringify(signedIn));
    const page = await openAttached(browser.context, await hqProgram.attach('main'), '/?mode=staff&page=settings');
    await page.setViewportSize(VIEWPORTS[1]);
    await openSection(page, '직원·권한', '직원·권한');
    const hqForm = page.getByRole('form', { name: '본사 계정 만들기' });
    const cases = [
      [
        { name: '', manager: pins[DIRECTOR], pin: '246810', again: '246810', confirm: true },
        '이름, 관리자 PIN, 본사 PIN과 계정 생성 확인을 입력해 주세요.',
      ],
      [
        { name: '본사 관리자', manager: '1234', pin: '246810', again: '246810', confirm: true },
        '이름, 관리자 PIN, 본사 PIN과 계정 생성 확인을 입력해 주세요.',
      ],
      [
        { name: '본사 관리자', manager: pins[DIRECTOR], pin: '246810', again: '246810', confirm: false },
        '이름, 관리자 PIN, 본사 PIN과 계정 생성 확인을 입력해 주세요.',
      ],
      [
        { name: '본사 관리자', manager: pins[DIRECTOR], pin: '246810', again: '246811', confirm: true },
        '본사 PIN과 확인 입력이 다릅니다.',
      ],
    ];
    for (const [input, message] of cases) {
      await hqForm.getByLabel('본사 계정 이름').fill(input.name);
      await hqForm.getByLabel('현재 관리자 PIN').fill(input.manager);
      await hqForm.getByLabel('본사 PIN 6자리').fill(input.pin);
      await hqForm.getByLabel('본사 PIN 확인').fill(input.again);
      await hqForm.getByRole('checkbox').setChecked(input.confirm);
      await hqForm.getByRole('button', { name: '본사 계정 만들기' }).click();
      await hqForm.getByText(message).waitFor();
    }
    assert.deepEqual(await bootstrapRequests(hqProgram), []);
    await shoot(page, '10-hq-refused');

    await hqForm.getByLabel('현재 관리자 PIN').fill(pins[DIRECTOR]);
    await hqForm.getByLabel('본사 PIN 6자리').fill('246810');
    await hqForm.getByLabel('본사 PIN 확인').fill('246810');
    await hqForm.getByRole('button', { name: '본사 계정 만들기' }).click();
    await page.getByText('별도 본사 계정을 만들었습니다. 기존 원장 계정과 로그인은 유지됩니다.').waitFor();
    await page.getByText('본사 계정이 설정되어 있습니다.').waitFor();
    const sent = await bootstrapRequests(hqProgram);
    assert.equal(sent.length, 1);
    assert.deepEqual(sent[0].payload.input, {
      displayName: '본사 관리자',
      pin: '246810',
      managerPin: pins[DIRECTOR],
      confirmed: true,
    });
    await shoot(page, '11-hq-created');
    assert.deepEqual(await rawCodes(page), []);
    await page.close();
  } finally {
    await hqProgram.close();
  }
});
