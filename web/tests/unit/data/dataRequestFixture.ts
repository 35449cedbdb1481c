// The shop, hub and request helpers that the customer data request tests share.
import { openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import {
  digest,
  previewDataRequest,
  submitDataRequest,
  type Preview,
  type Target,
} from '../../../src/data/customers/dataRequests';
import { runDataRequest, type ExchangeDeps, type Expected } from '../../../src/data/customers/dataRequestProcessing';

export const STORE = 'STORE-1';
export const director = { id: 'STAFF-D', role: 'director', storeId: STORE, authenticated: true };
export const context = { actor: director, deviceId: 'DEV-1', now: new Date('2026-12-14T03:00:00Z') };
export const EXPECTED: Expected = {
  realmId: 'REALM-1',
  storeId: STORE,
  deviceId: 'pc-1',
  actorId: 'STAFF-D',
  authorizationId: 'grant-1',
  generation: 2,
};
let counter = 0;

export type Rec = Record<string, unknown>;

/** Two customers sharing one phone; the index entry belongs to C1 unless `phoneOwner` says otherwise. */
export async function shop(phoneOwner = 'C1'): Promise<ClinicDatabase> {
  const db = await openClinicDatabase(`qv-data-requests-${Date.now()}-${counter++}`, { announce: () => undefined });
  const snapshot = {
    schemaVersion: 1,
    questions: [
      { id: 'q-phone', field: 'phone', answer: '01012345678', answerLabels: ['01012345678'] },
      { id: 'q-job', field: 'job', answer: 'office', answerLabels: ['사무직'] },
    ],
  };
  const put: Record<string, Rec[]> = {
    customers: [
      {
        id: 'C1',
        storeId: STORE,
        name: '정다온',
        birth: '1990-01-31',
        age: 36,
        phone: '010-1234-5678',
        phoneNormalized: '01012345678',
        concern: '어깨 결림',
        revision: 3,
      },
      {
        id: 'C2',
        storeId: STORE,
        name: '한가람',
        birth: '1985-05-05',
        phone: '010-1234-5678',
        phoneNormalized: '01012345678',
        revision: 1,
      },
    ],
    visits: [
      { id: 'V1', customerId: 'C1', storeId: STORE, date: '2026-11-01', memo: '첫 방문', revision: 1 },
      { id: 'V2', customerId: 'C1', storeId: STORE, date: '2026-12-01', memo: '재방문', revision: 1 },
    ],
    intakes: [
      {
        id: 'I1',
        customerId: 'C1',
        storeId: STORE,
        visitId: 'V1',
        revision: 1,
        form: { phone: '01012345678', job: 'office', consultationSnapshot: snapshot },
      },
    ],
    careRecords: [
      {
        id: 'R1',
        customerId: 'C1',
        storeId: STORE,
        visitId: 'V1',
        summary: '어깨 관리',
        revision: 1,
        voiceSummaryRefs: [{ id: 'vs-1', hash: 'h', actorId: 'STAFF-D', text: '녹음 요약' }],
      },
    ],
    returnCheckIns: [{ id: 'RC2', customerId: 'C1', storeId: STORE, visitId: 'V2', note: '통증 감소', revision: 1 }],
    chartSessions: [
      { id: 'CH1', customerId: 'C1', storeId: STORE, visitId: 'V1', text: '차트 본문', revision: 1 },
      {
        id: 'CH-S',
        customerId: 'C1',
        storeId: STORE,
        visitId: null,
        date: '2026-10-10',
        text: '독립 차트',
        revision: 1,
      },
    ],
    sharedNotes: [{ id: 'N1', customerId: 'C1', storeId: STORE, text: '공유 메모 내용', revision: 1 }],
    sharedNoteEvents: [
      {
        id: 'NE1',
        customerId: 'C1',
        noteId: 'N1',
        intentId: 'i-1',
        textSnapshot: '공유 메모 내용',
        categorySnapshot: 'care',
      },
    ],
    salesLedgerEntries: [{ id: 'S1', customerId: 'C1', storeId: STORE, note: '판매 메모', revision: 1 }],
    benefitLedgerEntries: [{ id: 'B1', customerId: 'C1', storeId: STORE, note: '혜택 메모', revision: 1 }],
    syncMeta: [
      { id: 'customer-phone:01012345678', customerId: phoneOwner, phoneNormalized: '01012345678', updatedAt: 'x' },
    ],
  };
  await db.run(Object.keys(put), 'readwrite', async (tx) => {
    for (const [name, records] of Object.entries(put)) for (const r of records) await tx.objectStore(name).put(r);
  });
  return db;
}

/** A hub that processes what it is sent, listing every target as processed unless told otherwise. */
export function hub(
  options: {
    pending?: (t: Target) => boolean;
    tamper?: (receipt: Rec) => void;
    noReceipt?: boolean;
    /** Per-area receipts the hub adds beside its receipt, made from the request. */
    areaReceipts?: (request: Rec) => unknown;
  } = {},
) {
  const sent: Rec[] = [];
  let receipt: Rec | null = null;
  let seq = 0;
  const deps: ExchangeDeps = {
    identity: async () => EXPECTED,
    call: async ({ request }) => {
      sent.push(request);
      if (request.action === 'process' && !options.noReceipt) {
        const targets = request.targets as Target[];
        const key = (t: Target) => ({
          field: t.field,
          hash: t.hash,
          kind: t.kind,
          recordId: t.recordId,
          storeName: t.storeName,
        });
        const pending = targets.filter((t) => options.pending?.(t) ?? false);
        const processed = targets.filter((t) => !pending.includes(t));
        const summary = {
          requestId: request.requestId,
          storeId: STORE,
          customerId: request.customerId,
          targetHash: request.targetHash,
          state: pending.length ? 'partial' : 'processed',
          processedCount: processed.length,
          pendingCount: pending.length,
          processedTargets: processed.map(key),
          pendingTargets: pending.map((t) => ({ ...key(t), reason: 'pending' })),
        };
        receipt = {
          requestId: request.requestId,
          storeId: STORE,
          customerId: request.customerId,
          targetHash: request.targetHash,
          status: summary.state,
          operationId: 'op-1',
          recordRevision: 1,
          serverSeq: ++seq,
          payloadHash: digest(summary),
          processedAtHub: '2026-12-14T03:00:01Z',
          summary,
        };
        options.tamper?.(receipt);
      }
      return {
        ok: true,
        contractVersion: 1,
        realmId: 'REALM-1',
        storeId: STORE,
        syntheticDataOnly: true,
        realCustomerDataAllowed: false,
        data: {
          requestId: request.requestId,
          storeId: STORE,
          customerId: request.customerId,
          receipt,
          ...(options.areaReceipts && request.action === 'process'
            ? { areaReceipts: options.areaReceipts(request) }
            : {}),
        },
      };
    },
  };
  return { deps, sent };
}

export async function admit(db: ClinicDatabase, scope: unknown, requestId = 'req-1'): Promise<Preview> {
  const preview = await previewDataRequest(db, { customerId: 'C1', scope }, context);
  await submitDataRequest(db, { requestId, preview }, context);
  return preview;
}

export async function process(db: ClinicDatabase, deps: ExchangeDeps, preview: Preview, requestId = 'req-1') {
  return runDataRequest(
    db,
    deps,
    { customerId: 'C1', requestId, confirmedTargetHash: preview.targetHash },
    'process',
    context,
  );
}

export const get = (db: ClinicDatabase, store: string, id: string) => db.readOne<Rec>(store, id);
