import { describe, expect, it } from 'vitest';
import { failure } from './outcomes';
import { openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import {
  commitReturnVisitCycle,
  completeCareEpisode,
  fingerprintMatches,
  requestFingerprint,
  type CycleRequest,
} from '../../../src/data/care/cycles';
import {
  completionProblem,
  historyEntries,
  roundLabels,
  toggleResponseTag,
  upsertCareRecord,
} from '../../../src/data/care/history';
import { mutateSharedNote } from '../../../src/data/care/notes';
import { assessmentChoices, assessmentMemo } from '../../../src/data/care/assessments';
import type { HistoryEntry } from '../../../src/data/care/history';
import {
  directProgramCandidates,
  draftItems,
  previousProgramCandidates,
  uniqueCandidates,
} from '../../../src/data/care/candidates';
import {
  dayLine,
  recommendReturnCycle,
  safeRecommendation,
  type RecommendationInput,
} from '../../../src/data/care/recommend';
import { buildTodayRows, bookingText, type TodaySources } from '../../../src/data/today';

const therapist = { id: 'STAFF-T', role: 'therapist', storeId: 'STORE-1', authenticated: true as const };
const ctx = { actor: therapist, deviceId: 'DEV-1', now: new Date('2026-12-14T03:00:00Z') };
let counter = 0;

describe('return cycle recommendation', () => {
  const base: RecommendationInput = {
    checkInDate: '2026-12-14',
    lastVisitDate: '2026-11-01',
    thresholdDays: 90,
    episodeStatus: 'active',
    previousGoals: ['circulation'],
    previousBodyAreas: ['neck'],
    currentGoals: ['circulation'],
    currentBodyAreas: ['neck'],
  };
  it.each([
    ['no previous episode', { hasPreviousEpisode: false }, 'new', ['NO_PREVIOUS_EPISODE']],
    ['a completed episode', { episodeStatus: 'complete' }, 'new', ['EPISODE_COMPLETED']],
    ['an unknown episode status', { episodeStatus: 'paused' }, 'review', ['MISSING_EPISODE_STATUS']],
    [
      'an added goal, whatever the days',
      { currentGoals: ['circulation', 'relaxation'], lastVisitDate: '2026-12-13' },
      'new',
      ['GOAL_CHANGED'],
    ],
    [
      'changed goals and areas',
      { currentGoals: ['relaxation'], currentBodyAreas: ['back'] },
      'new',
      ['GOAL_CHANGED', 'BODY_AREA_CHANGED'],
    ],
    ['a last visit after the check-in', { lastVisitDate: '2026-12-15' }, 'review', ['CONFLICTING_VISIT_DATE']],
    ['90 days at a threshold of 90', { lastVisitDate: '2026-09-15' }, 'new', ['LONG_ABSENCE']],
    ['89 days at a threshold of 90', { lastVisitDate: '2026-09-16' }, 'resume', ['SAME_ACTIVE_CONTEXT']],
    ['a last visit date that is not a date', { lastVisitDate: '2026-02-30' }, 'review', ['MISSING_LAST_VISIT_DATE']],
    [
      'an episode without goals and areas',
      { previousGoals: [], previousBodyAreas: [] },
      'review',
      ['MISSING_GOAL_CONTEXT'],
    ],
    [
      'duplicates and blanks trimmed away',
      { currentGoals: [' circulation', 'circulation', ''] },
      'resume',
      ['SAME_ACTIVE_CONTEXT'],
    ],
  ])('%s', (_case, over, recommendation, codes) => {
    const result = recommendReturnCycle({ ...base, ...over } as RecommendationInput);
    expect(result.recommendation).toBe(recommendation);
    expect(result.reasons.map((r) => r.code)).toEqual(codes);
  });

  it('words the long absence and the day line from the days and threshold', () => {
    const result = recommendReturnCycle({ ...base, lastVisitDate: '2026-09-15' });
    expect(result.reasons[0].message).toBe('90일 경과하여 90일 기준에 도달했습니다.');
    expect(dayLine(90, 90)).toBe('90일 경과 · 오늘 장기 미방문 기준 도달');
    expect(dayLine(89, 90)).toBe('89일 경과 · 기준까지 1일 남음');
    expect(dayLine(95, 90)).toBe('95일 경과 · 기준을 5일 초과');
    expect(dayLine(null, 90)).toBe('경과일 확인 필요');
  });

  it('refuses a threshold that is not a positive integer, which the page shows as a review', () => {
    expect(() => recommendReturnCycle({ ...base, thresholdDays: 0 })).toThrow(
      '장기 미방문 기준은 양의 정수여야 합니다.',
    );
    expect(safeRecommendation({ ...base, thresholdDays: 1.5 })).toMatchObject({
      recommendation: 'review',
      reasons: [{ code: 'RECOMMENDATION_ERROR' }],
      error: '장기 미방문 기준은 양의 정수여야 합니다.',
    });
  });
});

describe('care cycles', () => {
  async function shop(): Promise<ClinicDatabase> {
    const db = await openClinicDatabase(`qv-care-${Date.now()}-${counter++}`, { announce: () => undefined });
    await db.run(['customers', 'visits'], 'readwrite', async (tx) => {
      await tx.objectStore('customers').put({ id: 'C1', storeId: 'STORE-1', name: '정다온', revision: 1 });
      for (const id of ['V1', 'V2', 'V3'])
        await tx
          .objectStore('visits')
          .put({ id, storeId: 'STORE-1', customerId: 'C1', date: '2026-12-14', revision: 1 });
    });
    return db;
  }
  const request = (over: Partial<CycleRequest> = {}): CycleRequest => ({
    customerId: 'C1',
    visitId: 'V1',
    intentId: `intent-${counter++}`,
    selectedAction: 'new',
    priorityCare: { bodyAreaIds: ['neck'], goalIds: ['circulation'], otherNote: '' },
    precautions: { state: 'none', tags: [], note: '' },
    recommendation: { recommendation: 'new', reasons: [], thresholdDays: 90, elapsedDays: null },
    ...over,
  });

  it('starts a cycle, answers a repeated intent from the stored records and refuses it with other content', async () => {
    const db = await shop();
    const first = request();
    const started = await commitReturnVisitCycle(db, first, ctx);
    expect(started.episode).toMatchObject({
      id: `EPISODE-${first.intentId}`,
      status: 'active',
      activeCustomerId: 'C1',
      goals: ['circulation'],
    });
    expect(started.events.map((e) => e.type)).toEqual(['start']);
    expect(String(started.checkIn.requestFingerprint)).toMatch(/^sha256:[0-9a-f]{64}$/);
    expect(started.visit).toMatchObject({ episodeId: started.episode.id, returnCheckInId: 'RETURN-V1' });
    expect(await commitReturnVisitCycle(db, first, ctx)).toMatchObject({
      idempotent: true,
      checkIn: { id: 'RETURN-V1' },
    });
    expect(
      (
        await failure(() =>
          commitReturnVisitCycle(db, { ...first, precautions: { state: 'review', tags: [], note: '멍' } }, ctx),
        )
      ).code,
    ).toBe('IDEMPOTENCY_CONFLICT');
    expect((await failure(() => commitReturnVisitCycle(db, request(), ctx))).message).toBe(
      '이 방문의 재방문 체크인이 이미 저장되었습니다.',
    );
  });

  it('completes the active cycle and starts the new one in one save only when staff confirmed it', async () => {
    const db = await shop();
    const { episode } = await commitReturnVisitCycle(db, request(), ctx);
    expect((await failure(() => commitReturnVisitCycle(db, request({ visitId: 'V2' }), ctx))).code).toBe(
      'ACTIVE_EPISODE_EXISTS',
    );
    const next = await commitReturnVisitCycle(
      db,
      request({ visitId: 'V2', completeActiveEpisode: true, completeReasonCode: 'goal-achieved' }),
      ctx,
    );
    expect(next.events.map((e) => [e.type, e.episodeId])).toEqual([
      ['complete', episode.id],
      ['start', next.episode.id],
    ]);
    expect(await db.readOne('careEpisodes', String(episode.id))).toMatchObject({ status: 'complete' });
    expect(
      (await db.readOne<Record<string, unknown>>('careEpisodes', String(episode.id)))!.activeCustomerId,
    ).toBeUndefined();
    // Resuming the completed one while another is active is refused.
    expect(
      (
        await failure(() =>
          commitReturnVisitCycle(
            db,
            request({
              visitId: 'V3',
              selectedAction: 'resume',
              episodeId: String(episode.id),
              overrideReasonCode: 'customer-request',
            }),
            ctx,
          ),
        )
      ).code,
    ).toBe('ACTIVE_EPISODE_EXISTS');
  });

  it('reopens a completed cycle keeping its completion date', async () => {
    const db = await shop();
    const { episode } = await commitReturnVisitCycle(db, request(), ctx);
    const done = await completeCareEpisode(
      db,
      {
        customerId: 'C1',
        episodeId: String(episode.id),
        visitId: 'V1',
        intentId: 'done-1',
        reasonCode: 'goal-achieved',
        reasonNote: '',
      },
      ctx,
    );
    expect(done.episode.status).toBe('complete');
    const reopened = await commitReturnVisitCycle(
      db,
      request({
        visitId: 'V2',
        selectedAction: 'resume',
        episodeId: String(episode.id),
        overrideReasonCode: 'customer-request',
      }),
      ctx,
    );
    expect(reopened.episode).toMatchObject({ status: 'active', completedAt: done.episode.completedAt });
    expect(reopened.events.map((e) => e.type)).toEqual(['reopen']);
  });

  it.each([
    [
      'no area and no goal',
      { priorityCare: { bodyAreaIds: [], goalIds: [], otherNote: '' } },
      '오늘 우선관리 부위 또는 목표를 하나 이상 선택해야 합니다.',
    ],
    [
      '"other" without its note',
      { priorityCare: { bodyAreaIds: ['other'], goalIds: [], otherNote: ' ' } },
      '기타 우선관리 내용을 입력해야 합니다.',
    ],
    [
      '"none" with tags',
      { precautions: { state: 'none', tags: ['allergy'], note: '' } },
      '주의사항 없음과 주의 태그를 함께 저장할 수 없습니다.',
    ],
    [
      '"resume" against a "new" recommendation without reason',
      { selectedAction: 'resume', episodeId: 'X' },
      '추천과 다른 선택에는 사유가 필요합니다.',
    ],
  ])('refuses %s', async (_case, over, message) => {
    const db = await shop();
    const { episode } = await commitReturnVisitCycle(db, request({ visitId: 'V3' }), ctx);
    const changed = { ...request(), ...over } as CycleRequest;
    if (changed.episodeId === 'X') changed.episodeId = String(episode.id);
    expect(await failure(() => commitReturnVisitCycle(db, changed, ctx))).toMatchObject({
      code: 'INVALID_INPUT',
      message,
    });
  });

  it('accepts "resume" against a "review" recommendation without reason', async () => {
    const db = await shop();
    const { episode } = await commitReturnVisitCycle(db, request({ visitId: 'V3' }), ctx);
    const resumed = await commitReturnVisitCycle(
      db,
      request({
        selectedAction: 'resume',
        episodeId: String(episode.id),
        recommendation: { recommendation: 'review', reasons: [], thresholdDays: 90, elapsedDays: 3 },
      }),
      ctx,
    );
    expect(resumed).toMatchObject({ events: [], episode: { id: episode.id } });
  });

  it('compares a stored plain fingerprint with the same request but writes only the hashed form', () => {
    const body = { a: 1, b: [2, { d: 4, c: 3 }] };
    const plain = '{"a":1,"actorId":"STAFF-T","actorRole":"therapist","b":[2,{"c":3,"d":4}]}';
    expect(fingerprintMatches(plain, body, therapist)).toBe(true);
    expect(fingerprintMatches(requestFingerprint(body, therapist), { ...body, a: 2 }, therapist)).toBe(false);
    expect(requestFingerprint(body, therapist)).toMatch(/^sha256:[0-9a-f]{64}$/);
  });
});

describe('records page', () => {
  it('labels rounds from the oldest visit unless a visit names its own', () => {
    expect(roundLabels([{ round: '' }, { round: '재방문' }, { round: '' }])).toEqual(['3회차', '2회차', '첫 방문']);
    expect(roundLabels([{ round: '7회차' }, { round: '첫 방문' }])).toEqual(['7회차', '첫 방문']);
  });

  it('keeps the higher revision among duplicate care records and reads the entry state from it', () => {
    const entries = historyEntries('C1', {
      visits: [{ id: 'V1', customerId: 'C1', date: '2026-12-01' }],
      intakes: [],
      chartSessions: [],
      careRecords: [
        { id: 'A', customerId: 'C1', visitId: 'V1', revision: 2, status: 'complete' },
        { id: 'B', customerId: 'C1', visitId: 'V1', revision: 1, status: 'draft', updatedAt: 'z' },
      ],
    });
    expect(entries[0]).toMatchObject({ state: 'complete', careRecord: { id: 'A' }, roundLabel: '첫 방문' });
  });

  it.each([
    ['no program', { responseTags: ['not_checked'] }, '진행한 프로그램을 한 개 이상 선택해주세요.'],
    ['no response', { performedCareItems: [{}] }, '고객 반응 1~5 또는 ‘반응 확인 못함’을 선택해주세요.'],
    [
      '"other" without a note',
      { performedCareItems: [{}], responseTags: ['other'] },
      '기타 반응을 선택한 경우 반응 메모를 입력해주세요.',
    ],
    ['only "not checked"', { performedCareItems: [{}], responseTags: ['not_checked'] }, null],
  ])('completion with %s', (_case, draft, message) => {
    expect(completionProblem({ expectedRevision: 0, ...draft })?.message ?? null).toBe(message);
  });

  it('makes "not checked" exclude every other response tag', () => {
    expect(toggleResponseTag(['tension_relief'], 'not_checked')).toEqual(['not_checked']);
    expect(toggleResponseTag(['not_checked'], 'not_checked')).toEqual([]);
    expect(toggleResponseTag(['not_checked'], 'tension_relief')).toEqual(['tension_relief']);
  });

  it('refuses a care record save on an old revision and a shared-note edit on an old revision', async () => {
    const db = await openClinicDatabase(`qv-rec-${Date.now()}-${counter++}`, { announce: () => undefined });
    await db.run('visits', 'readwrite', (tx) =>
      tx.objectStore('visits').put({ id: 'V1', storeId: 'STORE-1', customerId: 'C1', date: '2026-12-14' }),
    );
    const saved = await upsertCareRecord(
      db,
      'C1',
      'V1',
      { status: 'draft', expectedRevision: 0, specialNote: '첫 기록' },
      ctx,
    );
    expect(saved).toMatchObject({ id: 'CARE-V1', revision: 1, responsibleStaffId: 'STAFF-T' });
    expect((await failure(() => upsertCareRecord(db, 'C1', 'V1', { expectedRevision: 0 }, ctx))).code).toBe(
      'STALE_REVISION',
    );
    expect((await failure(() => upsertCareRecord(db, 'C2', 'V1', { expectedRevision: 1 }, ctx))).code).toBe(
      'CUSTOMER_OWNERSHIP_MISMATCH',
    );
    const created = await mutateSharedNote(
      db,
      {
        customerId: 'C1',
        noteId: 'N1',
        intentId: 'i1',
        expectedRevision: 0,
        action: 'create',
        category: 'precaution',
        text: '강한 압 주의',
      },
      ctx,
    );
    await mutateSharedNote(
      db,
      { customerId: 'C1', noteId: 'N1', intentId: 'i2', expectedRevision: 1, action: 'pin' },
      ctx,
    );
    const stale = await failure(() =>
      mutateSharedNote(
        db,
        { customerId: 'C1', noteId: 'N1', intentId: 'i3', expectedRevision: 1, action: 'edit', text: '열감 주의' },
        ctx,
      ),
    );
    expect(stale).toMatchObject({ code: 'STALE_REVISION', current: { text: '강한 압 주의', pinned: true } });
    expect(
      await mutateSharedNote(
        db,
        {
          customerId: 'C1',
          noteId: 'N1',
          intentId: 'i1',
          expectedRevision: 0,
          action: 'create',
          category: 'precaution',
          text: '강한 압 주의',
        },
        ctx,
      ),
    ).toMatchObject({ idempotent: true, note: { id: created.note.id } });
    expect(await db.readAll('sharedNoteEvents')).toHaveLength(2);
  });
});

describe("today's work", () => {
  const appointment = (id: string, customerId: string, start: number, status: 'booked' | 'cancelled' = 'booked') => ({
    id,
    storeId: 'S',
    seriesId: null,
    date: '2026-12-14',
    start,
    end: start + 60,
    customerId,
    customerName: '',
    segments: [],
    note: '',
    status,
    revision: 1,
    createdAt: '',
    createdBy: '',
    updatedAt: '',
    updatedBy: '',
  });
  const link = (id: string) => ({ schema: 'QV-APPOINTMENT-VISIT-1', snapshot: { id } });
  const sources = (over: Partial<TodaySources> = {}): TodaySources => ({
    storeId: 'S',
    date: '2026-12-14',
    customers: [
      { id: 'C1', storeId: 'S', name: '나' },
      { id: 'C2', storeId: 'S', name: '가' },
      { id: 'C3', storeId: 'S', name: '다', archived: true },
    ],
    visits: [
      { id: 'V1', storeId: 'S', customerId: 'C1', date: '2026-12-14', round: '첫 방문', appointmentLink: link('A1') },
      { id: 'V2', storeId: 'S', customerId: 'C1', date: '2026-12-14', appointmentLink: link('A1') },
      { id: 'V3', storeId: 'S', customerId: 'C2', date: '2026-12-14', appointmentLink: link('A-other-day') },
      { id: 'V4', storeId: 'S', customerId: 'C2', date: '2026-12-14', appointmentLink: link('A3'), deletedAt: 'x' },
      { id: 'V5', storeId: 'S', customerId: 'C3', date: '2026-12-14' },
    ],
    appointments: [
      appointment('A1', 'C1', 600),
      appointment('A2', 'C2', 540, 'cancelled'),
      appointment('A3', 'C2', 660),
      appointment('A4', 'C3', 700),
    ],
    careRecords: [{ id: 'CARE-V1', storeId: 'S', customerId: 'C1', visitId: 'V1' }],
    chartSessions: [],
    salesEntries: [
      { id: 'E1', storeId: 'S', customerId: 'C1', visitId: 'V2' },
      { id: 'E2', storeId: 'S', customerId: 'C1', visitId: 'V2', originalEntryId: 'E1' },
    ],
    includeCancelled: false,
    ...over,
  });

  it('joins appointments with their visits, keeps other visits apart and orders by time', () => {
    const rows = buildTodayRows(sources());
    expect(rows.map((r) => [r.key, bookingText(r), r.chart, r.sale])).toEqual([
      ['A1:V1', '예약 있음 · 첫 방문', '저장 기록 있음', '판매 기록 없음'],
      ['A1:V2', '예약 있음 · 방문 연결됨', '저장 기록 없음', '판매 기록 없음'],
      ['A3:none', '예약 있음 · 연결 방문 정리됨', '연결 방문 정리됨', '방문 연결 전'],
      ['visit:V3', '예약 연결 없음 · 방문 연결됨', '저장 기록 없음', '판매 기록 없음'],
    ]);
    expect(rows[2].removedVisit).toBe(true);
  });

  it('shows a cancelled appointment only when asked', () => {
    const rows = buildTodayRows(sources({ includeCancelled: true }));
    expect(rows[0]).toMatchObject({ key: 'A2:none', time: 540 });
    expect(bookingText(rows[0])).toBe('취소 예약 · 방문 연결 전');
  });

  it('keeps visit rows when the appointments could not be read', () => {
    expect(buildTodayRows(sources({ appointments: null })).map((r) => r.key)).toEqual([
      'visit:V3',
      'visit:V1',
      'visit:V2',
    ]);
  });
});

describe('previous program candidates', () => {
  const visit = (id: string, date: string, over: Record<string, unknown> = {}) => ({
    id,
    customerId: 'C1',
    date,
    updatedAt: `${date}T09:00:00Z`,
    ...over,
  });
  const care = (visitId: string, programIds: string[], over: Record<string, unknown> = {}) => ({
    id: `CARE-${visitId}`,
    visitId,
    performedCareItems: programIds.map((programId) => ({
      programId,
      nameSnapshot: `${programId} 관리`,
      durationSnapshot: 60,
    })),
    ...over,
  });

  it.each([
    [
      'the newest visit with performed programs, one candidate per program and position',
      [visit('V1', '2026-11-01'), visit('V2', '2026-12-01'), visit('V3', '2026-12-10')],
      [care('V1', ['P1']), care('V2', ['P2', 'P2', 'P3']), care('V3', [])],
      ['PREVIOUS-V2-P2-0', 'PREVIOUS-V2-P2-1', 'PREVIOUS-V2-P3-2'],
    ],
    [
      'a deleted visit or care record is passed over',
      [visit('V1', '2026-11-01'), visit('V2', '2026-12-01', { deletedAt: '2026-12-02' }), visit('V3', '2026-12-05')],
      [care('V1', ['P1']), care('V2', ['P2']), care('V3', ['P3'], { deletedAt: '2026-12-06' })],
      ['PREVIOUS-V1-P1-0'],
    ],
    [
      'another customer’s visit is never taken',
      [visit('V9', '2026-12-01', { customerId: 'C2' })],
      [care('V9', ['P9'])],
      [],
    ],
    [
      'the same date falls back to the later update',
      [visit('V1', '2026-12-01'), visit('V2', '2026-12-01', { updatedAt: '2026-12-01T18:00:00Z' })],
      [care('V1', ['P1']), care('V2', ['P2'])],
      ['PREVIOUS-V2-P2-0'],
    ],
  ])('%s', (_case, visits, records, ids) => {
    expect(previousProgramCandidates('C1', visits, records).map((c) => c.candidateId)).toEqual(ids);
  });

  it('adds every active program directly, keeps each id once and drafts the selection once per program in list order', () => {
    const previous = previousProgramCandidates('C1', [visit('V1', '2026-12-01')], [care('V1', ['P1', 'P2'])]);
    const direct = directProgramCandidates(
      [
        { id: 'P1', storeId: 'S', name: '전신', active: true, durationMinutes: 90, price: 80000 },
        { id: 'P4', storeId: 'S', name: '', active: true },
        { id: 'P5', storeId: 'S', name: '종료', active: false },
        { id: 'P6', storeId: 'T', name: '다른 매장', active: true },
      ],
      'S',
    );
    const all = uniqueCandidates(previous, direct, direct);
    expect(all.map((c) => c.candidateId)).toEqual(['PREVIOUS-V1-P1-0', 'PREVIOUS-V1-P2-1', 'direct-P1', 'direct-P4']);
    expect(all[3].nameSnapshot).toBe('프로그램명 미입력');
    const items = draftItems(all, new Set(['direct-P1', 'PREVIOUS-V1-P1-0', 'direct-P4']));
    expect(items.map((i) => [i.programId, i.durationSnapshot])).toEqual([
      ['P1', 60],
      ['P4', null],
    ]);
  });
});

describe('assessment comparison', () => {
  const entry = (
    id: string,
    date: string,
    assessmentType: string,
    over: { status?: string; chart?: boolean; chartVisit?: string; deleted?: boolean } = {},
  ): HistoryEntry => ({
    visit: { id, customerId: 'C1', date },
    intake: null,
    chartSession: over.chart === false ? null : { id: `CHART-${id}`, customerId: 'C1', visitId: over.chartVisit ?? id },
    careRecord: {
      id: `CARE-${id}`,
      visitId: id,
      status: over.status ?? 'complete',
      assessmentType,
      ...(over.deleted ? { deletedAt: '2026-12-01' } : {}),
    },
    state: 'complete',
    roundLabel: id,
    episode: null,
    events: [],
    checkIn: null,
  });
  const ids = (list: HistoryEntry[]) => list.map((e) => e.visit.id);

  it.each([
    [
      'an initial and a final with their own charts',
      [entry('V1', '2026-10-01', 'initial'), entry('V2', '2026-12-01', 'final')],
      true,
    ],
    [
      'a draft final does not count',
      [entry('V1', '2026-10-01', 'initial'), entry('V2', '2026-12-01', 'final', { status: 'draft' })],
      false,
    ],
    [
      'a final without a chart session',
      [entry('V1', '2026-10-01', 'initial'), entry('V2', '2026-12-01', 'final', { chart: false })],
      false,
    ],
    [
      'a chart session of another visit',
      [entry('V1', '2026-10-01', 'initial'), entry('V2', '2026-12-01', 'final', { chartVisit: 'V1' })],
      false,
    ],
    [
      'a deleted initial',
      [entry('V1', '2026-10-01', 'initial', { deleted: true }), entry('V2', '2026-12-01', 'final')],
      false,
    ],
  ])('%s: offered %s', (_case, entries, offered) => {
    expect(assessmentChoices(entries).offered).toBe(offered);
  });

  it('lists each kind oldest first and writes the memo the records carry', () => {
    const choices = assessmentChoices([
      entry('V3', '2026-12-01', 'final'),
      entry('V2', '2026-11-01', 'mid'),
      entry('V1', '2026-10-01', 'initial'),
      entry('V0', '2026-09-01', 'initial'),
      entry('V4', '2026-12-02', 'none'),
    ]);
    expect([ids(choices.initial), ids(choices.mid), ids(choices.final)]).toEqual([['V0', 'V1'], ['V2'], ['V3']]);
    expect(assessmentMemo({ beforeAfterNote: ' 부기 감소 ', responseNote: '편안함' })).toBe('부기 감소');
    expect(assessmentMemo({ responseNote: '편안함' })).toBe('편안함');
    expect(assessmentMemo(null)).toBe('평가 메모 입력 없음');
  });
});
