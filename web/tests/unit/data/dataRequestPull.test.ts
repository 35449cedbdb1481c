// A processed customer data request against the sync pull: a workspace version the hub
// holds from before the clean-up (another device's change, or this PC's own push whose
// acknowledgement never arrived) must not bring back what the clean-up removed, nor
// move the cleaned records so that the next request's targets no longer match.
import { beforeEach, describe, expect, it } from 'vitest';
import type { ClinicDatabase } from '../../../src/data/clinicDb';
import { memoKey, previewDataRequest, submitDataRequest, type Scope } from '../../../src/data/customers/dataRequests';
import { runDataRequest } from '../../../src/data/customers/dataRequestProcessing';
import { ClientError } from '../../../src/base/errors';
import { TestHub } from '../../support/syncHub';
import { REALM, all, cycle, edited, one, pairedDatabase, save, type AnyRecord } from '../../support/syncEngine';
import { STORE, context, hub as requestHub } from './dataRequestFixture';

const CUSTOMER = 'QV-SYNTH-0f8fad5b-d9cb-469f-a165-70867728950e';
const WORKSPACE = 'customerWorkspaces';
const HEALTH: Scope = {
  kind: 'all_health',
  memoTargets: [memoKey({ storeName: 'customers', recordId: CUSTOMER, field: 'concern' })],
};
const GENERAL: Scope = { kind: 'all_general' };

let syncHub: TestHub;
beforeEach(() => {
  syncHub = new TestHub(REALM);
});

/** A synced customer with a visit: pushed once and acknowledged. */
async function syncedCustomer(): Promise<ClinicDatabase> {
  const db = await pairedDatabase();
  await save(db, 'customers', {
    id: CUSTOMER,
    name: '김하늘',
    phone: '010-2345-6781',
    phoneNormalized: '01023456781',
    birth: '1992-03-01',
    concern: '어깨 결림',
    synthetic: true,
    syncScope: WORKSPACE,
    storeId: STORE,
  });
  await save(db, 'visits', { id: 'V1', customerId: CUSTOMER, storeId: STORE, date: '2026-12-01', memo: '어깨 상담' });
  expect(await cycle(db, syncHub)).toMatchObject({ acknowledgedCount: 1 });
  return db;
}

async function admit(db: ClinicDatabase, scope: Scope, requestId: string) {
  const preview = await previewDataRequest(db, { customerId: CUSTOMER, scope }, context);
  await submitDataRequest(db, { requestId, preview }, context);
  return preview;
}

async function processRequest(db: ClinicDatabase, requestId: string, targetHash: string) {
  return runDataRequest(
    db,
    requestHub().deps,
    { customerId: CUSTOMER, requestId, confirmedTargetHash: targetHash },
    'process',
    context,
  );
}

async function clean(db: ClinicDatabase, scope: Scope, requestId: string) {
  const preview = await admit(db, scope, requestId);
  const summary = await processRequest(db, requestId, preview.targetHash);
  expect(summary.result.localCleanup).toMatchObject({ state: 'applied', pendingCount: 0 });
}

/** The hub's workspace of the customer as another device changed it: the visit's memo rewritten. */
function otherDeviceEdit() {
  const payload = syncHub.current(WORKSPACE, CUSTOMER)!.payload as AnyRecord;
  const visits = (payload.visits as AnyRecord[]).map((v) => ({ ...v, memo: '다른 기기 메모', revision: 2 }));
  syncHub.commit(WORKSPACE, CUSTOMER, { ...payload, visits });
}

/** This PC's edit of the customer pushed while its answer (and the pull after it) were lost. */
async function lostAcknowledgement(db: ClinicDatabase) {
  await save(db, 'customers', await edited(db, 'customers', CUSTOMER, { job: '사무직' }));
  const lost = new ClientError('HUB_UNREACHABLE', '허브에 연결하지 못했습니다.');
  syncHub.rewritePush = () => {
    throw lost;
  };
  syncHub.failPull = lost;
  await cycle(db, syncHub);
  syncHub.rewritePush = null;
  syncHub.failPull = null;
  expect(syncHub.current(WORKSPACE, CUSTOMER)).toMatchObject({ serverSeq: 2 });
}

const GONE = ['김하늘', '010-2345-6781', '01023456781', '1992-03-01', '어깨 결림'];

describe('a processed customer data request and the sync pull', () => {
  it.each([
    ['another device changed the workspace before the clean-up', otherDeviceEdit],
    ['this PC pushed before the clean-up and its acknowledgement was lost', lostAcknowledgement],
  ])('a hub version from before the clean-up brings nothing back: %s', async (_name, before) => {
    const db = await syncedCustomer();
    await before(db);
    await clean(db, HEALTH, 'req-health');
    await clean(db, GENERAL, 'req-general');
    const cleaned = await one(db, 'customers', CUSTOMER);

    const result = await cycle(db, syncHub);
    expect(result.pulledCount).toBeGreaterThan(0);
    const customer = (await one(db, 'customers', CUSTOMER))!;
    const text = JSON.stringify([customer, await all(db, 'visits'), await all(db, 'syncConflicts')]);
    for (const value of GONE) expect(text).not.toContain(value);
    expect(customer).toMatchObject({ name: null, phone: null, concern: null, revision: cleaned!.revision });
    expect(await one(db, 'visits', 'V1')).toMatchObject({ dataRequestRedacted: true });
    expect(JSON.stringify(await one(db, 'syncMeta', `customer-workspace:${CUSTOMER}`))).not.toContain('김하늘');
    db.close();
  });

  it("a hub version from before the first clean-up leaves the second request's targets as admitted", async () => {
    const db = await syncedCustomer();
    otherDeviceEdit();
    await clean(db, HEALTH, 'req-health');
    const preview = await admit(db, GENERAL, 'req-general');
    await cycle(db, syncHub);

    const summary = await processRequest(db, 'req-general', preview.targetHash);
    expect(summary.result.localCleanup).toMatchObject({ state: 'applied', pendingCount: 0, pendingTargets: [] });
    expect(await one(db, 'customers', CUSTOMER)).toMatchObject({ name: null, phone: null, concern: null });
    db.close();
  });

  it('a version another device made after the clean-up is applied', async () => {
    const db = await syncedCustomer();
    await clean(db, GENERAL, 'req-general');
    const payload = syncHub.current(WORKSPACE, CUSTOMER)!.payload as AnyRecord;
    const local = (await one(db, 'customers', CUSTOMER))!;
    const { workspaceHubRecordRevision: _r, workspaceSyncedRecordRevision: _s, ...kept } = local;
    const { workspaceSyncedServerSeq: _q, workspaceLastSyncedAt: _t, ...unmarked } = kept;
    syncHub.commit(WORKSPACE, CUSTOMER, {
      ...payload,
      customer: { ...unmarked, name: '새 이름', revision: (local.revision as number) + 1 },
    });

    await cycle(db, syncHub);
    expect(await one(db, 'customers', CUSTOMER)).toMatchObject({ name: '새 이름', phone: null });
    db.close();
  });
});
