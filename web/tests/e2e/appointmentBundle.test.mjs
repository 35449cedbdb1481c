// The appointment editor's bundle import against the real program and the stand-in hub: a
// customer's bought bundle fills the program rows in its order with its durations, and the
// booking that reaches the hub carries exactly those programs; no pass is used by saving.
// Screenshots at 1024×720 and 1440×960 go to test-output/screenshots/.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { VIEWPORTS, openAttached, programForFile, rawCodes, shootBoth } from './support/program.mjs';
import { exchangedOperation, openEveryDay } from './support/appointments.mjs';
import { seedRecords, storedRecords } from './support/clinicRecords.mjs';

const file = programForFile();

test("a customer's bundle fills the program rows in order and the booking sent to the hub carries them", async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=appointments');
  await page.setViewportSize(VIEWPORTS[1]);
  await page.getByRole('heading', { name: '예약', exact: true }).waitFor();
  const customer = (await storedRecords(page, 'customers')).find((c) => c.name === '김하늘');
  const programs = (await storedRecords(page, 'programs')).filter(
    (p) => p.active !== false && p.storeId === customer.storeId,
  );
  assert.ok(programs.length >= 2, 'two active programs');
  const [second, first] = programs;
  const benefitsBefore = (await storedRecords(page, 'benefitLedgerEntries').catch(() => [])).length;
  await seedRecords(page, customer.storeId, {
    bundlePurchases: [
      {
        id: 'BUNDLE-PURCHASE-E2E-1',
        customerId: customer.id,
        customerName: customer.name,
        bundleId: 'BUNDLE-E2E',
        bundleName: '집중 결합 2종',
        kind: 'fixed',
        agreedPrice: 150000,
        lines: [
          { slotId: 's1', slotName: '1구성', programId: first.id, name: first.name, duration: 45, quantity: 3 },
          { slotId: 's2', slotName: '2구성', programId: second.id, name: second.name, duration: 30, quantity: 3 },
        ],
        intentId: 'E2E-INTENT-1',
      },
    ],
  });

  // Settings open every day so the booking fits any weekday.
  await page.reload();
  await openEveryDay(page);

  await page.getByRole('button', { name: '일간' }).click();
  await page.getByRole('button', { name: '관리사 2 11:00 새 예약' }).click();
  const editor = page.getByRole('dialog', { name: '새 예약' });
  const bundles = editor.getByRole('group', { name: '구매한 결합상품에서 순서·시간 넣기' });
  await bundles.getByText('구매한 결합상품에서 순서·시간 넣기').click();
  await bundles.getByText('고객을 먼저 선택하면 구매한 결합상품을 불러올 수 있습니다.').waitFor();
  await editor.getByLabel('예약 고객 찾기').fill('김하늘');
  await editor.locator('.qv-list-item', { hasText: '김하늘' }).first().click();
  await bundles.getByText('순서·시간만 불러옵니다. 예약 저장으로 이용권이 차감되지는 않습니다.').waitFor();
  await bundles
    .getByRole('button', { name: new RegExp(`^집중 결합 2종 · .* · ${first.name} → ${second.name}$`) })
    .click();
  const rows = editor.locator('.qv-program-row');
  await rows.nth(1).waitFor();
  assert.equal(await rows.count(), 2);
  assert.equal(await rows.nth(0).locator('select').first().inputValue(), first.id);
  assert.equal(await rows.nth(1).locator('select').first().inputValue(), second.id);
  assert.deepEqual(await editor.getByLabel('관리 시간(분)').evaluateAll((inputs) => inputs.map((i) => i.value)), [
    '45',
    '30',
  ]);
  await shootBoth(page, 'appointments', 'bundle-import');
  assert.deepEqual(await rawCodes(page), []);
  await editor.getByRole('button', { name: '예약 저장' }).click();
  await page.getByText('1건 저장 완료 · 이 기기에 보관됨').waitFor();

  const operation = await exchangedOperation(file.program, 'appointment');
  assert.ok(operation, 'the booking reached the hub');
  const place = { therapistId: 'therapist-2', roomId: 'room-1' };
  assert.deepEqual(operation.input.segments, [
    { programId: first.id, duration: 45, buffer: first.preparationMinutes ?? 0, ...place },
    { programId: second.id, duration: 30, buffer: second.preparationMinutes ?? 0, ...place },
  ]);
  const [record] = operation.original.records;
  assert.equal(record.customerId, customer.id);
  assert.equal(record.start, 660);
  assert.deepEqual(
    record.segments.map((s) => [s.programId, s.start, s.careEnd]),
    [
      [first.id, 660, 705],
      [second.id, 705 + (first.preparationMinutes ?? 0), 735 + (first.preparationMinutes ?? 0)],
    ],
  );
  // Saving the booking used no pass.
  assert.equal((await storedRecords(page, 'benefitLedgerEntries').catch(() => [])).length, benefitsBefore);
  await page.close();
});
