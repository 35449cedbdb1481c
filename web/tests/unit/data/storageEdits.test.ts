import { describe, expect, it } from 'vitest';
import { failure as failureOf } from './outcomes';
import { openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import { STORAGE_EDIT_OPERATIONS } from '../../../src/data/storageEditOperations';
import {
  EMPTY_PAYLOAD_TEXT,
  appliedEditKey,
  checkReceipt,
  createStorageJournal,
  readablePayload,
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
