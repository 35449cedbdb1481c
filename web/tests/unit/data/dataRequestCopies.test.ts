import { describe, expect, it } from 'vitest';
import type { ClinicDatabase } from '../../../src/data/clinicDb';
import { memoKey } from '../../../src/data/customers/dataRequests';
import { STORE, admit, get, hub, process, shop, type Rec } from './dataRequestFixture';

const NOTEBOOK_C1 = `chart-notebook:v1:${JSON.stringify(['drafts', 'REALM-1', STORE, 'STAFF-D', 'DEV-1', 'C1'])}`;
const NOTEBOOK_C2 = `chart-notebook:v1:${JSON.stringify(['drafts', 'REALM-1', STORE, 'STAFF-D', 'DEV-1', 'C2'])}`;
const LOCAL_DRAFT = `local-edit-draft:v1:${JSON.stringify(['demo-1', 'DEV-1', 'STAFF-D', 'C1', 'chartSession', 'CH1'])}`;
const LOCAL_DRAFT_OTHER = `local-edit-draft:v1:${JSON.stringify(['demo-1', 'DEV-1', 'STAFF-D', 'C1', 'chartSession', 'CH-S'])}`;

const customerC1 = { id: 'C1', storeId: STORE, name: '정다온', phone: '010-1234-5678', phoneNormalized: '01012345678' };
const chartCH1 = { id: 'CH1', customerId: 'C1', storeId: STORE, visitId: 'V1', text: '차트 본문', revision: 1 };
const chartCHS = { id: 'CH-S', customerId: 'C1', storeId: STORE, visitId: null, text: '독립 차트', revision: 1 };

/** The shop with a copy of the customer's data in every local area, and one of another customer. */
async function shopWithCopies(): Promise<ClinicDatabase> {
  const db = await shop('C1');
  const workspace = { id: 'C1', storeId: STORE, customer: customerC1, chartSessions: [chartCH1, chartCHS] };
  await db.run(['syncMeta', 'syncOutbox', 'syncOperations', 'syncConflicts'], 'readwrite', async (tx) => {
    const meta = tx.objectStore('syncMeta');
    await meta.put({
      id: NOTEBOOK_C1,
      localOnly: true,
      value: {
        version: 1,
        records: [
          { id: 'CH1', visitId: 'V1', draft: { blocks: ['작성 중 본문'] }, saved: chartCH1 },
          { id: 'CH-S', visitId: null, draft: { blocks: ['독립 초안'] }, saved: chartCHS },
        ],
      },
    });
    await meta.put({
      id: NOTEBOOK_C2,
      value: { version: 1, records: [{ id: 'CH1', draft: { blocks: ['다른 고객'] } }] },
    });
    await meta.put({ id: LOCAL_DRAFT, draft: { blocks: ['별도 초안'] }, baseRecord: chartCH1, draftRevision: 2 });
    await meta.put({ id: LOCAL_DRAFT_OTHER, draft: { blocks: ['독립 별도 초안'] }, baseRecord: chartCHS });
    await meta.put({ id: 'das-edit:e-1', editId: 'e-1', result: { customer: customerC1 } });
    await meta.put({
      id: 'customer-basic-request:b-1',
      original: JSON.stringify({ name: '정다온', phone: '010-1234-5678' }),
      details: '정다온 010-1234-5678',
      result: { status: 'created', customer: customerC1 },
    });
    await meta.put({
      id: `intake-request:${JSON.stringify([STORE, 'STAFF-D', 'ir-1'])}`,
      original: JSON.stringify({ form: { phone: '01012345678' } }),
      result: { customer: customerC1, visit: { id: 'V1', customerId: 'C1' }, intake: { id: 'I9', customerId: 'C1' } },
    });
    await meta.put({
      id: 'customer-workspace:C1',
      commonBasePayload: workspace,
      commonBasePayloadHash: 'sha256:base',
    });
    const outbox = tx.objectStore('syncOutbox');
    await outbox.put({ id: 'sync:customers:C1', storeName: 'customers', recordId: 'C1', payload: customerC1 });
    await outbox.put({ id: 'sync:chartSessions:CH1', storeName: 'chartSessions', recordId: 'CH1', payload: chartCH1 });
    await outbox.put({
      id: 'sync:customers:C2',
      storeName: 'customers',
      recordId: 'C2',
      payload: { id: 'C2', storeId: STORE, phone: '010-1234-5678' },
    });
    await tx.objectStore('syncOperations').put({
      operationId: 'op-9',
      status: 'pending',
      storeName: 'customerWorkspaces',
      recordId: 'C1',
      payload: workspace,
    });
    await tx.objectStore('syncConflicts').put({
      id: 'conflict-1',
      storeName: 'customerWorkspaces',
      recordId: 'C1',
      proposedPayload: workspace,
      currentPayload: { ...workspace, customer: { ...customerC1, phone: '010-1234-5678' } },
    });
  });
  return db;
}

const pendingOf = (record: Rec | null) => (record?.customerDataRequestCleanupPending as Rec | undefined) ?? null;
const json = (value: unknown) => JSON.stringify(value);

describe('customer data requests: local copies', () => {
  it('a phone request clears the phone from every local copy of the customer, not of another customer', async () => {
    const db = await shopWithCopies();
    const preview = await admit(db, { kind: 'selected_general', fields: ['phone'] });
    const summary = await process(db, hub().deps, preview);
    const copies = summary.result.localCopies as Record<string, { candidates: number; cleaned: number }>;
    expect(copies).toMatchObject({
      appliedEdits: { cleaned: 1 },
      requestRecords: { candidates: 2, cleaned: 2 },
      outbox: { cleaned: 1 },
      operations: { cleaned: 1 },
      conflicts: { cleaned: 1 },
      workspaceBase: { cleaned: 1 },
    });

    const rows: Array<[string, string, string, (record: Rec) => unknown]> = [
      ['applied-edit marker', 'syncMeta', 'das-edit:e-1', (r) => (r.result as Rec).customer],
      ['basic request', 'syncMeta', 'customer-basic-request:b-1', (r) => r],
      ['intake request', 'syncMeta', `intake-request:${JSON.stringify([STORE, 'STAFF-D', 'ir-1'])}`, (r) => r],
      ['workspace base', 'syncMeta', 'customer-workspace:C1', (r) => r.commonBasePayload],
      ['outbox item', 'syncOutbox', 'sync:customers:C1', (r) => r.payload],
      ['operation', 'syncOperations', 'op-9', (r) => r.payload],
      ['conflict', 'syncConflicts', 'conflict-1', (r) => [r.proposedPayload, r.currentPayload]],
    ];
    for (const [name, store, id, part] of rows) {
      const record = (await get(db, store, id))!;
      expect(json(part(record)), name).not.toContain('1234-5678');
      expect(json(part(record)), name).not.toContain('01012345678');
      expect(pendingOf(record), name).toMatchObject({
        requestId: 'req-1',
        targetHash: preview.targetHash,
        targets: [expect.objectContaining({ storeName: 'customers', recordId: 'C1', field: 'phone' })],
      });
    }
    // The unsent operation no longer matches its hash: it is held back.
    expect((await get(db, 'syncOperations', 'op-9'))!.status).toBe('blocked_customer_data_request');
    // The names stay: only the phone was asked for.
    expect(((await get(db, 'syncOutbox', 'sync:customers:C1'))!.payload as Rec).name).toBe('정다온');
    const basic = (await get(db, 'syncMeta', 'customer-basic-request:b-1'))!;
    expect([basic.original, basic.details]).toEqual([
      expect.stringMatching(/^sha256:[A-Za-z0-9_-]{43}$/),
      expect.stringMatching(/^sha256:[A-Za-z0-9_-]{43}$/),
    ]);
    expect((await get(db, 'syncMeta', 'customer-workspace:C1'))!.commonBasePayloadHash).toBe(
      `customer-data-request-redacted:req-1:${preview.targetHash}`,
    );
    const other = (await get(db, 'syncOutbox', 'sync:customers:C2'))!;
    expect([(other.payload as Rec).phone, pendingOf(other)]).toEqual(['010-1234-5678', null]);
  });

  it('a visit request drops the drafts of its chart and leaves the standalone chart and other customers alone', async () => {
    const db = await shopWithCopies();
    const preview = await admit(db, { kind: 'selected', visitIds: ['V1'], chartSessionIds: [], memoTargets: [] });
    await process(db, hub().deps, preview);

    const notebook = (await get(db, 'syncMeta', NOTEBOOK_C1))!;
    expect(((notebook.value as Rec).records as Rec[]).map((r) => r.id)).toEqual(['CH-S']);
    expect(pendingOf(notebook)).toMatchObject({ requestId: 'req-1' });
    const separate = (await get(db, 'syncMeta', LOCAL_DRAFT))!;
    expect(separate.draft).toBeNull();
    expect(separate.baseRecord).toMatchObject({ id: 'CH1', dataRequestRedacted: true });
    expect(json(separate)).not.toContain('차트 본문');
    const untouched = [
      [NOTEBOOK_C2, '다른 고객'],
      [LOCAL_DRAFT_OTHER, '독립 별도 초안'],
    ];
    for (const [id, text] of untouched) {
      const record = (await get(db, 'syncMeta', id))!;
      expect(json(record), id).toContain(text);
      expect(pendingOf(record), id).toBeNull();
    }
    const base = (await get(db, 'syncMeta', 'customer-workspace:C1'))!.commonBasePayload as Rec;
    expect((base.chartSessions as Rec[]).map((c) => [c.id, c.text ?? null])).toEqual([
      ['CH1', null],
      ['CH-S', '독립 차트'],
    ]);
    const outbox = (await get(db, 'syncOutbox', 'sync:chartSessions:CH1'))!;
    expect(outbox.payload).toMatchObject({ id: 'CH1', dataRequestRedacted: true });
  });

  it('a target changed locally after admission leaves its copies as they are', async () => {
    const db = await shopWithCopies();
    const preview = await admit(db, { kind: 'selected_general', fields: ['phone'] });
    await db.run('customers', 'readwrite', async (tx) => {
      const store = tx.objectStore('customers');
      await store.put({ ...((await store.get('C1')) as Rec), phone: '010-9999-0000', revision: 9 });
    });
    await process(db, hub().deps, preview);
    const outbox = (await get(db, 'syncOutbox', 'sync:customers:C1'))!;
    expect([(outbox.payload as Rec).phone, pendingOf(outbox)]).toEqual(['010-1234-5678', null]);
  });

  it.each([
    ['copies as admitted are cleared and the memo is applied', null, null, 'applied', null],
    ['an outbox copy written after the admission is kept for review', '다시 쓴 메모', null, 'pending', 'copy_changed'],
    [
      'an applied-edit copy written after the admission is kept for review',
      null,
      '다시 쓴 메모',
      'pending',
      'copy_changed',
    ],
  ])('%s', async (_, outboxNote, editNote, state, reason) => {
    const db = await shop();
    const preview = await admit(db, {
      kind: 'selected',
      visitIds: [],
      chartSessionIds: [],
      memoTargets: [memoKey({ storeName: 'salesLedgerEntries', recordId: 'S1', field: 'note' })],
    });
    const sale = (await get(db, 'salesLedgerEntries', 'S1'))!;
    const later = (note: string | null) => (note === null ? sale : { ...sale, note, revision: 2 });
    await db.run(['syncMeta', 'syncOutbox'], 'readwrite', async (tx) => {
      await tx.objectStore('syncOutbox').put({
        id: 'sync:salesLedgerEntries:S1',
        storeName: 'salesLedgerEntries',
        recordId: 'S1',
        payload: later(outboxNote),
      });
      await tx.objectStore('syncMeta').put({ id: 'das-edit:e-2', editId: 'e-2', result: { entry: later(editNote) } });
    });
    const summary = await process(db, hub().deps, preview);
    const area = (await get(db, 'syncMeta', 'customer-data-request-sales-cleanup:req-1'))!;
    expect([area.state, (area.targets as Rec[])[0]]).toEqual([
      state === 'applied' ? 'applied' : 'partial',
      expect.objectContaining({ state, ...(reason ? { reason } : {}) }),
    ]);
    expect((summary.result.localCleanup as Rec).state).toBe(state === 'applied' ? 'applied' : 'partial');
    const outbox = (await get(db, 'syncOutbox', 'sync:salesLedgerEntries:S1'))!;
    const edit = (await get(db, 'syncMeta', 'das-edit:e-2'))!;
    // Each copy is cleared only if it holds the memo as admitted; a later one keeps its text.
    expect((outbox.payload as Rec).note).toBe(outboxNote);
    expect(((edit.result as Rec).entry as Rec).note).toBe(editNote);
    // The admitted entry itself is cleared either way.
    expect((await get(db, 'salesLedgerEntries', 'S1'))!.note).toBeNull();
  });
});
