// Appointments an older app version wrote, against the real program and the stand-in hub: they are
// listed apart from the calendar, adopted as new appointments under the current settings with a
// reason, sent to the hub as one "legacy" operation, and once the hub acknowledged it the older
// originals are kept apart on the device. Screenshots go to test-output/screenshots/.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { VIEWPORTS, openAttached, programForFile, rawCodes, shootBoth } from './support/program.mjs';
import { exchangedOperation, openEveryDay } from './support/appointments.mjs';
import { seedRecords, storedRecords } from './support/clinicRecords.mjs';
import { settlesTo } from '../browser/support/waits.mjs';

const file = programForFile();

test('older appointments are adopted as new ones through one legacy operation and their originals kept apart', async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=appointments');
  await page.setViewportSize(VIEWPORTS[1]);
  await page.getByRole('heading', { name: '예약', exact: true }).waitFor();
  const customer = (await storedRecords(page, 'customers')).find((c) => c.name === '김하늘');
  const today = new Intl.DateTimeFormat('en-CA', { timeZone: 'Asia/Seoul' }).format(new Date());

  // Settings open every day, so that today fits.
  await openEveryDay(page);

  // Two appointments as the version before the operation log kept them.
  const older = (id, over) => ({
    id,
    date: today,
    start: 600,
    end: 660,
    customerId: customer.id,
    customerName: customer.name,
    programId: 'P-OLD',
    programName: '옛 전신 관리',
    therapistId: 'T-OLD-7',
    therapistName: '관리사 2',
    roomId: 'room-1',
    roomName: '관리실 1',
    note: '이전 버전 예약',
    status: 'booked',
    ...over,
  });
  await seedRecords(page, customer.storeId, {
    localAppointments: [older('LEGACY-E2E-1'), older('LEGACY-E2E-2', { start: 720, end: 780, status: 'cancelled' })],
  });
  await page.reload();
  await page.getByRole('button', { name: '일간' }).click();
  await page.getByRole('button', { name: '업데이트 전 기기 예약 2건' }).click();
  const dialog = page.getByRole('dialog', { name: '양쪽 원본 비교' });
  await dialog.getByText('옛 전신 관리 · 관리사 2 · 관리실 1 · 60분').first().waitFor();
  await dialog.getByText('취소된 예약은 추가하지 않고 원본만 보관합니다.').waitFor();
  await dialog.getByRole('button', { name: '새 예약으로 추가' }).click();
  await dialog.getByText('변경 사유를 입력해주세요.').waitFor();
  await dialog.getByLabel('변경 사유').fill('업데이트 전 예약 정리');
  await dialog.getByLabel('현재 운영 설정의 새 예약으로 추가할 내용인지 확인했습니다. 기존 원본은 보관합니다.').check();
  await shootBoth(page, 'appointments', 'legacy-adoption');
  assert.deepEqual(await rawCodes(page), []);
  await dialog.getByRole('button', { name: '새 예약으로 추가' }).click();
  await page.getByText('업데이트 전 예약 1건을 새 예약으로 추가했습니다. 기존 원본은 보관됩니다.').waitFor();

  const operation = await exchangedOperation(file.program, 'legacy');
  assert.ok(operation, 'the adoption reached the hub');
  assert.equal(operation.schema, 'QV-APPOINTMENT-1');
  assert.deepEqual(operation.input, { legacyIds: ['LEGACY-E2E-1', 'LEGACY-E2E-2'], reason: '업데이트 전 예약 정리' });
  assert.deepEqual(operation.original.legacyIds, ['LEGACY-E2E-1', 'LEGACY-E2E-2']);
  const [adopted] = operation.original.records;
  assert.deepEqual(operation.generatedIds, [adopted.id]);
  assert.equal(operation.original.records.length, 1, 'the cancelled one adds nothing');
  assert.deepEqual(
    {
      date: adopted.date,
      start: adopted.start,
      end: adopted.end,
      status: adopted.status,
      revision: adopted.revision,
      adoptedFrom: adopted.adoptedFrom,
      note: adopted.note,
    },
    {
      date: today,
      start: 600,
      end: 660,
      status: 'booked',
      revision: 1,
      adoptedFrom: 'LEGACY-E2E-1',
      note: '이전 버전 예약',
    },
  );
  assert.deepEqual(
    adopted.segments.map((s) => [s.programName, s.therapistId, s.therapistName, s.roomId, s.start, s.end]),
    [['옛 전신 관리', 'therapist-2', '관리사 2', 'room-1', 600, 660]],
  );
  assert.deepEqual(
    operation.original.event.before.map((r) => r.id),
    ['LEGACY-E2E-1', 'LEGACY-E2E-2'],
  );

  // Acknowledged: the older originals are kept apart and the new appointment is on the calendar.
  await settlesTo(
    async () => {
      const stored = await storedRecords(page, 'localAppointments');
      const kept = stored.filter((r) => r.syncDisposition === 'local_original_only').map((r) => r.id);
      if (kept.length !== 2) await page.getByRole('button', { name: '예약 새로고침' }).click();
      return kept.sort();
    },
    ['LEGACY-E2E-1', 'LEGACY-E2E-2'],
    'the older originals kept apart',
    { everyMs: 200 },
  );
  await page.getByRole('button', { name: /업데이트 전 기기 예약/ }).waitFor({ state: 'detached' });
  await page.locator('.qv-appointments-block', { hasText: '김하늘' }).first().waitFor();
  await shootBoth(page, 'appointments', 'legacy-adopted');
  await page.close();
});
