import { describe, expect, it } from 'vitest';
import { contextFor, failure } from './outcomes';
import { openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import { newPlan } from '../../../src/data/business/goals';
import { loadWorkspace, queueReport, saveOperation, type WorkspaceContext } from '../../../src/data/business/workspace';

let counter = 0;
const director = { id: 'STAFF-D', role: 'director', storeId: 'STORE-1', authenticated: true };
const context = contextFor<WorkspaceContext>(director);

async function open(): Promise<ClinicDatabase> {
  const db = await openClinicDatabase(`qv-business-${Date.now()}-${counter++}`, { announce: () => undefined });
  await db.run(['programs', 'salesLedgerEntries'], 'readwrite', async (tx) => {
    await tx
      .objectStore('programs')
      .put({ id: 'P1', storeId: 'STORE-1', name: '등 관리', price: 60_000, duration: 60, active: true, revision: 1 });
    await tx
      .objectStore('programs')
      .put({ id: 'P-OTHER', storeId: 'STORE-2', name: '다른 매장', price: 1, duration: 60, active: true, revision: 1 });
    await tx.objectStore('salesLedgerEntries').put({
      id: 'S1',
      storeId: 'STORE-1',
      customerId: 'C1',
      saleDate: '2026-12-03',
      programId: 'P1',
      internalSaleAmount: 60_000,
      action: 'post',
    });
  });
  return db;
}

const operations = (db: ClinicDatabase) =>
  db.run(['businessOperations'], 'readonly', (tx) => tx.objectStore('businessOperations').getAll()) as Promise<
    Array<Record<string, unknown>>
  >;

describe('business workspace records', () => {
  const target = { programId: 'P1', targetVisits: 10, expectedSpend: 60_000 };

  it('saves a plan with its audit and edits it only at the revision seen', async () => {
    const db = await open();
    const saved = await saveOperation(
      db,
      { kind: 'plan', value: { ...newPlan('2026-12'), programTargets: [target] } },
      context(),
    );
    expect(saved).toMatchObject({ kind: 'plan', revision: 1, storeId: 'STORE-1', actorId: 'STAFF-D' });
    const edited = await saveOperation(
      db,
      { kind: 'plan', id: String(saved.id), revision: 1, value: { ...newPlan('2026-12'), revenueTarget: 5_000_000 } },
      context(),
    );
    expect(edited).toMatchObject({ id: saved.id, revision: 2, revenueTarget: 5_000_000 });
    expect(
      await failure(() =>
        saveOperation(db, { kind: 'plan', id: String(saved.id), revision: 1, value: newPlan('2026-12') }, context()),
      ),
    ).toMatchObject({ message: '운영 내용이 바뀌었습니다. 최신 내용을 확인해주세요.' });
    const audits = (await operations(db)).filter((record) => record.kind === 'audit');
    expect(audits).toHaveLength(2);
    expect(audits.find((audit) => audit.before !== null)).toMatchObject({
      before: { revision: 1 },
      after: { revision: 2 },
    });
    const view = await loadWorkspace(db, '2026-12', context());
    expect(view.plan).toMatchObject({ revenueTarget: 5_000_000 });
    expect(view.report.total).toMatchObject({ records: 1, amount: 60_000 });
  });

  it.each([
    ['an unknown kind', { kind: 'policy', value: {} }, '지원하지 않는 운영 작업입니다.'],
    [
      'another shop program',
      { kind: 'plan', value: { ...newPlan('2026-12'), programTargets: [{ ...target, programId: 'P-OTHER' }] } },
      '현재 매장에 등록된 프로그램을 선택해주세요.',
    ],
    [
      'a missing program on a price',
      {
        kind: 'price',
        value: {
          programId: 'NOPE',
          region: '역삼동',
          businessName: '옆',
          programName: '등',
          category: '',
          price: 1,
          duration: 60,
          sourceUrl: 'https://example.com',
          observedDate: '2026-12-01',
        },
      },
      '현재 매장에 등록된 프로그램을 선택해주세요.',
    ],
  ])('refuses %s and stores nothing', async (_name, draft, message) => {
    const db = await open();
    expect(await failure(() => saveOperation(db, draft, context()))).toMatchObject({ message });
    expect(await operations(db)).toEqual([]);
  });

  it.each([
    ['a therapist', { actor: { ...director, role: 'therapist' } }],
    ['a sign-in that moved', { currentActor: () => ({ ...director, id: 'STAFF-X' }) }],
  ])('refuses %s', async (_name, over) => {
    const db = await open();
    expect(await failure(() => loadWorkspace(db, '2026-12', context(over)))).toMatchObject({
      message: '현재 관리 권한으로 다시 로그인해주세요.',
    });
  });

  it('queues the month once while its aggregate is unchanged', async () => {
    const db = await open();
    const first = await queueReport(db, '2026-12', context());
    const second = await queueReport(db, '2026-12', context({ now: new Date('2026-12-14T04:00:00Z') }));
    expect(first.queued).toBe(true);
    expect(second).toMatchObject({ queued: false, record: { id: first.record.id } });
    await db.run(['salesLedgerEntries'], 'readwrite', (tx) =>
      tx.objectStore('salesLedgerEntries').put({
        id: 'S2',
        storeId: 'STORE-1',
        customerId: 'C2',
        saleDate: '2026-12-04',
        programId: 'P1',
        internalSaleAmount: 30_000,
        action: 'post',
      }),
    );
    const third = await queueReport(db, '2026-12', context());
    expect(third.queued).toBe(true);
    expect((await operations(db)).filter((record) => record.kind === 'report')).toHaveLength(2);
  });

  it('keeps one automation setting per shop', async () => {
    const db = await open();
    const saved = await saveOperation(
      db,
      { kind: 'automation', value: { enabled: true, intervalMinutes: 5 } },
      context(),
    );
    expect(
      await failure(() =>
        saveOperation(db, { kind: 'automation', value: { enabled: false, intervalMinutes: 5 } }, context()),
      ),
    ).toMatchObject({ code: 'BUSINESS_STALE' });
    await saveOperation(
      db,
      { kind: 'automation', id: String(saved.id), revision: 1, value: { enabled: false, intervalMinutes: 30 } },
      context(),
    );
    expect((await loadWorkspace(db, '2026-12', context())).automation).toMatchObject({
      enabled: false,
      intervalMinutes: 30,
      revision: 2,
    });
  });
});
