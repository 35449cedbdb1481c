// The customer data request service over the desktop RPC: processing an admitted request with
// its receipt, the same request again, a reused id, a session other than the current director's,
// and the use-restriction controls (restrict, review, resume with a new confirmation).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { callRpc, startHub } from './helpers.mjs';
import { DEMO_STAFF_PINS } from '../src/demo-staff.mjs';
import { canonicalDigest } from '../src/customer-data-requests.mjs';

const CUSTOMER = 'QV-240301-01';
const STORE = 'STORE-DEFAULT';

async function signIn(hub, staffId) {
  const result = (await callRpc(hub, 'authenticate', { pin: DEMO_STAFF_PINS[staffId], staffId })).json.result;
  return {
    actorId: result.actorId, authorizationId: result.attributionAuthGrantId, deviceId: result.deviceId,
    generation: result.benefitSessionGeneration, realmId: result.realmId, storeId: result.storeId,
  };
}

function admitted(expected, requestId, targets) {
  const scope = { kind: 'selected_general', fields: ['phone'] };
  const targetHash = canonicalDigest({ version: 1, storeId: STORE, customerId: CUSTOMER, scope, targets });
  const kind = 'general_information_delete';
  const requestHash = canonicalDigest({
    version: 1, requestId, schema: 'customer-data-request-v1', kind, storeId: STORE, customerId: CUSTOMER, scope,
    targetHash, targets, actorId: expected.actorId, deviceId: expected.deviceId,
  });
  return {
    action: 'process', requestId, kind, storeId: STORE, customerId: CUSTOMER, scope, targets, targetHash, requestHash,
    requestedBy: { actorId: expected.actorId, role: 'director', storeId: STORE, authGrantId: expected.authorizationId, authorizationSource: 'paired-native-pin' },
    deviceId: expected.deviceId,
  };
}

const phoneTarget = (hash) => ({
  storeName: 'customers', kind: 'generalField', recordId: CUSTOMER, customerId: CUSTOMER, visitId: null, visitDate: null,
  chartScope: null, field: 'phone', label: '연락처', hidden: false, revision: 1, hash,
});

test('a director processes an admitted request; the receipt names every target once and repeats unchanged', async (t) => {
  const hub = await startHub(t);
  const expected = await signIn(hub, 'STAFF-DEMO-DIRECTOR');
  const request = admitted(expected, 'req-1', [phoneTarget(`sha256:${'A'.repeat(43)}`)]);

  const before = await callRpc(hub, 'customer-data-request-exchange', { expected, request: { action: 'status', requestId: 'req-1', storeId: STORE, customerId: CUSTOMER } });
  assert.equal(before.status, 200, before.raw);
  assert.equal(before.json.result.data.receipt, null);

  const first = await callRpc(hub, 'customer-data-request-exchange', { expected, request });
  assert.equal(first.status, 200, first.raw);
  const answer = first.json.result;
  assert.deepEqual([answer.ok, answer.contractVersion, answer.realmId, answer.storeId, answer.syntheticDataOnly, answer.realCustomerDataAllowed],
    [true, 1, expected.realmId, STORE, true, false]);
  const { receipt } = answer.data;
  assert.equal(answer.data.requestId, 'req-1');
  assert.equal(answer.data.customerId, CUSTOMER);
  assert.equal(receipt.status, 'processed');
  assert.equal(receipt.targetHash, request.targetHash);
  assert.equal(receipt.payloadHash, canonicalDigest(receipt.summary));
  assert.deepEqual(receipt.summary.processedTargets, [{ field: 'phone', hash: `sha256:${'A'.repeat(43)}`, kind: 'generalField', recordId: CUSTOMER, storeName: 'customers' }]);
  assert.ok(Number.isSafeInteger(receipt.serverSeq) && receipt.serverSeq > 0);
  // The store PC owes its report; until it arrives its areas are pending.
  const binding = { bindingHash: canonicalDigest({ deviceId: expected.deviceId, realmId: expected.realmId, storeId: STORE }), deviceId: expected.deviceId };
  assert.deepEqual(answer.data.deviceReportsOwed, [{ ...binding, areas: ['appCopies', 'records'] }]);
  assert.deepEqual(answer.data.managedDevices.devices.map((d) => [d.deviceId, d.state, d.areas.records]),
    [[expected.deviceId, 'pending', { reason: 'not_reported', state: 'pending' }]]);

  const again = await callRpc(hub, 'customer-data-request-exchange', { expected, request });
  assert.deepEqual(again.json.result.data.receipt, receipt, 'the same request answers the stored receipt');
  const status = await callRpc(hub, 'customer-data-request-exchange', { expected, request: { action: 'status', requestId: 'req-1', storeId: STORE, customerId: CUSTOMER } });
  assert.deepEqual(status.json.result.data.receipt, receipt);

  const reused = admitted(expected, 'req-1', [phoneTarget(`sha256:${'B'.repeat(43)}`)]);
  const refused = await callRpc(hub, 'customer-data-request-exchange', { expected, request: reused });
  assert.equal(refused.status, 409);
  assert.equal(refused.json.code, 'CUSTOMER_DATA_REQUEST_REUSED');
});

test('the store PC reports what it cleaned; the report is acknowledged and shown, a malformed one refused', async (t) => {
  const hub = await startHub(t);
  const expected = await signIn(hub, 'STAFF-DEMO-DIRECTOR');
  const request = admitted(expected, 'req-r', [phoneTarget(`sha256:${'D'.repeat(43)}`)]);
  const exchange = (body) => callRpc(hub, 'customer-data-request-exchange', { expected, request: body });
  const reportOf = (areas, extra = {}) => ({
    action: 'report', requestId: 'req-r', storeId: STORE, customerId: CUSTOMER,
    report: {
      schema: 'customer-device-result-v1', requestId: 'req-r', targetHash: request.targetHash, deviceId: expected.deviceId,
      bindingHash: canonicalDigest({ deviceId: expected.deviceId, realmId: expected.realmId, storeId: STORE }),
      reportedAt: '2026-12-14T03:00:00.000Z', areas, ...extra,
    },
  });
  const applied = { appCopies: { state: 'applied' }, records: { state: 'applied' } };

  const early = await exchange(reportOf(applied));
  assert.equal(early.json.code, 'CUSTOMER_DATA_REQUEST_REPORT_UNEXPECTED', 'nothing is owed before processing');
  await exchange(request);
  const bad = [
    ['another device', reportOf(applied, { deviceId: 'pc-other' })],
    ['another target hash', reportOf(applied, { targetHash: `sha256:${'E'.repeat(43)}` })],
    ['a missing area', reportOf({ records: { state: 'applied' } })],
    ['a pending area without its reason', reportOf({ ...applied, records: { state: 'pending' } })],
    ['an unknown reason', reportOf({ ...applied, records: { state: 'pending', reason: 'lost' } })],
  ];
  for (const [name, body] of bad) {
    const refused = await exchange(body);
    assert.equal(refused.json.code, 'INVALID_CUSTOMER_DATA_REQUEST', name);
  }
  const partial = await exchange(reportOf({ ...applied, records: { state: 'pending', reason: 'local_changed' } }));
  assert.equal(partial.status, 200, partial.raw);
  assert.equal(partial.json.result.data.acknowledged.deviceId, expected.deviceId);
  assert.deepEqual(partial.json.result.data.deviceReportsOwed, []);
  assert.deepEqual(partial.json.result.data.managedDevices.devices.map((d) => [d.state, d.areas.records]), [['partial', { reason: 'local_changed', state: 'pending' }]]);
  await exchange(reportOf(applied));
  const status = await exchange({ action: 'status', requestId: 'req-r', storeId: STORE, customerId: CUSTOMER });
  assert.deepEqual(status.json.result.data.managedDevices.devices.map((d) => [d.name, d.state]), [['매장 PC', 'applied']]);
});

test('requests are refused for another session, another store, a tampered target list and a therapist', async (t) => {
  const hub = await startHub(t);
  const expected = await signIn(hub, 'STAFF-DEMO-DIRECTOR');
  const request = admitted(expected, 'req-2', [phoneTarget(`sha256:${'C'.repeat(43)}`)]);
  const cases = [
    ['an older generation', { ...expected, generation: expected.generation - 1 }, request, 403, 'CUSTOMER_DATA_REQUEST_PC_MANAGER_REQUIRED'],
    ['another grant', { ...expected, authorizationId: 'grant-other' }, request, 403, 'CUSTOMER_DATA_REQUEST_PC_MANAGER_REQUIRED'],
    ['another store in the request', expected, { ...request, storeId: 'STORE-OTHER' }, 400, 'INVALID_CUSTOMER_DATA_REQUEST'],
    ['a target hash that does not match', expected, { ...request, targetHash: `sha256:${'D'.repeat(43)}` }, 400, 'INVALID_CUSTOMER_DATA_REQUEST'],
    ['a target of another customer', expected, { ...request, targets: [{ ...request.targets[0], customerId: 'QV-OTHER' }] }, 400, 'INVALID_CUSTOMER_DATA_REQUEST'],
    ['an unknown action', expected, { ...request, action: 'delete-all' }, 400, 'INVALID_CUSTOMER_DATA_REQUEST'],
  ];
  for (const [name, who, what, status, code] of cases) {
    const answer = await callRpc(hub, 'customer-data-request-exchange', { expected: who, request: what });
    assert.equal(answer.status, status, name);
    assert.equal(answer.json.code, code, name);
  }
  const therapist = await signIn(hub, 'STAFF-DEMO-THERAPIST');
  const refused = await callRpc(hub, 'customer-data-request-exchange', { expected: therapist, request: admitted(therapist, 'req-3', request.targets) });
  assert.equal(refused.json.code, 'CUSTOMER_DATA_REQUEST_PC_MANAGER_REQUIRED');
});

test('a use restriction is kept, reviewed and resumed only with a new confirmation at the current revision', async (t) => {
  const hub = await startHub(t);
  const expected = await signIn(hub, 'STAFF-DEMO-DIRECTOR');
  const exchange = (request) => callRpc(hub, 'customer-data-request-exchange', { expected, request: { storeId: STORE, customerId: CUSTOMER, ...request } });
  const visit = { storeName: 'visits', kind: 'visit', recordId: 'VISIT-1', customerId: CUSTOMER, field: null, hash: `sha256:${'E'.repeat(43)}` };
  const selection = { kind: 'health_record_use_restriction', targets: [visit], targetHash: `sha256:${'F'.repeat(43)}`, requestHash: `sha256:${'G'.repeat(43)}` };

  const sales = { ...visit, storeName: 'salesLedgerEntries', kind: 'memoField', field: 'note' };
  const refused = await exchange({ action: 'use-restrict', requestId: 'use-0', selection: { ...selection, targets: [sales] } });
  assert.equal(refused.json.code, 'CUSTOMER_DATA_USE_TARGET_NOT_ALLOWED');

  const restricted = (await exchange({ action: 'use-restrict', requestId: 'use-1', selection })).json.result.data.control;
  assert.deepEqual([restricted.state, restricted.revision, restricted.schema], ['restricted', 1, 'customer-data-use-control-v1']);
  const { authorityHash, managedDevices, ...rest } = restricted;
  assert.equal(authorityHash, canonicalDigest(rest));
  assert.deepEqual((await exchange({ action: 'use-list' })).json.result.data.controls, [restricted]);
  // The store PC is listed with the control; it counts once it acknowledged this revision.
  const pc = managedDevices.devices[0];
  assert.deepEqual([managedDevices.devices.length, pc.deviceId, pc.revision, pc.state], [1, expected.deviceId, 1, 'pending']);
  const acknowledge = (revision) => exchange({
    action: 'use-ack', requestId: 'use-1',
    acknowledgement: { deviceId: pc.deviceId, bindingHash: pc.bindingHash, revision, state: 'applied' },
  });
  assert.equal((await acknowledge(2)).json.code, 'CUSTOMER_DATA_USE_CONTROL_CHANGED');
  assert.equal((await exchange({ action: 'use-list' })).json.result.data.controls[0].managedDevices.devices[0].state, 'pending');
  const acked = (await acknowledge(1)).json.result.data.control;
  assert.equal(acked.managedDevices.devices[0].state, 'applied');

  const review = (await exchange({ action: 'use-review', requestId: 'use-1', expectedRevision: 1, authorityHash, purpose: 'request_handling' })).json.result.data.review;
  assert.deepEqual(review.targets, [visit]);

  const confirmation = { confirmedAt: '2026-12-14T10:00:00.000Z', method: 'paper', person: 'customer', reference: 'DOC-12/a' };
  const resume = { action: 'use-resume', requestId: 'use-1', expectedRevision: 1, authorityHash, actionId: 'resume-1', confirmation };
  const badReference = await exchange({ ...resume, confirmation: { ...confirmation, reference: '문서 1' } });
  assert.equal(badReference.json.code, 'INVALID_CUSTOMER_DATA_REQUEST');
  const stale = await exchange({ ...resume, expectedRevision: 2 });
  assert.equal(stale.json.code, 'CUSTOMER_DATA_USE_CONTROL_CHANGED');
  const resumed = (await exchange(resume)).json.result.data.control;
  assert.deepEqual([resumed.state, resumed.revision, resumed.confirmation], ['resumed', 2, confirmation]);
  assert.equal(resumed.managedDevices.devices[0].state, 'pending', 'the new revision is not yet acknowledged');
  assert.deepEqual((await exchange(resume)).json.result.data.control, resumed, 'the same resume action answers the resumed control');
});
