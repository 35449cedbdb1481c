// The Toss POS readings behind the stand-in hub: offered only when a POS file is named, the inbox
// read of a day or one Korean hour, the day list of what was received, the cumulative history
// synchronised in slices and paged, and a period read again after the POS changed a payment.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { callRpc, makeTempDir, startHub } from './helpers.mjs';
import { DEMO_STAFF_PINS } from '../src/demo-staff.mjs';
import { SYNC_SLICE, TOSS_PAYMENTS_ENV } from '../src/toss-desk.mjs';

const payment = (id, approvedAt, fields = {}) => ({
  id, orderId: `order-${id}`, state: 'APPROVED', sourceType: 'CARD', amount: 30_000,
  approvedAt, cancelledAt: null, updatedAt: approvedAt, ...fields,
});

async function signedIn(t, env) {
  const hub = await startHub(t, { env });
  const session = (await callRpc(hub, 'authenticate', { pin: DEMO_STAFF_PINS['STAFF-DEMO-DIRECTOR'], staffId: 'STAFF-DEMO-DIRECTOR' })).json.result;
  const expected = { actorId: session.actorId, authorizationId: session.attributionAuthGrantId, deviceId: session.deviceId,
    generation: session.benefitSessionGeneration, realmId: session.realmId, storeId: session.storeId };
  const ask = async (request) => (await callRpc(hub, 'business-exchange', { expected, request: { storeId: session.storeId, ...request } })).json;
  return { ask };
}

test('without a POS file the connection offers no readings and Toss actions are refused', async (t) => {
  const { ask } = await signedIn(t, {});
  assert.equal((await ask({ action: 'status' })).result.tossReceipts, false);
  assert.equal((await ask({ action: 'toss.receipts.refresh', businessDate: '2026-12-14', hour: null })).code, 'TOSS_RECEIPTS_CONFIGURATION_REQUIRED');
});

test('the inbox reads a day or one Korean hour, lists what was received, and refuses a bad range', async (t) => {
  const file = path.join(makeTempDir(t), 'pos.json');
  fs.writeFileSync(file, JSON.stringify({ merchantId: 'M-1', payments: [
    payment('p-1', '2026-12-14T01:10:00Z'), // 10시 (KST)
    payment('p-2', '2026-12-14T02:30:00+09:00'), // 02시
    payment('p-3', '2026-12-13T16:00:00Z'), // 14 December, 01시
    payment('p-4', '2026-12-14T16:00:00Z'), // 15 December
  ] }));
  const { ask } = await signedIn(t, { [TOSS_PAYMENTS_ENV]: file });
  assert.equal((await ask({ action: 'status' })).result.tossReceipts, true);
  const ids = (answer) => answer.result.payments.map((p) => p.id).sort();
  const cases = [
    [{ action: 'toss.receipts.list', businessDate: '2026-12-14' }, []],
    [{ action: 'toss.receipts.refresh', businessDate: '2026-12-14', hour: 10 }, ['p-1']],
    [{ action: 'toss.receipts.list', businessDate: '2026-12-14' }, ['p-1']],
    [{ action: 'toss.receipts.refresh', businessDate: '2026-12-14', hour: null }, ['p-1', 'p-2', 'p-3']],
  ];
  for (const [request, expected] of cases) assert.deepEqual(ids(await ask(request)), expected, JSON.stringify(request));
  for (const bad of [{ businessDate: '2026-12-14', hour: 24 }, { businessDate: '14.12.2026', hour: null }]) {
    assert.equal((await ask({ action: 'toss.receipts.refresh', ...bad })).code, 'HQ_REQUEST_INVALID');
  }
});

test('the history synchronises in slices, pages newest first, and a re-read period takes the changed payment', async (t) => {
  const file = path.join(makeTempDir(t), 'pos.json');
  const payments = Array.from({ length: SYNC_SLICE + 5 }, (_, i) =>
    payment(`p-${String(i).padStart(2, '0')}`, `2026-12-${String(1 + (i % 9)).padStart(2, '0')}T0${i % 10}:00:00Z`));
  fs.writeFileSync(file, JSON.stringify({ merchantId: 'M-1', payments }));
  const { ask } = await signedIn(t, { [TOSS_PAYMENTS_ENV]: file });
  assert.deepEqual((await ask({ action: 'toss.comparison.sync' })).result, { merchantId: 'M-1', received: SYNC_SLICE, morePending: true });
  assert.deepEqual((await ask({ action: 'toss.comparison.sync' })).result, { merchantId: 'M-1', received: 5, morePending: false });
  const first = (await ask({ action: 'toss.comparison.history', afterCursor: null, limit: 10 })).result;
  assert.equal(first.items.length, 10);
  assert.equal(first.total, SYNC_SLICE + 5);
  const times = first.items.map((p) => p.approvedAt);
  assert.deepEqual(times, [...times].sort().reverse());
  const rest = (await ask({ action: 'toss.comparison.history', afterCursor: first.nextCursor, limit: 30 })).result;
  assert.equal(rest.items.length, SYNC_SLICE - 5);
  assert.equal(rest.nextCursor, null);
  assert.equal((await ask({ action: 'toss.comparison.history', afterCursor: null, limit: 31 })).code, 'HQ_REQUEST_INVALID');

  payments[0] = { ...payments[0], state: 'CANCELLED', cancelledAt: '2026-12-01T05:00:00Z', updatedAt: '2026-12-01T05:00:00Z' };
  fs.writeFileSync(file, JSON.stringify({ merchantId: 'M-1', payments }));
  assert.equal((await ask({ action: 'toss.comparison.refresh', from: '2026-12-01', to: '2026-12-01' })).result.received, 3);
  const all = (await ask({ action: 'toss.comparison.history', afterCursor: null, limit: 30 })).result.items;
  assert.equal(all.find((p) => p.id === 'p-00').state, 'CANCELLED');
});
