import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import path from 'node:path';
import { callRpc, makeHubDataFolder, makeTempDir, startHub } from './helpers.mjs';
import { DEMO_STAFF_PINS } from '../src/demo-staff.mjs';
import { SyncStore, canonicalJson, operationPayloadHash } from '../src/sync-store.mjs';

function operation(realmId, { storeName = 'programs', recordId, baseRevision = 0, payload, verb = 'upsert', operationId = crypto.randomUUID() }) {
  const body = { id: recordId, synthetic: true, ...payload };
  const tombstone = verb === 'delete';
  return {
    actorId: 'STAFF-DEMO-DIRECTOR', authGrantId: 'grant-x', baseRevision, clientRevision: baseRevision + 1, contractVersion: 1,
    createdAtClient: '2026-03-01T00:00:00.000Z', deviceId: 'device-a', deviceSeq: 1, operation: verb, operationId,
    operationSignature: null, payload: body, payloadHash: operationPayloadHash({ storeName, recordId, operation: verb, tombstone, payload: body }),
    realmId, recordId, serverSeq: null, storeName, tombstone, transactionId: operationId, transactionIndex: 0, transactionSize: 1,
  };
}

async function signedInHub(t, options) {
  const hub = await startHub(t, options);
  await callRpc(hub, 'authenticate', { staffId: 'STAFF-DEMO-DIRECTOR', pin: DEMO_STAFF_PINS['STAFF-DEMO-DIRECTOR'] });
  hub.realmId = (await callRpc(hub, 'status')).json.result.realmId;
  return hub;
}

test('canonical JSON sorts keys, drops white space and writes negative zero as 0', () => {
  assert.equal(canonicalJson({ b: [1, { d: -0, c: 'x' }], a: null }), '{"a":null,"b":[1,{"c":"x","d":0}]}');
  assert.throws(() => canonicalJson({ a: Infinity }));
});

test('push and pull round trip between two devices, with a duplicate and a conflict', async (t) => {
  const dir = makeTempDir(t);
  const files = makeHubDataFolder(path.join(dir, 'hub-data'));
  const hub = await signedInHub(t, { dir, files });

  const first = operation(hub.realmId, { recordId: 'program-1', payload: { name: '기본 관리', price: 50000 } });
  const push = await callRpc(hub, 'sync-push', { lastPulledServerSeq: 0, operations: [first] });
  assert.equal(push.status, 200);
  assert.equal(push.json.result.realmId, hub.realmId);
  assert.deepEqual(push.json.result.acknowledgements, [{ operationId: first.operationId, payloadHash: first.payloadHash, recordRevision: 1, serverSeq: 1, status: 'applied' }]);

  const again = await callRpc(hub, 'sync-push', { lastPulledServerSeq: 0, operations: [first] });
  assert.equal(again.json.result.acknowledgements[0].status, 'duplicate');
  assert.equal(again.json.result.acknowledgements[0].serverSeq, 1);

  const update = operation(hub.realmId, { recordId: 'program-1', baseRevision: 1, payload: { name: '기본 관리', price: 55000 } });
  const stale = operation(hub.realmId, { recordId: 'program-1', baseRevision: 1, payload: { name: '다른 기기', price: 40000 } });
  const both = (await callRpc(hub, 'sync-push', { lastPulledServerSeq: 1, operations: [update, stale] })).json.result.acknowledgements;
  assert.equal(both[0].status, 'applied');
  assert.equal(both[0].recordRevision, 2);
  assert.equal(both[1].status, 'conflict');
  assert.equal(both[1].conflictType, 'same_base_revision');
  assert.match(both[1].conflictId, /^conflict:/);
  assert.equal(both[1].payloadHash, stale.payloadHash);
  assert.equal(both[1].currentRecordRevision, 2);
  assert.equal(both[1].currentServerSeq, 2);
  assert.equal(both[1].currentOperationId, update.operationId);
  assert.deepEqual(both[1].currentPayload, update.payload);

  const workspace = operation(hub.realmId, { storeName: 'customerWorkspaces', recordId: `QV-SYNTH-${crypto.randomUUID()}`, payload: { schemaVersion: 1 } });
  assert.equal((await callRpc(hub, 'sync-push', { lastPulledServerSeq: 2, operations: [workspace] })).json.result.acknowledgements[0].serverSeq, 3);

  // A second device pulls in pages of one: the first page fixes the high watermark.
  const page1 = (await callRpc(hub, 'sync-pull', { cursor: { afterServerSeq: 0, highWatermarkServerSeq: null }, limit: 1 })).json.result;
  assert.equal(page1.highWatermarkServerSeq, 3);
  assert.equal(page1.hasMore, true);
  assert.deepEqual(page1.changes.map((c) => [c.serverSeq, c.recordId, c.recordRevision]), [[2, 'program-1', 2]]);
  assert.equal(page1.nextAfterServerSeq, 2);
  assert.deepEqual(page1.changes[0].payload, update.payload);

  const late = operation(hub.realmId, { recordId: 'program-2', payload: { name: '늦은 변경' } });
  await callRpc(hub, 'sync-push', { lastPulledServerSeq: 3, operations: [late] });

  const page2 = (await callRpc(hub, 'sync-pull', { cursor: { afterServerSeq: 2, highWatermarkServerSeq: 3 }, limit: 1 })).json.result;
  assert.deepEqual(page2.changes.map((c) => c.serverSeq), [3]);
  assert.equal(page2.hasMore, false);
  assert.equal(page2.nextAfterServerSeq, 3);
  assert.equal(page2.highWatermarkServerSeq, 3, 'a change after the watermark waits for the next pull');

  const empty = (await callRpc(hub, 'sync-pull', { cursor: { afterServerSeq: 4, highWatermarkServerSeq: null }, limit: 200 })).json.result;
  assert.deepEqual([empty.changes, empty.hasMore, empty.nextAfterServerSeq, empty.highWatermarkServerSeq], [[], false, 4, 4]);

  // The store lives in the hub database: a restarted hub keeps sequence and records.
  await hub.stop();
  const restarted = await signedInHub(t, { dir, files });
  const next = operation(restarted.realmId, { recordId: 'program-3', payload: { name: '재시작 후' } });
  assert.equal((await callRpc(restarted, 'sync-push', { lastPulledServerSeq: 4, operations: [next] })).json.result.acknowledgements[0].serverSeq, 5);
});

test('push refuses operations the hub cannot take, one acknowledgement each', (t) => {
  const dir = makeTempDir(t);
  const store = new SyncStore({ file: path.join(dir, 'hub.json'), realmId: 'demo-test', now: () => 0 });
  const good = operation('demo-test', { recordId: 'p-1', payload: { name: 'x' } });
  const cases = [
    { name: 'another realm', op: operation('demo-other', { recordId: 'p-2', payload: {} }), code: 'REALM_MISMATCH' },
    { name: 'a store that is not shared', op: { ...operation('demo-test', { recordId: 'p-3', payload: {} }), storeName: 'customers' }, code: 'STORE_NOT_ALLOWED' },
    { name: 'delete of a workspace', op: operation('demo-test', { storeName: 'customerWorkspaces', recordId: 'w-1', payload: {}, verb: 'delete' }), code: 'OPERATION_NOT_ALLOWED' },
    { name: 'record id differs from payload id', op: { ...good, operationId: crypto.randomUUID(), recordId: 'p-9' }, code: 'INVALID_PAYLOAD' },
    { name: 'payload changed after hashing', op: { ...good, operationId: crypto.randomUUID(), payload: { ...good.payload, name: 'y' } }, code: 'PAYLOAD_HASH_MISMATCH' },
    { name: 'malformed hash', op: { ...good, operationId: crypto.randomUUID(), payloadHash: 'sha256:abc' }, code: 'INVALID_PAYLOAD_HASH' },
    { name: 'not synthetic', op: operation('demo-test', { recordId: 'p-4', payload: { synthetic: false } }), code: 'INVALID_PAYLOAD' },
    { name: 'no operation id', op: { ...good, operationId: undefined }, code: 'INVALID_ENVELOPE' },
  ];
  const result = store.push({ operations: [good, ...cases.map((row) => row.op)] }, 'device-a');
  assert.equal(result.acknowledgements[0].status, 'applied');
  cases.forEach((row, i) => {
    const ack = result.acknowledgements[i + 1];
    assert.equal(ack.status, 'rejected', row.name);
    assert.equal(ack.errorCode, row.code, row.name);
  });
  const reused = store.push({ operations: [{ ...operation('demo-test', { recordId: 'p-1', baseRevision: 1, payload: { name: 'z' } }), operationId: good.operationId }] }, 'device-a');
  assert.equal(reused.acknowledgements[0].errorCode, 'OPERATION_ID_REUSED');
  assert.throws(() => store.push({ operations: Array.from({ length: 101 }, () => good) }, 'device-a'), { code: 'TOO_MANY_OPERATIONS' });
});

test('sync needs a signed-in staff member', async (t) => {
  const hub = await startHub(t);
  for (const action of ['sync-push', 'sync-pull']) {
    const answer = await callRpc(hub, action, { operations: [], cursor: null, limit: 1 });
    assert.equal(answer.status, 401, action);
    assert.equal(answer.json.errorCode, 'AUTH_REQUIRED', action);
  }
});
