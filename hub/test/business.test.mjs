// The business desk behind the stand-in hub: the connection status, a daily close pushed and
// acknowledged by its id, revision and content hash, a day cash summary with its revisions, and
// close requests relayed between devices — each call naming the hub's current session exactly.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { callRpc, makeHubDataFolder, makeTempDir, startHub } from './helpers.mjs';
import { canonicalDigest } from '../src/business-desk.mjs';
import { DEMO_STAFF_PINS } from '../src/demo-staff.mjs';
import { parseScenario, ScenarioError } from '../src/scenario.mjs';

async function signedIn(t, options = {}) {
  const hub = await startHub(t, options);
  const session = (await callRpc(hub, 'authenticate', { pin: DEMO_STAFF_PINS['STAFF-DEMO-DIRECTOR'], staffId: 'STAFF-DEMO-DIRECTOR' })).json.result;
  const expected = { actorId: session.actorId, authorizationId: session.attributionAuthGrantId, deviceId: session.deviceId,
    generation: session.benefitSessionGeneration, realmId: session.realmId, storeId: session.storeId };
  return { hub, expected, storeId: session.storeId };
}

test('a pushed close is acknowledged with its id, revision and hash, and a repeat gives the same receipt', async (t) => {
  const { hub, expected, storeId } = await signedIn(t);
  const status = await callRpc(hub, 'business-exchange', { expected, request: { action: 'status', storeId } });
  assert.equal(status.json.result.configured, true);
  assert.equal(status.json.result.directoryBusiness, false);
  const close = { id: 'day-close:intent-1', revision: 1, storeId, businessDate: '2026-12-14', snapshot: { total: { amount: 80000 } } };
  const request = { action: 'close.push', storeId, close, contentHash: canonicalDigest(close) };
  const first = (await callRpc(hub, 'business-exchange', { expected, request })).json.result;
  assert.equal(first.acknowledged, true);
  assert.equal(first.closeId, close.id);
  assert.equal(first.revision, 1);
  assert.equal(first.contentHash, canonicalDigest(close));
  assert.deepEqual((await callRpc(hub, 'business-exchange', { expected, request })).json.result, first);
  const changed = { ...close, snapshot: { total: { amount: 1 } } };
  const conflict = await callRpc(hub, 'business-exchange', { expected, request: { ...request, close: changed, contentHash: canonicalDigest(changed) } });
  assert.equal(conflict.json.code, 'DAILY_CLOSE_CONFLICT');
  const listed = (await callRpc(hub, 'business-exchange', { expected, request: { action: 'closes.list', storeId } })).json.result;
  assert.deepEqual(listed.closes.map((entry) => entry.close), [close]);
});

test('refusals: another identity, another store, a wrong hash, a stale cash summary', async (t) => {
  const { hub, expected, storeId } = await signedIn(t);
  const close = { id: 'c-1', revision: 1, storeId };
  const summary = { schema: 'QV-CASH-SUMMARY-1', storeId, businessDate: '2026-12-14' };
  const cases = [
    [{ expected: { ...expected, generation: expected.generation + 1 }, request: { action: 'status', storeId } }, 'BENEFIT_SESSION_CHANGED'],
    [{ expected, request: { action: 'status', storeId: 'STORE-OTHER' } }, 'HQ_FORBIDDEN'],
    [{ expected, request: [] }, 'HQ_REQUEST_INVALID'],
    [{ expected, request: { action: 'close.push', storeId, close, contentHash: 'sha256:x' } }, 'HQ_REQUEST_INVALID'],
    [{ expected, request: { action: 'cash.summary.push', storeId, operationId: 'op-1', expectedRevision: 1, summary } }, 'CASH_SUMMARY_STALE'],
    [{ expected, request: { action: 'release.catalog.list', storeId } }, 'HQ_NOT_CONFIGURED'],
  ];
  for (const [payload, code] of cases) assert.equal((await callRpc(hub, 'business-exchange', payload)).json.code, code, JSON.stringify(payload.request));
  const pushed = (await callRpc(hub, 'business-exchange', { expected, request: { action: 'cash.summary.push', storeId, operationId: 'op-1', expectedRevision: 0, summary } })).json.result;
  assert.equal(pushed.revision, 1);
  assert.equal(pushed.hash, canonicalDigest(summary));
  const listed = (await callRpc(hub, 'business-exchange', { expected, request: { action: 'cash.summary.list', storeId, businessDate: '2026-12-14' } })).json.result;
  assert.deepEqual(listed, { businessDate: '2026-12-14', hash: pushed.hash, revision: 1, summary });
});

test('close requests are kept by id and listed for the store', async (t) => {
  const { hub, expected, storeId } = await signedIn(t);
  const operation = { id: 'day-close-request:i-1', kind: 'request', realmId: expected.realmId, storeId, businessDate: '2026-12-14' };
  const pushed = await callRpc(hub, 'close-request-exchange', { expected, request: { action: 'push', storeId, operations: [operation] } });
  assert.deepEqual(pushed.json.result, { accepted: [operation.id] });
  const pulled = await callRpc(hub, 'close-request-exchange', { expected, request: { action: 'pull', storeId } });
  assert.deepEqual(pulled.json.result, { operations: [operation] });
  const foreign = await callRpc(hub, 'close-request-exchange', { expected, request: { action: 'push', storeId, operations: [{ ...operation, realmId: 'other' }] } });
  assert.equal(foreign.json.code, 'INVALID_CLOSE_REQUEST');
});

test('staff notices: pages, a version\'s text, and a read receipt kept for the signed-in staff member', async (t) => {
  const { hub, expected, storeId } = await signedIn(t);
  const ask = async (input) => (await callRpc(hub, 'business-exchange', { expected, request: { action: 'employee.documents', storeId, input } })).json;
  const listInput = { action: 'list', afterId: null };
  const listed = (await ask(listInput)).result;
  assert.deepEqual(listed.scope, { accountId: 'STAFF-DEMO-DIRECTOR', organizationId: 'standin-organization',
    requestHash: canonicalDigest(listInput), staffId: 'STAFF-DEMO-DIRECTOR', storeId });
  assert.deepEqual(listed.items.map((item) => [item.id, item.revision, item.readAt]), [['NOTICE-PRIVACY', 2, null], ['NOTICE-SHIFT', 1, null]]);
  assert.equal(listed.nextAfterId, null);
  const history = (await ask({ action: 'history', id: 'NOTICE-PRIVACY', beforeRevision: 2 })).result;
  assert.deepEqual(history.items.map((item) => item.revision), [1]);
  const current = listed.items[0];
  const document = (await ask({ action: 'get', id: current.id, revision: 2, hash: current.hash })).result;
  assert.equal(document.publication.category, 'employee_notice');
  assert.equal(document.currentHash, current.hash);
  assert.equal(document.receipt, null);
  const older = history.items[0];
  const cases = [
    [{ action: 'acknowledge', id: older.id, revision: 1, hash: older.hash, readConfirmed: true }, 'HQ_EMPLOYEE_DOCUMENT_INVALID'],
    [{ action: 'acknowledge', id: current.id, revision: 2, hash: current.hash, readConfirmed: false }, 'HQ_EMPLOYEE_DOCUMENT_INVALID'],
    [{ action: 'get', id: current.id, revision: 2, hash: older.hash }, 'HQ_EMPLOYEE_DOCUMENT_INVALID'],
  ];
  for (const [input, code] of cases) assert.equal((await ask(input)).code, code, JSON.stringify(input));
  const { receipt } = (await ask({ action: 'acknowledge', id: current.id, revision: 2, hash: current.hash, readConfirmed: true })).result;
  const { hash, ...body } = receipt;
  assert.equal(hash, canonicalDigest(body));
  assert.deepEqual([receipt.documentId, receipt.revision, receipt.documentHash, receipt.staffId, receipt.name],
    [current.id, 2, current.hash, 'STAFF-DEMO-DIRECTOR', '데모 실장']);
  assert.equal((await ask(listInput)).result.items[0].readAt, receipt.receivedAt);
});

test('releases sent to the shop are listed from the desk file, with their status and evidence by job', async (t) => {
  const dir = makeTempDir(t);
  const files = makeHubDataFolder(path.join(dir, 'hub-data'));
  const jobId = 'a'.repeat(64);
  const evidence = { jobId, installerFile: { path: 'setup.exe', bytes: 10, sha256: 'b'.repeat(64) } };
  const row = { jobId, storeId: 'STORE-DEFAULT', direction: 'download', state: 'completed', acknowledged: true };
  fs.writeFileSync(`${files.db}.business.json`, JSON.stringify({ schema: 'QV-STANDIN-BUSINESS-1', closes: {}, cashSummaries: {},
    closeRequests: {}, releaseTransfers: [{ ...row, evidence }, { ...row, jobId: 'c'.repeat(64), storeId: 'STORE-OTHER', evidence }] }));
  const hub = await startHub(t, { dir, files });
  const session = (await callRpc(hub, 'authenticate', { pin: DEMO_STAFF_PINS['STAFF-DEMO-DIRECTOR'], staffId: 'STAFF-DEMO-DIRECTOR' })).json.result;
  const expected = { actorId: session.actorId, authorizationId: session.attributionAuthGrantId, deviceId: session.deviceId,
    generation: session.benefitSessionGeneration, realmId: session.realmId, storeId: session.storeId };
  const ask = async (request) => (await callRpc(hub, 'business-exchange', { expected, request: { storeId: session.storeId, ...request } })).json;
  assert.deepEqual((await ask({ action: 'release.transfer.list' })).result.transfers, [row]);
  assert.deepEqual((await ask({ action: 'release.transfer.installationStatus', jobId })).result,
    { schema: 'QV-HQ-WINDOWS-INSTALL-STATUS-1', jobId, latest: null });
  const read = (await ask({ action: 'release.transfer.installEvidence', jobId })).result;
  assert.deepEqual({ ...read, observedAt: undefined }, { ...evidence, observedAt: undefined });
  assert.equal((await ask({ action: 'release.transfer.installEvidence', jobId: 'c'.repeat(64) })).code, 'HQ_RELEASE_TRANSFER_NOT_FOUND');
});

test('central account: wrapped requests answered with their scope, and the delivery box with its review', async (t) => {
  const whenFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'qv-central-')), 'on');
  t.after(() => fs.rmSync(path.dirname(whenFile), { recursive: true, force: true }));
  const { hub, expected, storeId } = await signedIn(t, { scenario: { centralBusiness: { whenFile, storeId: 'HQ-7' } } });
  const ask = async (request) => (await callRpc(hub, 'business-exchange', { expected, request: { storeId, ...request } })).json;
  assert.equal((await ask({ action: 'directory.connection.status', includeStores: true })).code, 'HQ_NOT_CONFIGURED');
  assert.equal((await ask({ action: 'status' })).result.directoryBusiness, false);
  fs.writeFileSync(whenFile, '');
  assert.deepEqual(
    ((({ central, dailyCloseCustody, dailyCloseTarget, directoryBusiness }) => ({ central, dailyCloseCustody, dailyCloseTarget, directoryBusiness }))(
      (await ask({ action: 'status' })).result)),
    { central: true, dailyCloseCustody: true, dailyCloseTarget: 'HQ-7', directoryBusiness: true });
  const directory = (await ask({ action: 'directory.connection.status', includeStores: true })).result;
  assert.deepEqual(directory.stores.items.map((item) => [item.id, item.state]), [['HQ-7', 'active']]);
  const wrapped = await ask({ action: 'directory.business', expectedDirectory: directory.binding, request: { action: 'policies.list', storeId: 'HQ-7' } });
  assert.deepEqual(wrapped.result, { policies: [],
    scope: { organizationId: 'standin-organization', schema: 'QV-HQ-BUSINESS-SCOPE-1', sourceStoreId: storeId, storeId: 'HQ-7' } });
  const refusals = [
    [{ action: 'directory.business', expectedDirectory: { ...directory.binding, accountId: 'other' }, request: { action: 'policies.list', storeId: 'HQ-7' } }, 'HQ_BUSINESS_SCOPE_CHANGED'],
    [{ action: 'directory.business', expectedDirectory: directory.binding, request: { action: 'policies.list', storeId: 'HQ-8' } }, 'HQ_FORBIDDEN'],
  ];
  const close = { id: 'day-close:i-1', revision: 1, storeId, businessDate: '2026-12-14', snapshot: { total: { amount: 0 } } };
  const contentHash = canonicalDigest(close);
  refusals.push([{ action: 'close.custody.submit', close, contentHash, target: 'HQ-8' }, 'HQ_CUSTODY_DESTINATION_CHANGED']);
  for (const [request, code] of refusals) assert.equal((await ask(request)).code, code, JSON.stringify(request));

  const submitted = (await ask({ action: 'close.custody.submit', close, contentHash, target: 'HQ-7' })).result;
  assert.deepEqual(submitted, { accepted: true, closeId: close.id, contentHash, revision: 1, target: 'HQ-7' });
  const [boxed] = (await ask({ action: 'close.custody.status' })).result.items;
  assert.equal(boxed.state, 'delivered');
  assert.deepEqual([boxed.receipt.closeId, boxed.receipt.revision, boxed.receipt.contentHash], [close.id, 1, contentHash]);

  const revisions = [{ closeId: close.id, revision: 1, contentHash, amount: 0, earlier: 'acknowledged' }];
  const review = { action: 'close.custody.review.preview', operationId: 'op-1', businessDate: '2026-12-14', target: 'HQ-7', revisions };
  const preview = (await ask(review)).result;
  assert.match(preview.reviewHash, /^[0-9a-f]{64}$/);
  assert.deepEqual(preview.revisions, [{ amount: 0, closeId: close.id, revision: 1 }]);
  assert.equal((await ask({ ...review, revisions: [{ ...revisions[0], amount: 5 }] })).code, 'HQ_CUSTODY_REVIEW_REUSED');
  const approve = { action: 'close.custody.review.approve', operationId: 'op-1', target: 'HQ-7', closes: [{ close, contentHash }] };
  assert.equal((await ask({ ...approve, reviewHash: 'f'.repeat(64) })).code, 'HQ_CUSTODY_REVIEW_CHANGED');
  const approved = (await ask({ ...approve, reviewHash: preview.reviewHash })).result;
  assert.deepEqual(approved, { accepted: [close.id], approved: true, operationId: 'op-1', reviewHash: preview.reviewHash });
});

test('central account: while the hold file exists the delivery box keeps its closes and reports them under its code', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-central-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const whenFile = path.join(dir, 'on');
  const holdFile = path.join(dir, 'hold');
  fs.writeFileSync(whenFile, '');
  const scenario = { centralBusiness: { whenFile, storeId: 'HQ-7', holdFile } };
  const { hub, expected, storeId } = await signedIn(t, { scenario });
  const ask = async (request) => (await callRpc(hub, 'business-exchange', { expected, request: { storeId, ...request } })).json;
  const close = { id: 'day-close:i-2', revision: 1, storeId, businessDate: '2026-12-13', snapshot: { total: { amount: 0 } } };
  const contentHash = canonicalDigest(close);
  assert.equal((await ask({ action: 'close.custody.submit', close, contentHash, target: 'HQ-7' })).result.accepted, true);
  const boxed = async () => (await ask({ action: 'close.custody.status' })).result.items.map(({ code, state }) => [state, code]);
  for (const [held, seen] of [
    ['HQ_CUSTODY_MISSING\n', ['queued', 'HQ_CUSTODY_MISSING']],
    ['not a code', ['queued', 'HQ_CUSTODY_ATTENTION']],
    [null, ['delivered', null]],
  ]) {
    if (held === null) fs.rmSync(holdFile);
    else fs.writeFileSync(holdFile, held);
    assert.deepEqual(await boxed(), [seen], String(held));
  }
  assert.throws(() => parseScenario({ centralBusiness: { whenFile, storeId: 'HQ-7', holdFile: '' } }), ScenarioError);
});
