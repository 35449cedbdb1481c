import { openDB } from 'idb';
import { describe, expect, it } from 'vitest';
import { ADVICE_DB_VERSION, normaliseAdviceValue, openAdviceStore, type AdviceActor } from '../../../src/data/aiAdvice';

let counter = 0;
const freshName = () => `qv-advice-${Date.now()}-${counter++}`;
const director: AdviceActor = { id: 'STAFF-D', role: 'director', storeId: 'STORE-1', authenticated: true };
const record = (n: number, over: Record<string, unknown> = {}) => ({
  task: 'sales_basic',
  subjectKey: 'month:2026-11',
  createdAt: `2026-12-0${n}T00:00:00.000Z`,
  requestId: `req-${n}`,
  selected: { summary: `요약 ${n}` },
  ...over,
});

async function opened(actor: () => AdviceActor | null = () => director, name = freshName()) {
  return { store: await openAdviceStore('shop', actor, { databaseName: name }), name };
}

describe('the local AI advice store', () => {
  it('creates its stores and indexes at version 3', async () => {
    const { store, name } = await opened();
    store.close();
    const db = await openDB(name);
    expect(db.version).toBe(ADVICE_DB_VERSION);
    const tx = db.transaction(['records', 'memories', 'summaries', 'changes']);
    const indexes = (s: string) =>
      Object.fromEntries([...tx.objectStore(s).indexNames].map((i) => [i, tx.objectStore(s).index(i).keyPath]));
    expect(indexes('records')).toEqual({
      archive: ['partition', 'id'],
      history: ['partition', 'row.task', 'row.subjectKey', 'row.createdAt', 'row.requestId'],
      owner: 'partition',
      selectedHistory: [
        'partition',
        'row.task',
        'row.subjectKey',
        'row.createdAt',
        'row.requestId',
        'row.selected.summary',
      ],
    });
    expect(indexes('memories')).toEqual({ archive: ['partition', 'id'], owner: 'partition' });
    expect(indexes('summaries')).toEqual({
      archive: ['partition', 'id'],
      owner: 'partition',
      request: ['partition', 'row.requestId'],
    });
    expect(tx.objectStore('changes').keyPath).toBe('id');
    db.close();
  });

  it('an older database gains what it lacks and keeps its rows', async () => {
    const name = freshName();
    const old = await openDB(name, 1, {
      upgrade(db) {
        db.createObjectStore('records', { keyPath: 'id' }).createIndex('owner', 'partition');
      },
    });
    await old.put('records', { id: 'kept', partition: 'p', row: {} });
    old.close();
    const { store } = await opened(() => director, name);
    store.close();
    const db = await openDB(name);
    expect([...db.objectStoreNames].sort()).toEqual(['changes', 'memories', 'records', 'summaries']);
    expect(await db.get('records', 'kept')).toEqual({ id: 'kept', partition: 'p', row: {} });
    expect([...db.transaction('records').store.indexNames].sort()).toEqual([
      'archive',
      'history',
      'owner',
      'selectedHistory',
    ]);
    db.close();
  });

  it('stores rows by partition and raises the partition revision on every write', async () => {
    const { store, name } = await opened();
    expect(await store.revision('records')).toBe(0);
    expect(await store.put('records', 'r1', record(1))).toBe(1);
    expect(await store.put('records', 'r1', record(1, { requestId: 'req-1b' }))).toBe(2);
    expect(await store.put('memories', 'm1', { note: '매장 공통 메모' })).toBe(1);
    expect(await store.remove('records', 'r1')).toBe(3);
    expect(await store.get('records', 'r1')).toBeNull();
    await store.put('records', 'r2', record(2));
    store.close();

    const db = await openDB(name);
    const staff = JSON.stringify(['shop', 'STORE-1', 'STAFF-D']);
    const shop = JSON.stringify(['shop', 'STORE-1']);
    expect(await db.get('records', JSON.stringify([staff, 'r2']))).toEqual({
      id: JSON.stringify([staff, 'r2']),
      partition: staff,
      row: record(2),
    });
    expect(await db.get('memories', JSON.stringify([shop, 'm1']))).toMatchObject({ partition: shop });
    expect(await db.getAll('changes')).toEqual(
      expect.arrayContaining([
        { id: staff, revision: 4 },
        { id: shop, revision: 1 },
      ]),
    );
    db.close();

    // Another manager of the store shares the memories, not the records.
    const other = await openAdviceStore('shop', () => ({ ...director, id: 'STAFF-HQ', role: 'hq' }), {
      databaseName: name,
    });
    expect(await other.get('records', 'r2')).toBeNull();
    expect(await other.get('memories', 'm1')).toEqual({ note: '매장 공통 메모' });
    other.close();
  });

  it.each([
    ['a therapist', { ...director, role: 'therapist' }, undefined],
    ['an account not signed in', { ...director, authenticated: false }, undefined],
    ['an account without a store', { ...director, storeId: '' }, undefined],
    ['no account', null, undefined],
    ['a name with other characters', director, 'advice/db'],
    ['a name of 201 characters', director, 'a'.repeat(201)],
    ['the clinic database of the desktop', director, 'quorvane-clinic-demo-paired-desktop-v1'],
    ['a recovery copy', director, 'quorvane-recovery-0b4f7c8e-1111-4222-8333-944445555666'],
  ])('does not open for %s', async (_, actor, name) => {
    await expect(
      openAdviceStore('shop', () => actor as AdviceActor | null, { databaseName: name ?? freshName() }),
    ).rejects.toMatchObject({ code: 'LOCAL_ADVICE_SCOPE' });
  });

  it('refuses every call once another account or store is signed in', async () => {
    let actor: AdviceActor | null = director;
    const { store } = await opened(() => actor);
    await store.put('memories', 'm1', { note: '메모' });
    for (const next of [{ ...director, id: 'STAFF-X' }, { ...director, storeId: 'STORE-2' }, null]) {
      actor = next;
      await expect(store.get('memories', 'm1')).rejects.toMatchObject({ code: 'LOCAL_ADVICE_SCOPE' });
      await expect(store.put('memories', 'm2', {})).rejects.toMatchObject({ code: 'LOCAL_ADVICE_SCOPE' });
    }
    actor = director;
    expect(await store.revision('memories')).toBe(1);
    store.close();
  });

  it.each([
    ['a record of an unknown task', 'records', record(1, { task: 'chat' }), 'LOCAL_ADVICE_INPUT'],
    ['a member named like a token', 'memories', { accessToken: 'x' }, 'LOCAL_ADVICE_INPUT'],
    ['a PIN', 'memories', { staff_pin: '123456' }, 'LOCAL_ADVICE_INPUT'],
    ['a password deep inside', 'memories', { a: { b: [{ password: 'x' }] } }, 'LOCAL_ADVICE_INPUT'],
    ['customer data', 'memories', { customerId: 'C1' }, 'LOCAL_ADVICE_INPUT'],
    ['chart data', 'memories', { chartText: '...' }, 'LOCAL_ADVICE_INPUT'],
    ['payroll data', 'memories', { payrollMonth: '2026-11' }, 'LOCAL_ADVICE_INPUT'],
    ['bank data', 'memories', { bankAccountNumber: '1' }, 'LOCAL_ADVICE_INPUT'],
    ['a control character', 'memories', { note: 'a\u0007b' }, 'LOCAL_ADVICE_INPUT'],
    ['a value that is not JSON', 'memories', { at: new Date() }, 'LOCAL_ADVICE_INPUT'],
    ['an infinite number', 'memories', { n: Infinity }, 'LOCAL_ADVICE_INPUT'],
    ['a row that is not an object', 'memories', ['a'], 'LOCAL_ADVICE_INPUT'],
    ['a string of 32,001 characters', 'memories', { note: 'a'.repeat(32_001) }, 'LOCAL_ADVICE_QUOTA'],
    ['an array of 501 items', 'memories', { list: Array(501).fill(1) }, 'LOCAL_ADVICE_QUOTA'],
    [
      'an object of 101 members',
      'memories',
      Object.fromEntries(Array.from({ length: 101 }, (_, i) => [`k${i}`, 1])),
      'LOCAL_ADVICE_QUOTA',
    ],
    ['13 levels of nesting', 'memories', nest(13), 'LOCAL_ADVICE_QUOTA'],
    ['65,537 bytes of JSON', 'memories', ofBytes(65_537), 'LOCAL_ADVICE_QUOTA'],
  ])('refuses %s and stores nothing', async (_, store, row, code) => {
    const { store: advice } = await opened();
    await expect(advice.put(store as 'records' | 'memories', 'k', row)).rejects.toMatchObject({ code });
    expect(await advice.revision(store as 'records' | 'memories')).toBe(0);
    advice.close();
  });

  it('keeps values at the limits, with strings in NFC and LF line ends', () => {
    expect(normaliseAdviceValue(nest(12))).toEqual(nest(12));
    expect(new TextEncoder().encode(JSON.stringify(normaliseAdviceValue(ofBytes(65_536)))).length).toBe(65_536);
    const decomposed = '\u1100\u1161';
    expect(normaliseAdviceValue({ note: `${decomposed}\r\n둘\r셋\t넷`, shipping: 1, mapping: 2 })).toEqual({
      note: '가\n둘\n셋\t넷',
      shipping: 1,
      mapping: 2,
    });
    expect(() => normaliseAdviceValue({ a: 'a'.repeat(32_000), list: Array(500).fill(0) })).not.toThrow();
  });

  it('lists pages of at most 50 rows by default and at most 100 on request', async () => {
    const { store } = await opened();
    for (let i = 0; i < 120; i += 1) await store.put('memories', `m${String(i).padStart(3, '0')}`, { i });
    const first = await store.list('memories');
    expect([first.rows.length, first.rows[0].key, first.next]).toEqual([50, 'm000', 'm049']);
    const second = await store.list('memories', { after: first.next!, limit: 100 });
    expect([second.rows.length, second.rows[0].key, second.next]).toEqual([70, 'm050', null]);
    for (const limit of [0, 101, 1.5]) {
      await expect(store.list('memories', { limit })).rejects.toMatchObject({ code: 'LOCAL_ADVICE_INPUT' });
    }
    store.close();
  });

  it('reads the history of a task and subject newest first, and the summaries of a request', async () => {
    const { store } = await opened();
    await store.put('records', 'a', record(1));
    await store.put('records', 'b', record(3));
    await store.put('records', 'c', record(2));
    await store.put('records', 'd', record(4, { subjectKey: 'month:2026-10' }));
    await store.put('records', 'e', record(5, { task: 'program_copy' }));
    expect((await store.history('sales_basic', 'month:2026-11')).map((r) => r.key)).toEqual(['b', 'c', 'a']);
    expect((await store.history('sales_basic', 'month:2026-11', { limit: 1 })).map((r) => r.key)).toEqual(['b']);
    await store.put('summaries', 's1', { requestId: 'req-3', text: '첫 요약' });
    await store.put('summaries', 's2', { requestId: 'req-4', text: '다른 요약' });
    expect(await store.summariesOf('req-3')).toEqual([{ key: 's1', row: { requestId: 'req-3', text: '첫 요약' } }]);
    store.close();
  });

  it('an open that another connection blocks fails with the text to close the other window', async () => {
    const name = freshName();
    const holder = await openDB(name, 1);
    // The older connection does not step aside for the upgrade.
    holder.addEventListener('versionchange', () => undefined);
    await expect(openAdviceStore('shop', () => director, { databaseName: name })).rejects.toMatchObject({
      code: 'LOCAL_ADVICE_BLOCKED',
      message: '다른 AI 보관 창을 닫고 다시 열어 주세요.',
    });
    holder.close();
  });
});

/** Three members whose JSON is `bytes` long (two of them in three-byte Hangul). */
function ofBytes(bytes: number): Record<string, string> {
  return { a: '가'.repeat(10_000), b: '가'.repeat(10_000), c: 'a'.repeat(bytes - 60_000 - 22) };
}

function nest(levels: number): unknown {
  let value: unknown = 'x';
  for (let i = 0; i < levels; i += 1) value = { v: value };
  return value;
}
