import { describe, expect, it } from 'vitest';
import { ctx, director, olderRecord } from './appointmentFixtures';
import { failure as failureOf } from './outcomes';
import { openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import {
  applyDecisions,
  checkExchangeAnswer,
  checkExchangeRequest,
  nextOperations,
  planAnswer,
  type ExchangeData,
  type OperationEntry,
  type ReplicaState,
} from '../../../src/data/appointments/exchange';
import { isCurrentAppointment } from '../../../src/data/appointments/legacy';
import type { AppointmentRecord } from '../../../src/data/appointments/link';
import {
  comparisonOf,
  firstLinkOffered,
  firstLinkRecords,
  recordBaseline,
  submitReview,
} from '../../../src/data/appointments/review';
import { saveAppointment, saveSettings, type SaveInput } from '../../../src/data/appointments/save';
import {
  checkFieldMessage,
  defaultSettings,
  entryColor,
  validateSettings,
} from '../../../src/data/appointments/settings';

let counter = 0;
// 2026-12-14 is a Monday.
const MONDAY = '2026-12-14';

async function shop(): Promise<ClinicDatabase> {
  const db = await openClinicDatabase(`qv-apt-${Date.now()}-${counter++}`, { announce: () => undefined });
  await db.run(['customers', 'programs'], 'readwrite', async (tx) => {
    for (const [id, name] of [
      ['C1', '정다온'],
      ['C2', '이하온'],
    ]) {
      await tx.objectStore('customers').put({ id, name, storeId: 'STORE-1', revision: 1 });
    }
    await tx
      .objectStore('programs')
      .put({ id: 'P60', name: '전신 60분', storeId: 'STORE-1', active: true, durationMinutes: 60 });
  });
  await saveSettings(db, { ...defaultSettings('STORE-1'), closedDates: ['2026-12-28'] }, ctx);
  return db;
}

const input = (over: Partial<SaveInput> = {}): SaveInput => ({
  action: 'save',
  date: MONDAY,
  start: 600,
  customerId: 'C1',
  segments: [{ programId: 'P60', duration: 60, buffer: 0, therapistId: 'therapist-1', roomId: 'room-1' }],
  note: '',
  reason: '',
  settingsRevision: 1,
  ...over,
});

const failure = (action: () => unknown) => failureOf<{ code?: string; message?: string; findings?: unknown[] }>(action);

describe('appointment conflicts', () => {
  it.each([
    [
      'the therapist during the buffer of a 60-minute program with 10 minutes of clean-up',
      input({
        segments: [{ programId: 'P60', duration: 60, buffer: 10, therapistId: 'therapist-1', roomId: 'room-1' }],
      }),
      input({
        customerId: 'C2',
        start: 665,
        segments: [{ programId: 'P60', duration: 30, buffer: 0, therapistId: 'therapist-1', roomId: 'room-2' }],
      }),
      ['관리사 1 시간 겹침 (10:00–11:10)'],
    ],
    [
      'the room',
      input(),
      input({
        customerId: 'C2',
        start: 630,
        segments: [{ programId: 'P60', duration: 60, buffer: 0, therapistId: 'therapist-2', roomId: 'room-1' }],
      }),
      ['관리실 1 시간 겹침 (10:00–11:00)'],
    ],
    [
      'the same customer with other resources',
      input(),
      input({
        start: 630,
        segments: [{ programId: 'P60', duration: 60, buffer: 0, therapistId: 'therapist-2', roomId: 'room-2' }],
      }),
      ['정다온 고객 예약 겹침'],
    ],
    [
      'the break and the closing time',
      null,
      input({
        start: 1020,
        segments: [{ programId: 'P60', duration: 60, buffer: 15, therapistId: 'therapist-1', roomId: 'room-1' }],
      }),
      ['영업시간 밖'],
    ],
    [
      'a Sunday, closed by default and off for the therapists',
      null,
      input({ date: '2026-12-13' }),
      ['휴무일', '관리사 1 근무 확인'],
    ],
  ])('refuses an overlap with %s', async (_case, first, second, messages) => {
    const db = await shop();
    if (first) await saveAppointment(db, first, ctx);
    const refused = await failure(() => saveAppointment(db, second, ctx));
    expect(refused).toMatchObject({
      code: 'OVERLAP',
      message: '예약을 저장하지 않았습니다. 겹치는 시간·근무 조건을 확인해주세요.',
    });
    expect((refused.findings as Array<{ message: string }>).map((f) => f.message)).toEqual(messages);
  });

  it('accepts back-to-back bookings and an appointment ending at 24:00, refuses one ending later', async () => {
    const db = await shop();
    await saveAppointment(db, input(), ctx);
    await saveAppointment(db, input({ customerId: 'C2', start: 660 }), ctx);
    const open = {
      ...defaultSettings('STORE-1'),
      revision: 1,
      week: defaultSettings('STORE-1').week.map((d) => ({ ...d, close: 1440 })),
    };
    await saveSettings(db, open, ctx);
    await saveAppointment(db, input({ start: 1380, settingsRevision: 2 }), ctx);
    expect((await failure(() => saveAppointment(db, input({ start: 1385, settingsRevision: 2 }), ctx))).code).toBe(
      'TIME',
    );
  });

  it('saves no date of a weekly repetition when one date is closed, and lists that date', async () => {
    const db = await shop();
    const refused = await failure(() => saveAppointment(db, input({ repeatCount: 4, intervalWeeks: 2 }), ctx));
    expect(refused.findings).toEqual([expect.objectContaining({ date: '2026-12-28', message: '휴무일' })]);
    expect(await db.readAll('localAppointments')).toEqual([]);
  });

  it('moves the later appointments of a series by the same number of days with scope "future"', async () => {
    const db = await shop();
    const { records } = await saveAppointment(db, input({ repeatCount: 3, intervalWeeks: 1, date: '2026-12-01' }), ctx);
    expect(records.map((r) => r.date)).toEqual(['2026-12-01', '2026-12-08', '2026-12-15']);
    const [, second, third] = records;
    const moved = await saveAppointment(
      db,
      input({
        id: second.id,
        date: '2026-12-09',
        scope: 'future',
        reason: '고객 요청',
        expectedRevisions: { [second.id]: 1, [third.id]: 1 },
      }),
      ctx,
    );
    expect(moved.records.map((r) => [r.id, r.date, r.revision])).toEqual([
      [second.id, '2026-12-09', 2],
      [third.id, '2026-12-16', 2],
    ]);
    const stored = await db.readAll<AppointmentRecord>('localAppointments');
    expect(stored.find((r) => r.id === records[0].id)!.date).toBe('2026-12-01');
  });

  it.each([
    ['a change without reason', { reason: '' }, 'REASON', '변경 사유를 입력해주세요.'],
    [
      'a stale revision',
      { reason: '변경', expectedRevisions: {} },
      'STALE',
      '다른 창에서 예약을 변경했습니다. 입력 내용은 유지됩니다. 최신 예약을 확인해주세요.',
    ],
    ['a cancellation without reason', { action: 'cancel' as const }, 'REASON', '취소 사유를 입력해주세요.'],
    [
      'changed settings',
      { reason: '변경', settingsRevision: 0 },
      'STALE',
      '예약 운영 설정이 바뀌었습니다. 다시 불러온 뒤 저장해주세요.',
    ],
    ['a repeat count of 53', { id: undefined, repeatCount: 53 }, 'INPUT', '반복 횟수를 확인해주세요.'],
    [
      'an inactive therapist',
      {
        reason: '변경',
        segments: [{ programId: 'P60', duration: 60, buffer: 0, therapistId: 'nobody', roomId: 'room-1' }],
      },
      'RESOURCE',
      '사용 가능한 담당자와 관리실을 선택해주세요.',
    ],
  ])('refuses %s', async (_case, over, code, message) => {
    const db = await shop();
    const { records } = await saveAppointment(db, input(), ctx);
    const change = input({
      id: records[0].id,
      expectedRevisions: { [records[0].id]: 1 },
      ...over,
    } as Partial<SaveInput>);
    expect(await failure(() => saveAppointment(db, change, ctx))).toMatchObject({ code, message });
  });

  it('keeps a cancelled appointment with its reason and writes one event and one pending operation per save', async () => {
    const db = await shop();
    const { records } = await saveAppointment(db, input(), ctx);
    await saveAppointment(
      db,
      input({ id: records[0].id, action: 'cancel', reason: '고객 취소', expectedRevisions: { [records[0].id]: 1 } }),
      ctx,
    );
    expect(await db.readOne('localAppointments', records[0].id)).toMatchObject({
      status: 'cancelled',
      cancellationReason: '고객 취소',
      revision: 2,
    });
    const operations = await db.readAll<OperationEntry>('appointmentTransactions');
    expect(operations.map((o) => [o.operation.kind, o.state])).toEqual(
      expect.arrayContaining([
        ['settings', 'pending'],
        ['appointment', 'pending'],
        ['appointment', 'pending'],
      ]),
    );
    expect((await db.readAll('localAppointmentEvents')).map((e) => e.action).sort()).toEqual([
      'cancel',
      'create',
      'settings',
    ]);
    // A cancelled appointment no longer blocks its slot.
    await saveAppointment(db, input({ customerId: 'C2' }), ctx);
  });
});

describe('appointment settings', () => {
  const base = () => ({ ...defaultSettings('STORE-1') });
  it.each([
    [
      'close before open',
      (s: ReturnType<typeof base>) => (s.week[1] = { ...s.week[1], open: 600, close: 540 }),
      '마감 시간은 시작 시간보다 늦어야 합니다.',
    ],
    [
      'a break without its end',
      (s: ReturnType<typeof base>) => (s.week[1] = { ...s.week[1], breakEnd: null }),
      '휴게 종료를 확인해주세요.',
    ],
    [
      'duplicate active names',
      (s: ReturnType<typeof base>) => (s.rooms[1].name = '관리실 1'),
      '담당자·관리실 이름은 비워두거나 중복할 수 없습니다.',
    ],
    [
      'no active therapist',
      (s: ReturnType<typeof base>) => s.therapists.forEach((t) => (t.active = false)),
      '사용할 담당자와 관리실이 각각 한 개 이상 필요합니다.',
    ],
    [
      'one staff member linked twice',
      (s: ReturnType<typeof base>) => s.therapists.forEach((t) => (t.staffId = 'S1')),
      '같은 직원을 여러 예약 담당자에 중복 연결할 수 없습니다.',
    ],
    ['a grid of 7 minutes', (s: ReturnType<typeof base>) => (s.slotMinutes = 7), '시간 눈금을 선택해주세요.'],
    [
      'a colour outside the hex form',
      (s: ReturnType<typeof base>) => (s.rooms[0].color = 'red'),
      '팔레트에서 올바른 색상을 선택해주세요.',
    ],
  ])('refuses %s', (_case, edit, message) => {
    const settings = base();
    edit(settings);
    expect(() => validateSettings(settings)).toThrow(message);
  });

  it('writes the object particle that fits the field', () => {
    expect(checkFieldMessage('반복 횟수')).toBe('반복 횟수를 확인해주세요.');
    expect(checkFieldMessage('시작 시간')).toBe('시작 시간을 확인해주세요.');
  });

  it('colours an entry without its own colour by the hash of group and id', () => {
    let hash = 0;
    for (const ch of 'therapists:therapist-1') hash = (Math.imul(hash, 31) + ch.charCodeAt(0)) >>> 0;
    const palette = [
      '#2563eb',
      '#0891b2',
      '#0f766e',
      '#16a34a',
      '#a16207',
      '#ea580c',
      '#dc2626',
      '#db2777',
      '#9333ea',
      '#4f46e5',
      '#475569',
      '#7c3f25',
    ];
    expect(entryColor('therapists', { id: 'therapist-1' })).toBe(palette[hash % 12]);
    expect(entryColor('therapists', { id: 'therapist-1', color: '#000000' })).toBe('#000000');
  });

  it('keeps removed entries inactive and refuses a save on an old revision or by a therapist', async () => {
    const db = await shop();
    const current = await db.readOne<ReturnType<typeof base>>('localAppointmentSettings', 'STORE-1');
    const saved = await saveSettings(db, { ...current!, rooms: [current!.rooms[0]] }, ctx);
    expect(saved.rooms.map((r) => [r.id, r.active])).toEqual([
      ['room-1', true],
      ['room-2', false],
    ]);
    expect((await failure(() => saveSettings(db, { ...current! }, ctx))).code).toBe('STALE');
    expect(
      (await failure(() => saveSettings(db, saved, { ...ctx, actor: { ...director, role: 'therapist' } }))).code,
    ).toBe('ROLE');
  });
});

describe('appointment exchange payloads', () => {
  const entry = (id: string, authoredAt: string, kind = 'appointment', size = 0): OperationEntry => ({
    id,
    storeId: 'STORE-1',
    state: 'pending',
    decision: null,
    operation: { schema: 'QV-APPOINTMENT-1', id, kind, storeId: 'STORE-1', authoredAt, input: 'x'.repeat(size) },
  });

  it('sends pending operations by authoring time, at most 100, a baseline alone, and cuts below 1 MiB − 8 KiB', () => {
    const many = Array.from({ length: 120 }, (_, i) =>
      entry(`op-${String(i).padStart(3, '0')}`, `2026-12-14T00:${String(119 - i).padStart(3, '0')}`),
    );
    const sent = nextOperations(many, 'STORE-1', 0) as Array<{ id: string }>;
    expect(sent).toHaveLength(100);
    expect(sent[0].id).toBe('op-119');
    expect(nextOperations([...many.slice(0, 3), entry('base', 'z', 'baseline')], 'STORE-1', 0)).toEqual([
      expect.objectContaining({ id: 'base' }),
    ]);
    const big = [entry('a', '1', 'appointment', 600_000), entry('b', '2', 'appointment', 600_000)];
    expect((nextOperations(big, 'STORE-1', 0) as Array<{ id: string }>).map((o) => o.id)).toEqual(['a']);
    expect(() => nextOperations([entry('huge', '1', 'appointment', 1_048_576)], 'STORE-1', 0)).toThrow(
      '한 예약 작업의 크기가 전송 범위를 넘었습니다. 원본은 보관됩니다.',
    );
  });

  it.each([
    ['a negative cursor', { storeId: 'S', cursor: -1, operations: [] }],
    [
      '101 operations',
      {
        storeId: 'S',
        cursor: 0,
        operations: Array.from({ length: 101 }, () => ({
          schema: 'QV-APPOINTMENT-1',
          storeId: 'S',
          kind: 'appointment',
        })),
      },
    ],
    [
      'an operation of another store',
      { storeId: 'S', cursor: 0, operations: [{ schema: 'QV-APPOINTMENT-1', storeId: 'T', kind: 'appointment' }] },
    ],
    [
      'an unknown kind',
      { storeId: 'S', cursor: 0, operations: [{ schema: 'QV-APPOINTMENT-1', storeId: 'S', kind: 'other' }] },
    ],
    [
      'a page with operations',
      {
        storeId: 'S',
        cursor: 0,
        operations: [{ schema: 'QV-APPOINTMENT-1', storeId: 'S', kind: 'review' }],
        page: { id: 'p', recordOffset: 0, decisionOffset: 0 },
      },
    ],
    ['another member', { storeId: 'S', cursor: 0, operations: [], action: 'exchange' }],
  ])('refuses a request with %s', (_case, request) => {
    expect(() => checkExchangeRequest(request)).toThrow('Invalid appointment request');
  });

  it('accepts the hub answer only for its realm and store and applies decisions that match the stored operation', () => {
    const answer = (over: Record<string, unknown> = {}) => ({
      ok: true,
      contractVersion: 1,
      realmId: 'R',
      storeId: 'STORE-1',
      syntheticDataOnly: true,
      realCustomerDataAllowed: false,
      data: { storeId: 'STORE-1', cursor: 7, decisions: [], records: [] },
      ...over,
    });
    expect(() => checkExchangeAnswer(answer({ realmId: 'other' }), 'R', 'STORE-1')).toThrow();
    expect(() => checkExchangeAnswer(answer({ realCustomerDataAllowed: true }), 'R', 'STORE-1')).toThrow();
    const stored = entry('op-1', '1');
    const data = checkExchangeAnswer(
      answer({
        data: {
          storeId: 'STORE-1',
          cursor: 7,
          decisions: [
            { id: 'op-1', state: 'review', original: stored.operation, cursor: 7 },
            { id: 'op-1', state: 'acknowledged', original: { ...stored.operation, kind: 'settings' }, cursor: 6 },
            { id: 'op-2', state: 'acknowledged', original: {}, cursor: 3 },
          ],
        },
      }),
      'R',
      'STORE-1',
    );
    expect(applyDecisions([stored], data).map((e) => [e.id, e.state])).toEqual([['op-1', 'review']]);
    // A decision beyond the answer's cursor is ignored.
    expect(applyDecisions([stored], { ...data, cursor: 5 })).toEqual([]);
  });

  describe('applying an answer', () => {
    const rec = (id: string, revision: number, start = 600) =>
      ({ id, storeId: 'STORE-1', revision, start, date: MONDAY, status: 'booked' }) as unknown as AppointmentRecord;
    const op = (
      id: string,
      kind: string,
      original: Record<string, unknown>,
      state: OperationEntry['state'] = 'pending',
    ) => ({
      ...entry(id, '1', kind),
      state,
      operation: { ...entry(id, '1', kind).operation, original },
    });
    /** The same object with its members in reverse order, as the program may carry it. */
    const reversed = (value: unknown): unknown =>
      Array.isArray(value)
        ? value.map(reversed)
        : value && typeof value === 'object'
          ? Object.fromEntries(
              Object.entries(value)
                .reverse()
                .map(([k, v]) => [k, reversed(v)]),
            )
          : value;
    const data = (over: Partial<ExchangeData>): ExchangeData => ({
      storeId: 'STORE-1',
      cursor: 5,
      decisions: [],
      records: [],
      settings: null,
      nextPage: null,
      ...over,
    });
    const replica = (over: Partial<ReplicaState> = {}): ReplicaState => ({
      id: 'STORE-1',
      storeId: 'STORE-1',
      cursor: 2,
      initialized: true,
      records: [],
      settings: null,
      confirmedAt: null,
      ...over,
    });
    const local = { settingsExist: true, records: [] as AppointmentRecord[] };

    it('matches a decision whose original arrives with its members reordered, and takes a record once its review is settled', () => {
      const held = op('op-1', 'appointment', { records: [rec('A', 2, 540)] }, 'review');
      const decision = { id: 'op-1', state: 'resolved', original: reversed(held.operation), cursor: 5 };
      const plan = planAnswer(
        data({ decisions: [decision], records: [rec('A', 2, 720)] }),
        [held],
        replica(),
        local,
        'now',
      );
      expect(plan.entries.map((e) => [e.id, e.state])).toEqual([['op-1', 'resolved']]);
      expect(plan.records.map((r) => [r.id, r.start])).toEqual([['A', 720]]);
      // Still in review: the device keeps its own version.
      const open = planAnswer(data({ records: [rec('A', 2, 720)] }), [held], replica(), local, 'now');
      expect(open.records).toEqual([]);
      expect(open.replica.records.map((r) => r.id)).toEqual(['A']);
    });

    it.each([
      ['initialised replica, nothing unsettled', [], replica(), true, true],
      ['a settings operation still pending', [op('s', 'settings', {})], replica(), true, false],
      ['a baseline in review', [op('b', 'baseline', {}, 'review')], replica(), true, false],
      ['local settings and a replica never initialised', [], null, true, false],
      ['no local settings and a replica never initialised', [], null, false, true],
    ])('settings with %s: taken %s', (_case, entries, before, settingsExist, taken) => {
      const settings = { id: 'STORE-1', revision: 4 };
      const plan = planAnswer(data({ settings }), entries, before, { ...local, settingsExist }, 'now');
      expect(plan.settings).toEqual(taken ? settings : null);
    });

    it('treats an answer behind the replica as the replica, and marks a baseline or a non-empty log as initialised', () => {
      const behind = planAnswer(data({ cursor: 1, records: [rec('A', 1)] }), [], replica({ cursor: 3 }), local, 'now');
      expect(behind.records).toEqual([]);
      expect(behind.replica.cursor).toBe(3);
      expect(planAnswer(data({ cursor: 0 }), [], null, local, 'now').replica.initialized).toBe(false);
      expect(planAnswer(data({ cursor: 1 }), [], null, local, 'now').replica.initialized).toBe(true);
    });

    it('keeps apart the device originals a settled review left without a PC version', () => {
      const disputed = op('op-1', 'appointment', { records: [rec('A', 2), rec('B', 1)] }, 'review');
      const settle = op('op-2', 'review', { choice: 'pc', resolves: ['op-1'] });
      const plan = planAnswer(
        data({
          decisions: [
            { id: 'op-1', state: 'resolved', original: disputed.operation, cursor: 4 },
            { id: 'op-2', state: 'acknowledged', original: settle.operation, cursor: 4 },
          ],
          records: [rec('A', 3)],
        }),
        [disputed, settle],
        replica(),
        { settingsExist: true, records: [rec('A', 2), rec('B', 1)] },
        'now',
      );
      expect(plan.records.map((r) => [r.id, r.revision, r.syncDisposition])).toEqual([
        ['A', 3, undefined],
        ['B', 1, 'local_original_only'],
      ]);
    });
  });
});

describe('first link and reviews', () => {
  const readAll = (db: ClinicDatabase, store: string) =>
    db.run([store], 'readonly', (tx) => tx.objectStore(store).getAll()) as Promise<Array<Record<string, unknown>>>;

  it('offers the first link to a director on the PC only while nothing links the calendar, and refuses a changed list', async () => {
    const db = await shop();
    const booked = await saveAppointment(db, input(), ctx);
    const entries = (await readAll(db, 'appointmentTransactions')) as unknown as OperationEntry[];
    expect(firstLinkOffered(null, entries, 'STORE-1', 'director', true)).toBe(true);
    expect(firstLinkOffered(null, entries, 'STORE-1', 'therapist', true)).toBe(false);
    expect(firstLinkOffered(null, entries, 'STORE-1', 'director', false)).toBe(false);
    const settings = (await readAll(db, 'localAppointmentSettings'))[0] as never;
    const compared = comparisonOf(null, booked.records, settings);
    await saveAppointment(db, input({ start: 720, customerId: 'C2' }), ctx);
    const refused = await failure(() =>
      recordBaseline(db, { reason: '최초 연결', comparison: compared }, { ...ctx, pcHost: true }),
    );
    expect(refused.message).toBe('예약 목록이 바뀌었습니다. 새로고침 후 다시 확인해주세요.');
    const records = (await readAll(db, 'localAppointments')) as unknown as AppointmentRecord[];
    const now = comparisonOf(null, records, settings);
    expect(
      (await failure(() => recordBaseline(db, { reason: ' ', comparison: now }, { ...ctx, pcHost: true }))).code,
    ).toBe('REASON');
    const baseline = (await recordBaseline(db, { reason: '최초 연결', comparison: now }, { ...ctx, pcHost: true })) as {
      operation: { kind: string; original: { records: unknown[]; operations: Array<{ kind: string }> } };
    };
    expect(baseline.operation.kind).toBe('baseline');
    expect(baseline.operation.original.records).toHaveLength(2);
    expect(baseline.operation.original.operations.map((o) => o.kind).sort()).toEqual([
      'appointment',
      'appointment',
      'settings',
    ]);
    const after = (await readAll(db, 'appointmentTransactions')) as unknown as OperationEntry[];
    expect(firstLinkOffered(null, after, 'STORE-1', 'director', true)).toBe(false);
  });

  it('compares the first link over the list it records, a record of an older app version included', async () => {
    const db = await shop();
    await saveAppointment(db, input(), ctx);
    const older = olderRecord('APPT-OLD-1');
    await db.run(['localAppointments'], 'readwrite', (tx) => tx.objectStore('localAppointments').put(older));
    const settings = (await readAll(db, 'localAppointmentSettings'))[0] as never;
    const stored = (await readAll(db, 'localAppointments')) as unknown as AppointmentRecord[];
    const calendarOnly = stored.filter((r) => isCurrentAppointment(r as never));
    expect(
      (
        await failure(() =>
          recordBaseline(
            db,
            { reason: '최초 연결', comparison: comparisonOf(null, calendarOnly, settings) },
            { ...ctx, pcHost: true },
          ),
        )
      ).code,
    ).toBe('STALE');
    const compared = comparisonOf(null, firstLinkRecords(stored, 'STORE-1'), settings);
    const baseline = (await recordBaseline(
      db,
      { reason: '최초 연결', comparison: compared },
      { ...ctx, pcHost: true },
    )) as {
      operation: { original: { records: Array<{ id: string }> } };
    };
    expect(baseline.operation.original.records.map((r) => r.id)).toContain('APPT-OLD-1');
  });

  it('settles a review: the device correction follows the PC revision, keeping the PC side needs no record', async () => {
    const db = await shop();
    const saved = await saveAppointment(db, input(), ctx);
    const mine = saved.records[0];
    const pc = { ...mine, revision: 2, start: 720, end: 780 };
    await db.run(['appointmentTransactions', 'appointmentReplicaState'], 'readwrite', async (tx) => {
      const store = tx.objectStore('appointmentTransactions');
      for (const entry of (await store.getAll()) as OperationEntry[]) {
        if (entry.operation.kind === 'appointment') {
          await store.put({ ...entry, state: 'review', decision: { state: 'review', cursor: 3, pcRecords: [pc] } });
        }
      }
      await tx
        .objectStore('appointmentReplicaState')
        .put({ id: 'STORE-1', storeId: 'STORE-1', cursor: 3, initialized: true, records: [pc] });
    });
    const disputed = ((await readAll(db, 'appointmentTransactions')) as unknown as OperationEntry[]).find(
      (e) => e.state === 'review',
    )!;
    const base = { resolves: [disputed.id], reason: '고객 요청', confirmed: true, cursor: 3 };
    const correction = {
      id: mine.id,
      date: mine.date,
      start: 660,
      status: 'booked' as const,
      note: '조정',
      segments: [{ therapistId: 'therapist-2', roomId: 'room-2', duration: 50 }],
    };
    expect(
      (await failure(() => submitReview(db, { ...base, cursor: 2, choice: 'pc', corrections: [] }, ctx))).code,
    ).toBe('STALE');
    expect(
      (await failure(() => submitReview(db, { ...base, confirmed: false, choice: 'pc', corrections: [] }, ctx))).code,
    ).toBe('CONFIRM');
    const settled = await submitReview(db, { ...base, choice: 'device', corrections: [correction] }, ctx);
    expect(settled.records.map((r) => [r.revision, r.start, r.end, r.segments[0].therapistName, r.note])).toEqual([
      [3, 660, 710, '관리사 2', '조정'],
    ]);
    const review = ((await readAll(db, 'appointmentTransactions')) as unknown as OperationEntry[]).find(
      (e) => e.operation.kind === 'review',
    )!;
    const original = review.operation.original as { resolves: string[]; event: { before: AppointmentRecord[] } };
    expect(original.resolves).toEqual([disputed.id]);
    expect(original.event.before.map((r) => [r.id, r.revision])).toEqual([[mine.id, 2]]);
  });
});
