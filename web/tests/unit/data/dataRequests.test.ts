import { describe, expect, it } from 'vitest';
import { ClientError } from '../../../src/base/errors';
import { hubClientError } from '../../../src/native/errors';
import { errorText } from '../../../src/pages/customers/DataRequestResult';
import type { ClinicDatabase } from '../../../src/data/clinicDb';
import {
  checkScope,
  digest,
  loadDataRequests,
  memoKey,
  MEMO_STOPPED,
  previewDataRequest,
  submitDataRequest,
  type Preview,
  type Target,
} from '../../../src/data/customers/dataRequests';
import { runDataRequest, type ExchangeDeps, type Expected } from '../../../src/data/customers/dataRequestProcessing';
import {
  checkConfirmation,
  controlDevices,
  controlDeviceText,
  projectRestricted,
  restrictUse,
  retryRestriction,
  RETRY_OTHER_ACTOR,
  RETRY_OTHER_CONNECTION,
  selectionFromPreview,
  storedControls,
  unconfirmedRestrictions,
} from '../../../src/data/customers/useControls';
import { EXPECTED, STORE, admit, context, director, get, hub, process, shop, type Rec } from './dataRequestFixture';

const putSale = (db: ClinicDatabase, change: Rec) =>
  db.run('salesLedgerEntries', 'readwrite', async (tx) => {
    const sale = (await tx.objectStore('salesLedgerEntries').get('S1')) as Rec;
    await tx.objectStore('salesLedgerEntries').put({ ...sale, ...change });
  });

describe('customer data requests', () => {
  it('a phone request clears the phone and its companions everywhere and drops the phone entry it owns', async () => {
    const db = await shop('C1');
    const preview = await admit(db, { kind: 'selected_general', fields: ['phone'] });
    expect(preview.targets.map((t) => [t.storeName, t.recordId, t.field])).toEqual([
      ['customers', 'C1', 'phone'],
      ['intakes', 'I1', 'form.phone'],
    ]);
    const { deps } = hub();
    const summary = await process(db, deps, preview);
    expect(summary.state).toBe('pending');
    expect((summary.result.localCleanup as Rec).state).toBe('applied');
    const customer = (await get(db, 'customers', 'C1'))!;
    expect([customer.phone, customer.phoneNormalized, customer.birth, customer.revision]).toEqual([
      null,
      null,
      '1990-01-31',
      4,
    ]);
    expect((customer.dataRequestRedactions as Rec[])[0]).toMatchObject({
      requestId: 'req-1',
      field: 'phone',
      originalHash: preview.targets[0].hash,
    });
    const intake = (await get(db, 'intakes', 'I1'))!;
    const form = intake.form as Rec;
    expect(form.phone).toBeNull();
    expect((form.consultationSnapshot as { questions: Rec[] }).questions).toEqual([
      { id: 'q-phone', field: 'phone', answer: null, answerLabels: [] },
      { id: 'q-job', field: 'job', answer: 'office', answerLabels: ['사무직'] },
    ]);
    expect(await get(db, 'syncMeta', 'customer-phone:01012345678')).toBeNull();
    expect((await get(db, 'careRecords', 'R1'))!.summary).toBe('어깨 관리');
    expect((await get(db, 'customers', 'C2'))!.phone).toBe('010-1234-5678');
  });

  it('a request for all general information cleans every field of the customer record in one run', async () => {
    const db = await shop();
    const preview = await admit(db, { kind: 'all_general' });
    const summary = await process(db, hub().deps, preview);
    expect((summary.result.localCleanup as Rec).pendingCount).toBe(0);
    const customer = (await get(db, 'customers', 'C1'))!;
    expect([customer.name, customer.birth, customer.age, customer.phone, customer.revision]).toEqual([
      null,
      null,
      null,
      null,
      4,
    ]);
    expect((customer.dataRequestRedactions as Rec[]).map((m) => m.field)).toEqual(['birth', 'name', 'phone']);
    expect(((await get(db, 'intakes', 'I1'))!.form as Rec).job).toBeNull();
  });

  it('another customer sharing the phone keeps their index entry', async () => {
    const db = await shop('C2');
    const preview = await admit(db, { kind: 'selected_general', fields: ['phone'] });
    await process(db, hub().deps, preview);
    expect((await get(db, 'syncMeta', 'customer-phone:01012345678'))!.customerId).toBe('C2');
  });

  it('a chosen visit covers its intake, care record, return check-in and chart, not a standalone chart or another visit', async () => {
    const db = await shop();
    const preview = await admit(db, { kind: 'selected', visitIds: ['V1'], chartSessionIds: [], memoTargets: [] });
    expect(preview.targets.map((t) => `${t.kind}:${t.recordId}`)).toEqual([
      'careRecord:R1',
      'chartSession:CH1',
      'intake:I1',
      'visit:V1',
    ]);
    await process(db, hub().deps, preview);
    const record = (await get(db, 'careRecords', 'R1'))!;
    expect(record.summary).toBeUndefined();
    expect(record.voiceSummaryRefs).toEqual([]);
    expect(record.dataRequestRedacted).toBe(true);
    expect((record.dataRequestRedaction as Rec).voiceSummaryRefs).toEqual([
      { id: 'vs-1', hash: 'h', actorId: 'STAFF-D' },
    ]);
    const visit = (await get(db, 'visits', 'V1'))!;
    expect([visit.date, visit.memo, visit.revision]).toEqual(['2026-11-01', undefined, 2]);
    expect((await get(db, 'visits', 'V2'))!.memo).toBe('재방문');
    expect((await get(db, 'chartSessions', 'CH-S'))!.text).toBe('독립 차트');
  });

  it('a shared note text is cleared with the text snapshots of its events', async () => {
    const db = await shop();
    const key = memoKey({ storeName: 'sharedNotes', recordId: 'N1', field: 'text' });
    const preview = await admit(db, { kind: 'selected', visitIds: [], chartSessionIds: [], memoTargets: [key] });
    await process(db, hub().deps, preview);
    expect((await get(db, 'sharedNotes', 'N1'))!.text).toBeNull();
    expect(await get(db, 'sharedNoteEvents', 'NE1')).toMatchObject({ textSnapshot: null, categorySnapshot: null });
  });

  it('submitting the same id answers the stored request; another preview under it is refused', async () => {
    const db = await shop();
    const preview = await admit(db, { kind: 'selected_general', fields: ['phone'] });
    const again = await submitDataRequest(db, { requestId: 'req-1', preview }, context);
    expect([again.status, again.idempotent]).toEqual(['received', true]);
    const other = await previewDataRequest(db, { customerId: 'C1', scope: { kind: 'all_general' } }, context);
    await expect(submitDataRequest(db, { requestId: 'req-1', preview: other }, context)).rejects.toMatchObject({
      code: 'CUSTOMER_DATA_REQUEST_REUSED',
    });
  });

  it('a memo edited after the preview makes the submit stale', async () => {
    const db = await shop();
    const key = memoKey({ storeName: 'customers', recordId: 'C1', field: 'concern' });
    const preview = await previewDataRequest(
      db,
      { customerId: 'C1', scope: { kind: 'all_health', memoTargets: [key] } },
      context,
    );
    await db.run('customers', 'readwrite', async (tx) => {
      const c = (await tx.objectStore('customers').get('C1')) as Rec;
      await tx.objectStore('customers').put({ ...c, concern: '허리 통증' });
    });
    await expect(submitDataRequest(db, { requestId: 'req-2', preview }, context)).rejects.toMatchObject({
      code: 'TARGET_STALE',
    });
  });

  it('a target changed locally after admission and one the hub left pending stay pending', async () => {
    const db = await shop();
    const preview = await admit(db, { kind: 'all_general' });
    await db.run('customers', 'readwrite', async (tx) => {
      const c = (await tx.objectStore('customers').get('C1')) as Rec;
      await tx.objectStore('customers').put({ ...c, name: '정다온2', revision: 4 });
    });
    const summary = await process(db, hub({ pending: (t) => t.field === 'form.job' }).deps, preview);
    const local = summary.result.localCleanup as Rec;
    expect(local.state).toBe('partial');
    expect(local.requiresRecheck).toBe(true);
    const reasons = (local.pendingTargets as Rec[]).map((p) => `${p.recordId}:${p.field}:${p.reason}`).sort();
    // Every customer field hashes the record revision, so the edit holds all of them back.
    expect(reasons).toEqual([
      'C1:birth:local_changed',
      'C1:name:local_changed',
      'C1:phone:local_changed',
      'I1:form.job:pending',
    ]);
    expect((await get(db, 'customers', 'C1'))!.name).toBe('정다온2');
    expect(((await get(db, 'intakes', 'I1'))!.form as Rec).phone).toBeNull();
  });

  it('refuses processing without the confirmed hash, for a therapist, and a receipt that does not match the request', async () => {
    const db = await shop();
    const preview = await admit(db, { kind: 'selected_general', fields: ['phone'] });
    const run = (deps: ExchangeDeps, confirmed = preview.targetHash, ctx: typeof context = context) =>
      runDataRequest(
        db,
        deps,
        { customerId: 'C1', requestId: 'req-1', confirmedTargetHash: confirmed },
        'process',
        ctx,
      );
    const cases: Array<[string, () => Promise<unknown>, string]> = [
      ['no confirmation', () => run(hub().deps, 'sha256:x'), 'CUSTOMER_DATA_REQUEST_CONFIRMATION_REQUIRED'],
      [
        'therapist',
        () => run(hub().deps, undefined, { ...context, actor: { ...director, role: 'therapist' } }),
        'CUSTOMER_DATA_REQUEST_DIRECTOR_REQUIRED',
      ],
      ['no receipt', () => run(hub({ noReceipt: true }).deps), 'CUSTOMER_DATA_REQUEST_RECEIPT_MISSING'],
      [
        'a target the request lacks',
        () =>
          run(
            hub({
              tamper: (r) =>
                ((r.summary as Rec).processedTargets as Rec[]).push({
                  storeName: 'visits',
                  kind: 'visit',
                  recordId: 'V9',
                  field: null,
                  hash: 'h',
                }),
            }).deps,
          ),
        'CUSTOMER_DATA_REQUEST_RECEIPT_INVALID',
      ],
      [
        'another target hash',
        () => run(hub({ tamper: (r) => (r.targetHash = 'sha256:other') }).deps),
        'CUSTOMER_DATA_REQUEST_RECEIPT_INVALID',
      ],
      [
        'serverSeq 0',
        () => run(hub({ tamper: (r) => (r.serverSeq = 0) }).deps),
        'CUSTOMER_DATA_REQUEST_RECEIPT_INVALID',
      ],
    ];
    for (const [name, call, code] of cases) await expect(call(), name).rejects.toMatchObject({ code });
    expect((await get(db, 'customers', 'C1'))!.phone, 'nothing was cleaned').toBe('010-1234-5678');
    await process(db, hub().deps, preview);
    await expect(
      run(hub({ tamper: (r) => (r.operationId = 'op-other') }).deps),
      'a receipt unlike the stored one',
    ).rejects.toMatchObject({ code: 'CUSTOMER_DATA_REQUEST_RECEIPT_CHANGED' });
  });

  it('takes a benefit-ledger area receipt only for a request with benefit-ledger targets, naming that request', async () => {
    const memo = (storeName: string, recordId: string) => memoKey({ storeName, recordId, field: 'note' });
    const areaOf = (request: Rec, over: Rec = {}) => ({
      benefitLedger: {
        requestId: request.requestId,
        storeId: request.storeId,
        customerId: request.customerId,
        targetHash: request.targetHash,
        ...over,
      },
    });
    const cases: Array<[string, string, (request: Rec) => unknown, string | null]> = [
      ['a benefit-ledger receipt of the request', 'benefitLedgerEntries', (r) => areaOf(r), null],
      ['an empty set of areas', 'benefitLedgerEntries', () => ({}), null],
      ['another request id', 'benefitLedgerEntries', (r) => areaOf(r, { requestId: 'req-9' }), 'receiptInvalid'],
      ['another target hash', 'benefitLedgerEntries', (r) => areaOf(r, { targetHash: 'sha256:x' }), 'receiptInvalid'],
      ['a receipt that is not a record', 'benefitLedgerEntries', () => ({ benefitLedger: 'done' }), 'receiptInvalid'],
      ['areas that are not a record', 'benefitLedgerEntries', () => ['benefitLedger'], 'receiptInvalid'],
      ['another area', 'benefitLedgerEntries', (r) => ({ ...areaOf(r), salesMemo: {} }), 'receiptTargets'],
      ['a request without benefit-ledger targets', 'salesLedgerEntries', (r) => areaOf(r), 'receiptTargets'],
    ];
    for (const [name, storeName, areaReceipts, refusal] of cases) {
      const db = await shop();
      const preview = await previewDataRequest(
        db,
        {
          customerId: 'C1',
          scope: {
            kind: 'all_health',
            memoTargets: [memo(storeName, storeName === 'salesLedgerEntries' ? 'S1' : 'B1')],
          },
        },
        context,
      );
      await submitDataRequest(db, { requestId: 'req-1', preview }, context);
      const run = runDataRequest(
        db,
        hub({ areaReceipts }).deps,
        { customerId: 'C1', requestId: 'req-1', confirmedTargetHash: preview.targetHash },
        'process',
        context,
      );
      if (refusal === null) {
        await run;
        continue;
      }
      await expect(run, name).rejects.toMatchObject({
        code: 'CUSTOMER_DATA_REQUEST_RECEIPT_INVALID',
        message:
          refusal === 'receiptInvalid'
            ? '현재 고객의 처리 근거를 확인하지 못했습니다.'
            : '처리 대상이 요청 내용과 다릅니다.',
      });
      expect((await get(db, storeName, storeName === 'salesLedgerEntries' ? 'S1' : 'B1'))!.note, name).not.toBeNull();
    }
  });

  it('cleans the sales memo area apart: applied, or kept with the reason it stays', async () => {
    const cases: Array<[string, ((db: ClinicDatabase) => Promise<void>) | null, string | null]> = [
      ['a memo as admitted', null, null],
      ['a memo edited since the admission', (db) => putSale(db, { note: '다시 쓴 메모' }), 'target_stale'],
      ['an entry moved to another customer', (db) => putSale(db, { customerId: 'C2' }), 'scope_mismatch'],
      [
        'an entry gone from the ledger',
        (db) => db.run('salesLedgerEntries', 'readwrite', (tx) => tx.objectStore('salesLedgerEntries').delete('S1')),
        'not_in_ledger',
      ],
    ];
    for (const [name, change, reason] of cases) {
      const db = await shop();
      const preview = await previewDataRequest(
        db,
        {
          customerId: 'C1',
          scope: {
            kind: 'all_health',
            memoTargets: [memoKey({ storeName: 'salesLedgerEntries', recordId: 'S1', field: 'note' })],
          },
        },
        context,
      );
      await submitDataRequest(db, { requestId: 'req-1', preview }, context);
      if (change) await change(db);
      await process(db, hub().deps, preview);
      const area = (await get(db, 'syncMeta', 'customer-data-request-sales-cleanup:req-1'))!;
      const result = (await get(db, 'customerDataRequests', 'req-1'))!.result as Rec;
      const sale = await get(db, 'salesLedgerEntries', 'S1');
      const [target] = area.targets as Rec[];
      if (reason === null) {
        expect([area.state, target.state, sale?.note ?? null], name).toEqual(['applied', 'applied', null]);
      } else {
        expect([area.state, target.state, target.reason], name).toEqual(['partial', 'pending', reason]);
        if (sale) expect(sale.note, name).not.toBeNull();
      }
      expect((result.localSalesCleanup as Rec).state, name).toBe(area.state);
      expect((result.localCleanup as Rec).state, name).toBe(reason === null ? 'applied' : 'partial');
      expect(result.indexedDbAreaSummary, name).not.toHaveProperty('salesLedgerEntries');
    }
  });

  it('sends the admitted request unchanged and refuses a changed session', async () => {
    const db = await shop();
    const preview = await admit(db, { kind: 'selected_general', fields: ['phone'] });
    const { deps, sent } = hub();
    await process(db, deps, preview);
    const stored = (await get(db, 'customerDataRequests', 'req-1'))!;
    expect(sent[0]).toEqual({
      action: 'process',
      requestId: 'req-1',
      kind: 'general_information_delete',
      storeId: STORE,
      customerId: 'C1',
      scope: { kind: 'selected_general', fields: ['phone'] },
      targets: preview.targets,
      targetHash: preview.targetHash,
      requestHash: stored.requestHash,
      requestedBy: preview.requestedBy,
      deviceId: 'DEV-1',
    });
    let calls = 0;
    const changing: ExchangeDeps = {
      ...deps,
      identity: async () => ({ ...EXPECTED, generation: calls++ === 0 ? 2 : 3 }),
    };
    await expect(
      runDataRequest(db, changing, { customerId: 'C1', requestId: 'req-1' }, 'status', context),
    ).rejects.toMatchObject({ code: 'BENEFIT_SESSION_CHANGED' });
  });

  it.each([
    [
      { kind: 'all_general', fields: ['phone'] },
      'INVALID_SCOPE',
      '일반정보 요청에 다른 처리 범위를 함께 넣을 수 없습니다.',
    ],
    [{ kind: 'selected_general', fields: ['email'] }, 'INVALID_SCOPE', '정리할 일반정보 항목을 다시 선택해주세요.'],
    [{ kind: 'selected_general', fields: [] }, 'SCOPE_EMPTY', '정리할 일반정보 항목을 선택해주세요.'],
    [{ kind: 'everything' }, 'INVALID_SCOPE', '고객정보 요청 범위를 다시 선택해주세요.'],
    [
      { kind: 'selected', visitIds: [], chartSessionIds: [], memoTargets: [] },
      'SCOPE_EMPTY',
      '요청할 방문·독립 차트 또는 메모 항목을 선택해주세요.',
    ],
    [{ kind: 'all_health', memoTargets: ['a', 'a'] }, 'INVALID_SCOPE', '메모 대상이 중복되었습니다.'],
  ])('scope %j is refused', (scope, code, message) => {
    expect(() => checkScope(scope)).toThrow(expect.objectContaining({ code, message }));
  });

  it('a chosen visit the customer lacks is not found', async () => {
    const db = await shop();
    await expect(
      previewDataRequest(
        db,
        { customerId: 'C1', scope: { kind: 'selected', visitIds: ['V9'], chartSessionIds: [], memoTargets: [] } },
        context,
      ),
    ).rejects.toMatchObject({ code: 'NOT_FOUND', message: '선택한 방문을 현재 고객에게서 찾을 수 없습니다.' });
  });
});

/** The bridge's failure when the hub could not be reached. */
const HUB_DOWN = new ClientError('DESKTOP_BRIDGE_UNAVAILABLE', 'DESKTOP_BRIDGE_UNAVAILABLE');

/**
 * A hub that keeps use controls, lists this PC with each and counts its acknowledgements;
 * `down` fails its calls with `failure`.
 */
function useHub() {
  const sent: Rec[] = [];
  const acks = new Set<string>();
  const controls = new Map<string, Rec>();
  const state = {
    down: false,
    failure: HUB_DOWN as unknown,
    identity: EXPECTED as Expected,
    /** What the hub does once it has applied a request: change its answer, or the session. */
    afterApply: null as null | ((answer: Rec) => Rec),
  };
  const withDevices = (control: Rec) => ({
    ...control,
    managedDevices: {
      devices: [
        {
          deviceId: 'pc-1',
          bindingHash: 'b',
          name: '매장 PC',
          revision: control.revision,
          state: acks.has(`${String(control.requestId)}@${String(control.revision)}`) ? 'applied' : 'pending',
        },
      ],
    },
  });
  const deps: ExchangeDeps = {
    identity: async () => state.identity,
    call: async ({ request }) => {
      if (state.down) throw state.failure;
      sent.push(request);
      if (request.action === 'use-restrict' && !controls.has(String(request.requestId))) {
        controls.set(String(request.requestId), {
          requestId: request.requestId,
          state: 'restricted',
          revision: 1,
          selection: request.selection,
        });
      }
      if (request.action === 'use-ack') {
        const ack = request.acknowledgement as Rec;
        acks.add(`${String(request.requestId)}@${String(ack.revision)}`);
      }
      const answer = {
        ok: true,
        contractVersion: 1,
        realmId: 'REALM-1',
        storeId: STORE,
        syntheticDataOnly: true,
        realCustomerDataAllowed: false,
        data: {
          storeId: STORE,
          customerId: request.customerId,
          requestId: request.requestId,
          controls: [...controls.values()].map(withDevices),
        },
      };
      return state.afterApply ? state.afterApply(answer) : answer;
    },
  };
  return { deps, sent, state };
}

describe('customer use restrictions', () => {
  /** The request preview of customer C1's visit V1, the record every restriction below names. */
  const previewVisitV1 = (db: Awaited<ReturnType<typeof shop>>) =>
    previewDataRequest(
      db,
      { customerId: 'C1', scope: { kind: 'selected', visitIds: ['V1'], chartSessionIds: [], memoTargets: [] } },
      context,
    );

  it('a restriction whose answer did not arrive is kept and continued only by its director, device and PC connection', async () => {
    const db = await shop();
    const preview = await previewVisitV1(db);
    const hub = useHub();
    hub.state.down = true;
    const selection = selectionFromPreview(preview, 'use-1');
    const first = await restrictUse(db, hub.deps, STORE, 'C1', { requestId: 'use-1', selection, deviceId: 'DEV-1' });
    expect(first.confirmed).toBe(false);
    const [attempt] = await unconfirmedRestrictions(db, STORE, 'C1');
    expect(attempt).toMatchObject({
      requestId: 'use-1',
      actorId: 'STAFF-D',
      deviceId: 'DEV-1',
      connection: { realmId: 'REALM-1', storeId: STORE, deviceId: 'pc-1' },
    });
    hub.state.down = false;

    const refusals: Array<[string, Partial<Expected>, string, string]> = [
      ['another director', { actorId: 'STAFF-X' }, 'DEV-1', RETRY_OTHER_ACTOR],
      ['another device', {}, 'DEV-2', RETRY_OTHER_ACTOR],
      ['another store PC', { deviceId: 'pc-2' }, 'DEV-1', RETRY_OTHER_CONNECTION],
      ['another realm', { realmId: 'REALM-2' }, 'DEV-1', RETRY_OTHER_CONNECTION],
    ];
    for (const [name, identity, device, message] of refusals) {
      hub.state.identity = { ...EXPECTED, ...identity };
      await expect(retryRestriction(db, hub.deps, STORE, 'C1', attempt, device), name).rejects.toMatchObject({
        message,
      });
    }
    expect(hub.sent).toEqual([]);

    hub.state.identity = EXPECTED;
    const view = await retryRestriction(db, hub.deps, STORE, 'C1', attempt, 'DEV-1');
    expect(view.confirmed).toBe(true);
    expect(hub.sent.map((r) => [r.action, r.requestId])).toEqual([
      ['use-restrict', 'use-1'],
      ['use-ack', 'use-1'],
    ]);
    expect(hub.sent[0].selection).toEqual(selection);
    expect(await unconfirmedRestrictions(db, STORE, 'C1')).toEqual([]);
    // This PC acknowledged the revision it now applies; the stored controls say so.
    const [control] = await storedControls(db, STORE, 'C1');
    expect(controlDevices(control).map((d) => controlDeviceText(control, d))).toEqual(['앱 일반 조회에 반영 확인']);
  });

  // What the bridge rejects with, as the hub command family turns it into the client's error.
  const bridge = (rejection: Rec) => hubClientError(rejection, 'CUSTOMER_DATA_REQUEST_EXCHANGE_FAILED');
  it.each([
    ['the hub could not be reached', bridge({ code: 'DESKTOP_BRIDGE_UNAVAILABLE', managedByDesktopApp: true })],
    [
      "the hub's answer did not arrive in time",
      bridge({ code: 'DESKTOP_BRIDGE_READ_FAILED', managedByDesktopApp: true }),
    ],
    ['the hub service was unavailable', bridge({ code: 'DESKTOP_BRIDGE_REQUEST_FAILED', status: 503 })],
  ])('a restriction whose call went unanswered (%s) is kept for a retry', async (_, failure) => {
    const db = await shop();
    const preview = await previewVisitV1(db);
    const hub = useHub();
    Object.assign(hub.state, { down: true, failure });
    const selection = selectionFromPreview(preview, 'use-1');
    const view = await restrictUse(db, hub.deps, STORE, 'C1', { requestId: 'use-1', selection, deviceId: 'DEV-1' });
    expect(view.confirmed).toBe(false);
    expect((await unconfirmedRestrictions(db, STORE, 'C1')).map((a) => a.requestId)).toEqual(['use-1']);
  });

  it.each([
    [
      'its answer named another request',
      (answer: Rec) => ({ ...answer, data: { ...(answer.data as Rec), requestId: 'x' } }),
    ],
    ['its answer was not marked ok', (answer: Rec) => ({ ...answer, ok: false })],
    [
      'the session changed during the call',
      (answer: Rec, hub: ReturnType<typeof useHub>) => {
        hub.state.identity = { ...EXPECTED, generation: 3 };
        return answer;
      },
    ],
  ])('a restriction the hub applied but whose outcome is not confirmed (%s) is kept for a retry', async (_, after) => {
    const db = await shop();
    const preview = await previewVisitV1(db);
    const hub = useHub();
    hub.state.afterApply = (answer) => after(answer, hub);
    const selection = selectionFromPreview(preview, 'use-1');
    const view = await restrictUse(db, hub.deps, STORE, 'C1', { requestId: 'use-1', selection, deviceId: 'DEV-1' });
    expect(view.confirmed).toBe(false);
    expect(hub.sent.map((r) => r.action)).toEqual(['use-restrict']);
    const [attempt] = await unconfirmedRestrictions(db, STORE, 'C1');
    expect(attempt).toMatchObject({ requestId: 'use-1', actorId: 'STAFF-D', deviceId: 'DEV-1' });

    // "다시 시도" by the same director, device and PC connection confirms it.
    Object.assign(hub.state, { afterApply: null, identity: EXPECTED });
    const again = await retryRestriction(db, hub.deps, STORE, 'C1', attempt, 'DEV-1');
    expect(again.confirmed).toBe(true);
    expect(again.controls.map((c) => [c.requestId, c.state])).toEqual([['use-1', 'restricted']]);
    expect(await unconfirmedRestrictions(db, STORE, 'C1')).toEqual([]);
  });

  it.each([
    [
      'the hub refused the request',
      bridge({ code: 'DESKTOP_BRIDGE_REQUEST_FAILED', status: 400, managedByDesktopApp: true }),
      '결과를 확인하지 못했습니다. 선택한 내용은 유지됩니다. 다시 확인해주세요.',
    ],
    [
      'the command refused its input',
      bridge({ code: 'INVALID_CUSTOMER_DATA_REQUEST', message: 'Invalid customer data request' }),
      '정리할 요청과 현재 매장을 다시 확인해주세요.',
    ],
    ['the request is too large to send', null, '정리 요청의 크기를 확인해주세요.'],
  ])('a refused restriction (%s) shows its own text and is not kept for a retry', async (_, failure, text) => {
    const db = await shop();
    const preview = await previewVisitV1(db);
    const hub = useHub();
    if (failure) Object.assign(hub.state, { down: true, failure });
    const selection = failure
      ? selectionFromPreview(preview, 'use-1')
      : { ...selectionFromPreview(preview, 'use-1'), padding: 'x'.repeat(1_100_000) };
    const refused = await restrictUse(db, hub.deps, STORE, 'C1', {
      requestId: 'use-1',
      selection,
      deviceId: 'DEV-1',
    }).catch((error: unknown) => error);
    expect(refused).toBeInstanceOf(ClientError);
    expect(errorText(refused)).toBe(text);
    expect(await unconfirmedRestrictions(db, STORE, 'C1')).toEqual([]);
    expect(hub.sent).toEqual([]);
  });

  it('a kept restriction that the hub refuses on its retry leaves the retry list', async () => {
    const db = await shop();
    const preview = await previewVisitV1(db);
    const hub = useHub();
    hub.state.down = true;
    const selection = selectionFromPreview(preview, 'use-1');
    await restrictUse(db, hub.deps, STORE, 'C1', { requestId: 'use-1', selection, deviceId: 'DEV-1' });
    const [attempt] = await unconfirmedRestrictions(db, STORE, 'C1');
    hub.state.failure = bridge({ code: 'DESKTOP_BRIDGE_REQUEST_FAILED', status: 409, managedByDesktopApp: true });
    await expect(retryRestriction(db, hub.deps, STORE, 'C1', attempt, 'DEV-1')).rejects.toBeInstanceOf(ClientError);
    expect(await unconfirmedRestrictions(db, STORE, 'C1')).toEqual([]);
  });

  it.each([
    ['acknowledged for this revision', { state: 'applied', revision: 2 }, '앱 일반 조회에 반영 확인'],
    ['acknowledged for an earlier revision', { state: 'applied', revision: 1 }, '이 회차 반영 미확인'],
    ['not acknowledged', { state: 'pending', revision: 2 }, '이 회차 반영 미확인'],
  ])('a managed device %s shows as such', (_, device, text) => {
    expect(controlDeviceText({ revision: 2 }, device)).toBe(text);
  });

  it('only health records and common memos can be restricted', async () => {
    const db = await shop();
    const sales = memoKey({ storeName: 'salesLedgerEntries', recordId: 'S1', field: 'note' });
    const preview = await previewDataRequest(
      db,
      { customerId: 'C1', scope: { kind: 'selected', visitIds: ['V2'], chartSessionIds: [], memoTargets: [sales] } },
      context,
    );
    expect(() => selectionFromPreview(preview, 'use-1')).toThrow(
      expect.objectContaining({ code: 'CUSTOMER_DATA_USE_TARGET_NOT_ALLOWED' }),
    );
  });

  it('restricted records leave the pages, restricted fields are nulled, a resumed control changes nothing', () => {
    const stores = {
      visits: [{ id: 'V1' }, { id: 'V2' }],
      sharedNotes: [{ id: 'N1', text: '메모', requestFingerprint: 'f' }],
      sharedNoteEvents: [
        { id: 'NE1', noteId: 'N1' },
        { id: 'NE2', noteId: 'N2' },
      ],
    };
    const control = (state: string) => ({
      requestId: 'use-1',
      state,
      selection: {
        targets: [
          { storeName: 'visits', recordId: 'V1', field: null },
          { storeName: 'sharedNotes', recordId: 'N1', field: 'text' },
        ],
      },
    });
    expect(projectRestricted(stores, [control('restricted')])).toEqual({
      visits: [{ id: 'V2' }],
      sharedNotes: [
        {
          id: 'N1',
          text: null,
          customerUseRestricted: { requestIds: ['use-1'], wholeRecord: false, fields: ['text'] },
        },
      ],
      sharedNoteEvents: [{ id: 'NE2', noteId: 'N2' }],
    });
    expect(projectRestricted(stores, [control('resumed')])).toEqual(stores);
  });

  it.each([
    ['a restricted concern', 'restricted', [['customers', 'C1', 'concern']], [MEMO_STOPPED, '공유 메모 내용']],
    ['a note restricted as a whole record', 'restricted', [['sharedNotes', 'N1', null]], ['어깨 결림', MEMO_STOPPED]],
    ['a resumed control', 'resumed', [['customers', 'C1', 'concern']], ['어깨 결림', '공유 메모 내용']],
    ["another customer's restriction", 'restricted', [['customers', 'C2', 'concern']], ['어깨 결림', '공유 메모 내용']],
  ])(
    'the dialog lists the memos with %s showing in place of the text what it may',
    async (_, state, targets, texts) => {
      const db = await shop();
      await db.run('syncMeta', 'readwrite', (tx) =>
        tx.objectStore('syncMeta').put({
          id: `customer-use-control:${JSON.stringify([STORE, 'C1'])}`,
          kind: 'customer-use-control',
          storeId: STORE,
          customerId: 'C1',
          controls: [
            {
              requestId: 'use-1',
              state,
              selection: { targets: targets.map(([storeName, recordId, field]) => ({ storeName, recordId, field })) },
            },
          ],
        }),
      );
      const answer = await loadDataRequests(db, 'C1', context);
      const shown = answer.memoCandidates.map((m) => [m.storeName, m.field, m.text]);
      expect(shown.sort((a, b) => String(a[0]).localeCompare(String(b[0])))).toEqual([
        ['benefitLedgerEntries', 'note', '혜택 메모'],
        ['customers', 'concern', texts[0]],
        ['salesLedgerEntries', 'note', '판매 메모'],
        ['sharedNotes', 'text', texts[1]],
      ]);
    },
  );

  it.each([
    [
      { confirmedAt: '', method: 'paper', person: 'customer', reference: '' },
      '고객을 새로 확인한 시각을 입력해주세요.',
    ],
    [
      { confirmedAt: '2026-12-14T10:00', method: 'email', person: 'customer', reference: '' },
      '확인 방법을 선택해주세요.',
    ],
    [
      { confirmedAt: '2026-12-14T10:00', method: 'paper', person: 'friend', reference: '' },
      '확인한 사람을 선택해주세요.',
    ],
    [
      { confirmedAt: '2026-12-14T10:00', method: 'paper', person: 'customer', reference: '문서 1' },
      '문서 번호는 80자 이내의 영문·숫자와 . _ : / - 로 입력해주세요.',
    ],
  ])('a resume confirmation %j is refused', (input, message) => {
    expect(checkConfirmation(input)).toBe(message);
  });

  it.each([
    [
      'a time without a zone, as the field gives it, is Seoul wall-clock time',
      '2026-12-14T10:00',
      '2026-12-14T01:00:00.000Z',
    ],
    ['half past midnight in Seoul is the day before in UTC', '2026-12-15T00:30', '2026-12-14T15:30:00.000Z'],
    ['a time with its zone keeps it', '2026-12-14T10:00:00Z', '2026-12-14T10:00:00.000Z'],
  ])('%s', (_, confirmedAt, stored) => {
    const confirmation = checkConfirmation({ confirmedAt, method: 'paper', person: 'customer', reference: '' });
    expect(confirmation).toMatchObject({ confirmedAt: stored });
  });
});
