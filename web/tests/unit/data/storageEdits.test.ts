import { describe, expect, it } from 'vitest';
import { failure as failureOf } from './outcomes';
import { openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import { STORAGE_EDIT_OPERATIONS } from '../../../src/data/storageEditOperations';
import { appliedEditKey } from '../../../src/data/editReplay';
import { EMPTY_PAYLOAD_TEXT, readablePayload } from '../../../src/data/editReviewText';
import {
  checkReceipt,
  createStorageJournal,
  type JournalItem,
  type JournalNotice,
  type StorageEdit,
} from '../../../src/data/storageEdits';

let counter = 0;
const open = () => openClinicDatabase(`qv-journal-${Date.now()}-${counter++}`, { announce: () => undefined });
const director = {
  id: 'STAFF-D',
  role: 'director',
  storeId: 'STORE-1',
  authenticated: true as const,
  authorizationSource: 'paired-native-pin',
};
const WORKSPACE = 'ab'.repeat(16);

/**
 * The desktop program's journal as the client sees it: staged edits by id until acknowledged
 * or retained; `failNext` makes the next call of an action reject with a code.
 */
function fakeProgram(external = true) {
  const staged = new Map<string, { edit: StorageEdit; digest: string }>();
  const calls: Array<Record<string, unknown>> = [];
  const failNext = new Map<string, string>();
  const retained: string[] = [];
  return {
    staged,
    calls,
    failNext,
    retained,
    transport: {
      externalStorage: async () => external,
      async edit(input: { action: string } & Record<string, unknown>) {
        calls.push(input);
        const failure = failNext.get(input.action);
        if (failure) {
          failNext.delete(input.action);
          throw { code: failure, originalsPreserved: true };
        }
        if (input.action === 'stage') {
          const edit = input.edit as StorageEdit;
          const digest = (staged.size + 1).toString(16).padStart(64, '0');
          if (!staged.has(edit.id)) staged.set(edit.id, { edit, digest });
          return {
            id: edit.id,
            digest: staged.get(edit.id)!.digest,
            workspaceId: WORKSPACE,
            status: 'encrypted_pending',
          };
        }
        if (input.action === 'list') {
          return {
            items: [...staged.values()].map(({ edit, digest }) => ({
              edit,
              receipt: { id: edit.id, digest, workspaceId: WORKSPACE },
            })),
          };
        }
        if (input.action === 'retained') return { items: [] };
        const receipt = input.receipt as { id: string; digest: string };
        if (input.action === 'acknowledge') {
          const commit = input.commit as Record<string, unknown>;
          if (commit.id !== receipt.id || commit.digest !== receipt.digest || commit.durability !== 'strict')
            throw { code: 'STORAGE_EDIT_ACK_MISMATCH' };
          staged.delete(receipt.id);
          return { originalOnDas: true, status: 'applied', temporaryPcCopyRemoved: true };
        }
        if (input.action === 'retain') {
          staged.delete(receipt.id);
          retained.push(receipt.id);
          return { id: receipt.id, status: 'retained_not_applied' };
        }
        throw { code: 'STORAGE_EDIT_INVALID' };
      },
    },
  };
}

function journalOver(program: ReturnType<typeof fakeProgram>, notices: JournalNotice[] = []) {
  return createStorageJournal({
    transport: program.transport,
    operations: STORAGE_EDIT_OPERATIONS,
    windowId: () => 'main',
    notify: (notice) => notices.push(notice),
    lock: (_database, task) => task(),
    now: () => new Date('2026-12-14T03:00:00Z'),
  });
}

const registration = (name = '정다온') => ({
  requestId: crypto.randomUUID(),
  storeId: 'STORE-1',
  name,
  birth: '1990-01-31',
  phone: '01012345678',
});

/** Submits one basic registration through the journal, the way the registration dialog does. */
function register(journal: ReturnType<typeof journalOver>, db: ClinicDatabase, request = registration()) {
  const writeContext = { actor: director, deviceId: 'DEV-1', pcHost: true };
  return journal.submit(
    'customer-basic',
    { args: [request], deviceId: 'DEV-1' },
    { database: db, actor: director },
    () =>
      STORAGE_EDIT_OPERATIONS['customer-basic'](db, [request], {
        ...writeContext,
        now: new Date(),
        receipt: null as never,
      }),
  );
}

async function customersNamed(db: ClinicDatabase, name: string) {
  return (await db.readAll<{ name: string }>('customers')).filter((c) => c.name === name);
}

const failure = (action: () => unknown) => failureOf<Record<string, unknown>>(action);

describe('storage edit journal', () => {
  it('writes directly and never calls the program outside external storage', async () => {
    const db = await open();
    const program = fakeProgram(false);
    const journal = journalOver(program);
    const answer = (await register(journal, db)) as { status: string };
    expect(answer.status).toBe('created');
    expect(program.calls).toEqual([]);
    expect(await journal.replay({ database: db, actor: director })).toEqual({ applied: 0, pending: 0 });
    expect(await journal.inspect({ database: db, actor: director })).toEqual({ items: [], retained: [] });
  });

  it('stages, applies with the marker and acknowledges with the commit read back from it', async () => {
    const db = await open();
    const program = fakeProgram();
    const notices: JournalNotice[] = [];
    const journal = journalOver(program, notices);
    const answer = (await register(journal, db)) as { status: string };
    expect(answer.status).toBe('created');
    expect(program.calls.map((c) => c.action)).toEqual(['stage', 'acknowledge']);
    const edit = program.calls[0].edit as StorageEdit;
    expect(Object.keys(edit)).toEqual([
      'id',
      'kind',
      'payload',
      'database',
      'actorId',
      'storeId',
      'windowId',
      'createdAt',
    ]);
    expect(edit).toMatchObject({ kind: 'customer-basic', database: db.name, actorId: 'STAFF-D', windowId: 'main' });
    const marker = await db.readOne<Record<string, unknown>>('syncMeta', appliedEditKey(edit.id));
    expect(marker).toMatchObject({ editId: edit.id, database: db.name, durability: 'strict', workspaceId: WORKSPACE });
    expect(program.calls[1].commit).toEqual({
      id: edit.id,
      digest: marker!.digest,
      workspaceId: WORKSPACE,
      database: db.name,
      durability: 'strict',
    });
    expect(notices).toEqual([{ state: 'applied', id: edit.id }]);
    expect(program.staged.size).toBe(0);
  });

  it('replays an edit applied but not acknowledged without a second record, then acknowledges it', async () => {
    const db = await open();
    const program = fakeProgram();
    const notices: JournalNotice[] = [];
    const journal = journalOver(program, notices);
    program.failNext.set('acknowledge', 'STORAGE_VOLUME_UNAVAILABLE');
    const answer = (await register(journal, db)) as { status: string; customer: { id: string } };
    expect(answer.status).toBe('created');
    expect(notices.at(-1)).toMatchObject({ state: 'cleanup_pending', code: 'STORAGE_VOLUME_UNAVAILABLE' });
    expect(program.staged.size).toBe(1);
    const outboxBefore = (await db.readAll('syncOutbox')).length;

    // A fresh journal, as after the page was closed and opened again.
    const again = journalOver(program, notices);
    expect(await again.replay({ database: db, actor: director })).toEqual({ applied: 1, pending: 0 });
    expect(notices.at(-1)).toEqual({ state: 'applied', count: 1 });
    expect(await customersNamed(db, '정다온')).toHaveLength(1);
    expect((await db.readAll('syncOutbox')).length).toBe(outboxBefore);
    expect(program.staged.size).toBe(0);
  });

  it('keeps a failed apply pending and reuses the same edit when the same write is submitted again', async () => {
    const db = await open();
    const program = fakeProgram();
    const notices: JournalNotice[] = [];
    const journal = journalOver(program, notices);
    const request = { ...registration(), birth: '2999-01-01' };
    const first = await failure(() => register(journal, db, request));
    expect(first).toMatchObject({ code: 'STORAGE_EDIT_PENDING', encryptedSaved: true });
    expect((first.cause as { code: string }).code).toBe('CUSTOMER_BASIC_INPUT');
    expect(notices.at(-1)).toMatchObject({ state: 'pending', code: 'CUSTOMER_BASIC_INPUT' });
    await failure(() => register(journal, db, request));
    const staged = program.calls.filter((c) => c.action === 'stage').map((c) => (c.edit as StorageEdit).id);
    expect(staged).toHaveLength(2);
    expect(staged[0]).toBe(staged[1]);
    expect(program.staged.size).toBe(1);

    // The review list shows it; keeping the original instead retains it.
    const { items } = await journal.inspect({ database: db, actor: director });
    expect(items).toHaveLength(1);
    await journal.retain(items[0], { database: db, actor: director });
    expect(program.retained).toEqual([staged[0]]);
    expect(notices.at(-1)).toEqual({ state: 'retained', id: staged[0] });
  });

  it('refuses a marker of another staging and a context without a signed-in staff member', async () => {
    const db = await open();
    const program = fakeProgram();
    const journal = journalOver(program);
    program.failNext.set('acknowledge', 'STORAGE_VOLUME_UNAVAILABLE');
    await register(journal, db);
    const [{ edit, digest }] = [...program.staged.values()];
    program.staged.set(edit.id, { edit, digest: 'f'.repeat(64) });
    expect(await journal.replay({ database: db, actor: director })).toEqual({ applied: 0, pending: 1 });
    expect(await customersNamed(db, '정다온')).toHaveLength(1);

    for (const context of [
      { database: null, actor: director },
      { database: db, actor: null },
      { database: db, actor: { ...director, authenticated: undefined } },
      { database: db, actor: { ...director, storeId: '' } },
    ]) {
      expect(await failure(() => journal.inspect(context as never))).toMatchObject({
        code: 'STORAGE_EDIT_AUTH_REQUIRED',
        message: '현재 직원과 저장 위치를 확인해주세요.',
      });
    }
    const otherActor: JournalItem = {
      edit: { ...edit, actorId: 'STAFF-X' },
      receipt: { id: edit.id, digest, workspaceId: WORKSPACE },
    };
    expect(await failure(() => journal.retain(otherActor, { database: db, actor: director }))).toMatchObject({
      code: 'STORAGE_EDIT_AUTH_REQUIRED',
    });
  });

  it('checks receipts', () => {
    const good = { id: crypto.randomUUID(), digest: 'a'.repeat(64), workspaceId: 'b'.repeat(32) };
    expect(checkReceipt({ ...good, status: 'encrypted_pending' }).id).toBe(good.id);
    for (const bad of [
      null,
      { ...good, id: 'short' },
      { ...good, id: 'g'.repeat(36) },
      { ...good, digest: 'A'.repeat(64) },
      { ...good, digest: 'a'.repeat(63) },
      { ...good, workspaceId: 'b'.repeat(33) },
    ]) {
      expect(() => checkReceipt(bad)).toThrow('임시 기록의 원본과 저장 확인 내용이 다릅니다. 원본은 보관됩니다.');
    }
  });

  it('reads payloads as lines a person can check', () => {
    expect(
      readablePayload([
        {
          customerId: 'C-1',
          name: '정다온',
          phone: '010-1234-5678',
          pin: '123456',
          amount: 35000,
          action: 'edit',
          category: 'care-response',
          count: 3,
          nested: { memo: '강한 압 주의', annotationsByView: { front: [{}, {}], back: [{}] } },
        },
      ]),
    ).toEqual([
      '이름: 정다온',
      '연락처: 010-1234-5678',
      '금액: 35,000',
      '메모: 강한 압 주의',
      '그림 표시 3개 포함 · 원문은 함께 보관됩니다.',
    ]);
    expect(readablePayload([{ id: 'x', revision: 3 }])).toEqual([EMPTY_PAYLOAD_TEXT]);
  });
});

describe('replay of an edit staged against a record that changed since', () => {
  const CHART_ID = 'CHART-DOC-0a1b2c3d-0000-4000-8000-00000000b4a5';
  const chartInput = (expectedRevision: number, text: string) => ({
    recordId: CHART_ID,
    visitId: null,
    expectedRevision,
    document: { date: '2026-09-24', blocks: [{ id: 'p1', text, bold: false, color: 'ink', size: 16 }] },
    annotationsByView: {},
    origin: 'pc' as const,
  });
  const PROGRAM = { id: 'PGM-BASIS', name: '전신 케어', category: '체형', price: 1000, duration: 60, sessions: 1 };
  const direct = { actor: director, deviceId: 'DEV-1' };

  /** Each kind: the write made first, the staged edit's arguments, its basis, and the write of another device meanwhile. */
  const kinds = {
    care: {
      first: (db: ClinicDatabase) =>
        STORAGE_EDIT_OPERATIONS.care(db, ['C1', 'V1', { expectedRevision: 0, specialNote: '처음' }], direct as never),
      args: (revision: number) => ['C1', 'V1', { expectedRevision: revision, specialNote: '보관본' }],
      basis: (revision: number) => ({ careBasis: { id: 'CARE-V1', revision } }),
      meanwhile: (db: ClinicDatabase) =>
        STORAGE_EDIT_OPERATIONS.care(
          db,
          ['C1', 'V1', { expectedRevision: 1, specialNote: '다른 기기' }],
          direct as never,
        ),
      stale: '관리 기록이 다른 기기에서 변경되었습니다.',
      staleBasis: '보관한 관리 기록의 기준이 다릅니다. 원문을 확인해주세요.',
    },
    chart: {
      first: (db: ClinicDatabase) => STORAGE_EDIT_OPERATIONS.chart(db, ['C1', chartInput(0, '처음')], direct as never),
      args: (revision: number) => ['C1', chartInput(revision, '보관본')],
      basis: (revision: number) => ({ chartBasis: { id: CHART_ID, revision } }),
      meanwhile: (db: ClinicDatabase) =>
        STORAGE_EDIT_OPERATIONS.chart(db, ['C1', chartInput(1, '다른 기기')], direct as never),
      stale: '차팅 기록이 다른 기기에서 변경되었습니다.',
      staleBasis: '보관한 차트의 기준 기록이 다릅니다. 원문을 확인해주세요.',
    },
    program: {
      first: (db: ClinicDatabase) => STORAGE_EDIT_OPERATIONS.program(db, [PROGRAM, 0], direct as never),
      args: (revision: number) => [{ ...PROGRAM, price: 2000 }, revision],
      basis: (revision: number) => ({ programBasis: { id: PROGRAM.id, revision } }),
      meanwhile: (db: ClinicDatabase) =>
        STORAGE_EDIT_OPERATIONS.program(db, [{ ...PROGRAM, price: 1500 }, 1], direct as never),
      stale: '프로그램 구성이 바뀌었습니다. 임시 원문을 확인해주세요.',
      staleBasis: '프로그램 구성이 바뀌었습니다. 임시 원문을 확인해주세요.',
    },
  } as const;

  async function stagedOver(kind: keyof typeof kinds, payload: Record<string, unknown>) {
    const db = await open();
    await db.run('visits', 'readwrite', (tx) =>
      tx.objectStore('visits').put({ id: 'V1', storeId: 'STORE-1', customerId: 'C1', date: '2026-12-14' }),
    );
    await kinds[kind].first(db);
    const program = fakeProgram();
    const edit: StorageEdit = {
      id: crypto.randomUUID(),
      kind,
      payload: { args: kinds[kind].args(1), deviceId: 'DEV-1', ...payload } as StorageEdit['payload'],
      database: db.name,
      actorId: director.id,
      storeId: director.storeId,
      windowId: 'main',
      createdAt: '2026-12-14T03:00:00.000Z',
    };
    program.staged.set(edit.id, { edit, digest: 'c'.repeat(64) });
    return { db, program, edit };
  }

  it.each(Object.keys(kinds) as Array<keyof typeof kinds>)(
    'a %s edit replays while its basis holds, and gives the basis text once it does not',
    async (kind) => {
      const applies = await stagedOver(kind, kinds[kind].basis(1));
      expect(await journalOver(applies.program).replay({ database: applies.db, actor: director })).toEqual({
        applied: 1,
        pending: 0,
      });

      const { db, program, edit } = await stagedOver(kind, kinds[kind].basis(1));
      await kinds[kind].meanwhile(db);
      const notices: JournalNotice[] = [];
      expect(await journalOver(program, notices).replay({ database: db, actor: director })).toEqual({
        applied: 0,
        pending: 1,
      });
      expect(notices).toEqual([
        { state: 'pending', id: edit.id, code: 'STALE_REVISION', message: kinds[kind].staleBasis },
      ]);
      // An edit staged without a basis meets the general revision check instead.
      const legacy = await stagedOver(kind, {});
      await kinds[kind].meanwhile(legacy.db);
      const legacyNotices: JournalNotice[] = [];
      await journalOver(legacy.program, legacyNotices).replay({ database: legacy.db, actor: director });
      expect(legacyNotices).toEqual([
        { state: 'pending', id: legacy.edit.id, code: 'STALE_REVISION', message: kinds[kind].stale },
      ]);
    },
  );

  it('checks the basis only on a replay: a submit meets the page’s own revision check', async () => {
    const { db } = await stagedOver('care', {});
    await kinds.care.meanwhile(db);
    const journal = journalOver(fakeProgram());
    const failed = await failure(() =>
      journal.submit(
        'care',
        { args: kinds.care.args(1), deviceId: 'DEV-1', ...kinds.care.basis(1) },
        { database: db, actor: director },
        () => Promise.reject(new Error('not used outside external storage')),
      ),
    );
    expect((failed.cause as Error).message).toBe(kinds.care.stale);
  });
});
