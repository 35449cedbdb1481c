/**
 * Every journalled page write on an external drive: staged under a kind the desktop program
 * accepts (its list read from the program's source) and never applied, it is applied by the
 * replay from its arguments alone; applied and never acknowledged, the replay writes nothing a
 * second time. A cash or settlement rule refusal keeps the original aside instead of leaving it
 * pending forever.
 */
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { disputedAppointment, olderAppointment, reviewOf } from './storageEditAppointments';
import { adoptionRequest } from '../../../src/data/appointments/legacy';
import { comparisonOf, reviewItems, reviewRequest, type ReviewInput } from '../../../src/data/appointments/review';
import { USAGE_POLICY } from '../../../src/data/benefits/model';
import { mergeInbox, paymentKey, inboxId, type TossPayment } from '../../../src/data/cash/toss';
import { NEWER_DRAFT } from '../../../src/data/chart/draftWrites';
import { openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import { CLINIC_STORE_NAMES } from '../../../src/data/clinicSchema';
import { consultationSnapshot, emptyIntakeForm, mergeQuestions } from '../../../src/data/customers/questions';
import {
  STORAGE_EDIT_KINDS,
  STORAGE_EDIT_OPERATIONS,
  retainedRejection,
} from '../../../src/data/storageEditOperations';
import type { StorageReceipt } from '../../../src/data/editReplay';
import { editLabel } from '../../../src/data/editReviewText';
import {
  createStorageJournal,
  editOperation,
  type EditOperation,
  type JournalNotice,
  type StorageEdit,
} from '../../../src/data/storageEdits';

const director = {
  id: 'STAFF-D',
  role: 'director',
  storeId: 'STORE-1',
  authenticated: true as const,
  authorizationSource: 'paired-native-pin',
  displayName: '원장',
};
const WORKSPACE = 'cd'.repeat(16);
const CREATED = '2026-12-14T03:00:00.000Z';
let counter = 0;
let ids = 0;
const uuid = () => `00000000-0000-4000-8000-${String(++ids).padStart(12, '0')}`;

/** The edit kinds the desktop program's journal accepts, as its source lists them. */
function programEditKinds(): string[] {
  const source = readFileSync(path.resolve(__dirname, '../../../../src/journal/storage_edits.cpp'), 'utf8');
  const list = /kEditKinds\s*=\s*\{\{([\s\S]*?)\}\};/.exec(source);
  if (!list) throw new Error('the edit kinds are no longer listed as kEditKinds in src/journal/storage_edits.cpp');
  return [...list[1].matchAll(/\{"([^"]+)",/g)].map((m) => m[1]);
}
const PROGRAM_KINDS = new Set(programEditKinds());

/**
 * The desktop program's journal: staged edits by id until acknowledged or retained. Like the
 * program it refuses to stage an edit of a kind outside its list.
 */
function fakeProgram() {
  const staged = new Map<string, StorageEdit>();
  const retained: string[] = [];
  let failAcknowledge = false;
  const receiptOf = (edit: StorageEdit): StorageReceipt => ({
    id: edit.id,
    digest: edit.id.replace(/-/g, '').padEnd(64, '0'),
    workspaceId: WORKSPACE,
    status: 'encrypted_pending',
  });
  return {
    staged,
    retained,
    failAcknowledgements(on: boolean) {
      failAcknowledge = on;
    },
    transport: {
      externalStorage: async () => true,
      async edit(input: { action: string } & Record<string, unknown>) {
        if (input.action === 'stage') {
          const edit = input.edit as StorageEdit;
          if (!PROGRAM_KINDS.has(edit.kind)) throw { code: 'STORAGE_EDIT_INVALID', originalsPreserved: true };
          staged.set(edit.id, edit);
          return receiptOf(edit);
        }
        if (input.action === 'list') {
          return { items: [...staged.values()].map((edit) => ({ edit, receipt: receiptOf(edit), state: 'pending' })) };
        }
        if (input.action === 'retained') return { items: [] };
        const receipt = input.receipt as StorageReceipt;
        if (input.action === 'acknowledge') {
          if (failAcknowledge) throw { code: 'STORAGE_VOLUME_UNAVAILABLE' };
          staged.delete(receipt.id);
          return { status: 'applied' };
        }
        if (input.action === 'retain') {
          staged.delete(receipt.id);
          retained.push(receipt.id);
          return { status: 'retained_not_applied' };
        }
        throw { code: 'STORAGE_EDIT_INVALID' };
      },
    },
  };
}

function journalOver(
  program: ReturnType<typeof fakeProgram>,
  notices: JournalNotice[] = [],
  operations: Readonly<Record<string, EditOperation>> = STORAGE_EDIT_OPERATIONS,
) {
  return createStorageJournal({
    transport: program.transport,
    operations,
    kinds: STORAGE_EDIT_KINDS,
    windowId: () => 'main',
    notify: (notice) => notices.push(notice),
    lock: (_database, task) => task(),
    now: () => new Date(CREATED),
    retainedRejection,
  });
}

const editOf = (db: ClinicDatabase, kind: string, args: unknown[]): StorageEdit => ({
  id: crypto.randomUUID(),
  kind,
  payload: { args, deviceId: 'DEV-1' },
  database: db.name,
  actorId: director.id,
  storeId: director.storeId,
  windowId: 'main',
  createdAt: CREATED,
});

/** Every store's records but the journal's own markers: equal dumps mean no business record moved. */
async function dump(db: ClinicDatabase): Promise<string> {
  return db.run([...CLINIC_STORE_NAMES], 'readonly', async (tx) => {
    const out: Record<string, unknown[]> = {};
    for (const name of CLINIC_STORE_NAMES) {
      const all = (await tx.objectStore(name).getAll()) as Array<{ id?: unknown }>;
      out[name] = name === 'syncMeta' ? all.filter((r) => !String(r.id).startsWith('das-edit:')) : all;
    }
    return JSON.stringify(out);
  });
}

async function shop(): Promise<ClinicDatabase> {
  const db = await openClinicDatabase(`qv-journal-kinds-${Date.now()}-${counter++}`, { announce: () => undefined });
  await db.run(['customers', 'visits', 'programs'], 'readwrite', async (tx) => {
    await tx.objectStore('customers').put({ id: 'C1', storeId: 'STORE-1', name: '정다온', revision: 4 });
    await tx
      .objectStore('visits')
      .put({ id: 'V1', storeId: 'STORE-1', customerId: 'C1', date: '2026-12-14', revision: 1 });
    await tx
      .objectStore('programs')
      .put({ id: 'P1', storeId: 'STORE-1', name: '림프 순환', price: 80_000, revision: 1, active: true });
  });
  return db;
}

const detailedDraft = {
  visitId: null,
  domain: 'skin',
  activeViewId: 'face',
  assessment: '최초 평가',
  records: { 'face-건조': { side: '좌', severity: 2 } },
  customFields: [],
  memo: '건조 부위 확인',
  annotationsByView: { face: [] },
  selectedPrograms: [],
};
const intakeForm = {
  ...emptyIntakeForm(),
  name: '한서윤',
  birth: '19920315',
  phone: '01055556666',
  gender: '여성',
  concerns: ['neck'],
  goals: ['circulation'],
};

/** A page operation run directly, as a page does outside external storage: the fixture's records. */
const direct = (db: ClinicDatabase, kind: string, request: unknown) =>
  STORAGE_EDIT_OPERATIONS[kind](db, [request], {
    actor: director,
    deviceId: 'DEV-1',
    now: new Date(CREATED),
    receipt: null as never,
  });

/** An 80,000 sale of P1 on C1's visit V1, recorded directly. */
const recordedSale = async (db: ClinicDatabase, intentId: string) =>
  (await direct(db, 'sale-record', {
    intentId,
    customerId: 'C1',
    visitId: 'V1',
    programId: 'P1',
    occurredAt: CREATED,
    listPrice: 80_000,
  })) as { id: string };

/** A pass for P1 registered directly on C1; its account id and revision. */
async function registeredPass(db: ClinicDatabase, intentId: string, name: string, initialValue: number) {
  const registered = await direct(db, 'benefit-register', {
    customerId: 'C1',
    intentId,
    type: 'pass',
    name,
    initialValue,
    programIds: ['P1'],
    reasonCode: 'registration',
  });
  return (registered as { accounts: Array<{ id: string; revision: number }> }).accounts[0];
}

/** A Toss payment of the fixture's day: approved, or cancelled an hour later. */
const tossPayment = (id: string, state: 'APPROVED' | 'CANCELLED' = 'APPROVED'): TossPayment => ({
  id,
  orderId: `order-${id}`,
  state,
  sourceType: 'CARD',
  amount: 30_000,
  approvedAt: '2026-12-14T01:00:00Z',
  cancelledAt: state === 'CANCELLED' ? '2026-12-14T02:00:00Z' : null,
  updatedAt: state === 'CANCELLED' ? '2026-12-14T02:00:00Z' : '2026-12-14T01:00:00Z',
});

/** The store's Toss inbox holding `payments`, as a fetch through headquarters leaves it. */
async function tossInbox(db: ClinicDatabase, payments: TossPayment[]): Promise<void> {
  const rows = mergeInbox([], 'STORE-1', 'MERCHANT-1', payments, uuid);
  await db.run('syncMeta', 'readwrite', (tx) =>
    tx.objectStore('syncMeta').put({ id: inboxId('STORE-1'), storeId: 'STORE-1', rows, updatedAt: CREATED }),
  );
}

/** The review, as the page asks it, of the operation the hub put in review beside the PC's version. */
async function disputedReview(
  db: ClinicDatabase,
  choice: 'pc' | 'device',
  corrections: (recordId: string) => unknown[],
): Promise<unknown> {
  const { recordId } = await disputedAppointment(db);
  const items = reviewItems(await db.readAll('appointmentTransactions'), 'STORE-1');
  const { resolves: _resolves, ...choices } = reviewOf('', choice, corrections(recordId)) as ReviewInput;
  return reviewRequest(items, choices);
}

/** A purchase of five sessions of P1 and the exchange of what remains for three sessions of P2. */
async function exchangeOf(db: ClinicDatabase): Promise<unknown[]> {
  await db.run('programs', 'readwrite', (tx) =>
    tx
      .objectStore('programs')
      .put({ id: 'P2', storeId: 'STORE-1', name: '턱관절', price: 60_000, revision: 3, active: true }),
  );
  const bundle = (await STORAGE_EDIT_OPERATIONS.bundle(
    db,
    [
      {
        name: '림프 5회',
        price: 350_000,
        kind: 'fixed',
        slots: [{ id: 'slot-1', name: '림프', quantity: 5, programIds: ['P1'] }],
        active: true,
      },
      0,
    ],
    { actor: director, deviceId: 'DEV-1', now: new Date(CREATED), receipt: null as never },
  )) as { id: string };
  const { purchase } = (await direct(db, 'bundle-purchase', {
    intentId: 'purchase-0001',
    bundleId: bundle.id,
    bundleRevision: 1,
    customerId: 'C1',
    confirmed: true,
    confirmedPrice: 350_000,
    selections: {},
    programRevisions: { P1: 1 },
  })) as { purchase: { id: string } };
  const accounts = await db.readAll('benefitAccounts');
  return [
    {
      intentId: 'exchange-0001',
      purchaseId: purchase.id,
      lines: [{ programId: 'P2', quantity: 3 }],
      seen: Object.fromEntries(
        accounts.map((a) => [String(a.id), { revision: Number(a.revision), remaining: Number(a.currentValue) }]),
      ),
      programRevisions: { P2: 3 },
      priceDifference: -50_000,
      reason: '턱관절 관리로 변경 요청',
      confirmed: true,
    },
  ];
}

/**
 * Per page operation: the arguments a page stages (built after the fixture so they may name
 * what it made), and for the operations staged under another kind the customer the program
 * finds in them (the first argument's `customerId`; null for a store-wide write).
 */
const KINDS: Array<[string, (db: ClinicDatabase) => Promise<unknown[]>, (string | null)?]> = [
  [
    'chart',
    async () => [
      'C1',
      {
        recordId: 'CHART-DOC-0a1b2c3d-0000-4000-8000-000000000001',
        visitId: null,
        expectedRevision: 0,
        document: {
          date: '2026-12-14',
          blocks: [{ id: 'b1', text: '어깨 결림', bold: false, color: 'ink', size: 16 }],
        },
        annotationsByView: { front: [] },
        origin: 'pc',
      },
    ],
  ],
  ['chart', async () => ['C1', { recordId: 'CHART-1', expectedRevision: 0, draft: detailedDraft }]],
  ['chart-draft', async () => ['chart-notebook:v1:drafts', { version: 1, records: [] }]],
  [
    'edit-draft',
    async () => ['local-edit-draft:v1:x', { draft: detailedDraft, baseRecord: null, expectedDraftRevision: 0 }],
  ],
  [
    'intake',
    async () => [
      {
        form: intakeForm,
        language: 'ko',
        consultationSnapshot: consultationSnapshot(mergeQuestions(undefined), intakeForm, 'ko'),
      },
      { customerId: null, intakeRequestId: crypto.randomUUID() },
    ],
  ],
  [
    'program',
    async () => [
      {
        name: '얼굴 리프팅',
        category: '얼굴',
        duration: 60,
        price: 90_000,
        sessions: 1,
        description: '',
        tags: [],
        active: true,
      },
      0,
    ],
  ],
  ['program-delete', async () => ['P1']],
  [
    'bundle',
    async () => [
      {
        name: '림프 5회',
        price: 350_000,
        kind: 'fixed',
        slots: [{ id: 'slot-1', name: '림프', quantity: 5, programIds: ['P1'] }],
        active: true,
      },
      0,
    ],
  ],
  [
    'benefit-register',
    async () => [
      {
        customerId: 'C1',
        intentId: 'register-benefit-1',
        type: 'pass',
        name: '림프 10회권',
        initialValue: 10,
        programIds: ['P1'],
        reasonCode: 'registration',
      },
    ],
  ],
  [
    'benefit-use',
    async (db) => {
      const { id, revision } = await registeredPass(db, 'register-benefit-2', '10회권', 10);
      return [
        {
          customerId: 'C1',
          visitId: 'V1',
          programId: 'P1',
          intentId: 'consume-benefit-1',
          sources: [{ accountId: id, quantity: 1, expectedRevision: revision }],
          reasonCode: 'visit-use',
          usagePolicy: USAGE_POLICY,
        },
      ];
    },
  ],
  [
    'benefit-adjust',
    async (db) => {
      const { id, revision } = await registeredPass(db, 'register-benefit-3', '5회권', 5);
      return [
        {
          customerId: 'C1',
          accountId: id,
          intentId: 'adjust-benefit-1',
          expectedRevision: revision,
          action: 'adjust',
          delta: -2,
          reasonCode: 'wrong-amount',
        },
      ];
    },
  ],
  [
    'sale-reverse',
    async (db) => {
      const sale = await recordedSale(db, 'internal-sale-3');
      return [
        {
          customerId: 'C1',
          action: 'cancel',
          originalEntryId: sale.id,
          intentId: 'cancel-sale-3',
          reasonNote: '고객 요청',
        },
      ];
    },
  ],
  [
    'sale-record',
    async () => [
      {
        intentId: 'internal-sale-1',
        customerId: 'C1',
        visitId: 'V1',
        programId: 'P1',
        programSnapshot: { nameSnapshot: '림프 순환', categorySnapshot: '' },
        occurredAt: '2026-12-14T00:00:00.000Z',
        listPrice: 80_000,
        discountAmount: 0,
      },
    ],
  ],
  [
    'cash-ledger',
    async () => [
      {
        requestId: uuid(),
        storeId: 'STORE-1',
        customerId: 'C1',
        kind: 'receipt',
        date: '2026-12-14',
        method: 'card',
        amount: 50_000,
      },
    ],
  ],
  [
    'customer-settlement',
    async (db) => {
      const sale = await recordedSale(db, 'internal-sale-2');
      return [
        {
          requestId: uuid(),
          storeId: 'STORE-1',
          customerId: 'C1',
          customerRevision: 4,
          expectedRevision: 0,
          confirmed: true,
          kind: 'charge',
          visitId: 'V1',
          saleEntryId: sale.id,
          date: '2026-12-14',
          amount: 80_000,
          label: '림프 순환',
        },
      ];
    },
  ],
  ['bundle-exchange', exchangeOf],
  ['appointment-first-link', async () => [{ reason: '최초 연결', comparison: comparisonOf(null, [], null) }], null],
  ['appointment-review', async (db) => [await disputedReview(db, 'pc', () => [])], 'C1'],
  [
    'appointment-review',
    async (db) => [
      await disputedReview(db, 'device', (recordId) => [
        {
          id: recordId,
          date: '2026-12-15',
          start: 660,
          status: 'booked',
          note: '조정',
          segments: [{ therapistId: 'therapist-1', roomId: 'room-1', duration: 50 }],
        },
      ]),
    ],
    'C1',
  ],
  [
    'appointment-legacy',
    async (db) => {
      await olderAppointment(db);
      const older = (await db.readAll('localAppointments')).filter((r) => r.id === 'L1');
      return [adoptionRequest(older, { reason: '업데이트 후 정리', confirmed: true, settingsRevision: 1 })];
    },
    'C1',
  ],
  [
    'toss-link',
    async (db) => {
      await tossInbox(db, [tossPayment('pay-1')]);
      return [{ key: paymentKey('MERCHANT-1', 'pay-1'), customerId: 'C1', visitId: 'V1' }];
    },
    'C1',
  ],
  [
    'toss-link',
    async (db) => {
      await tossInbox(db, [tossPayment('pay-2', 'CANCELLED')]);
      return [{ key: paymentKey('MERCHANT-1', 'pay-2'), customerId: 'C1' }];
    },
    'C1',
  ],
  [
    'toss-post',
    async () => [
      {
        item: {
          key: paymentKey('MERCHANT-1', 'pay-3'),
          merchantId: 'MERCHANT-1',
          payment: tossPayment('pay-3'),
          record: null,
          state: 'unlinked',
        },
        customerId: 'C1',
        visitId: 'V1',
        ticked: true,
      },
    ],
    'C1',
  ],
];

/** Every operation of the table, each failing as when the window closes before the apply. */
const CLOSED_BEFORE_APPLY: Readonly<Record<string, EditOperation>> = Object.fromEntries(
  Object.keys(STORAGE_EDIT_OPERATIONS).map((name) => [name, () => Promise.reject(new Error('window closed'))]),
);

describe('journalled page writes', () => {
  it('has a program edit kind for every page operation; each staged under another kind has rows below', () => {
    expect(Object.keys(STORAGE_EDIT_KINDS).sort()).toEqual(Object.keys(STORAGE_EDIT_OPERATIONS).sort());
    expect(Object.values(STORAGE_EDIT_KINDS).filter((kind) => !PROGRAM_KINDS.has(kind))).toEqual([]);
    const renamed = Object.keys(STORAGE_EDIT_KINDS).filter((operation) => STORAGE_EDIT_KINDS[operation] !== operation);
    const covered = KINDS.filter(([, , customer]) => customer !== undefined).map(([operation]) => operation);
    expect(renamed.filter((operation) => !covered.includes(operation))).toEqual([]);
  });

  it('runs the operation an edit names only when that operation is staged under the edit kind', () => {
    const cases: Array<[string, string | undefined, string | null]> = [
      ['cash-ledger', undefined, 'cash-ledger'],
      ['cash-ledger', 'toss-link', 'toss-link'],
      ['appointment-settings', 'appointment-first-link', 'appointment-first-link'],
      ['cash-ledger', 'program-delete', null],
      ['cash-ledger', 'cash-ledger', null],
      ['appointment', 'appointment-first-link', null],
      ['toss-link', undefined, null],
    ];
    for (const [kind, operation, runs] of cases) {
      const payload = { args: [], deviceId: 'DEV-1', ...(operation ? { operation } : {}) };
      const edit = {
        id: uuid(),
        kind,
        payload,
        database: 'db',
        actorId: 'a',
        storeId: 's',
        windowId: 'main',
        createdAt: CREATED,
      };
      expect(editOperation(edit, STORAGE_EDIT_KINDS), `${kind} ${operation}`).toBe(runs);
    }
  });

  it.each(
    KINDS.map(([operation, args, customer], index) => [`${operation} #${index}`, operation, args, customer] as const),
  )(
    '%s: staged under a kind the program accepts, applied by the replay, and a replay after the apply writes nothing again',
    async (_name, operation, argsOf, customer) => {
      const db = await shop();
      const args = await argsOf(db);
      const before = await dump(db);
      const program = fakeProgram();
      // Staged, then the window closed before the apply.
      const failure = await journalOver(program, [], CLOSED_BEFORE_APPLY)
        .submit(operation, { args, deviceId: 'DEV-1' }, { database: db, actor: director }, () =>
          Promise.reject(new Error('the direct write must not run on an external drive')),
        )
        .catch((error: unknown) => error as { code?: string });
      expect(failure).toMatchObject({ code: 'STORAGE_EDIT_PENDING' });
      expect(await dump(db)).toBe(before);
      const [edit] = program.staged.values();
      expect(edit.kind).toBe(STORAGE_EDIT_KINDS[operation]);
      expect(edit.payload.operation).toBe(edit.kind === operation ? undefined : operation);
      expect(editLabel(edit)).toBe(editLabel({ ...edit, kind: operation, payload: { args, deviceId: 'DEV-1' } }));
      if (customer !== undefined) {
        // Where the program finds the customer of an edit of these kinds: the first argument's customerId.
        expect((edit.payload.args[0] as { customerId?: unknown }).customerId ?? null).toBe(customer);
      }
      program.failAcknowledgements(true);
      const notices: JournalNotice[] = [];
      expect(await journalOver(program, notices).replay({ database: db, actor: director })).toEqual({
        applied: 0,
        pending: 1,
      });
      expect(notices.at(-1)).toMatchObject({ state: 'cleanup_pending', id: edit.id });
      const applied = await dump(db);
      expect(applied).not.toBe(before);

      // Applied, never acknowledged: a fresh window's replay finds the marker and writes nothing.
      program.failAcknowledgements(false);
      expect(await journalOver(program, notices).replay({ database: db, actor: director })).toEqual({
        applied: 1,
        pending: 0,
      });
      expect(await dump(db)).toBe(applied);
      expect(program.staged.size).toBe(0);
      db.close();
    },
  );

  it('keeps a cash or settlement rule refusal aside and rethrows it; other refusals stay pending', async () => {
    const cases: Array<[string, unknown[], string, 'retained' | 'pending']> = [
      [
        'cash-ledger',
        [
          {
            requestId: uuid(),
            storeId: 'STORE-1',
            customerId: 'C1',
            kind: 'refund',
            referenceId: 'CASH-NONE',
            date: '2026-12-14',
            method: 'card',
            amount: 1,
          },
        ],
        'CASH',
        'retained',
      ],
      [
        'customer-settlement',
        [
          {
            requestId: uuid(),
            storeId: 'STORE-1',
            customerId: 'C1',
            customerRevision: 4,
            expectedRevision: 0,
            confirmed: true,
            kind: 'cash',
            chargeId: 'NONE',
            cashEntryId: 'NONE',
            amount: 1,
          },
        ],
        'CUSTOMER_SETTLEMENT',
        'retained',
      ],
      ['toss-link', [{ key: 'nothing', customerId: 'C1' }], 'TOSS_INBOX_MISSING', 'retained'],
      ['program-delete', ['P-NONE'], 'STORAGE_EDIT_PENDING', 'pending'],
    ];
    for (const [kind, args, code, outcome] of cases) {
      const db = await shop();
      const program = fakeProgram();
      const notices: JournalNotice[] = [];
      const journal = journalOver(program, notices);
      let failure: { code?: string } = {};
      try {
        await journal.submit(kind, { args, deviceId: 'DEV-1' }, { database: db, actor: director }, () =>
          Promise.reject(new Error('the direct write must not run on an external drive')),
        );
      } catch (error) {
        failure = error as { code?: string };
      }
      expect(String(failure.code), kind).toMatch(new RegExp(`^${code}`));
      expect(notices.at(-1)?.state, kind).toBe(outcome);
      expect(program.retained.length, kind).toBe(outcome === 'retained' ? 1 : 0);
      expect(program.staged.size, kind).toBe(outcome === 'retained' ? 0 : 1);
      db.close();
    }
  });

  it('never lets a replayed draft overwrite one written after it', async () => {
    const db = await shop();
    const program = fakeProgram();
    const later = new Date(Date.parse(CREATED) + 60_000);
    const write = (kind: string, args: unknown[]) =>
      STORAGE_EDIT_OPERATIONS[kind](db, args, {
        actor: director,
        deviceId: 'DEV-1',
        now: later,
        receipt: null as never,
      });
    await write('chart-draft', ['notebook-key', { version: 1, records: ['newer'] }]);
    await write('edit-draft', [
      'draft-key',
      { draft: { memo: '새 초안' }, baseRecord: null, expectedDraftRevision: 0 },
    ]);
    for (const args of [
      ['notebook-key', { version: 1, records: ['older'] }],
      ['draft-key', { draft: { memo: '옛 초안' }, baseRecord: null, expectedDraftRevision: 0 }],
    ]) {
      const kind = args[0] === 'notebook-key' ? 'chart-draft' : 'edit-draft';
      await program.transport.edit({ action: 'stage', edit: editOf(db, kind, args) });
    }
    const notices: JournalNotice[] = [];
    const before = await dump(db);
    expect(await journalOver(program, notices).replay({ database: db, actor: director })).toEqual({
      applied: 0,
      pending: 2,
    });
    expect(notices.filter((n) => n.state === 'pending').map((n) => (n as { code: string }).code)).toEqual([
      NEWER_DRAFT.code,
      NEWER_DRAFT.code,
    ]);
    expect(await dump(db)).toBe(before);
    db.close();
  });
});
