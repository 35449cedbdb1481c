// The customer road against the real program (qv-invoke, stand-in hub) in Chromium acting as
// the desktop web view: a director registers a customer, saves the appointment settings and
// books an appointment for today, checks the customer in from today's work through the
// first-visit questionnaire linked to that appointment, and lands on the records page of the
// new visit. Screenshots at 1024×720 and 1440×960 go to test-output/screenshots/.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openAttached, VIEWPORTS, shootBoth, programForFile } from './support/program.mjs';
import { settlesTo, waitUntil } from '../browser/support/waits.mjs';

const file = programForFile();

const shoot = (page, name) => shootBoth(page, 'customers', name);

/** Texts on screen that are not Korean where Korean is expected: raw codes and English fallbacks. */
async function rawCodes(page) {
  const text = await page.locator('main, .qv-intake, [role=dialog]').allInnerTexts();
  // "STEP n / 4" is the questionnaire's own step line.
  return (text.join('\n').match(/\b[A-Z][A-Z_]{3,}\b/g) ?? []).filter((word) => word !== 'STEP');
}

async function nav(page, name) {
  await page.locator(`.qv-sidebar [aria-label="${name}"]`).click();
}

test("register, book, check in on the day through the questionnaire, see today's work and the records page", async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=customers');
  await page.setViewportSize(VIEWPORTS[1]);
  await page.getByRole('heading', { name: '고객', exact: true }).waitFor();
  await page.getByRole('table', { name: '고객 목록' }).getByText('김하늘').waitFor();
  await shoot(page, '01-list');

  // Basic registration: a Seoul number is written 2-4-4.
  await page.getByRole('button', { name: '고객 기본정보 등록' }).click();
  const dialog = page.getByRole('dialog', { name: '고객 기본정보 등록' });
  await dialog.locator('input[name=name]').fill('정다온');
  await dialog.locator('input[name=birth]').fill('19900230');
  await dialog.locator('input[name=phone]').fill('0298765432');
  await dialog.getByRole('button', { name: '등록' }).click();
  await dialog.getByText('생년월일 날짜를 확인해주세요.').waitFor();
  await dialog.locator('input[name=birth]').fill('19900131');
  await shoot(page, '02-registration');
  await dialog.getByRole('button', { name: '등록' }).click();
  await page.getByText('기본정보를 등록했습니다.').waitFor();
  const row = page.getByRole('table', { name: '고객 목록' }).locator('tr', { hasText: '정다온' });
  await row.getByText('02-9876-5432').waitFor();
  await waitUntil(() => /[?&]customer=QV-SYNTH-/.test(page.url()), 'the address naming the new customer');
  assert.match(page.url(), /[?&]customer=QV-SYNTH-[0-9a-f-]{36}(&|$)/, 'the new customer is selected');
  const customerId = new URL(page.url()).searchParams.get('customer');
  await page.getByRole('complementary', { name: '선택 고객 요약' }).getByRole('heading', { name: '정다온' }).waitFor();
  await shoot(page, '03-registered');

  // Appointment settings: every day open, every therapist working every day, so the road runs on any weekday.
  await nav(page, '예약');
  await page.getByText('실장·원장·본사에서 운영 설정을 저장하면 예약을 시작할 수 있습니다.').first().waitFor();
  await page.getByRole('button', { name: '운영 설정' }).click();
  const settings = page.getByRole('dialog', { name: '예약 운영 설정' });
  await settings.getByLabel('일요일 휴무').uncheck();
  for (const name of ['관리사 1', '관리사 2']) {
    const days = settings.getByRole('group', { name: `${name} 근무 요일` });
    const sunday = days.getByRole('button', { name: '일' });
    if ((await sunday.getAttribute('aria-pressed')) !== 'true') await sunday.click();
  }
  await shoot(page, '04-settings');
  await settings.getByRole('button', { name: '운영 설정 저장' }).click();
  await page.getByText('예약 운영 설정을 저장했습니다.').waitFor();

  // Book today at 10:00 with the first program; a second booking over it is refused as a conflict.
  await page.getByRole('button', { name: '일간' }).click();
  await page.getByRole('button', { name: '관리사 1 10:00 새 예약' }).click();
  const editor = page.getByRole('dialog', { name: '새 예약' });
  await editor.getByText('정다온').waitFor();
  await editor.getByRole('button', { name: '예약 저장' }).click();
  await page.getByText('1건 저장 완료 · 이 기기에 보관됨').waitFor();
  await page.locator('.qv-appointments-block', { hasText: '정다온' }).waitFor();
  // A second booking over it with the same therapist is refused, listing the conflict.
  await page.getByRole('button', { name: '관리사 2 10:30 새 예약' }).click();
  const second = page.getByRole('dialog', { name: '새 예약' });
  await second.getByLabel('담당자').selectOption({ label: '관리사 1' });
  await second.getByRole('button', { name: '예약 저장' }).click();
  await second.getByText('예약을 저장하지 않았습니다. 겹치는 시간·근무 조건을 확인해주세요.').waitFor();
  await second.getByText(/관리사 1 시간 겹침 \(10:00–11:00\)/).waitFor();
  await shoot(page, '05-conflict');
  page.once('dialog', (d) => d.accept());
  await second.getByRole('button', { name: '닫기', exact: true }).first().click();
  await shoot(page, '06-calendar');

  // The exchange pass sent the pending appointment operation to the hub with the session identity.
  const exchange = await waitUntil(
    async () =>
      (await file.program.hubRequests()).find(
        (r) =>
          r.action === 'appointment-exchange' && r.payload.request.operations.some((op) => op.kind === 'appointment'),
      ),
    'an appointment exchange carrying the booking at the hub',
    { everyMs: 200 },
  );
  assert.deepEqual(Object.keys(exchange.payload).sort(), ['expected', 'request']);
  assert.deepEqual(Object.keys(exchange.payload.expected).sort(), [
    'actorId',
    'authorizationId',
    'deviceId',
    'generation',
    'realmId',
    'storeId',
  ]);
  assert.equal(exchange.payload.request.storeId, 'STORE-DEFAULT');
  // The settings' operation went first: its acknowledgement may already have moved the cursor.
  assert.ok([0, 1].includes(exchange.payload.request.cursor), `cursor ${exchange.payload.request.cursor}`);
  const operation = exchange.payload.request.operations.find((op) => op.kind === 'appointment');
  assert.equal(operation.schema, 'QV-APPOINTMENT-1');
  assert.equal(operation.original.records[0].customerId, customerId);
  // The hub acknowledged the settings and the booking: the next pass starts from its cursor and
  // nothing waits on the device.
  const followUp = await waitUntil(
    async () => {
      await page.getByRole('button', { name: '예약 새로고침' }).click();
      return (await file.program.hubRequests()).find(
        (r) => r.action === 'appointment-exchange' && r.payload.request.cursor >= 2,
      );
    },
    'a later exchange carrying the cursor of the acknowledged operations',
    { everyMs: 200 },
  );
  assert.deepEqual(followUp.payload.request.operations, [], 'no operation is sent twice once acknowledged');
  await page.getByText('전달 대기', { exact: false }).waitFor({ state: 'detached' });
  assert.equal(await page.getByText('최신 목록 확인이 안 됐습니다.', { exact: false }).count(), 0);

  // Today's work shows the booking without a visit and hands it to the questionnaire.
  await nav(page, '오늘의 업무');
  const todayRow = page.locator('tr', { hasText: '정다온' });
  await todayRow.getByText('예약 있음 · 방문 연결 전').waitFor();
  await shoot(page, '07-today-booked');
  await todayRow.getByRole('button', { name: '방문 기록 연결' }).click();

  // The questionnaire in intake mode, the customer and appointment taken over.
  await page.getByRole('heading', { name: '첫 방문 설문' }).waitFor();
  await settlesTo(() => page.title(), '쿼베인 | 첫 방문 설문', "the questionnaire's window title");
  await page.getByText(/연결 예약: .* 10:00/).waitFor();
  assert.equal(await page.locator('input[name=name]').inputValue(), '정다온');
  assert.equal(await page.locator('input[name=phone]').inputValue(), '0298765432');
  await page.getByRole('button', { name: '다음' }).click();
  await page.getByText('이름·생년월일 8자리·연락처·성별을 확인해주세요.').waitFor();
  await page.getByRole('group', { name: '성별' }).getByRole('button', { name: '여성' }).click();
  await shoot(page, '08-intake-step1');
  await page.getByRole('button', { name: '다음' }).click();
  await page.getByRole('button', { name: '다음' }).click();
  await page.getByText('고민 부위 항목을 확인해주세요.').waitFor();
  await page.getByRole('group', { name: '고민 부위' }).getByRole('button', { name: '목·어깨' }).click();
  await page.getByRole('group', { name: '이번 관리의 목표' }).getByRole('button', { name: '부종·순환' }).click();
  await page.getByRole('group', { name: '알레르기·주의사항' }).getByRole('button', { name: '있음' }).click();
  await page.getByText('종류와 반응은 기타 메모 또는 음성 기록으로 남겨주세요.').waitFor();
  await shoot(page, '09-intake-step2');
  // The customer may read it in English or Japanese.
  await page.getByRole('button', { name: 'English' }).click();
  await page
    .getByRole('group', { name: 'Areas of concern' })
    .getByRole('button', { name: 'Neck and shoulders' })
    .waitFor();
  await shoot(page, '10-intake-english');
  await page.getByRole('button', { name: '日本語' }).click();
  await page.getByRole('group', { name: 'お悩みの部位' }).getByRole('button', { name: '首・肩' }).waitFor();
  await shoot(page, '11-intake-japanese');
  await page.getByRole('button', { name: '한국어' }).click();
  await page.getByRole('button', { name: '다음' }).click();
  await page.getByRole('group', { name: '선호 압 강도' }).getByRole('button', { name: '보통' }).click();
  await page.getByRole('button', { name: '다음' }).click();
  await page.getByText('STEP 4 / 4').waitFor();
  await shoot(page, '12-intake-review');
  assert.deepEqual(await rawCodes(page), []);
  await page.getByRole('button', { name: '저장하고 빠른 기록으로' }).click();

  // Back in staff mode on the records page of the new visit.
  await page.getByRole('heading', { name: '고객 이력' }).waitFor();
  await waitUntil(() => /[?&]page=records(&|$)/.test(page.url()), 'the address of the records page');
  assert.equal(new URL(page.url()).searchParams.get('customer'), customerId);
  assert.match(new URL(page.url()).searchParams.get('visit') ?? '', /^VISIT-\d{6}-[0-9A-Z]{6}$/);
  const history = page.getByRole('list', { name: '방문 이력' });
  await history.getByText('첫 방문').waitFor();
  await history.getByText('예약 연결', { exact: false }).waitFor();
  await page.getByText('고민: 목·어깨 / 목표: 부종·순환').waitFor();
  // A quick care record draft of the visit, written under the hub's edit lease: she is shared with the hub.
  await page.getByRole('region', { name: '관리 기록' }).getByRole('button', { name: '편집 시작·PC 최신 확인' }).click();
  await page.getByText('이 기기에서 작성 중').waitFor();
  await page
    .getByRole('region', { name: '관리 기록' })
    .getByRole('group', { name: '진행한 프로그램' })
    .getByRole('button', { name: '전신 케어 60분' })
    .click();
  await page.getByRole('button', { name: '초안 저장' }).click();
  await page.getByText('관리 기록 초안을 이 기기에 저장했습니다.').waitFor();
  await shoot(page, '13-records');
  assert.deepEqual(await rawCodes(page), []);

  // Today's work now joins the appointment with the visit and its record.
  await nav(page, '오늘의 업무');
  const linked = page.locator('tr', { hasText: '정다온' });
  await linked.getByText('예약 있음 · 첫 방문').waitFor();
  await linked.getByText('저장 기록 있음 · 판매 기록 없음').waitFor();
  assert.equal(await linked.getByRole('button', { name: '방문 기록 연결' }).count(), 0);
  await shoot(page, '14-today-checked-in');
  await linked.getByRole('button', { name: '방문 이력' }).click();
  await page.getByRole('heading', { name: '고객 이력' }).waitFor();

  // She comes back: the return check-in offers the last visit's program unselected, and the one
  // taken becomes the new visit's quick-record draft, not a finished record.
  await page.locator(`.qv-sidebar [aria-label="문진"]`).click();
  const quick = page.getByRole('region', { name: '재방문 빠른 선택' });
  await quick.getByLabel('전체 고객에서 찾기').fill('정다온');
  await quick.locator('.qv-list-item', { hasText: '정다온' }).first().click();
  await page.getByRole('region', { name: '예약 연결' }).getByRole('button', { name: '예약 연결 없이 진행' }).click();
  await page.getByRole('heading', { name: '관리사 재방문 체크인' }).waitFor();
  const candidates = page.getByRole('region', { name: '지난 관리 후보' });
  const lastProgram = candidates.getByRole('button', { name: '전신 케어 60분 지난 방문' });
  assert.equal(await lastProgram.getAttribute('aria-pressed'), 'false');
  await candidates.getByText('프로그램 직접 선택').waitFor();
  await lastProgram.click();
  await settlesTo(() => lastProgram.innerText(), '현재 초안에 담음', 'the last program taken into the draft');
  await page.getByRole('group', { name: '부위', exact: true }).getByRole('button', { name: '목·어깨' }).click();
  await page.getByRole('group', { name: '목표', exact: true }).getByRole('button', { name: '부종·순환' }).click();
  await page.getByRole('group', { name: '주의사항 상태' }).getByRole('button', { name: '없음' }).click();
  const cycle = page.getByRole('region', { name: '관리주기 선택' });
  const resume = cycle.getByRole('button', { name: '이전 주기 재개' });
  const first = cycle.getByRole('button', { name: '첫 관리주기 시작' });
  await resume.or(first).first().waitFor();
  if (await resume.count()) await resume.click();
  else await first.click();
  const override = cycle.getByLabel('추천과 다른 선택 사유 *');
  if (await override.count()) await override.selectOption({ index: 1 });
  await shoot(page, '15-return-check-in');
  assert.deepEqual(await rawCodes(page), []);
  await page.getByRole('button', { name: '저장하고 빠른 기록으로' }).click();
  await page.getByRole('heading', { name: '고객 이력' }).waitFor();
  await waitUntil(() => /[?&]page=records(&|$)/.test(page.url()), 'the address of the records page');
  const returnVisit = new URL(page.url()).searchParams.get('visit');
  assert.ok(returnVisit && returnVisit !== null);
  const drafted = page
    .getByRole('region', { name: '관리 기록' })
    .getByRole('group', { name: '진행한 프로그램' })
    .getByRole('button', { name: '전신 케어 60분' });
  await drafted.and(page.locator('[aria-pressed="true"]')).waitFor();
  await shoot(page, '16-return-draft');
  // No completed initial and final assessments with their charts yet: the comparison says why.
  assert.equal(await page.getByRole('button', { name: '최초·최종 비교' }).isDisabled(), true);
  await page.getByText('같은 방문의 차팅이 연결된 완료 상태의 최초·최종 평가가 모두 필요합니다.').waitFor();
  // The history layout: the notes before and after the care apart, or in one list; kept as the
  // shop's display setting.
  const editorNotes = page.getByRole('region', { name: '관리 기록' });
  await editorNotes.getByRole('group', { name: '관리 후' }).getByLabel('다음 방문 확인').waitFor();
  const layoutChoice = page.getByRole('group', { name: '방문 기록 보기' });
  await layoutChoice.getByRole('button', { name: '통합 방문 기록' }).click();
  await editorNotes.getByRole('group', { name: '관리 후' }).waitFor({ state: 'detached' });
  await editorNotes.getByLabel('다음 방문 확인').waitFor();
  // Stored before the page is read again: the clinic settings record holds the choice.
  await page.waitForFunction(async () => {
    const name = (await indexedDB.databases()).map((d) => d.name).find((n) => n.startsWith('quorvane-clinic'));
    const db = await new Promise((resolve, reject) => {
      const request = indexedDB.open(name);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    const settings = await new Promise((resolve) => {
      const request = db.transaction('settings').objectStore('settings').get('clinic-settings');
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => resolve(null);
    });
    db.close();
    return settings?.historyLayout === 'combined';
  });
  await page.reload();
  await page.getByRole('heading', { name: '고객 이력' }).waitFor();
  await layoutChoice.getByRole('button', { name: '통합 방문 기록', pressed: true }).waitFor();
  await editorNotes.getByLabel('다음 방문 확인').waitFor();
  assert.equal(await editorNotes.getByRole('group', { name: '관리 후' }).count(), 0, 'the layout is kept');
  await shoot(page, '16b-history-combined');
  await layoutChoice.getByRole('button', { name: '관리 전·후 분리' }).click();
  await editorNotes.getByRole('group', { name: '관리 전' }).waitFor();

  // Test customers: the registered (synthetic) customer is put aside from the list and brought back.
  await nav(page, '고객');
  const list = page.getByRole('table', { name: '고객 목록' });
  await list.getByText('정다온').waitFor();
  await page.getByRole('button', { name: '테스트 고객 정리·복구' }).click();
  const tests = page.getByRole('dialog', { name: '테스트 고객 정리·복구' });
  await tests
    .getByRole('region', { name: '목록의 테스트 고객' })
    .getByLabel(/정다온/)
    .check();
  const questions = [];
  page.on('dialog', (d) => (questions.push(d.message()), d.accept()));
  await tests.getByRole('button', { name: '선택 고객 보관' }).click();
  await tests.getByText('1명을 보관했습니다.').waitFor();
  await list.getByText('정다온').waitFor({ state: 'detached' });
  await shoot(page, '16c-test-customers');
  await tests
    .getByRole('region', { name: '보관한 테스트 고객' })
    .getByLabel(/정다온/)
    .check();
  await tests.getByRole('button', { name: '선택 고객 복구' }).click();
  await tests.getByText('1명을 복구했습니다.').waitFor();
  assert.match(questions[0], /^선택한 1명이 테스트용 가상정보임을 확인하고 목록에서 보관할까요\?/);
  assert.match(questions[1], /^선택한 1명을 고객 목록으로 복구할까요\?/);
  await tests.getByRole('button', { name: '닫기' }).first().click();
  await list.getByText('정다온').waitFor();

  // Her two visits completed as initial and final assessments, each with its own chart session:
  // the records page compares them side by side.
  await page.evaluate(async (customer) => {
    const name = (await indexedDB.databases()).map((d) => d.name).find((n) => n.startsWith('quorvane-clinic'));
    const db = await new Promise((resolve, reject) => {
      const request = indexedDB.open(name);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    const done = (request) =>
      new Promise((resolve, reject) => {
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
    const tx = db.transaction(['visits', 'careRecords', 'chartSessions'], 'readwrite');
    const visits = (await done(tx.objectStore('visits').getAll()))
      .filter((v) => v.customerId === customer)
      .sort((a, b) => String(a.createdAt).localeCompare(String(b.createdAt)));
    const notes = ['목·어깨 긴장 높음', '목·어깨 긴장 완화'];
    for (const [index, visit] of visits.entries()) {
      const care = await done(tx.objectStore('careRecords').get(`CARE-${visit.id}`));
      await done(
        tx.objectStore('careRecords').put({
          ...care,
          status: 'complete',
          assessmentType: index === 0 ? 'initial' : 'final',
          beforeAfterNote: notes[index],
          revision: (care.revision ?? 0) + 1,
        }),
      );
      await done(
        tx.objectStore('chartSessions').put({
          id: `CHART-${visit.id}`,
          customerId: customer,
          visitId: visit.id,
          storeId: visit.storeId,
          status: 'complete',
          revision: 1,
        }),
      );
    }
    await new Promise((resolve) => (tx.oncomplete = resolve));
    db.close();
  }, customerId);
  await nav(page, '고객 이력');
  await page.getByRole('heading', { name: '고객 이력' }).waitFor();
  await page.getByRole('button', { name: '최초·최종 비교' }).click();
  const comparison = page.getByRole('dialog', { name: '실제 평가 기록 비교' });
  await comparison.getByRole('region', { name: '최초 평가' }).getByText('목·어깨 긴장 높음').waitFor();
  await comparison.getByRole('region', { name: '최종 평가' }).getByText('목·어깨 긴장 완화').waitFor();
  await comparison.getByRole('region', { name: '중간 평가' }).locator('p', { hasText: '선택 안 함' }).waitFor();
  await shoot(page, '16d-assessment-comparison');
  await comparison.getByRole('button', { name: '닫기' }).first().click();
  await page.close();
});

test('a director imports a customer list: row errors in the preview, only valid rows registered, a second import registers nobody', async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=customers');
  await page.setViewportSize(VIEWPORTS[1]);
  await page.getByRole('table', { name: '고객 목록' }).getByText('김하늘').waitFor();
  await page.getByRole('button', { name: '고객 명단 가져오기 (CSV)' }).click();
  const dialog = page.getByRole('dialog', { name: '고객 명단 가져오기' });
  const upload = {
    name: '명단.csv',
    mimeType: 'text/csv',
    buffer: Buffer.from(
      '\ufeff성명,휴대폰,생년월일\r\n' +
        '한가람,010-5555-0001,1988.03.09\r\n' +
        '"한 ""나래""",01055550002,19910712\r\n' +
        ',01055550003,19900101\r\n' +
        '한다솜,+82 10 5555 0004,19900101\r\n' +
        '한라온,01055550005,1990/02/30\r\n' +
        '한마루,010-2345-6781,19930303\r\n',
      'utf8',
    ),
  };
  await dialog.getByLabel('CSV 파일 선택').setInputFiles(upload);
  await dialog.getByText('명단.csv · UTF-8 · 6줄').waitFor();
  const rowOf = (line) =>
    dialog.locator('tbody tr').filter({ has: page.locator('td:nth-child(2)', { hasText: new RegExp(`^${line}$`) }) });
  await rowOf(2).getByText('등록 가능').waitFor();
  await rowOf(3).getByText('한 "나래"').waitFor();
  await rowOf(4).getByText('이름이 없습니다.').waitFor();
  await rowOf(5).getByText('국가번호는 자동 변환하지 않습니다.', { exact: false }).waitFor();
  await rowOf(6).getByText('생년월일의 실제 날짜를 확인해주세요.').waitFor();
  await rowOf(7).getByText('기존·보관 고객의 연락처와 같습니다. 개별 등록에서 확인해주세요.').waitFor();
  await shoot(page, '17-import-preview');
  await dialog.getByRole('button', { name: '선택한 고객 등록' }).click();
  await dialog
    .getByText('이번 처리: 등록 2명 · 제외 또는 확인 실패 0명. 완료된 행은 다시 등록하지 않습니다.')
    .waitFor();
  await rowOf(2).getByText('등록 완료').waitFor();
  await shoot(page, '18-import-done');

  // The same file again: both rows' phones exist now, so nobody is registered.
  await dialog.getByLabel('CSV 파일 선택').setInputFiles({ ...upload, name: '명단-다시.csv' });
  await dialog.getByText('명단-다시.csv · UTF-8 · 6줄').waitFor();
  assert.equal(await dialog.getByRole('button', { name: '선택한 고객 등록' }).isDisabled(), true);
  // A list saved by a Korean spreadsheet in CP949 is read as such ("이름,생년월일,전화번호" and one row).
  const cp949 = Buffer.from(
    'c0ccb8a72cbbfdb3e2bff9c0cf2cc0fcc8adb9f8c8a30d0ab1e8b4d9bdc32c31393932303130312c30313035353535303130390d0a',
    'hex',
  );
  await dialog.getByLabel('CSV 파일 선택').setInputFiles({ name: 'cp949.csv', mimeType: 'text/csv', buffer: cp949 });
  await dialog.getByText('cp949.csv · CP949 · 1줄').waitFor();
  await rowOf(2).getByText('등록 가능').waitFor();
  assert.deepEqual(await rawCodes(page), []);
  await dialog.getByRole('button', { name: '닫기', exact: true }).last().click();
  await page.getByRole('table', { name: '고객 목록' }).getByText('한가람').waitFor();
  await page.getByRole('table', { name: '고객 목록' }).getByText('010-5555-0001').waitFor();
  await page.close();
});

test('the PC menu strip and reading size of the customers page, and one current customer across the pages through "고객 검색·변경"', async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=customers');
  await page.setViewportSize(VIEWPORTS[1]);
  const list = page.getByRole('table', { name: '고객 목록' });
  await list.getByText('김하늘').waitFor();
  const menus = page.getByRole('navigation', { name: '고객 메뉴' });
  const menuItem = async (menu, item) => {
    await menus.locator('summary', { hasText: menu }).click();
    await page.getByRole('menu', { name: menu }).getByRole('menuitem', { name: item }).click();
  };

  // "보기": the sort items, and the selected customer's entries only once one is chosen.
  await menuItem('보기', '이름순 정렬');
  await settlesTo(
    () => page.getByRole('button', { name: '이름순', exact: true }).getAttribute('aria-pressed'),
    'true',
    'the list sorted by name',
  );
  await menus.locator('summary', { hasText: '보기' }).click();
  await settlesTo(
    () => page.getByRole('menuitem', { name: '선택 고객 이력' }).isDisabled(),
    true,
    "the selected customer's history offered only once one is chosen",
  );
  await menus.locator('summary', { hasText: '보기' }).click();
  await menuItem('보기', '최근 방문순 정렬');
  await settlesTo(
    () => page.getByRole('button', { name: '최근 방문순' }).getAttribute('aria-pressed'),
    'true',
    'the list sorted by the latest visit',
  );

  // "찾기" and Ctrl+F put the cursor into the search; "검색 초기화" empties it.
  const focused = () => page.evaluate(() => document.activeElement?.id);
  await menuItem('찾기', '이름·연락처 찾기');
  await settlesTo(focused, 'qv-customer-search', 'the cursor in the search after "이름·연락처 찾기"');
  await page.keyboard.type('이서준');
  await page.getByText('1명 검색됨').waitFor();
  await menuItem('찾기', '검색 초기화');
  await settlesTo(
    () => page.getByRole('searchbox', { name: '이름·연락처 찾기' }).inputValue(),
    '',
    'the search emptied by "검색 초기화"',
  );
  await page.locator('h1').click();
  await page.keyboard.press('Control+f');
  await settlesTo(focused, 'qv-customer-search', 'the cursor in the search after Ctrl+F');

  // "파일" and Ctrl+N open the basic registration.
  await menuItem('파일', '고객 기본정보 등록');
  const registration = page.getByRole('dialog', { name: '고객 기본정보 등록' });
  await registration.waitFor();
  await registration.getByRole('button', { name: '닫기', exact: true }).first().click();
  await registration.waitFor({ state: 'detached' });
  await page.locator('h1').click();
  await page.keyboard.press('Control+n');
  await registration.waitFor();
  await registration.getByRole('button', { name: '닫기', exact: true }).first().click();
  await registration.waitFor({ state: 'detached' });

  // The reading size applies to the list and is kept for the next opening of the page.
  await page.getByLabel('글자 크기').selectOption('13.5');
  const fontSize = () => list.evaluate((table) => getComputedStyle(table).fontSize);
  await settlesTo(fontSize, '18px', 'the list at the 13.5 pt reading size');
  await settlesTo(
    () => page.evaluate(() => localStorage.getItem('qv.pc.customers.fontPoints')),
    '13.5',
    'the reading size kept',
  );
  await page.reload();
  await list.getByText('김하늘').waitFor();
  await settlesTo(
    () => page.getByLabel('글자 크기').inputValue(),
    '13.5',
    'the kept reading size chosen after a reload',
  );
  await settlesTo(fontSize, '18px', 'the list at the kept reading size after a reload');
  await shoot(page, '19-menu-strip');
  await page.getByLabel('글자 크기').selectOption('10.5');

  // One current customer: chosen on the customers page, shown by the benefits page; changed
  // there through the switcher, shown by the records page and back on the customers page.
  await list.locator('tr', { hasText: '김하늘' }).click();
  await menuItem('보기', '선택 고객 판매·혜택');
  await page.getByRole('heading', { name: '이용 혜택' }).waitFor();
  const head = page.locator('.qv-work-head');
  await head.getByText('김하늘').waitFor();
  const switcher = page.getByRole('region', { name: '고객 검색·변경' });
  await switcher.getByText('현재 고객: 김하늘').waitFor();
  await switcher.getByRole('searchbox', { name: '고객 검색·변경' }).fill('이서준');
  await switcher.getByRole('searchbox', { name: '고객 검색·변경' }).press('Enter');
  await head.getByText('이서준').waitFor();
  await shoot(page, '20-switcher-benefits');
  await nav(page, '고객 이력');
  await page.getByRole('heading', { name: '고객 이력' }).waitFor();
  await page.locator('.qv-work-head').getByText('이서준').waitFor();
  await nav(page, '고객');
  await page.getByRole('complementary', { name: '선택 고객 요약' }).getByRole('heading', { name: '이서준' }).waitFor();
  await settlesTo(
    () => list.locator('tr[aria-selected="true"]').getByText('이서준').count(),
    1,
    "이서준's row selected in the list",
  );

  // Several hits: Enter picks nothing, ArrowDown moves into the results.
  await nav(page, '고객 이력');
  const records = page.getByRole('region', { name: '고객 검색·변경' });
  const search = records.getByRole('searchbox', { name: '고객 검색·변경' });
  await search.fill('010');
  const hits = records.getByRole('list', { name: '고객 검색 결과' }).getByRole('button');
  await waitUntil(async () => (await hits.count()) > 1, 'the search "010" finding more than one customer');
  await search.press('Enter');
  await page.locator('.qv-work-head').getByText('이서준').waitFor();
  assert.equal(await search.inputValue(), '010');
  const hasFocus = (hit) => hit.evaluate((button) => button === document.activeElement);
  await search.press('ArrowDown');
  await settlesTo(() => hasFocus(hits.first()), true, 'the cursor on the first result after ArrowDown');
  await page.keyboard.press('ArrowDown');
  await settlesTo(() => hasFocus(hits.nth(1)), true, 'the cursor on the second result after another ArrowDown');
  await page.close();
});
