import { describe, expect, it } from 'vitest';
import { contextFor, failure } from './outcomes';
import { openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import { saveProposal } from '../../../src/data/business/proposals';
import type { WorkspaceContext } from '../../../src/data/business/workspace';

let counter = 0;
const hq = { id: 'HQ-1', role: 'hq', storeId: 'STORE-HQ', authenticated: true };
const context = contextFor<WorkspaceContext>(hq);

/** The account's stores and two received aggregates of STORE-1, the later one holding P1 at revision 3. */
async function open(): Promise<ClinicDatabase> {
  const db = await openClinicDatabase(`qv-offers-${Date.now()}-${counter++}`, { announce: () => undefined });
  const report = (order: number, revision: number) => ({
    id: `remote-report:STORE-1:2026-1${order}`,
    kind: 'remote-report',
    storeId: 'STORE-HQ',
    sourceStoreId: 'STORE-1',
    order,
    entry: { report: { storeId: 'STORE-1', catalog: [{ id: 'P1', name: '등 관리', active: true, revision }] } },
  });
  await db.run(['businessOperations'], 'readwrite', async (tx) => {
    const store = tx.objectStore('businessOperations');
    await store.put({
      id: 'connection:STORE-HQ',
      kind: 'connection',
      storeId: 'STORE-HQ',
      storeIds: ['STORE-1'],
      updatedAt: '1',
    });
    await store.put(report(1, 2));
    await store.put(report(2, 3));
  });
  return db;
}

const draft = (over: Record<string, unknown> = {}) => ({
  targetStoreId: 'STORE-1',
  programId: 'P1',
  programRevision: 3,
  price: 70_000,
  duration: 60,
  reason: '주변 가격 반영',
  ...over,
});

describe('headquarters proposals', () => {
  it('stores a pending local proposal against the latest aggregate and edits it until it is sent', async () => {
    const db = await open();
    const saved = await saveProposal(db, draft(), context());
    expect(saved).toMatchObject({
      status: 'offered',
      origin: 'local',
      syncState: 'pending',
      programName: '등 관리',
      revision: 1,
    });
    const edited = await saveProposal(db, draft({ id: saved.id, revision: 1, price: 65_000 }), context());
    expect(edited).toMatchObject({ price: 65_000, revision: 2 });
    await db.run(['businessOperations'], 'readwrite', async (tx) => {
      const store = tx.objectStore('businessOperations');
      await store.put({ ...(await store.get(String(saved.id))), syncState: 'acknowledged', remotePolicyId: 'R9' });
    });
    expect(await failure(() => saveProposal(db, draft({ id: saved.id, revision: 2 }), context()))).toMatchObject({
      message: '보낸 제안은 덮어쓰지 않습니다. 새 제안으로 등록해주세요.',
    });
  });

  it.each([
    [
      'a director',
      { actor: { ...hq, role: 'director' }, currentActor: () => ({ ...hq, role: 'director' }) },
      draft(),
      '본사 계정으로 제안해주세요.',
    ],
    [
      'a store outside the account',
      {},
      draft({ targetStoreId: 'STORE-9' }),
      '현재 본사 계정에 연결된 매장을 선택해주세요.',
    ],
    [
      'an older program revision',
      {},
      draft({ programRevision: 2 }),
      '해당 매장의 최신 프로그램 집계를 받은 뒤 제안해주세요.',
    ],
    [
      'a program the aggregate lacks',
      {},
      draft({ programId: 'P2' }),
      '해당 매장의 최신 프로그램 집계를 받은 뒤 제안해주세요.',
    ],
    ['a duration over 720 minutes', {}, draft({ duration: 721 }), '제안할 프로그램·가격·시간·사유를 확인해주세요.'],
  ])('refuses %s', async (_name, over, input, message) => {
    const db = await open();
    expect(await failure(() => saveProposal(db, input, context(over)))).toMatchObject({ message });
  });
});
