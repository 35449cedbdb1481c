import { describe, expect, it } from 'vitest';
import { openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import type { BusinessRequest } from '../../../src/data/business/exchange';
import {
  connectionRecordId,
  readConnection,
  runAutomaticPass,
  runExchangePass,
  stepFailureText,
} from '../../../src/data/business/exchangePass';

const NOW = new Date('2026-12-14T05:00:00.000Z');
const director = { id: 'STAFF-D', role: 'director', storeId: 'STORE-1', authenticated: true, authGrantId: 'g-1' };
const hq = { ...director, id: 'STAFF-H', role: 'hq' };
let counter = 0;

async function shop(records: Record<string, unknown>[] = []): Promise<ClinicDatabase> {
  const db = await openClinicDatabase(`qv-pass-${Date.now()}-${counter++}`, { announce: () => undefined });
  await db.run('businessOperations', 'readwrite', async (tx) => {
    for (const record of records) await tx.objectStore('businessOperations').put(record);
  });
  return db;
}

const failure = (code: string) => Object.assign(new Error(code), { code });

/** A legacy headquarters answering by action; `answers` overrides, a function may throw. */
function desk(answers: Record<string, unknown> = {}) {
  const sent: BusinessRequest[] = [];
  const exchange = async (request: BusinessRequest) => {
    sent.push(request);
    const given = answers[request.action];
    if (typeof given === 'function') return (given as (r: BusinessRequest) => unknown)(request);
    if (given !== undefined) return given;
    switch (request.action) {
      case 'status':
        return { configured: true, directoryBusiness: false, destinationId: 'hq-1' };
      case 'policies.list':
        return { policies: [] };
      case 'consulting.plans':
        return { plans: [{ id: 'plan-1' }] };
      case 'system.status':
        return { state: 'ok' };
      case 'closes.list':
        return { closes: [] };
      case 'reports.list':
        return { reports: [] };
      default:
        throw failure('HQ_NOT_CONFIGURED');
    }
  };
  return { exchange, sent };
}

const policy = (id: string, fields: Record<string, unknown>) => ({
  id,
  kind: 'policy',
  storeId: 'STORE-1',
  targetStoreId: 'STORE-1',
  programId: 'P1',
  programRevision: 2,
  programName: '전신 케어',
  price: 90_000,
  duration: 60,
  reason: '가격 조정',
  status: 'offered',
  origin: 'headquarters',
  revision: 1,
  createdAt: NOW.toISOString(),
  updatedAt: NOW.toISOString(),
  actorId: 'STAFF-H',
  ...fields,
});

const ctx = (db: ClinicDatabase, exchange: (r: BusinessRequest) => Promise<unknown>, actor = director) => ({
  db,
  actor,
  exchange,
  now: () => NOW,
});

describe('exchange pass', () => {
  it('keeps a not-configured connection with its code and sends nothing more', async () => {
    const db = await shop();
    const { exchange, sent } = desk({ status: { configured: false, code: 'HQ_NOT_CONFIGURED' } });
    expect((await runExchangePass(ctx(db, exchange))).status).toBe('not_configured');
    expect(sent.map((r) => r.action)).toEqual(['status']);
    expect(await readConnection(db, 'STORE-1')).toMatchObject({ status: 'not_configured', code: 'HQ_NOT_CONFIGURED' });
  });

  it('stores listed proposals, the plans and a failed service check, and keeps the connection connected', async () => {
    const db = await shop();
    const listed = {
      id: 'R-1',
      revision: 3,
      storeId: 'STORE-1',
      programId: 'P1',
      programName: '전신 케어',
      price: 95_000,
    };
    const { exchange, sent } = desk({
      'policies.list': { policies: [listed] },
      'system.status': () => {
        throw failure('HQ_SERVICE_UNAVAILABLE');
      },
    });
    await runExchangePass(ctx(db, exchange));
    expect(sent.map((r) => r.action)).toEqual(['status', 'policies.list', 'consulting.plans', 'system.status']);
    const connection = await readConnection(db, 'STORE-1');
    expect(connection).toMatchObject({
      status: 'connected',
      plans: [{ id: 'plan-1' }],
      researchStoreId: 'STORE-1',
      dailyDelivery: 'push',
      serviceCheck: { state: 'failed', code: 'HQ_SERVICE_UNAVAILABLE' },
      lastServiceCheck: null,
    });
    const stored = (await db.readAll('businessOperations')).find((r) => r.kind === 'policy');
    expect(stored).toMatchObject({
      remotePolicyId: 'R-1',
      remoteRevision: 3,
      status: 'offered',
      origin: 'headquarters',
    });
  });

  it('refuses a listed proposal of another store', async () => {
    const db = await shop();
    const { exchange } = desk({ 'policies.list': { policies: [{ id: 'R-1', revision: 1, storeId: 'STORE-2' }] } });
    await expect(runExchangePass(ctx(db, exchange))).rejects.toMatchObject({ code: 'HQ_POLICY_STORE_MISMATCH' });
    expect(await readConnection(db, 'STORE-1')).toMatchObject({ status: 'waiting', code: 'HQ_POLICY_STORE_MISMATCH' });
  });

  it('holds a proposal made against old shared settings and goes on with the next', async () => {
    const db = await shop([
      policy('policy:a', { syncState: 'pending' }),
      policy('policy:b', { syncState: 'pending', programId: 'P2' }),
    ]);
    const { exchange, sent } = desk({
      'policy.offer': (request: BusinessRequest) => {
        if (request.policyId === 'policy:a') throw failure('HQ_CATALOG_STALE');
        return { policyId: request.policyId, storeId: request.storeId, remotePolicyId: 'R-9', remoteRevision: 1 };
      },
    });
    await runExchangePass(ctx(db, exchange, hq));
    expect(sent.filter((r) => r.action === 'policy.offer').map((r) => r.policyId)).toEqual(['policy:a', 'policy:b']);
    expect(sent.map((r) => r.action).slice(3)).toEqual([
      'policies.list',
      'closes.list',
      'reports.list',
      'consulting.plans',
      'system.status',
    ]);
    const policies = (await db.readAll('businessOperations')).filter((r) => r.kind === 'policy');
    expect(policies.map((p) => [p.id, p.syncState, p.code ?? null])).toEqual([
      ['policy:a', 'held', 'HQ_CATALOG_STALE'],
      ['policy:b', 'acknowledged', null],
    ]);
  });

  it('sends a pending decision and refuses a receipt that does not echo it', async () => {
    const decided = policy('policy:c', {
      status: 'applied',
      decisionSyncState: 'pending',
      remotePolicyId: 'R-5',
      remoteRevision: 2,
      decisionReason: '적용',
    });
    const good = await shop([decided]);
    const echo = (request: BusinessRequest) => ({
      status: 'applied',
      remotePolicyId: request.remotePolicyId,
      storeId: request.storeId,
    });
    const { exchange, sent } = desk({ 'policy.decision': echo });
    await runExchangePass(ctx(good, exchange));
    expect(sent.find((r) => r.action === 'policy.decision')).toEqual({
      action: 'policy.decision',
      storeId: 'STORE-1',
      remotePolicyId: 'R-5',
      remoteRevision: 2,
      decision: 'apply',
      reason: '적용',
    });
    expect((await good.readAll('businessOperations')).find((r) => r.id === 'policy:c')?.decisionSyncState).toBe(
      'acknowledged',
    );
    const bad = await shop([decided]);
    const wrong = desk({ 'policy.decision': { status: 'declined', remotePolicyId: 'R-5', storeId: 'STORE-1' } });
    await expect(runExchangePass(ctx(bad, wrong.exchange))).rejects.toMatchObject({
      code: 'HQ_DECISION_RECEIPT_MISMATCH',
    });
  });

  it('stops at a custody code, and passes on a deferral without recording a failure', async () => {
    const db = await shop();
    const custody = desk({
      status: { configured: true, dailyCloseCustody: true, dailyCloseCustodyCode: 'HQ_CUSTODY_MISSING' },
    });
    await expect(runExchangePass(ctx(db, custody.exchange))).rejects.toMatchObject({ code: 'HQ_CUSTODY_ATTENTION' });
    expect(custody.sent.map((r) => r.action)).toEqual(['status']);
    const deferring = desk({
      'policies.list': () => {
        throw failure('HQ_BACKGROUND_DEFERRED');
      },
    });
    const before = await readConnection(db, 'STORE-1');
    await expect(runExchangePass(ctx(db, deferring.exchange))).rejects.toMatchObject({
      code: 'HQ_BACKGROUND_DEFERRED',
      businessWorkChanged: true,
    });
    expect(await readConnection(db, 'STORE-1')).toEqual(before);
  });
});

describe('automatic pass', () => {
  const automation = (enabled: boolean, intervalMinutes: number) => ({
    id: 'automation-1',
    kind: 'automation',
    storeId: 'STORE-1',
    enabled,
    intervalMinutes,
    updatedAt: NOW.toISOString(),
  });
  const checked = (minutesAgo: number) => ({
    id: connectionRecordId('STORE-1', null),
    kind: 'connection',
    storeId: 'STORE-1',
    status: 'connected',
    checkedAt: new Date(NOW.getTime() - minutesAgo * 60_000).toISOString(),
  });

  it.each<[string, Record<string, unknown>[], boolean, string, number]>([
    ['nothing stored (disabled)', [], false, 'disabled', 0],
    ['automation disabled', [automation(false, 5)], false, 'disabled', 0],
    ['checked 4 minutes ago every 5', [automation(true, 5), checked(4)], false, 'not_due', 0],
    ['checked 5 minutes ago every 5', [automation(true, 5), checked(5)], false, 'ran', 4],
    ['checked 20 minutes ago every 30', [automation(true, 30), checked(20)], false, 'not_due', 0],
    ['forced while disabled', [automation(false, 15)], true, 'ran', 4],
  ])('%s', async (_, records, forced, result, calls) => {
    const db = await shop(records);
    const { exchange, sent } = desk();
    expect((await runAutomaticPass(ctx(db, exchange), forced)).result).toBe(result);
    expect(sent).toHaveLength(calls);
  });
});

describe('the headquarters pass of closes', () => {
  it('stops the pass when a store answers closes of another store, and keeps its own text with the connection', async () => {
    const db = await shop();
    const close = (storeId: string) => ({ close: { storeId, businessDate: '2026-12-13', revision: 1 } });
    const { exchange } = desk({ 'closes.list': { closes: [close('STORE-1'), close('STORE-9')] } });
    await expect(runExchangePass(ctx(db, exchange, hq))).rejects.toMatchObject({
      code: 'HQ_BUSINESS_SCOPE_CHANGED',
      message: '본사 계정의 매장 범위가 바뀌었습니다. 다시 확인해주세요.',
      step: 'hq-closes',
    });
    const kept = await readConnection(db, 'STORE-1', null);
    expect([kept?.status, kept?.code, kept?.step]).toEqual(['waiting', 'HQ_BUSINESS_SCOPE_CHANGED', 'hq-closes']);
    expect((await db.readAll('businessOperations')).filter((r) => r.kind === 'remote-daily-close')).toEqual([]);
    // A later pass whose closes are all of the store asked keeps them and clears the step.
    const fine = desk({ 'closes.list': { closes: [close('STORE-1')] } });
    await runExchangePass(ctx(db, fine.exchange, hq));
    const after = await readConnection(db, 'STORE-1', null);
    expect([after?.status, after?.code, after?.step]).toEqual(['connected', null, null]);
    expect((await db.readAll('businessOperations')).filter((r) => r.kind === 'remote-daily-close')).toHaveLength(1);
  });

  it.each([
    ['HQ_BUSINESS_SCOPE_CHANGED', 'hq-closes', '본사 계정의 매장 범위가 바뀌었습니다. 다시 확인해주세요.'],
    ['HQ_NOT_CONFIGURED', 'hq-closes', '본사 연결을 먼저 확인해주세요.'],
    ['HQ_FORBIDDEN', 'hq-closes', null],
    ['HQ_BUSINESS_SCOPE_CHANGED', null, null],
    ['HQ_NOT_CONFIGURED', undefined, null],
  ])('a failure %s of step %j reads %j', (code, step, text) => {
    expect(stepFailureText(code, step)).toBe(text);
  });
});
