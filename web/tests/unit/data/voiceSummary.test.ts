import { describe, expect, it } from 'vitest';
import { openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import { voiceBindIntentKey } from '../../../src/data/customers/intake';
import {
  bindIntentOf,
  checkBindAnswer,
  checkDeletePreview,
  checkDeleteReceipt,
  checkPolicy,
  completeBindIntent,
  deleteQuestion,
  deleteReasonProblem,
  pendingBindIntents,
  daysDigits,
  policyFromForm,
  policyNote,
} from '../../../src/data/voiceActions';
import type { VoiceSegment } from '../../../src/data/voiceRecords';
import {
  appliedReceiptMatches,
  applyVoiceSummary,
  checkConfirmed,
  noteWithSummary,
  summaryRefOf,
  type VoiceSummaryRef,
} from '../../../src/data/voiceSummary';

const therapist = { id: 'STAFF-T', role: 'therapist', storeId: 'STORE-1', authenticated: true as const };
const now = new Date('2026-12-14T03:00:00Z');
let counter = 0;

async function database(): Promise<ClinicDatabase> {
  const db = await openClinicDatabase(`qv-voice-${Date.now()}-${counter++}`, { announce: () => undefined });
  await db.run('visits', 'readwrite', (tx) => {
    tx.objectStore('visits').put({ id: 'V1', storeId: 'STORE-1', customerId: 'C1', date: '2026-12-14', revision: 1 });
    tx.objectStore('visits').put({ id: 'V2', storeId: 'STORE-2', customerId: 'C1', date: '2026-12-14', revision: 1 });
  });
  return db;
}

async function codeOf(work: () => unknown): Promise<string> {
  try {
    await work();
  } catch (error) {
    return (error as { code: string }).code;
  }
  return 'accepted';
}

const HASH = `sha256:${'B'.repeat(43)}`;
const segment = {
  segmentId: 'SEG-1',
  recordingId: 'REC-1',
  sequence: 0,
  startSample: 0,
  endSample: 16_000,
  sampleRate: 16_000,
  byteLength: 32_000,
  startedAt: '2026-12-14T02:00:00Z',
  revision: 3,
  protected: false,
  contentHash: HASH,
  summaryDraft: null,
} as VoiceSegment;
const confirmedAnswer = {
  ...segment,
  revision: 4,
  summaryDraft: '목 긴장 완화 선호',
  confirmedSummaryId: 'SUM-1',
  confirmedAt: '2026-12-14T02:59:00Z',
  confirmedActorId: 'STAFF-T',
};
const ref = (overrides: Partial<VoiceSummaryRef> = {}): VoiceSummaryRef => ({
  ...summaryRefOf(confirmedAnswer as VoiceSegment, 'STAFF-T'),
  ...overrides,
});

describe('confirming a summary', () => {
  it.each([
    ['the answer as asked', {}, 'accepted'],
    ['another segment', { segmentId: 'SEG-2' }, 'VOICE_SCOPE_MISMATCH'],
    ['another recording', { recordingId: 'REC-2' }, 'VOICE_SCOPE_MISMATCH'],
    ['other audio', { contentHash: `sha256:${'C'.repeat(43)}` }, 'VOICE_SCOPE_MISMATCH'],
    ['another text', { summaryDraft: '다른 요약' }, 'VOICE_SCOPE_MISMATCH'],
    ['no summary id', { confirmedSummaryId: null }, 'VOICE_SCOPE_MISMATCH'],
    ['no confirmation time', { confirmedAt: 'later' }, 'VOICE_SCOPE_MISMATCH'],
  ])('%s', async (_name, change, code) => {
    expect(await codeOf(() => checkConfirmed(segment, { ...confirmedAnswer, ...change }, '목 긴장 완화 선호'))).toBe(
      code,
    );
  });
});

describe('the summary on the care record', () => {
  const scope = { customerId: 'C1', visitId: 'V1' };
  const ctx = { actor: therapist, deviceId: 'DEV-1', now };

  it('appends the reference and the note line once; the same summary again writes nothing', async () => {
    const db = await database();
    await db.run('careRecords', 'readwrite', (tx) =>
      tx.objectStore('careRecords').put({
        id: 'CARE-V1',
        storeId: 'STORE-1',
        customerId: 'C1',
        visitId: 'V1',
        status: 'draft',
        revision: 2,
        specialNote: '어깨 통증  \n',
      }),
    );
    const first = await applyVoiceSummary(db, scope, ref(), ctx);
    expect(first).toMatchObject({ careRecordId: 'CARE-V1', summaryId: 'SUM-1', written: true, scope });
    const again = await applyVoiceSummary(db, scope, ref(), ctx);
    expect(again.written).toBe(false);
    const record = await db.readOne<Record<string, unknown>>('careRecords', 'CARE-V1');
    expect(record?.revision).toBe(3);
    expect(record?.voiceSummaryRefs).toEqual([ref()]);
    expect(record?.specialNote).toBe('어깨 통증\n[상담 녹음 확정 요약] 목 긴장 완화 선호');
    const outbox = await db.readAll<Record<string, unknown>>('syncOutbox');
    expect(outbox.filter((item) => item.id === 'sync:careRecords:CARE-V1')).toHaveLength(1);
  });

  it('creates the care record of a visit that has none', async () => {
    const db = await database();
    await applyVoiceSummary(db, scope, ref(), ctx);
    const record = await db.readOne<Record<string, unknown>>('careRecords', 'CARE-V1');
    expect(record).toMatchObject({ status: 'draft', storeId: 'STORE-1', revision: 1, responsibleStaffId: 'STAFF-T' });
    expect(record?.specialNote).toBe('[상담 녹음 확정 요약] 목 긴장 완화 선호');
  });

  it.each([
    ['a visit of another customer', { customerId: 'C2', visitId: 'V1' }, ref(), {}, 'VOICE_SCOPE_MISMATCH'],
    ['a visit of another store', { customerId: 'C1', visitId: 'V2' }, ref(), {}, 'VOICE_SCOPE_MISMATCH'],
    ['a missing visit', { customerId: 'C1', visitId: 'V9' }, ref(), {}, 'VOICE_SCOPE_MISMATCH'],
    ['a blank text', scope, ref({ text: '  ' }), {}, 'VOICE_INVALID_INPUT'],
    ['a text over 12,000 bytes', scope, ref({ text: '가'.repeat(4_001) }), {}, 'VOICE_INVALID_INPUT'],
    ['a stale care record revision', scope, ref(), { expectedRevision: 1 }, 'STALE_REVISION'],
  ])('%s is refused and nothing is written', async (_name, where, summary, extra, code) => {
    const db = await database();
    expect(await codeOf(() => applyVoiceSummary(db, where, summary, { ...ctx, ...extra }))).toBe(code);
    expect(await db.readAll('careRecords')).toEqual([]);
    expect(await db.readAll('syncOutbox')).toEqual([]);
  });

  it.each([
    ['another text under the same summary id', ref({ text: '다른 요약' })],
    ['another summary of the same segment', ref({ summaryId: 'SUM-9' })],
    ['the same summary confirmed by someone else', ref({ actorId: 'STAFF-X' })],
  ])('%s conflicts', async (_name, second) => {
    const db = await database();
    await applyVoiceSummary(db, scope, ref(), ctx);
    expect(await codeOf(() => applyVoiceSummary(db, scope, second, ctx))).toBe('VOICE_SUMMARY_CONFLICT');
    const record = await db.readOne<Record<string, unknown>>('careRecords', 'CARE-V1');
    expect(record?.voiceSummaryRefs).toHaveLength(1);
  });

  it('a 51st reference is refused', async () => {
    const db = await database();
    for (let i = 0; i < 50; i++) {
      await applyVoiceSummary(db, scope, ref({ summaryId: `SUM-${i}`, segmentId: `SEG-${i}` }), ctx);
    }
    expect(
      await codeOf(() => applyVoiceSummary(db, scope, ref({ summaryId: 'SUM-50', segmentId: 'SEG-50' }), ctx)),
    ).toBe('VOICE_SUMMARY_LIMIT');
    const record = await db.readOne<Record<string, unknown>>('careRecords', 'CARE-V1');
    expect(record?.voiceSummaryRefs).toHaveLength(50);
    expect(record?.revision).toBe(50);
  });

  it('a journalled write answers its first result again when the journal replays it', async () => {
    const db = await database();
    const receipt = { id: 'EDIT-1', digest: `sha256:${'D'.repeat(43)}`, workspaceId: 'WS-1' };
    const first = await applyVoiceSummary(db, scope, ref(), { ...ctx, storageReceipt: receipt });
    const later = new Date('2026-12-14T04:00:00Z');
    const replayed = await applyVoiceSummary(db, scope, ref(), { ...ctx, now: later, storageReceipt: receipt });
    expect(replayed).toEqual(first);
    const record = await db.readOne<Record<string, unknown>>('careRecords', 'CARE-V1');
    expect(record?.revision).toBe(1);
  });

  it('the note keeps what was there', () => {
    expect(noteWithSummary('', '요약')).toBe('[상담 녹음 확정 요약] 요약');
    expect(noteWithSummary('첫 줄\n둘째 줄 \n\n', '요약')).toBe('첫 줄\n둘째 줄\n[상담 녹음 확정 요약] 요약');
  });

  it('the applied receipt must match in every member', () => {
    const applied = {
      careRecordId: 'CARE-V1',
      summaryId: 'SUM-1',
      contentHash: HASH,
      scope,
      appliedAt: '2026-12-14T03:00:00.000Z',
      written: true,
    };
    const answer = {
      ...confirmedAnswer,
      appliedRecordId: 'CARE-V1',
      appliedAt: applied.appliedAt,
      appliedReceiptId: 'APPLIED-1',
    };
    const confirmed = confirmedAnswer as VoiceSegment;
    expect(appliedReceiptMatches(answer, confirmed, applied)).toBe(true);
    for (const change of [
      { appliedReceiptId: null },
      { appliedRecordId: 'CARE-V2' },
      { appliedAt: '2026-12-14T03:00:01.000Z' },
      { confirmedSummaryId: 'SUM-2' },
      { contentHash: `sha256:${'C'.repeat(43)}` },
    ]) {
      expect(appliedReceiptMatches({ ...answer, ...change }, confirmed, applied)).toBe(false);
    }
  });
});

describe('binding intake recordings', () => {
  const intentEntry = (draftId: string, extra: Record<string, unknown> = {}) => ({
    id: voiceBindIntentKey(draftId),
    kind: 'voice-bind-intent',
    version: 1,
    draftId,
    customerId: 'C1',
    visitId: 'V1',
    actorId: 'STAFF-T',
    storeId: 'STORE-1',
    status: 'pending',
    createdAt: '2026-12-14T01:00:00Z',
    updatedAt: '2026-12-14T01:00:00Z',
    completedAt: null,
    deviceId: 'DEV-1',
    ...extra,
  });

  it("takes only the staff member's pending intents of the store and marks them complete", async () => {
    const db = await database();
    await db.run('syncMeta', 'readwrite', (tx) => {
      const meta = tx.objectStore('syncMeta');
      meta.put(intentEntry('DRAFT-B', { createdAt: '2026-12-14T02:00:00Z' }));
      meta.put(intentEntry('DRAFT-A'));
      meta.put(intentEntry('DRAFT-OTHER-STAFF', { actorId: 'STAFF-X' }));
      meta.put(intentEntry('DRAFT-OTHER-STORE', { storeId: 'STORE-2' }));
      meta.put(intentEntry('DRAFT-DONE', { status: 'complete' }));
    });
    const pending = await pendingBindIntents(db, therapist);
    expect(pending.map((intent) => intent.draftId)).toEqual(['DRAFT-A', 'DRAFT-B']);
    await completeBindIntent(db, pending[0], now);
    expect(await db.readOne('syncMeta', voiceBindIntentKey('DRAFT-A'))).toMatchObject({
      status: 'complete',
      completedAt: now.toISOString(),
    });
    expect((await pendingBindIntents(db, therapist)).map((intent) => intent.draftId)).toEqual(['DRAFT-B']);
    for (const draft of ['DRAFT-A', 'DRAFT-OTHER-STAFF', 'DRAFT-OTHER-STORE', 'DRAFT-MISSING']) {
      expect(await codeOf(() => bindIntentOf(db, draft, therapist))).toBe('VOICE_BIND_INTENT_NOT_FOUND');
    }
    expect((await bindIntentOf(db, 'DRAFT-B', therapist)).visitId).toBe('V1');
  });

  const intent = {
    key: 'k',
    draftId: 'DRAFT-A',
    customerId: 'C1',
    visitId: 'V1',
    actorId: 'STAFF-T',
    storeId: 'STORE-1',
  };
  const visitScope = { kind: 'visit', customerId: 'C1', visitId: 'V1' };
  it.each([
    [
      'the bound draft in the visit scope',
      { intakeDraftId: 'DRAFT-A', scope: visitScope, recordings: [{ scope: visitScope }] },
      'accepted',
    ],
    ['another draft', { intakeDraftId: 'DRAFT-B', scope: visitScope }, 'VOICE_SCOPE_MISMATCH'],
    ['another visit', { intakeDraftId: 'DRAFT-A', scope: { ...visitScope, visitId: 'V2' } }, 'VOICE_SCOPE_MISMATCH'],
    [
      'still a draft scope',
      { intakeDraftId: 'DRAFT-A', scope: { kind: 'intake_draft', intakeDraftId: 'DRAFT-A' } },
      'VOICE_SCOPE_MISMATCH',
    ],
    [
      'a recording of another visit',
      {
        intakeDraftId: 'DRAFT-A',
        scope: visitScope,
        recordings: [{ scope: visitScope }, { scope: { ...visitScope, customerId: 'C2' } }],
      },
      'VOICE_SCOPE_MISMATCH',
    ],
  ])('%s', async (_name, answer, code) => {
    expect(await codeOf(() => checkBindAnswer(answer, intent))).toBe(code);
  });
});

describe('retention policy', () => {
  it.each([
    [{ version: 1, mode: 'off', days: null }, true],
    [{ version: 1, mode: 'after_confirmation', days: null }, true],
    [{ version: 1, mode: 'days_after_confirmation', days: 30 }, true],
    [{ version: 1, mode: 'days_after_confirmation', days: 0 }, false],
    [{ version: 1, mode: 'days_after_confirmation', days: 1.5 }, false],
    [{ version: 1, mode: 'off', days: 3 }, false],
    [{ version: 2, mode: 'off', days: null }, false],
    [{ version: 1, mode: 'off', days: null, extra: true }, false],
  ])('%j is a policy: %s', (value, accepted) => expect(checkPolicy(value) !== null).toBe(accepted));

  // The days field keeps digits only and takes any positive safe integer.
  it.each([
    ['30', 30],
    [' 14 ', 14],
    ['365000', 365000],
    [String(Number.MAX_SAFE_INTEGER), Number.MAX_SAFE_INTEGER],
    ['9007199254740992', null],
    ['', null],
    ['0', null],
    ['-3', null],
    ['1.5', null],
    ['1e3', null],
  ])('days %j → %j', (text, days) => {
    const policy = policyFromForm('days_after_confirmation', text);
    expect(policy).toEqual(
      days === null ? '원하는 일수를 입력해주세요.' : { version: 1, mode: 'days_after_confirmation', days },
    );
  });

  it('the days field drops what is not a digit', () => {
    expect(daysDigits('3O일 ')).toBe('3');
    expect(daysDigits('１2')).toBe('2');
  });

  it('the form and the note', () => {
    expect(policyFromForm('days_after_confirmation', ' 14 ')).toEqual({
      version: 1,
      mode: 'days_after_confirmation',
      days: 14,
    });
    expect(policyFromForm('days_after_confirmation', '0')).toBe('원하는 일수를 입력해주세요.');
    expect(policyFromForm('off', 'x')).toEqual({ version: 1, mode: 'off', days: null });
    expect(policyNote(null)).toBe('원음 자동삭제: 사용 안 함 · 미확인·미수신·보호 자료는 유지');
    expect(policyNote({ version: 1, mode: 'after_confirmation', days: null })).toBe(
      '원음 자동삭제: 녹음 시작 당시 설정 · 미확인·미수신·보호 자료는 유지',
    );
  });
});

describe('deleting audio', () => {
  const targets = [{ segmentId: 'SEG-1', expectedRevision: 3 }];
  const preview = {
    previewId: 'PREVIEW-1',
    expiresAt: '2026-12-14T03:05:00Z',
    reason: '고객 요청',
    segments: [{ segmentId: 'SEG-1', expectedRevision: 3 }],
  };
  it.each([
    ['the preview as asked', {}, 'accepted'],
    ['an expired preview', { expiresAt: '2026-12-14T02:59:59Z' }, 'VOICE_INVALID_DELETE_PREVIEW'],
    ['another reason', { reason: '다른 사유' }, 'VOICE_INVALID_DELETE_PREVIEW'],
    ['another revision', { segments: [{ segmentId: 'SEG-1', expectedRevision: 4 }] }, 'VOICE_INVALID_DELETE_PREVIEW'],
    [
      'an extra segment',
      { segments: [...preview.segments, { segmentId: 'SEG-2', expectedRevision: 1 }] },
      'VOICE_INVALID_DELETE_PREVIEW',
    ],
    ['no preview id', { previewId: '' }, 'VOICE_INVALID_DELETE_PREVIEW'],
  ])('%s', async (_name, change, code) => {
    expect(await codeOf(() => checkDeletePreview({ ...preview, ...change }, targets, '고객 요청', now))).toBe(code);
  });

  const receipt = {
    previewId: 'PREVIEW-1',
    receiptId: 'DEL-1',
    deletedAt: '2026-12-14T03:01:00Z',
    segments: [{ segmentId: 'SEG-1', revision: 4 }],
  };
  const shown = { previewId: 'PREVIEW-1', expiresAt: preview.expiresAt };
  it.each([
    ['the receipt as asked', {}, 'accepted'],
    ['another preview', { previewId: 'PREVIEW-2' }, 'VOICE_INVALID_DELETE_RECEIPT'],
    ['the revision unchanged', { segments: [{ segmentId: 'SEG-1', revision: 3 }] }, 'VOICE_INVALID_DELETE_RECEIPT'],
    ['no deletion time', { deletedAt: null }, 'VOICE_INVALID_DELETE_RECEIPT'],
    ['no receipt id', { receiptId: undefined }, 'VOICE_INVALID_DELETE_RECEIPT'],
  ])('%s', async (_name, change, code) => {
    expect(await codeOf(() => checkDeleteReceipt({ ...receipt, ...change }, shown, targets))).toBe(code);
  });

  it('the reason and the question', () => {
    expect(deleteReasonProblem('  ')).toBe('삭제 사유를 입력해주세요.');
    expect(deleteReasonProblem('가'.repeat(300))).toBeNull();
    expect(deleteReasonProblem('가'.repeat(301))).toBe('삭제 사유는 300자까지 입력할 수 있습니다.');
    expect(deleteQuestion([{ receiptId: 'R' }])).toBe(
      '이 보관함의 선택한 원음 1구간을 삭제합니다. 되돌릴 수 없으며 다른 기기의 사본과 이미 반영한 관리기록은 삭제하지 않습니다. 계속할까요?',
    );
    expect(deleteQuestion([{ receiptId: null }])).toMatch(
      /^PC에 아직 수신되지 않은 원음이 있습니다\. 삭제하면 다른 기기에 사본이 없을 수 있습니다\. 이 보관함의/,
    );
  });
});
