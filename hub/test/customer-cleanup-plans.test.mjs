import { test } from 'node:test';
import assert from 'node:assert/strict';
import { editPlanAnswer, planManagedEdit } from '../src/customer-cleanup-plans.mjs';

const edit = (kind, args) => ({
  id: '00000000-0000-4000-8000-000000000001', kind, database: 'quorvane-clinic', actorId: 'STAFF-1',
  storeId: 'STORE-1', windowId: 'main', createdAt: '2026-03-01T00:00:00Z', payload: { args },
});

test('a copy is planned by the fields of its kind that hold a value', () => {
  const cases = [
    {
      name: 'care: the notes that hold text, at argument 2',
      edit: edit('care', ['C-1', {}, { beforeNote: '어깨 통증', specialNote: '', responseTags: [], price: 3 }]),
      paths: [['payload', 'args', 2, 'beforeNote']],
      store: 'careRecords',
    },
    {
      name: 'chart: memo and records, at argument 1',
      edit: edit('chart', ['C-1', { memo: '메모', records: [{ text: '기록' }], title: '제목' }]),
      paths: [['payload', 'args', 1, 'memo'], ['payload', 'args', 1, 'records']],
      store: 'chartSessions',
    },
    {
      name: 'shared note: its text, at argument 0',
      edit: edit('shared-note', [{ customerId: 'C-1', text: '공유 메모' }]),
      paths: [['payload', 'args', 0, 'text']],
      store: 'sharedNotes',
    },
  ];
  for (const c of cases) {
    const plan = planManagedEdit({ edit: c.edit, customerId: 'C-1', inputBasis: 'basis-1' });
    assert.equal(plan.state, 'projected', c.name);
    assert.deepEqual(plan.changes.map((change) => change.path), c.paths, c.name);
    assert.deepEqual(plan.selections, [{ storeName: c.store, recordId: 'C-1' }], c.name);
    // The projection is the edit with exactly those fields emptied; the edit itself is kept.
    const expected = structuredClone(c.edit);
    for (const [, , index, field] of c.paths) expected.payload.args[index][field] = null;
    assert.deepEqual(plan.projection, expected, c.name);
    assert.notDeepEqual(c.edit, expected, c.name);
    assert.equal(plan.inputBasis, 'basis-1', c.name);
  }
});

test('a copy without the customer\'s data, and the kinds this hub does not plan', () => {
  const empty = edit('care', ['C-1', {}, { beforeNote: null, price: 3 }]);
  assert.deepEqual(planManagedEdit({ edit: empty, customerId: 'C-1', inputBasis: 'b' }), { state: 'unaffected', inputBasis: 'b' });
  const cleaned = planManagedEdit({ edit: empty, customerId: 'C-1', inputBasis: 'b', priorCleanup: { requestId: 'R' } });
  assert.equal(cleaned.state, 'projected');
  assert.equal(cleaned.alreadyCleaned, true);
  assert.deepEqual(cleaned.changes, []);
  for (const review of [
    edit('sale-record', [{ note: '현금' }]),
    edit('customer-regions', [{ customerId: 'C-1', changes: {} }]),
    edit('edit-draft', [{ recordKind: 'careRecord' }, {}]),
    edit('care', ['C-1', {}, '기록']),
  ]) {
    assert.equal(planManagedEdit({ edit: review, customerId: 'C-1', inputBasis: 'b' }).state, 'review', review.kind);
  }
});

test('the plan answer is the request\'s status answer with the plan, for a processed request only', () => {
  const care = edit('care', ['C-1', {}, { beforeNote: '어깨 통증' }]);
  const status = { action: 'status', requestId: 'R-1', customerId: 'C-1', storeId: 'S-1' };
  const service = (receipt) => ({
    exchange: ({ request }) => ({ ok: true, contractVersion: 1, data: { requestId: request.requestId, receipt } }),
  });
  const answer = editPlanAnswer(service({ status: 'processed', payloadHash: 'sha256:P' }), { expected: {}, request: status, edit: care });
  assert.deepEqual(answer.data.receipt, { status: 'processed', payloadHash: 'sha256:P' });
  assert.equal(answer.managedEditPlan.state, 'projected');
  assert.equal(answer.managedEditPlan.inputBasis, 'sha256:P');
  const refusals = [
    [service(null), { expected: {}, request: status, edit: care }, 'CUSTOMER_DATA_REQUEST_NOT_FOUND'],
    [service({}), { expected: {}, request: { ...status, action: 'process' }, edit: care }, 'INVALID_CUSTOMER_DATA_REQUEST'],
    [service({}), { expected: {}, request: status, edit: null }, 'INVALID_CUSTOMER_DATA_REQUEST'],
  ];
  for (const [customerData, payload, code] of refusals) {
    assert.throws(() => editPlanAnswer(customerData, payload), (error) => error.code === code, code);
  }
});
