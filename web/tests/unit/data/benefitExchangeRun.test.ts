import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { ClientError } from '../../../src/base/errors';
import { openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import { consumeBenefit, registerAccount } from '../../../src/data/benefits/ledger';
import type { ExchangeDeps, SessionStatus } from '../../../src/data/benefits/exchange';
import { createBenefitExchange, syncCustomer } from '../../../src/data/benefits/exchangeRun';
import { prepareResolution } from '../../../src/data/benefits/exchangeReview';
// @ts-expect-error the stand-in hub is plain JavaScript without declarations
import { BenefitStore } from '../../../../hub/src/benefit-service.mjs';

const STATUS: SessionStatus = {
  available: true,
  paired: true,
  realmId: 'REALM-1',
  storeId: 'STORE-1',
  deviceId: 'DEV-1',
  actorId: 'STAFF-D',
  attributionGrantId: 'GRANT-1',
  benefitGeneration: 3,
};
const director = { id: 'STAFF-D', role: 'director', storeId: 'STORE-1', authenticated: true };
const therapist = { id: 'STAFF-T', role: 'therapist', storeId: 'STORE-1', authenticated: true };
const context = { actor: director, deviceId: 'DEV-1' };
const folders: string[] = [];
let counter = 0;

afterEach(() => {
  for (const folder of folders.splice(0)) rmSync(folder, { recursive: true, force: true });
});

async function shop(): Promise<ClinicDatabase> {
  const db = await openClinicDatabase(`qv-benefit-run-${Date.now()}-${counter++}`, { announce: () => undefined });
  await db.run(['customers', 'visits'], 'readwrite', async (tx) => {
    await tx
      .objectStore('customers')
      .put({ id: 'C1', storeId: 'STORE-1', name: '정다온', synthetic: true, revision: 1 });
    await tx
      .objectStore('visits')
      .put({ id: 'V1', customerId: 'C1', storeId: 'STORE-1', date: '2026-03-02', revision: 1 });
  });
  return db;
}

/**
 * The stand-in hub's benefit service in this process: the exchange's calls reach it as the
 * program would pass them, its refusals come back with their codes. `status` may change.
 */
async function standInHub() {
  const folder = mkdtempSync(path.join(tmpdir(), 'qv-benefit-hub-'));
  folders.push(folder);
  const store = new BenefitStore({ file: path.join(folder, 'benefits.json'), now: Date.now });
  const state = { status: STATUS as SessionStatus, calls: [] as string[], during: null as SessionStatus | null };
  const deps: ExchangeDeps = {
    status: async () => state.status,
    call: async (input) => {
      state.calls.push(input.action);
      const session = {
        realmId: 'REALM-1',
        storeId: 'STORE-1',
        deviceId: 'DEV-1',
        actorId: 'STAFF-D',
        authorizationId: 'GRANT-1',
        generation: 3,
        role: 'director',
      };
      try {
        return store.handle(`benefit-${input.action}`, { request: input.request, expected: input.expected }, session);
      } catch (failure) {
        const code = (failure as { code: string }).code;
        throw new ClientError(code, code);
      } finally {
        if (state.during) state.status = state.during;
      }
    },
  };
  return { store, deps, state };
}

const register = (db: ClinicDatabase, value = 3) =>
  registerAccount(
    db,
    { customerId: 'C1', intentId: `register-benefit-${counter++}`, type: 'pass', name: '이용권', initialValue: value },
    context,
  );

const use = (db: ClinicDatabase, accountId: string, revision: number, quantity: number, actor = director) =>
  consumeBenefit(
    db,
    {
      customerId: 'C1',
      visitId: 'V1',
      programId: 'P1',
      programNameSnapshot: '관리',
      categorySnapshot: '미분류',
      intentId: `consume-benefit-${counter++}`,
      sources: [{ accountId, quantity, expectedRevision: revision }],
      reasonCode: 'visit-use',
      reasonNote: '',
      usagePolicy: 'usage-warning-v1',
      occurredAt: '2026-03-02T10:00:00.000Z',
    } as never,
    { actor, deviceId: 'DEV-1' },
  );

describe('benefit synchronisation run', () => {
  it('pushes the device transactions oldest first, compares sources and ends confirmed; a second run pushes nothing', async () => {
    const db = await shop();
    const hub = await standInHub();
    const written = await register(db);
    const account = written.accounts![0] as { id: string };
    await use(db, account.id, 1, 1);
    const exchange = createBenefitExchange(db, hub.deps);
    expect((await exchange.read('C1')).state).toBe('pending');

    const view = await exchange.sync('C1');
    expect(hub.state.calls).toEqual(['pull', 'push', 'push', 'snapshot', 'sources', 'pull']);
    expect(view).toMatchObject({ state: 'confirmed', code: null, reviewCount: 0, deviceId: 'DEV-1' });
    expect(view.accounts).toMatchObject([{ writable: true, hubValue: 2, localValue: 2 }]);
    expect(view.devices).toMatchObject([{ label: 'PC', own: true }]);

    hub.state.calls = [];
    await exchange.sync('C1');
    expect(hub.state.calls).toEqual(['pull', 'snapshot', 'sources', 'pull']);
  });

  it('a sign-out while a push waits ends the run with BENEFIT_SESSION_CHANGED and keeps the transaction waiting', async () => {
    const db = await shop();
    const hub = await standInHub();
    await register(db);
    hub.state.during = { ...STATUS, actorId: null };
    const result = await syncCustomer(db, hub.deps, 'C1');
    expect(result.code).toBe('BENEFIT_SESSION_CHANGED');
    hub.state.during = null;
    hub.state.status = STATUS;
    const view = await createBenefitExchange(db, hub.deps).read('C1');
    expect(view.state).toBe('waiting');
    expect(await db.readAll('benefitTransactions')).toHaveLength(1);
    expect(await db.readAll('benefitAccounts')).toHaveLength(1);
  });

  it('a held over-use is decided on the device, sent by the next run, and a decision on a changed review is marked changed', async () => {
    const db = await shop();
    const hub = await standInHub();
    const exchange = createBenefitExchange(db, hub.deps);
    const account = (await register(db, 1)).accounts![0] as { id: string };
    await exchange.sync('C1');
    await use(db, account.id, 1, 3);
    let view = await exchange.sync('C1');
    expect(view).toMatchObject({ state: 'review', reviewCount: 1 });
    expect(view.accounts[0]).toMatchObject({ writable: false, hubValue: 1, localValue: -2 });
    expect(view.reviews[0]).toMatchObject({ issues: ['INSUFFICIENT_BENEFIT'], usageWarning: true, applyOffered: true });
    expect(view.reviews[0].accounts).toEqual([{ accountId: account.id, pcValue: 1, appliedValue: -2, hasHead: true }]);

    const decide = {
      transactionId: view.reviews[0].transactionId,
      choice: 'apply' as const,
      reason: '',
      negativeConfirmed: false,
    };
    await expect(prepareResolution(db, hub.deps, 'C1', therapist, { ...decide, checked: false })).rejects.toMatchObject(
      {
        code: 'INVALID_INPUT',
      },
    );
    await exchange.prepareResolution('C1', therapist, { ...decide, checked: true });
    expect(hub.state.calls.filter((c) => c === 'resolve')).toHaveLength(0);
    view = await exchange.sync('C1');
    expect(hub.state.calls.filter((c) => c === 'resolve')).toHaveLength(1);
    expect(view).toMatchObject({ state: 'confirmed', reviewCount: 0, code: null });
    expect(view.accounts[0]).toMatchObject({ writable: true, hubValue: -2, localValue: -2 });

    // A second over-use held; the hub moves on (another device's grant) before the decision is sent.
    const second = await use(db, account.id, 2, 1);
    view = await exchange.sync('C1');
    const held = view.reviews[0];
    await exchange.prepareResolution('C1', director, {
      transactionId: held.transactionId,
      choice: 'keep-pc',
      reason: '',
      negativeConfirmed: false,
      checked: true,
    });
    const scope = Object.keys(hub.store.state.scopes)[0];
    hub.store.state.scopes[scope].heads[account.id].serverRevision += 1;
    expect(second.transaction).toBeTruthy();
    const result = await syncCustomer(db, hub.deps, 'C1');
    expect(result.code).toBe('BENEFIT_REVIEW_CHANGED');
    const intents = (await db.readAll('benefitSyncState')).filter((s) => s.kind === 'benefit-resolution-intent');
    expect(intents.map((i) => i.state).sort()).toEqual(['changed', 'sent']);
  });

  it('an account the device held before it was linked needs a manager baseline, adopted by the next run', async () => {
    const db = await shop();
    const hub = await standInHub();
    const exchange = createBenefitExchange(db, hub.deps);
    // A pass recorded before the link: no transaction of its registration exists on any side.
    await db.run('benefitAccounts', 'readwrite', (tx) =>
      tx.objectStore('benefitAccounts').put({
        id: 'BENEFIT-LEGACY',
        customerId: 'C1',
        storeId: 'STORE-1',
        type: 'pass',
        unit: 'session',
        name: '이전 이용권',
        status: 'active',
        initialValue: 10,
        currentValue: 6,
        revision: 3,
      }),
    );
    await expect(exchange.prepareReview('C1', director)).rejects.toMatchObject({ code: 'BENEFIT_SOURCE_CHANGED' });
    let view = await exchange.sync('C1');
    expect(view).toMatchObject({ state: 'review', reviewCount: 0 });
    expect(view.baselineNeeded.map((a) => a.id)).toEqual(['BENEFIT-LEGACY']);
    expect(view.accounts[0]).toMatchObject({ writable: false, hubValue: null, localValue: 6 });

    await expect(exchange.prepareReview('C1', therapist)).rejects.toMatchObject({ code: 'FORBIDDEN' });
    const review = await exchange.prepareReview('C1', director);
    expect(review.accounts).toEqual([
      {
        accountId: 'BENEFIT-LEGACY',
        value: 6,
        account: { type: 'pass', unit: 'session', name: '이전 이용권', initialValue: 10 },
      },
    ]);
    expect(review.sources).toEqual([
      expect.objectContaining({ id: 'benefit-source:DEV-1:C1', fingerprint: expect.stringMatching(/^sha256:/) }),
    ]);
    hub.state.calls = [];
    view = await exchange.sync('C1');
    expect(hub.state.calls).toContain('adopt');
    expect(view).toMatchObject({ state: 'confirmed', baselineNeeded: [] });
    expect(view.accounts[0]).toMatchObject({ writable: true, hubValue: 6, localValue: 6 });
    expect(view.accounts[0].usage?.basis).toEqual({ label: '양쪽이 확인한 동일 기준', value: 6 });
  });

  it('a baseline prepared against sources that changed since is not adopted until it is taken again', async () => {
    const db = await shop();
    const hub = await standInHub();
    const exchange = createBenefitExchange(db, hub.deps);
    await db.run('benefitAccounts', 'readwrite', (tx) =>
      tx.objectStore('benefitAccounts').put({
        id: 'BENEFIT-LEGACY',
        customerId: 'C1',
        storeId: 'STORE-1',
        type: 'pass',
        unit: 'session',
        name: '이전 이용권',
        status: 'active',
        currentValue: 6,
        revision: 3,
      }),
    );
    await exchange.sync('C1');
    await exchange.prepareReview('C1', director);
    // The device's history moves on before the next run: its source is no longer the one compared.
    await register(db);
    const result = await syncCustomer(db, hub.deps, 'C1');
    expect(result.code).toBe('BENEFIT_SOURCE_CHANGED');
    expect(hub.state.calls).not.toContain('adopt');
    // The manager takes the baseline again on the sources as they are now; that one is adopted.
    expect((await exchange.read('C1')).baselineNeeded.map((a) => a.id)).toEqual(['BENEFIT-LEGACY']);
    await exchange.prepareReview('C1', director);
    const view = await exchange.sync('C1');
    expect(view).toMatchObject({ state: 'confirmed', code: null, baselineNeeded: [] });
    expect(hub.state.calls.filter((c) => c === 'adopt')).toHaveLength(1);
  });

  it.each([
    ['no confirmation tick', director, { checked: false }, 'INVALID_INPUT'],
    ['a therapist deciding a registration clash', therapist, {}, 'FORBIDDEN'],
    ['a manager without a reason', director, {}, 'INVALID_INPUT'],
    ['apply where only the original can be kept', director, { choice: 'apply', reason: '중복 등록' }, 'INVALID_INPUT'],
  ])('a decision is refused for %s and nothing is stored', async (_name, reviewer, change, code) => {
    const db = await shop();
    const hub = await standInHub();
    const exchange = createBenefitExchange(db, hub.deps);
    const written = await register(db);
    await exchange.sync('C1');
    // The same account registered again under another transaction: the hub holds it.
    const clash = {
      ...(written.transaction as Record<string, unknown>),
      id: 'BENEFIT-TX-STORE-1-clash',
      intentId: 'clash',
    };
    await db.run('benefitTransactions', 'readwrite', (tx) =>
      tx.objectStore('benefitTransactions').put({ ...clash, createdAt: '2099-01-01T00:00:00.000Z' }),
    );
    const view = await exchange.sync('C1');
    expect(view.reviews[0]).toMatchObject({
      issues: ['ENTRY_ID_REUSED', 'ACCOUNT_ALREADY_REGISTERED'],
      applyOffered: false,
    });
    const before = await db.readAll('benefitSyncState');
    const input = {
      transactionId: 'BENEFIT-TX-STORE-1-clash',
      choice: 'keep-pc' as const,
      reason: '',
      negativeConfirmed: false,
      checked: true,
      ...change,
    };
    await expect(exchange.prepareResolution('C1', reviewer, input as never)).rejects.toMatchObject({ code });
    expect(await db.readAll('benefitSyncState')).toEqual(before);
  });
});
