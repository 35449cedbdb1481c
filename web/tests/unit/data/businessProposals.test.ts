import { describe, expect, it } from 'vitest';
import { contextFor, failure } from './outcomes';
import { openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import { decidePolicy } from '../../../src/data/business/proposals';
import { checkPeriod, fetchResearch, periodPresets } from '../../../src/data/business/research';
import type { WorkspaceContext } from '../../../src/data/business/workspace';

let counter = 0;
const director = { id: 'STAFF-D', role: 'director', storeId: 'STORE-1', authenticated: true };
const context = contextFor<WorkspaceContext>(director);

const policy = (over: Record<string, unknown> = {}) => ({
  id: 'policy:remote:STORE-1:R1',
  kind: 'policy',
  storeId: 'STORE-1',
  targetStoreId: 'STORE-1',
  programId: 'P1',
  programRevision: 2,
  programName: '등 관리',
  price: 70_000,
  duration: 70,
  reason: '주변 가격 반영',
  status: 'offered',
  origin: 'headquarters',
  syncState: 'acknowledged',
  remotePolicyId: 'R1',
  remoteRevision: 1,
  revision: 1,
  ...over,
});

async function open(stored = policy()): Promise<ClinicDatabase> {
  const db = await openClinicDatabase(`qv-proposals-${Date.now()}-${counter++}`, { announce: () => undefined });
  await db.run(['programs', 'businessOperations'], 'readwrite', async (tx) => {
    await tx.objectStore('programs').put({
      id: 'P1',
      storeId: 'STORE-1',
      name: '등 관리',
      price: 60_000,
      duration: 60,
      durationMinutes: 60,
      revision: 2,
    });
    await tx.objectStore('businessOperations').put(stored);
  });
  return db;
}

const read = (db: ClinicDatabase, store: string, id: string) =>
  db.run([store], 'readonly', (tx) => tx.objectStore(store).get(id)) as Promise<Record<string, unknown>>;

describe('program proposal decisions', () => {
  const decision = (over: Record<string, unknown> = {}) => ({
    id: 'policy:remote:STORE-1:R1',
    revision: 1,
    decision: 'apply',
    reason: '  반영합니다 ',
    confirmed: true,
    ...over,
  });

  it('applies the price and duration to the program, queued for synchronisation, with its audit', async () => {
    const db = await open();
    const result = await decidePolicy(db, decision(), context());
    expect(result.policy).toMatchObject({
      status: 'applied',
      revision: 2,
      decisionReason: '반영합니다',
      decisionSyncState: 'pending',
      decidedBy: 'STAFF-D',
    });
    expect(await read(db, 'programs', 'P1')).toMatchObject({ price: 70_000, duration: 70, revision: 3 });
    expect(await read(db, 'businessOperations', 'POLICY-DECISION-policy:remote:STORE-1:R1')).toMatchObject({
      kind: 'audit',
    });
    const outbox = (await db.run(['syncOutbox'], 'readonly', (tx) => tx.objectStore('syncOutbox').getAll())) as Array<
      Record<string, unknown>
    >;
    expect(outbox.some((entry) => JSON.stringify(entry).includes('P1'))).toBe(true);
  });

  it('declines and leaves the program as it was', async () => {
    const db = await open();
    await decidePolicy(db, decision({ decision: 'decline' }), context());
    expect(await read(db, 'businessOperations', 'policy:remote:STORE-1:R1')).toMatchObject({ status: 'declined' });
    expect(await read(db, 'programs', 'P1')).toMatchObject({ price: 60_000, revision: 2 });
  });

  it.each([
    ['no reason', decision({ reason: ' ' }), policy(), '적용 여부와 확인 사유를 남겨주세요.'],
    ['no confirmation', decision({ confirmed: false }), policy(), '적용 여부와 확인 사유를 남겨주세요.'],
    [
      'another revision',
      decision({ revision: 2 }),
      policy(),
      '제안 상태가 바뀌었거나 다른 매장의 제안입니다. 해당 매장에서 확인해주세요.',
    ],
    [
      'another store',
      decision(),
      policy({ targetStoreId: 'STORE-2' }),
      '제안 상태가 바뀌었거나 다른 매장의 제안입니다. 해당 매장에서 확인해주세요.',
    ],
    [
      'a decided proposal',
      decision(),
      policy({ status: 'declined' }),
      '제안 상태가 바뀌었거나 다른 매장의 제안입니다. 해당 매장에서 확인해주세요.',
    ],
    [
      'a program edited since',
      decision(),
      policy({ programRevision: 1 }),
      '매장 프로그램이 제안 이후 바뀌었습니다. 새 기준으로 제안을 확인해주세요.',
    ],
  ])('refuses %s and changes nothing', async (_name, input, stored, message) => {
    const db = await open(stored);
    expect(await failure(() => decidePolicy(db, input, context()))).toMatchObject({ message });
    expect(await read(db, 'businessOperations', 'policy:remote:STORE-1:R1')).toMatchObject({
      status: stored.status,
      revision: 1,
    });
    expect(await read(db, 'programs', 'P1')).toMatchObject({ price: 60_000, revision: 2 });
  });

  it('refuses a therapist and, with a central account, a headquarters actor', async () => {
    const db = await open(policy({ businessBinding: { organizationId: 'ORG' } }));
    expect(
      await failure(() => decidePolicy(db, decision(), context({ actor: { ...director, role: 'therapist' } }))),
    ).toMatchObject({ message: '매장 관리 권한으로 확인해주세요.' });
    const hq = { ...director, role: 'hq' };
    expect(
      await failure(() => decidePolicy(db, decision(), context({ actor: hq, currentActor: () => hq }))),
    ).toMatchObject({ message: '해당 매장관리자가 제안을 확인해주세요.' });
  });
});

describe('research periods', () => {
  const today = '2026-12-14';
  const period = (over: Record<string, unknown> = {}) => ({
    startDate: '2026-12-01',
    endDate: today,
    timeUnit: 'date',
    ...over,
  });
  it.each([
    ['the server default', null, 'trend', null],
    ['a period ending today', period(), 'trend', period()],
    ['a period ending tomorrow', period({ endDate: '2026-12-15' }), 'trend', 'NAVER_PERIOD_INVALID'],
    ['a start after the end', period({ startDate: '2026-12-15' }), 'trend', 'NAVER_PERIOD_INVALID'],
    ['an unknown unit', period({ timeUnit: 'year' }), 'trend', 'NAVER_PERIOD_INVALID'],
    ['an extra key', { ...period(), cached: true }, 'trend', 'NAVER_PERIOD_INVALID'],
    ['a shopping start before its first date', period({ startDate: '2017-07-31' }), 'shopping', 'NAVER_PERIOD_INVALID'],
    [
      'a trend start on its first date',
      period({ startDate: '2016-01-01' }),
      'trend',
      period({ startDate: '2016-01-01' }),
    ],
    ['a date that does not exist', period({ startDate: '2026-02-30' }), 'trend', 'NAVER_PERIOD_INVALID'],
  ])('judges %s', (_name, value, kind, expected) => {
    if (typeof expected === 'string')
      expect(() => checkPeriod(value, kind, today)).toThrow(expect.objectContaining({ code: expected }));
    else expect(checkPeriod(value, kind, today)).toEqual(expected);
  });

  it('offers this month and the last twelve months, clamped to the first date', () => {
    expect(periodPresets('trend', today)).toEqual({
      thisMonth: { startDate: '2026-12-01', endDate: today, timeUnit: 'date' },
      lastYear: { startDate: '2026-01-01', endDate: today, timeUnit: 'month' },
    });
    expect(periodPresets('shopping', '2018-03-10').lastYear.startDate).toBe('2017-08-01');
  });
});

describe('research results', () => {
  const plan = { id: 'plan-1', title: '동네 관리 수요', kind: 'trend' };
  const answer = (over: Record<string, unknown> = {}) => ({
    planId: 'plan-1',
    source: 'NAVER API HUB',
    fetchedAt: '2026-12-14T02:00:00Z',
    period: { startDate: '2026-12-01', endDate: '2026-12-14', timeUnit: 'date' },
    series: [{ title: '관리', data: [{ period: '2026-12-01', ratio: 50 }] }],
    cached: false,
    scope: 'store',
    ...over,
  });
  const request = (period: unknown = { startDate: '2026-12-01', endDate: '2026-12-14', timeUnit: 'date' }) => ({
    plan,
    period,
    researchStoreId: null,
    today: '2026-12-14',
  });

  it('stores an identical result once and asks with the chosen period', async () => {
    const db = await openClinicDatabase(`qv-research-${counter++}`, { announce: () => undefined });
    const asked: unknown[] = [];
    const exchange = async (input: unknown) => (asked.push(input), answer());
    const first = await fetchResearch(db, exchange, request(), context());
    const second = await fetchResearch(db, async () => answer({ cached: true, scope: 'cache' }), request(), context());
    expect(first.stored).toBe(true);
    expect(second).toMatchObject({ stored: false, record: { id: first.record.id } });
    expect(asked[0]).toEqual({
      action: 'consulting.fetch',
      storeId: 'STORE-1',
      planId: 'plan-1',
      period: request().period,
    });
  });

  it.each([
    ['another plan', answer({ planId: 'plan-2' }), 'RESEARCH_SOURCE_MISMATCH'],
    ['another source', answer({ source: 'ELSEWHERE' }), 'RESEARCH_SOURCE_MISMATCH'],
    [
      'another period',
      answer({ period: { startDate: '2026-11-01', endDate: '2026-12-14', timeUnit: 'date' } }),
      'NAVER_PERIOD_RESPONSE_MISMATCH',
    ],
  ])('refuses an answer naming %s and stores nothing', async (_name, reply, code) => {
    const db = await openClinicDatabase(`qv-research-${counter++}`, { announce: () => undefined });
    expect(await failure(() => fetchResearch(db, async () => reply, request(), context()))).toMatchObject({ code });
    const stored = await db.run(['businessOperations'], 'readonly', (tx) =>
      tx.objectStore('businessOperations').getAll(),
    );
    expect(stored).toEqual([]);
  });
});
