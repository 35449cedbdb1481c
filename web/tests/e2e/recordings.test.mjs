// The settings section "녹음·보관" against the real program and the stand-in hub (its voice actions
// scripted): a director sets how long new recordings keep their audio, a refused form reaches no
// hub, and every role sees the review list of the recordings the store holds.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openAttached, programForFile, rawCodes, shootBoth, signInDemoStaff, VIEWPORTS } from './support/program.mjs';
import { voiceSegment } from './support/hubAnswers.mjs';
import { putRecords, storedRecords } from './support/clinicRecords.mjs';
import { settlesTo, waitUntil } from '../browser/support/waits.mjs';

const customerId = 'QV-SYNTH-0b7f4d6e-1c2a-4e9b-8f3d-5a6b7c8d9e0f';
const segment = voiceSegment({
  segmentId: 'SEG-SETTINGS-1',
  recordingId: 'REC-SETTINGS-1',
  sequence: 1,
  endSample: 48_000,
  endedAt: '2026-09-24T01:00:03Z',
  byteLength: 96_000,
  contentHash: `sha256:${'B'.repeat(43)}`,
  state: 'upload_pending',
  receiptId: null,
  pcAcknowledgedAt: null,
  protected: true,
  revision: 2,
});
const voice = {
  'voice-status': {
    result: {
      recording: null,
      elapsed: 0,
      inputSilenced: false,
      storedCount: 1,
      pendingCount: 1,
      engine: { state: 'engine_required' },
    },
  },
  'voice-list': {
    result: {
      recordings: [
        {
          recordingId: 'REC-SETTINGS-1',
          actorId: 'STAFF-DEMO-THERAPIST',
          scope: { kind: 'visit', customerId, visitId: 'VISIT-260924-AB12CD' },
          startedAt: '2026-09-24T01:00:00Z',
        },
      ],
      segments: [segment],
      nextCursor: null,
      policy: { version: 1, mode: 'after_confirmation', days: null },
      engine: { state: 'engine_required' },
    },
  },
  'voice-sync': { result: { requested: true } },
  'voice-bind': {
    result: {
      intakeDraftId: 'DRAFT-TRANSFER-1',
      scope: { kind: 'visit', customerId, visitId: 'VISIT-TRANSFER-1' },
      recordings: [],
    },
  },
  'voice-policy': { result: { policy: { version: 1, mode: 'days_after_confirmation', days: 45 } } },
};

const file = programForFile({ start: { scenario: { answers: voice } } });
const ids = /\b(?:QV-SYNTH|VISIT|STAFF)-[A-Za-z0-9-]+/g;

async function openRecordings() {
  const page = await openAttached(
    file.browser.context,
    await file.program.attach('main'),
    '/?mode=staff&page=settings',
  );
  await page.setViewportSize(VIEWPORTS[1]);
  await page.getByRole('navigation', { name: '설정 구역' }).getByRole('button', { name: '녹음·보관' }).click();
  await page.getByRole('heading', { name: '녹음·보관', exact: true }).waitFor();
  return page;
}

const policyRequests = async () =>
  (await file.program.hubRequests()).filter((request) => request.action === 'voice-policy');

test('a director keeps new recordings for a number of days; a form without days reaches no hub', async () => {
  const page = await openRecordings();
  const list = page.getByRole('list', { name: '녹음 구간' });
  await list.getByText('기기에 저장됨 · PC 전송 대기').waitFor();
  await list.getByText(/구간 2 · 3초/).waitFor();
  await list.getByRole('button', { name: '보호 해제' }).waitFor();
  // The stored policy is what the form shows first.
  const afterConfirmation = page.getByLabel('직원 확인·PC 반영 완료 후');
  await settlesTo(() => afterConfirmation.isChecked(), true, 'the stored policy chosen');
  await page
    .getByText('새 녹음부터 적용 · 기존 원음 유지 · 미확인·미수신·보호 원음은 자동삭제하지 않음')
    .first()
    .waitFor();
  await shootBoth(page, 'settings', '20-recording', { fullPage: true });

  await page.getByLabel('직원 확인 후 지정 일수 보관').check();
  const days = page.getByLabel('보관 일수');
  await settlesTo(() => days.inputValue(), '30', 'the days defaulting to 30');
  await days.fill('');
  await page.getByRole('button', { name: '보관 설정 저장' }).click();
  await page.getByRole('alert').getByText('원하는 일수를 입력해주세요.').waitFor();
  assert.deepEqual(await policyRequests(), []);
  // Unsaved: the other sections wait; cancelling shows the stored policy again.
  const screenSection = page.getByRole('navigation', { name: '설정 구역' }).getByRole('button', { name: '내 화면' });
  await settlesTo(() => screenSection.isDisabled(), true, 'the other sections waiting for the unsaved form');
  await page.getByRole('button', { name: '변경 취소' }).click();
  await settlesTo(() => afterConfirmation.isChecked(), true, 'the stored policy chosen again after cancelling');
  await settlesTo(() => screenSection.isDisabled(), false, 'the other sections open again after cancelling');
  await page.getByLabel('직원 확인 후 지정 일수 보관').check();
  await days.fill('');

  await days.pressSequentially('4일5');
  await settlesTo(() => days.inputValue(), '45', 'the field keeping digits only');
  await page.getByRole('button', { name: '보관 설정 저장' }).click();
  await page.getByText('앞으로 시작할 녹음의 보관 설정을 저장했습니다. 기존 원음은 변경하지 않았습니다.').waitFor();
  assert.deepEqual(
    (await policyRequests()).map((request) => request.payload),
    [{ policy: { version: 1, mode: 'days_after_confirmation', days: 45 } }],
  );
  await settlesTo(
    () => screenSection.isDisabled(),
    false,
    'the other sections open: a saved policy leaves nothing unsaved',
  );
  await settlesTo(
    () => page.getByLabel('직원 확인 후 지정 일수 보관').isChecked(),
    true,
    'the form showing the saved policy',
  );
  await settlesTo(() => days.inputValue(), '45', 'the saved days');
  await shootBoth(page, 'settings', '21-recording-saved', { fullPage: true });
  assert.deepEqual(await rawCodes(page, { shownOnPurpose: ids }), []);
  await page.close();
});

test('a therapist sees the review list of recordings without the policy form', async () => {
  await signInDemoStaff(file.program, 'STAFF-DEMO-THERAPIST');
  const page = await openRecordings();
  await page.getByRole('list', { name: '녹음 구간' }).getByText('기기에 저장됨 · PC 전송 대기').waitFor();
  assert.equal(await page.getByRole('button', { name: '보관 설정 저장' }).count(), 0);
  assert.equal(await page.getByRole('heading', { name: '새 녹음 원음 보관' }).count(), 0);
  await page.getByText('새 녹음부터 적용 · 기존 원음 유지 · 미확인·미수신·보호 원음은 자동삭제하지 않음').waitFor();
  await shootBoth(page, 'settings', '22-recording-therapist', { fullPage: true });
  assert.deepEqual(await rawCodes(page, { shownOnPurpose: ids }), []);
  await page.close();
});

/** The hub requests of `action` once `match` accepts one, waiting for it. */
/** The hub's requests of `action` matching `match`, made after the first `after` requests it recorded. */
function hubRequestsOnce(action, match, after = 0) {
  return waitUntil(
    async () => {
      const found = (await file.program.hubRequests())
        .slice(after)
        .filter((request) => request.action === action && match(request));
      return found.length > 0 && found;
    },
    `a ${action} request at the hub after its first ${after} requests`,
    { everyMs: 200 },
  );
}

test('the main window transfers recordings and binds saved intake recordings on a page without the voice dock', async () => {
  const opened = (await file.program.hubRequests()).length;
  const page = await openAttached(
    file.browser.context,
    await file.program.attach('main'),
    '/?mode=staff&page=customers',
  );
  await page.getByRole('heading', { name: '고객', exact: true }).waitFor();
  const status = (await file.program.invoke('hub_status')).resolved;
  const now = new Date().toISOString();
  // A questionnaire saved with a consultation recorded before it: the recording waits to be bound.
  await putRecords(page, {
    syncMeta: [
      {
        id: 'voice-bind-intent:DRAFT-TRANSFER-1',
        kind: 'voice-bind-intent',
        version: 1,
        draftId: 'DRAFT-TRANSFER-1',
        customerId,
        visitId: 'VISIT-TRANSFER-1',
        // The member signed in now (an earlier test may have signed in another).
        actorId: status.actorId,
        storeId: status.storeId,
        status: 'pending',
        createdAt: now,
        updatedAt: now,
        completedAt: null,
        deviceId: null,
      },
    ],
  });
  // The transfer this load asks for at once has arrived, so none of this load's is still on its way.
  await hubRequestsOnce('voice-sync', () => true, opened);
  const before = (await file.program.hubRequests()).length;
  // The window starts again, as after the program's start: the hand-over runs without the dock.
  await page.reload();
  await page.getByRole('heading', { name: '고객', exact: true }).waitFor();
  // Only requests made after the reload count: the pending segments are asked for again.
  await hubRequestsOnce('voice-sync', () => true, before);
  const [bind] = await hubRequestsOnce('voice-bind', () => true, before);
  assert.deepEqual(bind?.payload, { intakeDraftId: 'DRAFT-TRANSFER-1', customerId, visitId: 'VISIT-TRANSFER-1' });
  await settlesTo(
    async () =>
      (await storedRecords(page, 'syncMeta')).find((entry) => entry.id === 'voice-bind-intent:DRAFT-TRANSFER-1')
        ?.status,
    'complete',
    "the binding's intent completed",
    { everyMs: 200 },
  );
  assert.ok((await file.program.hubRequests()).length > before);
  assert.equal(await page.getByText('상담 음성 기록').count(), 0, 'no voice dock on this page');
  await page.close();
});
