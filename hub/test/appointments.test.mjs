import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { callRpc, makeHubDataFolder, makeTempDir, startHub } from './helpers.mjs';
import { DEMO_STAFF_PINS } from '../src/demo-staff.mjs';
import { AppointmentLog, checkExchangeInput } from '../src/appointment-log.mjs';

const STORE = 'STORE-DEFAULT';
const IDENTITY = { realmId: 'demo-0123456789abcdef', storeId: STORE, deviceId: 'hub-device', actorId: 'STAFF-DEMO-DIRECTOR', authorizationId: 'grant-1' };
let serial = 0;

function record(id, revision, extra = {}) {
  return { id, storeId: STORE, revision, date: '2026-12-14', start: 600, end: 660, status: 'booked', customerId: 'C-1', ...extra };
}

function operation(kind, original, id = `APT-EVENT-${++serial}`) {
  return { schema: 'QV-APPOINTMENT-1', id, kind, storeId: STORE, deviceId: 'web-device',
    author: { id: 'STAFF-DEMO-DIRECTOR', role: 'director', displayName: '원장', authorizationId: 'grant-1' },
    authoredAt: `2026-12-14T00:00:${String(serial).padStart(2, '0')}.000Z`, input: {}, generatedIds: [], original };
}

const change = (after, before = []) => operation('appointment', { records: after, event: { before, after } });
const input = (request, expected = IDENTITY) => ({ expected: { ...expected, generation: 3 }, request });
const send = (log, operations, cursor = 0) => log.exchange(input({ storeId: STORE, cursor, operations }), IDENTITY);

function newLog(t, pageItems) {
  return new AppointmentLog({ file: path.join(makeTempDir(t), 'hub.json.appointments.json'), now: () => Date.parse('2026-12-14T01:00:00Z'), pageItems });
}

test('the exchange input is checked as the program checks it', () => {
  const good = { storeId: STORE, cursor: 0, operations: [] };
  for (const [name, value] of [
    ['not an object', null],
    ['a third member', { ...input(good), extra: 1 }],
    ['expected not an object', { expected: [], request: good }],
    ['negative cursor', input({ ...good, cursor: -1 })],
    ['fractional cursor', input({ ...good, cursor: 1.5 })],
    ['101 operations', input({ ...good, operations: Array.from({ length: 101 }, () => ({})) })],
    ['unknown request member', input({ ...good, since: 0 })],
    ['page with operations', input({ ...good, operations: [{}], page: { id: 'p', recordOffset: 0, decisionOffset: 0 } })],
    ['above 1 MiB', input({ ...good, operations: [{ note: 'x'.repeat(1_048_576) }] })],
  ]) {
    assert.throws(() => checkExchangeInput(value), (error) => error.code === 'INVALID_APPOINTMENT_REQUEST', name);
  }
  assert.doesNotThrow(() => checkExchangeInput(input(good)));
});

test('decisions: applied over the version written against, review when the PC holds another, repeats answered alike', (t) => {
  const log = newLog(t);
  const create = change([record('APT-1', 1)]);
  const first = send(log, [create]);
  assert.equal(first.ok, true);
  assert.equal(first.realmId, IDENTITY.realmId);
  assert.equal(first.data.storeId, STORE);
  assert.deepEqual(first.data.decisions.map((d) => [d.id, d.state, d.cursor]), [[create.id, 'acknowledged', 1]]);
  assert.deepEqual(first.data.decisions[0].original, create, 'the decision names the operation as sent');
  assert.deepEqual(first.data.records, [record('APT-1', 1)]);
  assert.equal(first.data.cursor, 1);
  assert.equal(first.data.nextPage, null);

  // Two devices changed revision 1: the first change applies, the second goes to review with the PC's version.
  const moved = change([record('APT-1', 2, { start: 720, end: 780 })], [record('APT-1', 1)]);
  const other = change([record('APT-1', 2, { note: '다른 기기' })], [record('APT-1', 1)]);
  const both = send(log, [moved, other], 1);
  assert.deepEqual(both.data.decisions.map((d) => [d.id, d.state, d.cursor]), [[moved.id, 'acknowledged', 2], [other.id, 'review', 3]]);
  assert.equal(both.data.decisions[1].reason, 'RECORD_CHANGED');
  assert.deepEqual(both.data.decisions[1].pcRecords, [record('APT-1', 2, { start: 720, end: 780 })]);
  assert.deepEqual(both.data.records.map((r) => [r.id, r.revision, r.start]), [['APT-1', 2, 720]], 'the review wrote nothing');

  // The same operation again (an answer lost on the way) gets its stored decision; nothing changes.
  const again = send(log, [moved], 1);
  assert.deepEqual(again.data.decisions.map((d) => [d.id, d.state, d.cursor]), [[moved.id, 'acknowledged', 2], [other.id, 'review', 3]]);
  assert.equal(again.data.cursor, 3);
  const reused = { ...moved, input: { changed: true } };
  assert.throws(() => send(log, [reused], 3), (error) => error.code === 'OPERATION_ID_REUSED');

  // A change a device wrote against its own copy of a record the PC never had applies.
  const unknown = change([record('APT-2', 3)], [record('APT-2', 2)]);
  assert.equal(send(log, [unknown], 3).data.decisions[0].state, 'acknowledged');
  // An identical record is already applied, whatever the revision it claims to follow.
  assert.equal(send(log, [change([record('APT-2', 3)])], 4).data.decisions[0].state, 'acknowledged');
});

test('settings: applied over the previous revision, review over another; a baseline only on an empty log', (t) => {
  const log = newLog(t);
  const settings = (revision, slotMinutes) => ({ id: STORE, storeId: STORE, revision, configured: true, slotMinutes });
  const covered = operation('settings', { settings: settings(1, 15), event: {} });
  const baseline = operation('baseline', { records: [record('APT-9', 4)], settings: settings(2, 15), events: [], operations: [covered] });
  const taken = send(log, [baseline]);
  assert.deepEqual(taken.data.decisions.map((d) => [d.id, d.state]), [[covered.id, 'acknowledged'], [baseline.id, 'acknowledged']]);
  // The covered operation sent later gets the decision it got with the baseline.
  assert.equal(send(log, [covered], 1).data.decisions[0].state, 'acknowledged');
  assert.deepEqual(taken.data.settings, settings(2, 15));
  assert.deepEqual(taken.data.records, [record('APT-9', 4)]);

  const second = operation('baseline', { records: [], settings: settings(1, 30), events: [] });
  const refused = send(log, [second], 1).data.decisions.find((d) => d.id === second.id);
  assert.equal(refused.state, 'review');
  assert.equal(refused.reason, 'BASELINE_EXISTS');
  assert.deepEqual(refused.pcSettings, settings(2, 15));
  assert.deepEqual(refused.pcRecords, [record('APT-9', 4)]);

  const cases = [
    ['next revision', settings(3, 30), 'acknowledged'],
    ['stale revision', settings(3, 10), 'review'],
  ];
  for (const [name, value, state] of cases) {
    const op = operation('settings', { settings: value, event: {} });
    assert.equal(send(log, [op], 2).data.decisions.find((d) => d.id === op.id).state, state, name);
  }
  // The cursor answer carries settings only when they changed after the device's cursor.
  assert.equal(send(log, [], 3).data.settings, null);
  assert.deepEqual(send(log, [], 2).data.settings, settings(3, 30));
});

test('a review settles operations: the PC version is sent again, or the device corrects over it', (t) => {
  const log = newLog(t);
  send(log, [change([record('APT-1', 1)])]);
  send(log, [change([record('APT-1', 2, { start: 720 })], [record('APT-1', 1)])], 1);
  const late = change([record('APT-1', 2, { start: 540 })], [record('APT-1', 1)]);
  assert.equal(send(log, [late], 2).data.decisions[0].state, 'review');

  const keepPc = operation('review', { choice: 'pc', resolves: [late.id], records: [], event: {} });
  const answer = send(log, [keepPc], 3);
  assert.deepEqual(answer.data.decisions.map((d) => [d.id, d.state]), [[late.id, 'resolved'], [keepPc.id, 'acknowledged']]);
  assert.deepEqual(answer.data.records.map((r) => [r.id, r.start]), [['APT-1', 720]], "the PC's version comes again");

  const stale = change([record('APT-1', 3, { note: 'x' })], [record('APT-1', 1)]);
  send(log, [stale], 4);
  const device = operation('review', { choice: 'device', resolves: [stale.id], records: [record('APT-1', 3, { start: 600, note: '조정' })],
    event: { before: [record('APT-1', 2, { start: 720 })] } });
  const settled = send(log, [device], 5);
  assert.deepEqual(settled.data.decisions.map((d) => [d.id, d.state]), [[stale.id, 'resolved'], [device.id, 'acknowledged']]);
  assert.deepEqual(settled.data.records.map((r) => [r.id, r.revision, r.note]), [['APT-1', 3, '조정']]);
});

test('pages: records first with the cursor held back, then the decisions; a stale page is refused', (t) => {
  const log = newLog(t, 2);
  const ops = [1, 2, 3].map((n) => change([record(`APT-${n}`, 1)]));
  const first = send(log, ops);
  assert.deepEqual(first.data.records.map((r) => r.id), ['APT-1', 'APT-2']);
  assert.deepEqual(first.data.decisions, []);
  assert.equal(first.data.cursor, 0, 'the cursor waits until every record is delivered');
  assert.deepEqual(first.data.nextPage, { id: first.data.nextPage.id, recordOffset: 2, decisionOffset: 0 });

  const page = (answer, cursor) => log.exchange(input({ storeId: STORE, cursor, operations: [], page: answer.data.nextPage }), IDENTITY);
  const second = page(first, 0);
  assert.deepEqual(second.data.records.map((r) => r.id), ['APT-3']);
  assert.deepEqual(second.data.decisions.map((d) => d.id), [ops[0].id]);
  assert.equal(second.data.cursor, 3);
  const third = page(second, 0);
  assert.deepEqual(third.data.decisions.map((d) => d.id), [ops[1].id, ops[2].id]);
  assert.equal(third.data.nextPage, null);
  assert.throws(() => page(second, 0), (error) => error.code === 'INVALID_APPOINTMENT_REQUEST' && error.status === 409);
});

test('the desktop RPC answers the exchange for the signed-in session only and keeps the log across a restart', async (t) => {
  const dir = makeTempDir(t);
  const files = makeHubDataFolder(path.join(dir, 'hub-data'));
  let hub = await startHub(t, { dir, files });
  const request = { storeId: STORE, cursor: 0, operations: [] };
  const signedOut = await callRpc(hub, 'appointment-exchange', input(request));
  assert.equal(signedOut.status, 401);
  assert.equal(signedOut.json.errorCode, 'APPOINTMENT_AUTH_REQUIRED');

  await callRpc(hub, 'authenticate', { staffId: 'STAFF-DEMO-DIRECTOR', pin: DEMO_STAFF_PINS['STAFF-DEMO-DIRECTOR'] });
  const view = (await callRpc(hub, 'status')).json.result;
  const identity = { realmId: view.realmId, storeId: view.storeId, deviceId: view.deviceId, actorId: view.actorId,
    authorizationId: view.attributionAuthGrantId };
  for (const [name, expected] of [['another actor', { ...identity, actorId: 'STAFF-DEMO-THERAPIST' }],
    ['another grant', { ...identity, authorizationId: 'grant-old' }], ['another realm', { ...identity, realmId: 'demo-ffffffffffffffff' }]]) {
    const refused = await callRpc(hub, 'appointment-exchange', input(request, expected));
    assert.equal(refused.json.errorCode, 'APPOINTMENT_AUTH_REQUIRED', name);
  }
  const otherStore = await callRpc(hub, 'appointment-exchange', input({ ...request, storeId: 'STORE-OTHER' }, identity));
  assert.equal(otherStore.json.errorCode, 'INVALID_APPOINTMENT_REQUEST');

  const create = change([record('APT-1', 1)]);
  const answered = await callRpc(hub, 'appointment-exchange', input({ ...request, operations: [create] }, identity));
  assert.equal(answered.status, 200);
  assert.equal(answered.json.result.data.decisions[0].state, 'acknowledged');

  await hub.stop();
  hub = await startHub(t, { dir, files });
  await callRpc(hub, 'authenticate', { staffId: 'STAFF-DEMO-DIRECTOR', pin: DEMO_STAFF_PINS['STAFF-DEMO-DIRECTOR'] });
  const after = (await callRpc(hub, 'status')).json.result;
  const kept = await callRpc(hub, 'appointment-exchange', input(request, { ...identity, authorizationId: after.attributionAuthGrantId }));
  assert.deepEqual(kept.json.result.data.records, [record('APT-1', 1)]);
  assert.equal(kept.json.result.data.cursor, 1);
});
