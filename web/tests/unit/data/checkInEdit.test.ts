import { describe, expect, it } from 'vitest';
import { codeOf } from './outcomes';
import { openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import {
  commitReturnVisitCycle,
  upsertReturnCheckIn,
  type CheckInEditRequest,
  type CycleRequest,
} from '../../../src/data/care/cycles';
import { STORAGE_EDIT_OPERATIONS } from '../../../src/data/storageEditOperations';

const therapist = { id: 'STAFF-T', role: 'therapist', storeId: 'STORE-1', authenticated: true as const };
const ctx = { actor: therapist, deviceId: 'DEV-1', now: new Date('2026-12-14T03:00:00Z') };
let counter = 0;

/** A customer with three visits; V1 checked in with a new cycle. */
async function checkedIn(): Promise<{ db: ClinicDatabase; episodeId: string; intentId: string }> {
  const db = await openClinicDatabase(`qv-checkin-edit-${Date.now()}-${counter++}`, { announce: () => undefined });
  await db.run(['customers', 'visits'], 'readwrite', async (tx) => {
    await tx.objectStore('customers').put({ id: 'C1', storeId: 'STORE-1', name: '정다온', revision: 1 });
    await tx.objectStore('customers').put({ id: 'C2', storeId: 'STORE-1', name: '다른 고객', revision: 1 });
    for (const id of ['V1', 'V2'])
      await tx.objectStore('visits').put({ id, storeId: 'STORE-1', customerId: 'C1', date: '2026-12-14', revision: 1 });
    await tx
      .objectStore('visits')
      .put({ id: 'V9', storeId: 'STORE-1', customerId: 'C2', date: '2026-12-14', revision: 1 });
  });
  const first: CycleRequest = {
    customerId: 'C1',
    visitId: 'V1',
    intentId: 'intent-start',
    selectedAction: 'new',
    priorityCare: { bodyAreaIds: ['neck'], goalIds: ['circulation'], otherNote: '' },
    precautions: { state: 'none', tags: [], note: '' },
    recommendation: { recommendation: 'new', reasons: [], thresholdDays: 90, elapsedDays: null },
  };
  const { episode } = await commitReturnVisitCycle(db, first, ctx);
  return { db, episodeId: String(episode.id), intentId: first.intentId };
}

const edit = (episodeId: string, over: Partial<CheckInEditRequest> = {}): CheckInEditRequest => ({
  customerId: 'C1',
  visitId: 'V1',
  episodeId,
  intentId: `edit-${counter++}`,
  expectedRevision: 1,
  selectedAction: 'new',
  priorityCare: { bodyAreaIds: ['neck', 'back'], goalIds: ['circulation'], otherNote: '' },
  precautions: { state: 'present', tags: ['bruise-wound'], note: '왼팔 멍' },
  recommendation: { recommendation: 'new', reasons: [], thresholdDays: 90, elapsedDays: null },
  ...over,
});

describe('a later edit of a return check-in', () => {
  it('rebuilds the check-in in a new revision, keeps the cycle, and answers a repeated intent from the stored one', async () => {
    const { db, episodeId } = await checkedIn();
    const request = edit(episodeId);
    const edited = await upsertReturnCheckIn(db, request, ctx);
    expect(edited.idempotent).toBe(false);
    expect(edited.checkIn).toMatchObject({
      id: 'RETURN-V1',
      revision: 2,
      episodeId,
      intentId: request.intentId,
      precautions: { state: 'present', tags: ['bruise-wound'], note: '왼팔 멍' },
      priorityCare: { bodyAreaIds: ['neck', 'back'] },
    });
    expect(await upsertReturnCheckIn(db, request, ctx)).toMatchObject({ idempotent: true, checkIn: { revision: 2 } });
    const episode = await db.readOne<Record<string, unknown>>('careEpisodes', episodeId);
    expect(episode).toMatchObject({ status: 'active', revision: 1 });
    const outbox = await db.readAll<Record<string, unknown>>('syncOutbox');
    expect(outbox.find((item) => item.storeName === 'returnCheckIns')).toMatchObject({ operation: 'update' });
  });

  it.each<[string, (episodeId: string) => Partial<CheckInEditRequest>, string, string]>([
    ['no revision seen', () => ({ expectedRevision: null }), 'INVALID_INPUT', '최신 버전 확인값이 필요합니다.'],
    ['revision 0', () => ({ expectedRevision: 0 }), 'INVALID_INPUT', '최신 버전 확인값이 필요합니다.'],
    ['a revision of 1.5', () => ({ expectedRevision: 1.5 }), 'INVALID_INPUT', '최신 버전 확인값이 필요합니다.'],
    [
      'an older revision',
      () => ({ expectedRevision: 2 }),
      'STALE_REVISION',
      '재방문 체크인이 다른 기기에서 변경되었습니다.',
    ],
    [
      'another action',
      () => ({ selectedAction: 'resume', overrideReasonCode: 'customer-request' }),
      'INVALID_EPISODE_TRANSITION',
      '저장된 관리주기 선택은 체크인 편집으로 바꿀 수 없습니다.',
    ],
    [
      'another cycle than the visit is linked to',
      () => ({ episodeId: 'EPISODE-other' }),
      'CUSTOMER_OWNERSHIP_MISMATCH',
      '방문과 관리주기 연결이 일치하지 않습니다.',
    ],
    [
      'the same intent with other content',
      () => ({ intentId: 'intent-start' }),
      'IDEMPOTENCY_CONFLICT',
      '같은 저장 의도가 다른 내용으로 재사용되었습니다.',
    ],
    [
      'a precaution tag with "none"',
      () => ({ precautions: { state: 'none', tags: ['allergy'], note: '' } }),
      'INVALID_INPUT',
      '주의사항 없음과 주의 태그를 함께 저장할 수 없습니다.',
    ],
    [
      'no body area or goal',
      () => ({ priorityCare: { bodyAreaIds: [], goalIds: [], otherNote: '' } }),
      'INVALID_INPUT',
      '오늘 우선관리 부위 또는 목표를 하나 이상 선택해야 합니다.',
    ],
    [
      'a visit of another customer',
      () => ({ visitId: 'V9' }),
      'CUSTOMER_OWNERSHIP_MISMATCH',
      '방문의 고객 소유권이 일치하지 않습니다.',
    ],
  ])('refuses %s', async (_name, change, code, message) => {
    const { db, episodeId } = await checkedIn();
    const refused = upsertReturnCheckIn(db, edit(episodeId, change(episodeId)), ctx);
    await expect(refused).rejects.toMatchObject({ code, message });
    expect(await db.readOne('returnCheckIns', 'RETURN-V1')).toMatchObject({ revision: 1 });
  });

  it("moves no stored check-in to another cycle, and links a visit without one to the customer's cycle", async () => {
    const { db, episodeId } = await checkedIn();
    // A stored check-in whose visit lost its link still cannot move.
    await db.run(['visits'], 'readwrite', async (tx) => {
      const visit = (await tx.objectStore('visits').get('V1')) as Record<string, unknown>;
      await tx.objectStore('visits').put({ ...visit, episodeId: null });
    });
    expect(await codeOf(upsertReturnCheckIn(db, edit(episodeId, { episodeId: 'EPISODE-other' }), ctx))).toBe(
      'INVALID_EPISODE_TRANSITION',
    );
    const linked = await upsertReturnCheckIn(db, edit(episodeId, { visitId: 'V2', expectedRevision: null }), ctx);
    expect(linked.checkIn).toMatchObject({ id: 'RETURN-V2', revision: 1, episodeId });
    expect(linked.visit).toMatchObject({ episodeId, returnCheckInId: 'RETURN-V2', revision: 2 });
  });

  it('is what the edit journal applies for a return check-in, and still replays a kept questionnaire save', async () => {
    const { db, episodeId } = await checkedIn();
    const apply = STORAGE_EDIT_OPERATIONS['return-checkin'];
    const context = { actor: therapist, deviceId: 'DEV-1', now: ctx.now, receipt: null } as unknown as Parameters<
      typeof apply
    >[2];
    await apply(db, [edit(episodeId)], context);
    expect(await db.readOne('returnCheckIns', 'RETURN-V1')).toMatchObject({ revision: 2 });
    // An edit kept under this kind by an older version carried the check-in's questionnaire.
    const kept = apply(db, [{ customerId: 'C1' }, {}], context);
    await expect(kept).rejects.not.toMatchObject({ message: '최신 버전 확인값이 필요합니다.' });
  });
});
