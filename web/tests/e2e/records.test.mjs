// The customer records page's care record of a customer shared with the hub, against the real
// program and the stand-in hub's edit leases: the record is read-only until this device takes
// the lease, a save under the lease carries its fence, and the hand-over releases the lease
// naming the hub's acknowledgement of the save; a device that has not received the hub's
// latest revision does not edit under the lease and says what holds it; records that never
// leave the device (a proposal of the detailed chart) do not hold the lease. Screenshots go to test-output/screenshots/.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openAttached, programForFile, rawCodes, shootBoth } from './support/program.mjs';
import { putRecords, recordsOnceWritten, seedRecords, storedRecords, syncMetaKeys } from './support/clinicRecords.mjs';
import { settlesTo, staysAt } from '../browser/support/waits.mjs';

const file = programForFile({ signIn: 'STAFF-DEMO-THERAPIST' });
const CUSTOMER = 'QV-SYNTH-3c9e1f4a-8b2d-4e6f-a1c3-5d7e9f0b2a4c';
const VISIT = 'VISIT-E2E-CARE-LEASE';

test('a care record is written under the hub edit lease and handed over once the hub acknowledged it', async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=records');
  await page.getByText('고객을 먼저 선택해주세요').waitFor();
  const status = (await file.program.invoke('hub_status')).resolved;
  await seedRecords(page, status.storeId, {
    customers: [{ id: CUSTOMER, name: '작성권 고객', synthetic: true, syncScope: 'customerWorkspaces' }],
    visits: [{ id: VISIT, customerId: CUSTOMER, date: new Date().toISOString().slice(0, 10), round: '첫 방문' }],
  });
  await page.goto(new URL(`/?mode=staff&page=records&customer=${CUSTOMER}&visit=${VISIT}`, attached.origin).href);
  const editor = page.getByRole('region', { name: '관리 기록' });
  await editor.getByText('조회 중 · 작성할 때 편집 시작').waitFor();
  // Until the lease is taken nothing can be written.
  assert.equal(await editor.getByLabel('회차 특이사항').isDisabled(), true);
  assert.equal(await editor.getByRole('button', { name: '초안 저장' }).isDisabled(), true);
  await shootBoth(page, 'records', 'lease-view');

  await editor.getByRole('button', { name: '편집 시작·PC 최신 확인' }).click();
  await editor.getByText('이 기기에서 작성 중').waitFor();
  await editor.getByRole('group', { name: '진행한 프로그램' }).getByRole('button', { name: '전신 케어 60분' }).click();
  await editor.getByLabel('회차 특이사항').fill('왼쪽 어깨 주의');
  // While writing under the lease the input is also kept as the separate draft.
  await editor.getByText(/별도 초안 기기 보관: /).waitFor();
  await shootBoth(page, 'records', 'lease-editing');
  assert.deepEqual(await rawCodes(page), []);

  await editor.getByRole('button', { name: '저장 후 다른 기기에 이어주기' }).click();
  await editor.getByText('조회 중 · 작성할 때 편집 시작').waitFor();
  await shootBoth(page, 'records', 'lease-handed-over');

  // The program passes the hub only the resource, the action and the action's own members.
  const requests = (await file.program.hubRequests()).filter((request) => request.action === 'edit-session');
  const resource = { customerId: CUSTOMER, recordKind: 'careRecord', recordId: `CARE-${VISIT}` };
  const identity = {
    realmId: status.realmId,
    deviceId: status.deviceId,
    staffId: 'STAFF-DEMO-THERAPIST',
    windowId: 'main',
  };
  const acquire = requests.find((request) => request.payload.request.action === 'acquire');
  assert.deepEqual(acquire.payload, { request: { ...resource, action: 'acquire' } });
  const release = requests.find((request) => request.payload.request.action === 'release');
  assert.ok(release, 'the lease was released');
  const { leaseId, generation, acknowledgedOperationId } = release.payload.request;
  assert.deepEqual(release.payload, {
    request: { ...resource, action: 'release', leaseId, generation, acknowledgedOperationId },
  });
  assert.match(leaseId, /^lease-/);
  assert.match(acknowledgedOperationId, /\S/);

  const [saved] = (await storedRecords(page, 'careRecords')).filter((record) => record.visitId === VISIT);
  assert.equal(saved.id, `CARE-${VISIT}`);
  assert.equal(saved.specialNote, '왼쪽 어깨 주의');
  assert.equal(saved.status, 'draft');
  assert.deepEqual(saved.editFence, {
    leaseId,
    generation,
    resourceKey: `${CUSTOMER}:careRecord:CARE-${VISIT}`,
    deviceId: status.deviceId,
    staffId: 'STAFF-DEMO-THERAPIST',
  });
  // The separate draft held what was saved: it is gone once the hub confirmed the customer.
  await settlesTo(
    async () => (await syncMetaKeys(page)).filter((key) => key.startsWith('local-edit-draft:v1:')),
    [],
    'the separate draft gone',
    { everyMs: 200 },
  );
  await page.close();
});

test("a care record whose customer still has an open conflict here is not edited under the hub's lease", async () => {
  const customer = 'QV-SYNTH-9d4b2e6a-1c3f-4a5b-8e7d-6f0a1b2c3d4e';
  const visit = 'VISIT-E2E-CARE-BEHIND';
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=records');
  await page.getByText('고객을 먼저 선택해주세요').waitFor();
  const status = (await file.program.invoke('hub_status')).resolved;
  await seedRecords(page, status.storeId, {
    customers: [{ id: customer, name: '미반영 고객', synthetic: true, syncScope: 'customerWorkspaces' }],
    visits: [{ id: visit, customerId: customer, date: new Date().toISOString().slice(0, 10), round: '첫 방문' }],
  });
  // The hub refused an earlier change of this customer: until the staff resolve it, this device
  // cannot show that it holds the hub's latest revision.
  const at = new Date().toISOString();
  await putRecords(page, {
    syncConflicts: [
      {
        id: 'conflict:op-e2e-behind',
        operationId: 'op-e2e-behind',
        type: 'same_base_revision',
        source: 'push',
        severity: 'normal',
        status: 'open',
        realmId: status.realmId,
        storeName: 'customerWorkspaces',
        recordId: customer,
        receivedAtLocal: at,
        updatedAtLocal: at,
      },
    ],
  });
  await page.goto(new URL(`/?mode=staff&page=records&customer=${customer}&visit=${visit}`, attached.origin).href);
  const editor = page.getByRole('region', { name: '관리 기록' });
  await editor.getByText('조회 중 · 작성할 때 편집 시작').waitFor();
  await editor.getByRole('button', { name: '편집 시작·PC 최신 확인' }).click();
  await editor
    .getByText('PC 최신 반영을 확인하지 못했습니다. 대기·충돌 내역을 확인해주세요. 별도 초안은 유지됩니다.')
    .waitFor();
  await editor.getByText('별도 초안 작성 중 · 다른 기기를 덮어쓰지 않음').waitFor();
  // The bar names what holds the hub's acknowledgement, so the staff know what to settle.
  await editor.getByText('PC 반영을 기다리는 내역: 고객 기록 묶음 겹친 내용 확인 필요 1건').waitFor();
  await shootBoth(page, 'records', 'lease-not-latest');
  assert.deepEqual(await rawCodes(page), []);

  // The hub did give this device the lease, yet a save keeps only the separate draft.
  const acquired = (await file.program.hubRequests()).filter(
    (request) =>
      request.action === 'edit-session' &&
      request.payload.request.customerId === customer &&
      request.payload.request.action === 'acquire',
  );
  assert.equal(acquired.length, 1);
  await editor.getByLabel('회차 특이사항').fill('반영 전 메모');
  await editor.getByRole('button', { name: '초안 저장' }).click();
  await editor.getByText('별도 초안을 이 기기에 보관했습니다. PC 기록은 변경하지 않았습니다.').waitFor();
  const stored = (await storedRecords(page, 'careRecords')).filter((record) => record.visitId === visit);
  assert.deepEqual(stored, [], 'no care record is written without the latest revision');
  await page.close();
});

test('a quick record is completed under the lease after a detailed chart proposed a program to the customer', async () => {
  const customer = 'QV-SYNTH-5e8a1c2d-3b4f-4a6e-9d7c-8b0a2e4f6c1d';
  const visit = 'VISIT-E2E-CARE-PROPOSAL';
  const home = await file.program.attach('main');
  const page = await openAttached(file.browser.context, home, '/?mode=staff&page=chart');
  await page.getByText('차트를 열 고객을 먼저 선택해 주세요.').waitFor();
  const status = (await file.program.invoke('hub_status')).resolved;
  await seedRecords(page, status.storeId, {
    customers: [{ id: customer, name: '제안 고객', synthetic: true, syncScope: 'customerWorkspaces' }],
    visits: [{ id: visit, customerId: customer, date: new Date().toISOString().slice(0, 10), round: '첫 방문' }],
  });
  await page.goto(new URL(`/?mode=staff&page=chart&customer=${customer}&visit=${visit}`, home.origin).href);
  await page.getByRole('heading', { name: '제안 고객 · 차트' }).waitFor();
  await page.getByRole('button', { name: '상세 입력·녹음' }).click();
  await page.getByRole('button', { name: '편집 시작·PC 최신 확인' }).click();
  await page.getByText('이 기기에서 작성 중').waitFor();
  await page.getByRole('button', { name: '전신 케어 60분' }).click();
  await page.getByRole('button', { name: '추천 후보 저장' }).click();
  // The proposal stays on this device: it is written, and its outbox item never reaches the hub.
  const [proposal] = await recordsOnceWritten(page, 'salesProposals', (record) => record.customerId === customer);
  assert.ok(proposal, 'the proposal was written');
  assert.equal(proposal.visitId, visit);
  await page.getByText('차팅 기록을 이 기기에 저장했습니다.').waitFor();

  await page.goto(new URL(`/?mode=staff&page=records&customer=${customer}&visit=${visit}`, home.origin).href);
  const editor = page.getByRole('region', { name: '관리 기록' });
  await editor.getByText('조회 중 · 작성할 때 편집 시작').waitFor();
  await editor.getByRole('button', { name: '편집 시작·PC 최신 확인' }).click();
  await editor.getByText('이 기기에서 작성 중').waitFor();
  await editor.getByRole('group', { name: '진행한 프로그램' }).getByRole('button', { name: '전신 케어 60분' }).click();
  await editor
    .getByRole('group', { name: '고객 반응 단계' })
    .getByRole('button', { name: /편안함 증가/ })
    .click();
  await editor.getByRole('button', { name: '기록 완료' }).click();
  await editor.getByText('관리 기록을 이 기기에 저장했습니다.').waitFor();
  await shootBoth(page, 'records', 'lease-after-proposal');
  assert.deepEqual(await rawCodes(page), []);

  const [saved] = (await storedRecords(page, 'careRecords')).filter((record) => record.visitId === visit);
  assert.equal(saved.status, 'complete');
  assert.match(saved.editFence?.leaseId ?? '', /^lease-/, 'the record was written under the lease');
  const outbox = await storedRecords(page, 'syncOutbox');
  const proposalItem = outbox.find((item) => item.storeName === 'salesProposals' && item.recordId === proposal.id);
  assert.ok(proposalItem, 'the proposal was recorded for the outbox');
  assert.notEqual(proposalItem.status, 'synced');
  await page.close();
});

test('a shared note is edited as a new version, a stale edit waits for the choice, and the care record names its members', async () => {
  const customer = 'QV-E2E-NOTES';
  const visit = 'VISIT-E2E-NOTES';
  const home = await file.program.attach('main');
  const page = await openAttached(file.browser.context, home, '/?mode=staff&page=records');
  await page.getByText('고객을 먼저 선택해주세요').waitFor();
  const status = (await file.program.invoke('hub_status')).resolved;
  await seedRecords(page, status.storeId, {
    customers: [{ id: customer, name: '메모 고객' }],
    staffMembers: [
      { id: 'STAFF-E2E-LEFT', displayName: '전직원', role: 'therapist', employmentState: 'departed' },
      { id: 'STAFF-E2E-HQ', displayName: '본사담당', role: 'hq', employmentState: 'active' },
    ],
    visits: [{ id: visit, customerId: customer, date: new Date().toISOString().slice(0, 10), round: '첫 방문' }],
    careRecords: [
      {
        id: `CARE-${visit}`,
        customerId: customer,
        visitId: visit,
        status: 'complete',
        responsibleStaffId: 'STAFF-E2E-LEFT',
        therapistId: 'STAFF-E2E-LEFT',
        lastEditedByStaffId: 'STAFF-E2E-HQ',
        performedCareItems: [{ programId: 'PROGRAM-E2E', nameSnapshot: '지난 관리' }],
        responseTags: ['not_checked'],
        responseLevel: null,
      },
    ],
  });
  await page.goto(new URL(`/?mode=staff&page=records&customer=${customer}&visit=${visit}`, home.origin).href);
  const editor = page.getByRole('region', { name: '관리 기록' });
  await editor.getByText('담당 전직원 · 퇴사 · 최근 보완: 본사담당 · 본사 마스터').waitFor();
  await editor.getByRole('button', { name: '수정 저장' }).click();
  await editor.getByText(/^관리 기록을 완료했습니다 · 이 기기에 저장됨 · \d\d:\d\d$/).waitFor();

  const notes = page.getByRole('region', { name: '전 직원 공유메모' });
  await notes.getByLabel('공유메모 *').fill('강한 압 주의');
  await notes.getByRole('button', { name: '공유메모 추가' }).click();
  await notes.getByText('공유메모를 추가했습니다.').waitFor();
  await notes.getByRole('button', { name: '수정', exact: true }).click();
  await notes.getByText('원문을 덮지 않고 새 버전으로 저장합니다').waitFor();
  await notes.getByLabel('새 버전 내용').fill('강한 압 주의 · 목 부위 특히');
  await notes.getByRole('button', { name: '새 버전 저장' }).click();
  await notes.getByText('공유메모의 새 버전을 저장했습니다.').waitFor();
  const [note] = await recordsOnceWritten(
    page,
    'sharedNotes',
    (record) => record.customerId === customer && record.version === 2,
  );
  assert.equal(note.text, '강한 압 주의 · 목 부위 특히');
  const events = (await storedRecords(page, 'sharedNoteEvents')).filter((event) => event.noteId === note.id);
  assert.deepEqual(events.map((event) => [event.action, event.textSnapshot]).sort(), [
    ['create', '강한 압 주의'],
    ['edit', '강한 압 주의 · 목 부위 특히'],
  ]);

  // Another member saves a newer version while this edit is open: nothing is saved until the choice.
  await notes.getByRole('button', { name: '수정', exact: true }).click();
  await notes.getByLabel('새 버전 내용').fill('내가 쓴 새 내용');
  await putRecords(page, {
    sharedNotes: [{ ...note, text: '다른 직원의 새 내용', revision: note.revision + 1, version: 3 }],
  });
  await notes.getByRole('button', { name: '새 버전 저장' }).click();
  const stale = notes.getByRole('alert', { name: '공유메모 수정 겹침' });
  await stale.getByText('다른 직원이 먼저 수정했습니다.').waitFor();
  await stale.getByText('최신 내용: 다른 직원의 새 내용').waitFor();
  await stale.getByText('내 내용: 내가 쓴 새 내용').waitFor();
  await shootBoth(page, 'records', 'shared-note-stale-edit');
  await staysAt(
    async () => (await storedRecords(page, 'sharedNotes')).find((record) => record.id === note.id)?.text,
    '다른 직원의 새 내용',
    'the stored note left as the other member saved it',
  );
  await stale.getByRole('button', { name: '내 내용 유지 후 재검토' }).click();
  await settlesTo(
    () => notes.getByLabel('새 버전 내용').inputValue(),
    '내가 쓴 새 내용',
    'my text kept for the review',
  );
  await notes.getByRole('button', { name: '새 버전 저장' }).click();
  await notes.getByText('공유메모의 새 버전을 저장했습니다.').waitFor();
  const [reviewed] = await recordsOnceWritten(
    page,
    'sharedNotes',
    (record) => record.id === note.id && record.text === '내가 쓴 새 내용',
  );
  assert.equal(reviewed.version, 4);

  // "최신 내용 사용" drops my text and saves nothing.
  await notes.getByRole('button', { name: '수정', exact: true }).click();
  await notes.getByLabel('새 버전 내용').fill('버릴 내용');
  await putRecords(page, {
    sharedNotes: [{ ...reviewed, text: '또 다른 내용', revision: reviewed.revision + 1, version: 5 }],
  });
  await notes.getByRole('button', { name: '새 버전 저장' }).click();
  await stale.getByRole('button', { name: '최신 내용 사용' }).click();
  await settlesTo(() => notes.getByLabel('새 버전 내용').count(), 0, 'my text dropped for the latest');
  const kept = (await storedRecords(page, 'sharedNotes')).find((record) => record.id === note.id);
  assert.equal(kept.text, '또 다른 내용');
  assert.deepEqual(await rawCodes(page), []);
  await page.close();
});
