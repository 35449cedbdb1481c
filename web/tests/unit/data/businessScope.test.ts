import { describe, expect, it } from 'vitest';
import { contextFor, failure } from './outcomes';
import { openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import { currentBinding, inScope, scopedId, type BusinessScope } from '../../../src/data/business/binding';
import type { BusinessRequest } from '../../../src/data/business/exchange';
import { readAutomation, runAutomaticPass, runExchangePass } from '../../../src/data/business/exchangePass';
import { newPlan } from '../../../src/data/business/goals';
import { decidePolicy, listPolicies } from '../../../src/data/business/proposals';
import { fetchResearch, readResearch } from '../../../src/data/business/research';
import { loadWorkspace, queueReport, saveOperation, type WorkspaceContext } from '../../../src/data/business/workspace';

const NOW = new Date('2026-12-14T05:00:00.000Z');
const B1 = { schema: 'QV-HQ-DIRECTORY-1', accountId: 'ACC-1', organizationId: 'ORG-1', directoryRevision: 1 };
const B2 = { ...B1, accountId: 'ACC-2' };
const directorA = { id: 'STAFF-A', role: 'director', storeId: 'STORE-1', authenticated: true };
const directorB = { ...directorA, id: 'STAFF-B' };
const shown = (binding: Record<string, unknown> | null, actorId: string): BusinessScope => ({ binding, actorId });
let counter = 0;

async function shop(records: Record<string, unknown>[] = []): Promise<ClinicDatabase> {
  const db = await openClinicDatabase(`qv-scope-${Date.now()}-${counter++}`, { announce: () => undefined });
  await db.run(['programs', 'businessOperations'], 'readwrite', async (tx) => {
    await tx.objectStore('programs').put({
      id: 'P1',
      storeId: 'STORE-1',
      name: '등 관리',
      price: 60_000,
      duration: 60,
      active: true,
      revision: 2,
    });
    for (const record of records) await tx.objectStore('businessOperations').put(record);
  });
  return db;
}

const operations = (db: ClinicDatabase) => db.readAll('businessOperations');
const workspace = (actor: typeof directorA, binding: Record<string, unknown> | null) =>
  contextFor<WorkspaceContext>(actor, NOW, { binding })();

describe('which records a scope shows', () => {
  const unbound = { id: 'r' };
  const mineB1 = { id: 'r', businessBinding: B1, businessActorId: 'STAFF-A' };
  // The binding compares by content, not by member order.
  const reordered = {
    id: 'r',
    businessBinding: { directoryRevision: 1, organizationId: 'ORG-1', accountId: 'ACC-1', schema: 'QV-HQ-DIRECTORY-1' },
    businessActorId: 'STAFF-A',
  };
  it.each<[string, Record<string, unknown>, BusinessScope, boolean]>([
    ['an unbound record without an account', unbound, shown(null, 'STAFF-A'), true],
    ['an unbound record under an account', unbound, shown(B1, 'STAFF-A'), false],
    ['a bound record without an account', mineB1, shown(null, 'STAFF-A'), false],
    ['its own binding and actor', mineB1, shown(B1, 'STAFF-A'), true],
    ['the same binding in another member order', reordered, shown(B1, 'STAFF-A'), true],
    ['its binding, another actor', mineB1, shown(B1, 'STAFF-B'), false],
    ['another binding, its actor', mineB1, shown(B2, 'STAFF-A'), false],
  ])('%s', (_name, record, scope, expected) => {
    expect(inScope(record, scope)).toBe(expected);
  });

  it('keeps fixed ids apart per binding and actor, and unchanged without an account', () => {
    const ids = [
      scopedId('automation:STORE-1', shown(null, 'STAFF-A')),
      scopedId('automation:STORE-1', shown(B1, 'STAFF-A')),
      scopedId('automation:STORE-1', shown(B1, 'STAFF-B')),
      scopedId('automation:STORE-1', shown(B2, 'STAFF-A')),
    ];
    expect(ids[0]).toBe('automation:STORE-1');
    expect(new Set(ids).size).toBe(4);
  });
});

describe('workspace records under a central account', () => {
  const target = { programId: 'P1', targetVisits: 10, expectedSpend: 60_000 };

  it('stamps saves, reports and their audits, and shows each scope only its own', async () => {
    const db = await shop();
    await saveOperation(
      db,
      { kind: 'plan', value: { ...newPlan('2026-12'), revenueTarget: 1_000_000, programTargets: [target] } },
      workspace(directorA, B1),
    );
    await saveOperation(db, { kind: 'plan', value: newPlan('2026-12') }, workspace(directorA, null));
    await saveOperation(
      db,
      { kind: 'automation', value: { enabled: true, intervalMinutes: 5 } },
      workspace(directorA, B1),
    );
    // Each scope keeps its own automation setting: a first save elsewhere is not stale.
    await saveOperation(
      db,
      { kind: 'automation', value: { enabled: false, intervalMinutes: 30 } },
      workspace(directorB, B1),
    );
    await queueReport(db, '2026-12', workspace(directorA, B1));

    const bound = (await operations(db)).filter((record) => record.businessBinding);
    expect(bound.map((record) => [record.kind, record.businessActorId]).sort()).toEqual([
      ['audit', 'STAFF-A'],
      ['audit', 'STAFF-A'],
      ['audit', 'STAFF-A'],
      ['audit', 'STAFF-B'],
      ['automation', 'STAFF-A'],
      ['automation', 'STAFF-B'],
      ['plan', 'STAFF-A'],
      ['report', 'STAFF-A'],
    ]);
    const views = await Promise.all([
      loadWorkspace(db, '2026-12', workspace(directorA, B1)),
      loadWorkspace(db, '2026-12', workspace(directorB, B1)),
      loadWorkspace(db, '2026-12', workspace(directorA, B2)),
      loadWorkspace(db, '2026-12', workspace(directorA, null)),
    ]);
    expect(
      views.map((view) => [
        view.plan?.revenueTarget ?? null,
        view.automation.enabled,
        view.reports.length,
        view.businessBinding,
      ]),
    ).toEqual([
      [1_000_000, true, 1, B1],
      [null, false, 0, B1],
      [null, false, 0, B2],
      [0, false, 0, null],
    ]);
    // The report queued for the binding does not stand in for the shop's own.
    expect((await queueReport(db, '2026-12', workspace(directorA, null))).queued).toBe(true);
  });

  it('refuses to edit a record of another scope and leaves it as it was', async () => {
    const db = await shop();
    const saved = await saveOperation(db, { kind: 'plan', value: newPlan('2026-12') }, workspace(directorA, B1));
    const edit = {
      kind: 'plan',
      id: String(saved.id),
      revision: 1,
      value: { ...newPlan('2026-12'), revenueTarget: 9 },
    };
    for (const context of [workspace(directorB, B1), workspace(directorA, null), workspace(directorA, B2)]) {
      expect(await failure(() => saveOperation(db, edit, context))).toMatchObject({ code: 'BUSINESS_STALE' });
    }
    expect((await operations(db)).find((record) => record.id === saved.id)).toMatchObject({
      revision: 1,
      revenueTarget: 0,
    });
  });

  it('decides only a proposal of its own scope', async () => {
    const offered = {
      id: 'policy:x',
      kind: 'policy',
      storeId: 'STORE-1',
      targetStoreId: 'STORE-1',
      programId: 'P1',
      programRevision: 2,
      price: 70_000,
      duration: 60,
      status: 'offered',
      origin: 'headquarters',
      revision: 1,
      businessBinding: B1,
      businessActorId: 'STAFF-A',
    };
    const db = await shop([offered]);
    const decision = { id: 'policy:x', revision: 1, decision: 'decline', reason: '유지', confirmed: true };
    expect(await failure(() => decidePolicy(db, decision, workspace(directorB, B1)))).toMatchObject({
      message: '제안 상태가 바뀌었거나 다른 매장의 제안입니다. 해당 매장에서 확인해주세요.',
    });
    expect(await listPolicies(db, 'STORE-1', shown(B1, 'STAFF-B'))).toEqual([]);
    const { policy } = await decidePolicy(db, decision, workspace(directorA, B1));
    expect(policy).toMatchObject({ status: 'declined', businessBinding: B1, businessActorId: 'STAFF-A' });
    expect((await operations(db)).find((record) => record.kind === 'audit')).toMatchObject({ businessBinding: B1 });
  });

  it("stores the same research result once per scope, and reads the plans of the binding's connection", async () => {
    const connection = (id: string, binding: Record<string, unknown> | null, planId: string) => ({
      id,
      kind: 'connection',
      storeId: 'STORE-1',
      checkedAt: NOW.toISOString(),
      updatedAt: NOW.toISOString(),
      plans: [{ id: planId, title: planId, kind: 'trend' }],
      ...(binding ? { businessBinding: binding, businessActorId: 'STAFF-A' } : {}),
    });
    const db = await shop([
      connection('connection:a', B1, 'PLAN-CENTRAL'),
      connection('connection:b', null, 'PLAN-OWN'),
    ]);
    const answer = { planId: 'PLAN-CENTRAL', source: 'NAVER API HUB', fetchedAt: NOW.toISOString(), series: [] };
    const exchange = async () => ({ ...answer, cached: false });
    const fetch = (actor: typeof directorA) =>
      fetchResearch(
        db,
        exchange,
        { plan: { id: 'PLAN-CENTRAL', kind: 'trend' }, period: null, researchStoreId: null, today: '2026-12-14' },
        workspace(actor, B1),
      );
    expect((await fetch(directorA)).stored).toBe(true);
    expect((await fetch(directorA)).stored).toBe(false);
    expect((await fetch(directorB)).stored).toBe(true);
    const [a, b, own] = await Promise.all([
      readResearch(db, 'STORE-1', shown(B1, 'STAFF-A')),
      readResearch(db, 'STORE-1', shown(B1, 'STAFF-B')),
      readResearch(db, 'STORE-1', shown(null, 'STAFF-A')),
    ]);
    expect([a, b, own].map((read) => [read.plans.map((plan) => plan.id), read.results.length])).toEqual([
      [['PLAN-CENTRAL'], 1],
      [['PLAN-CENTRAL'], 1],
      [['PLAN-OWN'], 0],
    ]);
  });
});

/** Headquarters through a central director account of store C-1 with binding B1, or the plain connection. */
function headquarters(central: boolean, listed: Record<string, unknown>[]) {
  const sent: BusinessRequest[] = [];
  const inner = (request: BusinessRequest): unknown => {
    switch (request.action) {
      case 'policies.list':
        return { policies: listed };
      case 'consulting.plans':
        return { plans: [] };
      case 'system.status':
        return { state: 'ok' };
      case 'closes.list':
        return { closes: [] };
      case 'reports.list':
        return { reports: [] };
      default:
        throw Object.assign(new Error('HQ_NOT_CONFIGURED'), { code: 'HQ_NOT_CONFIGURED' });
    }
  };
  const exchange = async (request: BusinessRequest) => {
    sent.push(request);
    if (request.action === 'status') return { configured: true, directoryBusiness: central, destinationId: 'hq' };
    if (request.action === 'directory.connection.status') {
      const store = { id: 'C-1', name: '중앙 매장', organizationId: 'ORG-1', state: 'active' };
      return {
        signedIn: true,
        binding: B1,
        role: 'director',
        storeId: 'C-1',
        access: null,
        stores: { directoryRevision: 1, items: [store], nextAfterId: null },
      };
    }
    if (request.action === 'directory.business') {
      const wrapped = request.request as BusinessRequest;
      const scope = {
        schema: 'QV-HQ-BUSINESS-SCOPE-1',
        organizationId: 'ORG-1',
        storeId: wrapped.storeId,
        sourceStoreId: 'STORE-1',
      };
      return { ...(inner(wrapped) as object), scope };
    }
    return inner(request);
  };
  return { exchange, sent };
}

describe('the exchange pass and the scope', () => {
  it("keeps a received proposal per actor of the central account, apart from the shop's own", async () => {
    const db = await shop();
    const listed = [
      { id: 'R-1', revision: 1, storeId: 'C-1', programId: 'P1', programRevision: 2, price: 1, duration: 60 },
    ];
    for (const actor of [directorA, directorB]) {
      await runExchangePass({ db, actor, exchange: headquarters(true, listed).exchange, now: () => NOW });
    }
    const [a, b, own] = await Promise.all([
      listPolicies(db, 'STORE-1', shown(B1, 'STAFF-A')),
      listPolicies(db, 'STORE-1', shown(B1, 'STAFF-B')),
      listPolicies(db, 'STORE-1', shown(null, 'STAFF-A')),
    ]);
    expect([a.length, b.length, own.length]).toEqual([1, 1, 0]);
    expect(a[0]).toMatchObject({ remotePolicyId: 'R-1', businessBinding: B1, businessActorId: 'STAFF-A' });
    expect(a[0].id).not.toBe(b[0].id);
  });

  it.each([
    ['the same revision leaves it as acknowledged', 1, 1],
    ['a newer revision updates it', 2, 2],
  ])('a proposal this PC offered is its own record when listed back: %s', async (_name, revision, expected) => {
    const hq = { ...directorA, id: 'STAFF-H', role: 'hq' };
    const offered = {
      id: 'policy:mine',
      kind: 'policy',
      storeId: 'STORE-1',
      targetStoreId: 'STORE-1',
      programId: 'P1',
      status: 'offered',
      origin: 'local',
      syncState: 'acknowledged',
      remotePolicyId: 'R-7',
      remoteRevision: 1,
      revision: 2,
    };
    const db = await shop([offered]);
    const listed = [{ id: 'R-7', revision, storeId: 'STORE-1', programId: 'P1', price: 1, duration: 60 }];
    const desk = headquarters(false, listed);
    await runExchangePass({ db, actor: hq, exchange: desk.exchange, now: () => NOW });
    const policies = (await operations(db)).filter((record) => record.kind === 'policy');
    expect(policies.map((record) => [record.id, record.origin, record.remoteRevision])).toEqual([
      ['policy:mine', 'local', expected],
    ]);
  });

  it('decides whether an automatic pass is due by the automation of the binding shown', async () => {
    const enabledOwn = {
      id: 'automation:STORE-1',
      kind: 'automation',
      storeId: 'STORE-1',
      enabled: true,
      intervalMinutes: 5,
      updatedAt: NOW.toISOString(),
    };
    const db = await shop([enabledOwn]);
    expect(await readAutomation(db, 'STORE-1', shown(B1, 'STAFF-A'))).toEqual({ enabled: false, intervalMinutes: 15 });
    const desk = headquarters(true, []);
    expect(
      (await runAutomaticPass({ db, actor: directorA, exchange: desk.exchange, binding: B1, now: () => NOW })).result,
    ).toBe('disabled');
    expect(desk.sent).toEqual([]);
    expect(
      (await runAutomaticPass({ db, actor: directorA, exchange: desk.exchange, binding: null, now: () => NOW })).result,
    ).toBe('ran');
  });

  it.each<[string, boolean, Record<string, unknown> | null]>([
    ["the account's binding while headquarters answers", true, B1],
    ['none for the plain connection', false, null],
  ])('the current binding: %s', async (_name, central, expected) => {
    const db = await shop();
    expect(await currentBinding(db, 'STORE-1', headquarters(central, []).exchange)).toEqual(expected);
  });

  it("the current binding: the last checked connection's while headquarters cannot be asked", async () => {
    const db = await shop([
      { id: 'connection:old', kind: 'connection', storeId: 'STORE-1', checkedAt: '2026-12-01T00:00:00.000Z' },
      {
        id: 'connection:new',
        kind: 'connection',
        storeId: 'STORE-1',
        checkedAt: '2026-12-10T00:00:00.000Z',
        businessBinding: B2,
        businessActorId: 'STAFF-A',
      },
    ]);
    const unreachable = async () => {
      throw Object.assign(new Error('HQ_CONNECTION_FAILED'), { code: 'HQ_CONNECTION_FAILED' });
    };
    expect(await currentBinding(db, 'STORE-1', unreachable)).toEqual(B2);
  });
});
