import { test } from 'node:test';
import assert from 'node:assert/strict';
import { callRpc, envelope, startHub } from './helpers.mjs';

test('desktop RPC refuses requests without the launch token and answers them in full', async (t) => {
  const hub = await startHub(t);
  const cases = [
    { name: 'no token header', token: null, status: 401, code: 'DESKTOP_BRIDGE_AUTH_FAILED' },
    { name: 'another token', token: 'a'.repeat(64), status: 401, code: 'DESKTOP_BRIDGE_AUTH_FAILED' },
    { name: 'token with one byte more', token: `${hub.token}0`, status: 401, code: 'DESKTOP_BRIDGE_AUTH_FAILED' },
    { name: 'the launch token', token: hub.token, status: 200, code: null },
  ];
  for (const row of cases) {
    const answer = await callRpc(hub, 'status', { readinessProbe: true }, { token: row.token });
    assert.equal(answer.status, row.status, row.name);
    assert.equal(answer.closed, true, `${row.name}: connection closed after the answer`);
    assert.match(answer.headers['content-type'], /^application\/json/, row.name);
    assert.equal(answer.headers.connection, 'close', row.name);
    assert.equal(Number(answer.headers['content-length']), Buffer.byteLength(answer.body), row.name);
    if (row.code) {
      assert.equal(answer.json.ok, false, row.name);
      assert.equal(answer.json.errorCode, row.code, row.name);
      assert.equal(answer.json.code, row.code, row.name);
    } else {
      assert.equal(answer.json.ok, true);
      assert.equal(answer.json.result.ready, true, 'the readiness probe is answered with a result');
    }
  }
  const requests = hub.record().filter((entry) => entry.kind === 'request');
  assert.equal(requests.length, cases.length);
  assert.equal(requests[3].token, hub.token);
  assert.equal(requests[3].method, 'POST');
  assert.equal(requests[3].path, '/desktop/v1/rpc');
  assert.match(requests[3].head, /^POST \/desktop\/v1\/rpc HTTP\/1\.1\r\n/);
  assert.deepEqual(JSON.parse(requests[3].body).payload, { readinessProbe: true });
  assert.equal(requests[0].token, null);
  assert.ok(!hub.output.stdout.includes(hub.token), 'the token never reaches the log');
});

test('desktop RPC checks the envelope, the action and the path', async (t) => {
  const hub = await startHub(t);
  const base = { action: 'status', contractVersion: 1, payload: {}, realCustomerDataAllowed: false, syntheticDataOnly: true };
  const cases = [
    { name: 'not JSON', body: '{"action":', status: 400, code: 'INVALID_ENVELOPE' },
    { name: 'an array', body: '[]', status: 400, code: 'INVALID_ENVELOPE' },
    { name: 'member missing', body: JSON.stringify({ ...base, payload: undefined }), status: 400, code: 'INVALID_ENVELOPE' },
    { name: 'extra member', body: JSON.stringify({ ...base, extra: 1 }), status: 400, code: 'INVALID_ENVELOPE' },
    { name: 'contract version 2', body: JSON.stringify({ ...base, contractVersion: 2 }), status: 400, code: 'INVALID_ENVELOPE' },
    { name: 'real customer data allowed', body: JSON.stringify({ ...base, realCustomerDataAllowed: true }), status: 400, code: 'INVALID_ENVELOPE' },
    { name: 'synthetic flag missing', body: JSON.stringify({ ...base, syntheticDataOnly: false }), status: 400, code: 'INVALID_ENVELOPE' },
    { name: 'unknown action', body: envelope('workroom-pull', {}), status: 404, code: 'DESKTOP_BRIDGE_INVALID_REQUEST' },
    { name: 'benefit action on the main path', body: envelope('benefit-pull', {}), path: '/desktop/v1/rpc', status: 400, code: 'DESKTOP_BRIDGE_INVALID_REQUEST' },
    { name: 'main action on the benefit path', body: envelope('status', {}), path: '/desktop/v1/benefits/rpc', status: 400, code: 'DESKTOP_BRIDGE_INVALID_REQUEST' },
    { name: 'another path', body: envelope('status', {}), path: '/desktop/v2/rpc', status: 404, code: 'DESKTOP_BRIDGE_INVALID_REQUEST' },
    { name: 'GET', body: '', method: 'GET', status: 405, code: 'DESKTOP_BRIDGE_INVALID_REQUEST' },
    { name: 'another host name', body: envelope('status', {}), host: 'rebound.example:43184', status: 403, code: 'DESKTOP_BRIDGE_INVALID_REQUEST' },
    { name: 'an allowed action this hub does not provide', body: envelope('lan-approval-start', {}), status: 501, code: 'LAN_APPROVAL_UNAVAILABLE' },
    { name: 'benefit request without its identity', body: envelope('benefit-pull', {}), path: '/desktop/v1/benefits/rpc', status: 400, code: 'INVALID_BENEFIT_REQUEST' },
  ];
  for (const row of cases) {
    const answer = await callRpc(hub, 'status', {}, { body: row.body, path: row.path, method: row.method, host: row.host });
    assert.equal(answer.status, row.status, row.name);
    assert.equal(answer.json?.ok, false, row.name);
    assert.equal(answer.json.errorCode, row.code, row.name);
    assert.equal(answer.closed, true, row.name);
  }
});

test('the session-carrying results hold both session shapes', async (t) => {
  const hub = await startHub(t);
  const signedIn = await callRpc(hub, 'authenticate', { centralSessionHours: 8, pin: '333333', staffId: 'STAFF-DEMO-HQ' });
  assert.equal(signedIn.status, 200);
  for (const action of ['status', 'app-session-status', 'suite-activity']) {
    const payload = action === 'app-session-status' ? { appId: null } : action === 'suite-activity' ? { centralSessionHours: 8, idleLockMinutes: 480 } : {};
    const { json } = await callRpc(hub, action, payload);
    const session = json.result;
    assert.equal(session.authenticated, true, action);
    assert.equal(session.state, 'active', action);
    assert.deepEqual(session.actor, { displayName: '데모 본사', employmentState: 'active', role: 'hq', staffId: 'STAFF-DEMO-HQ', storeId: 'STORE-DEFAULT' }, action);
    assert.equal(session.actorRole, 'hq', action);
    assert.equal(session.role, 'hq', action);
    assert.equal(session.actorId, 'STAFF-DEMO-HQ', action);
    assert.equal(session.staffId, 'STAFF-DEMO-HQ', action);
    assert.equal(session.storeId, 'STORE-DEFAULT', action);
    assert.equal(session.employmentState, 'active', action);
    assert.equal(session.appEdition, 'store', action);
    assert.ok(Date.parse(session.idleDeadline) > Date.now(), action);
    assert.match(session.realmId, /^demo-/, action);
  }
});

test('the start-up record names this hub and its runtime formats; the release preparation stays refused', async (t) => {
  const hub = await startHub(t);
  const status = (await callRpc(hub, 'status', {})).json.result;
  const first = await callRpc(hub, 'update-startup-observe', {});
  const second = await callRpc(hub, 'update-startup-observe', {});
  assert.equal(first.status, 200);
  const record = first.json.result;
  assert.deepEqual(Object.keys(record).sort(), ['deviceId', 'realmId', 'runtimeFormats', 'schema']);
  assert.equal(record.schema, 'QV-WINDOWS-STARTUP-HUB-1');
  assert.equal(record.realmId, status.realmId);
  assert.match(record.deviceId, /^pc-[0-9a-f]{16}$/);
  assert.deepEqual(record.runtimeFormats, { audio: 1, benefit: 1, customerWorkspace: 1, deviceSync: 1, localHub: 1, security: 1, workroom: 1 });
  assert.deepEqual(second.json.result, record, 'the record is the same for every call');
  const prepare = await callRpc(hub, 'update-install-prepare', {});
  assert.equal(prepare.json.ok, false);
  assert.equal(prepare.json.errorCode, 'HQ_RELEASE_INSTALL_PROTOCOL_REQUIRED');
});
