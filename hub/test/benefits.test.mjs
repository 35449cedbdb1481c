import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { callRpc, makeHubDataFolder, makeTempDir, startHub } from './helpers.mjs';
import { DEMO_STAFF_PINS } from '../src/demo-staff.mjs';
import { benefitDigest } from '../src/benefit-service.mjs';

const CUSTOMER = 'QV-240301-01';

async function signIn(hub, staffId) {
  const answer = await callRpc(hub, 'authenticate', { staffId, pin: DEMO_STAFF_PINS[staffId] });
  assert.equal(answer.status, 200, answer.body);
  const view = (await callRpc(hub, 'status')).json.result;
  hub.expected = {
    actorId: view.actorId, authorizationId: view.attributionAuthGrantId, deviceId: view.deviceId,
    generation: view.benefitSessionGeneration, realmId: view.realmId, storeId: view.storeId,
  };
  return view;
}

const call = (hub, action, request, expected = hub.expected) => callRpc(hub, `benefit-${action}`, { expected, request });

let serial = 0;
/** A transaction as the web client builds it: entries of one intent on its accounts. */
function transaction(hub, entries, type) {
  serial += 1;
  return {
    id: `BENEFIT-TX-${hub.expected.storeId}-intent-${serial}`, kind: 'benefit-transaction', type, customerId: CUSTOMER,
    storeId: hub.expected.storeId, deviceId: hub.expected.deviceId, intentId: `intent-${serial}`, immutable: true,
    entries: entries.map((entry, i) => ({ id: `ENTRY-${serial}-${i}`, benefitType: 'pass', unit: 'session', ...entry })),
  };
}

test('a pushed registration is confirmed with its head, a repeat answers the same receipt and the feed pages forward', async (t) => {
  const hub = await startHub(t);
  await signIn(hub, 'STAFF-DEMO-DIRECTOR');
  const register = {
    ...transaction(hub, [{ accountId: 'BENEFIT-A', action: 'register', delta: 10 }], 'register'),
    mutations: [{ accountId: 'BENEFIT-A', before: null, after: { id: 'BENEFIT-A', name: '전신 케어 10회권', programIds: ['P1'], currentValue: 10 } }],
  };
  const pushed = await call(hub, 'push', { customerId: CUSTOMER, transaction: register });
  assert.equal(pushed.status, 200, pushed.body);
  const answer = pushed.json.result;
  assert.deepEqual(
    { ok: answer.ok, contractVersion: answer.contractVersion, realmId: answer.realmId, storeId: answer.storeId, customerId: answer.customerId,
      syntheticDataOnly: answer.syntheticDataOnly, realCustomerDataAllowed: answer.realCustomerDataAllowed },
    { ok: true, contractVersion: 1, realmId: hub.expected.realmId, storeId: hub.expected.storeId, customerId: CUSTOMER,
      syntheticDataOnly: true, realCustomerDataAllowed: false });
  const receipt = answer.data.receipt;
  assert.equal(receipt.status, 'confirmed');
  assert.equal(receipt.fingerprint, benefitDigest(register));
  assert.equal(receipt.decisionSeq, 1);
  assert.deepEqual(receipt.projections.map((h) => [h.accountId, h.currentValue, h.serverRevision]), [['BENEFIT-A', 10, 1]]);
  assert.deepEqual(receipt.projections[0].registrationAccount,
    { accountId: 'BENEFIT-A', initialValue: 10, name: '전신 케어 10회권', programIds: ['P1'], transactionId: register.id, type: 'pass', unit: 'session' });

  const again = await call(hub, 'push', { customerId: CUSTOMER, transaction: register });
  assert.deepEqual(again.json.result.data.receipt, receipt);
  const altered = await call(hub, 'push', { customerId: CUSTOMER, transaction: { ...register, intentId: 'other' } });
  assert.equal(altered.status, 409);
  assert.equal(altered.json.errorCode, 'BENEFIT_ORIGINAL_MISMATCH');

  const use = transaction(hub, [{ accountId: 'BENEFIT-A', action: 'consume', delta: -1 }], 'consume');
  assert.equal((await call(hub, 'push', { customerId: CUSTOMER, transaction: use })).json.result.data.receipt.status, 'confirmed');

  const first = (await call(hub, 'pull', { customerId: CUSTOMER, after: 0, limit: 1 })).json.result.data;
  assert.deepEqual(first.changes.map((c) => [c.seq, c.recordId, c.status]), [[1, register.id, 'confirmed']]);
  assert.deepEqual([first.nextCursor, first.highWater, first.hasMore], [1, 2, true]);
  assert.deepEqual(first.receipts, [{ id: register.id, kind: 'transaction', original: register, receipt }]);
  const second = (await call(hub, 'pull', { customerId: CUSTOMER, after: 1, limit: 20 })).json.result.data;
  assert.deepEqual([second.nextCursor, second.hasMore], [2, false]);
  assert.deepEqual(second.projections.map((h) => [h.accountId, h.currentValue, h.serverRevision]), [['BENEFIT-A', 9, 2]]);
  const empty = (await call(hub, 'pull', { customerId: 'QV-OTHER', after: 0, limit: 20 })).json.result.data;
  assert.deepEqual([empty.changes, empty.nextCursor, empty.highWater, empty.hasMore], [[], 0, 0, false]);
});

test('transactions the heads cannot take are held for review until a resolution decides them', async (t) => {
  const hub = await startHub(t);
  await signIn(hub, 'STAFF-DEMO-DIRECTOR');
  const push = async (entries, type) => {
    const tx = transaction(hub, entries, type);
    const answer = await call(hub, 'push', { customerId: CUSTOMER, transaction: tx });
    assert.equal(answer.status, 200, answer.body);
    return { tx, receipt: answer.json.result.data.receipt };
  };
  const registered = await push([{ accountId: 'BENEFIT-P', action: 'register', delta: 2 }], 'register');
  const used = await push([{ accountId: 'BENEFIT-P', action: 'consume', delta: -1 }], 'consume');
  const cases = [
    { name: 'over-use', entries: [{ accountId: 'BENEFIT-P', action: 'consume', delta: -3 }], type: 'consume', code: 'INSUFFICIENT_BENEFIT' },
    { name: 'second registration', entries: [{ accountId: 'BENEFIT-P', action: 'register', delta: 5 }], type: 'register', code: 'ACCOUNT_ALREADY_REGISTERED' },
    { name: 'unknown account', entries: [{ accountId: 'BENEFIT-X', action: 'grant', delta: 5 }], type: 'grant', code: 'ACCOUNT_UNKNOWN' },
    { name: 'entry id reused', entries: [{ accountId: 'BENEFIT-P', action: 'grant', delta: 1, id: used.tx.entries[0].id }], type: 'grant', code: 'ENTRY_ID_REUSED' },
  ];
  for (const row of cases) {
    const { receipt } = await push(row.entries, row.type);
    assert.equal(receipt.status, 'review', row.name);
    assert.deepEqual(receipt.issues.map((issue) => issue.code), [row.code], row.name);
  }
  // A membership of one use a month: a second use in the month is held, one in the next month is not.
  const membership = {
    ...transaction(hub, [{ accountId: 'BENEFIT-M', action: 'register', delta: 8, benefitType: 'membership' }], 'register'),
    mutations: [{ accountId: 'BENEFIT-M', before: null, after: { id: 'BENEFIT-M', monthlyLimit: 1, periodLimit: 2 } }],
  };
  assert.equal((await call(hub, 'push', { customerId: CUSTOMER, transaction: membership })).json.result.data.receipt.status, 'confirmed');
  const monthly = (month) => ({ accountId: 'BENEFIT-M', action: 'consume', delta: -1, usageDelta: 1, occurredAt: `2026-${month}-02T01:00:00Z`, benefitType: 'membership' });
  assert.equal((await push([monthly('03')], 'consume')).receipt.status, 'confirmed');
  assert.deepEqual((await push([monthly('03')], 'consume')).receipt.issues.map((i) => i.code), ['LIMIT_EXCEEDED']);
  assert.equal((await push([monthly('04')], 'consume')).receipt.status, 'confirmed');
  assert.deepEqual((await push([monthly('05')], 'consume')).receipt.issues.map((i) => i.code), ['LIMIT_EXCEEDED'], 'over the period');

  const restore = await push([{ accountId: 'BENEFIT-P', action: 'restore', delta: 1, originalEntryId: used.tx.entries[0].id }], 'restore');
  assert.equal(restore.receipt.status, 'confirmed');
  const twice = await push([{ accountId: 'BENEFIT-P', action: 'restore', delta: 1, originalEntryId: used.tx.entries[0].id }], 'restore');
  assert.deepEqual(twice.receipt.issues.map((issue) => issue.code), ['ALREADY_REVERSED']);
  assert.ok(registered.receipt.status === 'confirmed');

  // A usage warning decided with "apply": the head goes below zero; the decision moves forward.
  const over = await push([{ accountId: 'BENEFIT-P', action: 'consume', delta: -4 }], 'consume');
  const head = over.receipt.projections[0];
  const resolution = (choice, overrides = {}) => ({
    id: 'BENEFIT-RESOLUTION-1', kind: 'benefit-resolution', transactionId: over.tx.id, transactionFingerprint: over.receipt.fingerprint,
    previousDecisionSeq: over.receipt.decisionSeq, heads: [{ accountId: head.accountId, serverRevision: head.serverRevision }], choice, ...overrides,
  });
  const stale = await call(hub, 'resolve', { customerId: CUSTOMER, transaction: over.tx, resolution: resolution('apply', { previousDecisionSeq: 1 }) });
  assert.equal(stale.json.errorCode, 'BENEFIT_REVIEW_CHANGED');
  const notApplicable = await call(hub, 'resolve', { customerId: CUSTOMER, transaction: twice.tx,
    resolution: { ...resolution('apply'), transactionId: twice.tx.id, transactionFingerprint: twice.receipt.fingerprint, previousDecisionSeq: twice.receipt.decisionSeq } });
  assert.equal(notApplicable.json.errorCode, 'BENEFIT_RESOLUTION_INVALID');
  const applied = await call(hub, 'resolve', { customerId: CUSTOMER, transaction: over.tx, resolution: resolution('apply') });
  assert.equal(applied.status, 200, applied.body);
  const decided = applied.json.result.data.receipt;
  assert.equal(decided.status, 'resolved');
  assert.equal(decided.receivedSeq, over.receipt.receivedSeq);
  assert.ok(decided.decisionSeq > over.receipt.decisionSeq);
  assert.equal(decided.projections[0].currentValue, -2);
  const again = await call(hub, 'resolve', { customerId: CUSTOMER, transaction: over.tx, resolution: resolution('apply') });
  assert.equal(again.json.errorCode, 'BENEFIT_REVIEW_CHANGED');
});

test('sources are kept per device and read in pages; a baseline review adopts accounts the hub did not know', async (t) => {
  const hub = await startHub(t);
  await signIn(hub, 'STAFF-DEMO-DIRECTOR');
  const source = { id: `benefit-source:${hub.expected.deviceId}:${CUSTOMER}`, deviceId: hub.expected.deviceId, label: 'PC', kind: 'pc',
    accounts: [{ id: 'BENEFIT-B', name: '이용권', currentValue: 3 }], entries: [], transactions: [], purchases: [] };
  const kept = (await call(hub, 'snapshot', { customerId: CUSTOMER, source })).json.result.data.item;
  assert.equal(kept.fingerprint, benefitDigest(source));
  const page = (await call(hub, 'sources', { customerId: CUSTOMER, after: 0, limit: 8 })).json.result.data;
  assert.deepEqual(page.items.map((item) => item.source), [source]);
  assert.deepEqual([page.nextCursor, page.hasMore], [1, false]);
  const foreign = await call(hub, 'snapshot', { customerId: CUSTOMER, source: { ...source, deviceId: 'another-device' } });
  assert.equal(foreign.json.errorCode, 'INVALID_BENEFIT_REQUEST');

  const review = { id: 'BENEFIT-BASELINE-1', sources: [{ id: source.id, fingerprint: kept.fingerprint }],
    accounts: [{ accountId: 'BENEFIT-B', value: 3, account: { type: 'pass', unit: 'session', initialValue: 5 } }] };
  const adopted = (await call(hub, 'adopt', { customerId: CUSTOMER, review })).json.result.data.receipt;
  assert.equal(adopted.status, 'confirmed');
  assert.deepEqual(adopted.projections.map((h) => [h.accountId, h.currentValue, h.baselineReviewId]), [['BENEFIT-B', 3, review.id]]);
  const feed = (await call(hub, 'pull', { customerId: CUSTOMER, after: 0, limit: 20 })).json.result.data;
  assert.deepEqual(feed.receipts.map((r) => [r.id, r.kind]), [[review.id, 'baseline']]);
});

test('benefit calls need the current session identity, and the service keeps its state across a restart', async (t) => {
  const dir = makeTempDir(t);
  const files = makeHubDataFolder(path.join(dir, 'hub-data'));
  const hub = await startHub(t, { dir, files });
  const signedOut = await callRpc(hub, 'benefit-pull', { expected: { realmId: 'r' }, request: { customerId: CUSTOMER, after: 0, limit: 20 } });
  assert.equal(signedOut.status, 401);
  assert.equal(signedOut.json.errorCode, 'BENEFIT_AUTH_REQUIRED');
  await signIn(hub, 'STAFF-DEMO-DIRECTOR');
  for (const member of ['realmId', 'storeId', 'deviceId', 'actorId', 'authorizationId', 'generation']) {
    const changed = { ...hub.expected, [member]: member === 'generation' ? hub.expected.generation + 1 : 'other' };
    const answer = await call(hub, 'pull', { customerId: CUSTOMER, after: 0, limit: 20 }, changed);
    assert.equal(answer.json.errorCode, 'BENEFIT_SESSION_MISMATCH', member);
  }
  const bad = [{ after: -1, limit: 20 }, { after: 0, limit: 51 }, { after: 0, limit: 0 }];
  for (const page of bad) assert.equal((await call(hub, 'pull', { customerId: CUSTOMER, ...page })).json.errorCode, 'INVALID_BENEFIT_REQUEST');
  const tx = transaction(hub, [{ accountId: 'BENEFIT-R', action: 'register', delta: 4 }], 'register');
  assert.equal((await call(hub, 'push', { customerId: CUSTOMER, transaction: tx })).status, 200);
  await hub.stop();
  assert.ok(fs.existsSync(`${files.db}.benefits.json`));

  const restarted = await startHub(t, { dir, files });
  await signIn(restarted, 'STAFF-DEMO-DIRECTOR');
  const feed = (await call(restarted, 'pull', { customerId: CUSTOMER, after: 0, limit: 20 })).json.result.data;
  assert.deepEqual(feed.projections.map((h) => [h.accountId, h.currentValue]), [['BENEFIT-R', 4]]);
});
