// The customer records page while another device holds the edit lease of the care record (the
// stand-in hub answers every edit-session request so): the page says who writes, a save keeps
// only the separate draft on this device and the stored care record is not written.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openAttached, programForFile, rawCodes, shootBoth } from './support/program.mjs';
import { seedRecords, storedRecords, syncMetaKeys } from './support/clinicRecords.mjs';
import { editSessionAnswer } from './support/hubAnswers.mjs';

const held = editSessionAnswer('held', {
  leaseId: 'lease-other-device',
  generation: 4,
  resourceKey: 'other',
  holder: { deviceId: 'tablet-7', staffId: 'STAFF-OTHER', displayName: '태블릿 관리사' },
});
const file = programForFile({
  signIn: 'STAFF-DEMO-THERAPIST',
  start: { scenario: { answers: { 'edit-session': held } } },
});
const CUSTOMER = 'QV-SYNTH-5e0a2b7c-1d3f-4a9b-8c6d-2e4f6a8b0c1d';
const VISIT = 'VISIT-E2E-CARE-HELD';

test('a care record held by another device is kept as a separate draft and the stored record is left alone', async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=records');
  await page.getByText('고객을 먼저 선택해주세요').waitFor();
  const status = (await file.program.invoke('hub_status')).resolved;
  await seedRecords(page, status.storeId, {
    customers: [{ id: CUSTOMER, name: '다른기기 고객', synthetic: true, syncScope: 'customerWorkspaces' }],
    visits: [{ id: VISIT, customerId: CUSTOMER, date: new Date().toISOString().slice(0, 10), round: '첫 방문' }],
    careRecords: [
      {
        id: `CARE-${VISIT}`,
        customerId: CUSTOMER,
        visitId: VISIT,
        status: 'draft',
        specialNote: 'PC 원본 메모',
        revision: 2,
      },
    ],
  });
  await page.goto(new URL(`/?mode=staff&page=records&customer=${CUSTOMER}&visit=${VISIT}`, attached.origin).href);
  const editor = page.getByRole('region', { name: '관리 기록' });
  await editor.getByText('태블릿 관리사 · 다른 기기에서 작성 중').waitFor();
  await editor.getByRole('button', { name: '이어서 작성 요청' }).waitFor();
  await shootBoth(page, 'records', 'lease-held');

  await editor.getByRole('button', { name: '별도 초안 작성' }).click();
  await editor.getByText('별도 초안 작성 중 · 다른 기기를 덮어쓰지 않음').waitFor();
  await editor.getByLabel('회차 특이사항').fill('이 기기 메모');
  await editor.getByRole('button', { name: '초안 저장' }).click();
  await editor.getByText('별도 초안을 이 기기에 보관했습니다. PC 기록은 변경하지 않았습니다.').waitFor();
  await editor.getByText('별도 초안 기기 보관 완료 · PC 반영 전').waitFor();
  await shootBoth(page, 'records', 'lease-held-separate-draft');
  assert.deepEqual(await rawCodes(page), []);

  const [record] = (await storedRecords(page, 'careRecords')).filter((r) => r.visitId === VISIT);
  assert.equal(record.specialNote, 'PC 원본 메모', 'the stored record is not written');
  assert.equal(record.revision, 2);
  const key =
    'local-edit-draft:v1:' +
    JSON.stringify([status.realmId, status.deviceId, 'STAFF-DEMO-THERAPIST', CUSTOMER, 'careRecord', `CARE-${VISIT}`]);
  assert.ok((await syncMetaKeys(page)).includes(key), 'the separate draft is kept under its key');
  const [draft] = (await storedRecords(page, 'syncMeta')).filter((entry) => entry.id === key);
  assert.equal(draft.draft.specialNote, '이 기기 메모');
  assert.equal(draft.localOnly, true);
  assert.equal(draft.baseRecord.specialNote, 'PC 원본 메모');

  // The other device's save arrives while this draft holds input: it waits, the input stays.
  await page.evaluate(
    async ({ id }) => {
      const names = (await indexedDB.databases()).map((database) => database.name);
      const db = await new Promise((resolve) => {
        const request = indexedDB.open(names.find((candidate) => candidate.includes('paired-desktop')));
        request.onsuccess = () => resolve(request.result);
      });
      await new Promise((resolve) => {
        const store = db.transaction('careRecords', 'readwrite').objectStore('careRecords');
        store.get(id).onsuccess = (event) => {
          const record = event.target.result;
          store.put({
            ...record,
            specialNote: '태블릿에서 보완',
            revision: 3,
            updatedAt: new Date().toISOString(),
          }).onsuccess = resolve;
        };
      });
      db.close();
      window.dispatchEvent(new CustomEvent('qv-local-records-changed'));
    },
    { id: `CARE-${VISIT}` },
  );
  await editor.getByText('PC 변경 반영 대기 · PC 변경을 확인했습니다. 편집 상태가 안정되면 반영합니다.').waitFor();
  assert.equal(await editor.getByLabel('회차 특이사항').inputValue(), '이 기기 메모');

  // Nothing but the lease's own questions reached the hub for this record: no acquire, no release.
  const actions = (await file.program.hubRequests())
    .filter((request) => request.action === 'edit-session')
    .map((request) => request.payload.request);
  assert.ok(actions.length > 0);
  for (const request of actions) {
    assert.deepEqual(request, {
      customerId: CUSTOMER,
      recordKind: 'careRecord',
      recordId: `CARE-${VISIT}`,
      action: 'presence',
    });
  }
  await page.close();
});
