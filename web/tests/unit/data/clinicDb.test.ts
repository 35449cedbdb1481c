import { describe, expect, it, vi } from 'vitest';
import {
  openClinicDatabase,
  putRecord,
  putRecords,
  requireStrictDurability,
  softDelete,
  stampRecord,
  datedId,
  staffAuditId,
  clinicDatabaseName,
  type ClinicDatabase,
  type ClinicTransaction,
} from '../../../src/data/clinicDb';
import { CLINIC_DB_VERSION, CLINIC_STORES, DEFAULT_STORE_ID } from '../../../src/data/clinicSchema';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { DEMO_STAFF, DEMO_STAFF_PINS, runFirstRunSeed } from '../../../src/data/clinicSeed';
import { pinVerifier } from '../../../src/data/staffCredentials';
import { withSettingsDefaults } from '../../../src/data/clinicSettings';
import { formatPhone, phoneEntry, releaseCustomerPhone } from '../../../src/data/phone';

let counter = 0;
const freshName = () => `qv-test-${Date.now()}-${counter++}`;
const quiet = { announce: () => undefined };

function rawOpen(name: string, version?: number, upgrade?: (db: IDBDatabase, tx: IDBTransaction) => void) {
  return new Promise<IDBDatabase>((resolve, reject) => {
    const request = indexedDB.open(name, version);
    request.onupgradeneeded = () => upgrade?.(request.result, request.transaction!);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

async function rejectionOf(action: () => unknown): Promise<{ code?: string; message?: string }> {
  try {
    await action();
  } catch (error) {
    return error as { code?: string };
  }
  throw new Error('expected a failure');
}

const MAIN = { mainWindow: true, headquarters: false, recoveryActive: false, customerDataProtected: false };

describe('schema', () => {
  it('creates every store with its key path and indexes at version 16', async () => {
    const db = await openClinicDatabase(freshName(), quiet);
    const raw = await rawOpen(db.name);
    expect(raw.version).toBe(CLINIC_DB_VERSION);
    expect([...raw.objectStoreNames].sort()).toEqual(CLINIC_STORES.map((s) => s.name).sort());
    const tx = raw.transaction([...raw.objectStoreNames], 'readonly');
    for (const spec of CLINIC_STORES) {
      const store = tx.objectStore(spec.name);
      expect(store.keyPath).toBe(spec.keyPath);
      expect(store.autoIncrement).toBe(false);
      const expected = spec.indexes.map((i) => i.name).concat(spec.storeScoped ? ['storeId'] : []);
      expect([...store.indexNames].sort(), spec.name).toEqual([...new Set(expected)].sort());
      for (const index of spec.indexes) {
        const made = store.index(index.name);
        expect(made.keyPath).toEqual(index.keyPath);
        expect(made.unique).toBe(index.unique === true);
        expect(made.multiEntry).toBe(false);
      }
    }
    expect(CLINIC_STORES.filter((s) => s.storeScoped)).toHaveLength(17);
    expect(tx.objectStore('syncOperations').keyPath).toBe('operationId');
    expect(tx.objectStore('marketInsightPackages').index('periodEnd').keyPath).toBe('report.periodEnd');
    raw.close();
    db.close();
  });

  it('upgrades an older database: adds what is missing, back-fills storeId, keeps values and indexes', async () => {
    const name = freshName();
    const old = await rawOpen(name, 3, (database) => {
      const customers = database.createObjectStore('customers', { keyPath: 'id' });
      customers.createIndex('phoneNormalized', 'name'); // an old index definition is kept as it is
      customers.put({ id: 'C1', name: '가', phoneNormalized: '0101' });
      customers.put({ id: 'C2', name: '나', storeId: 'STORE-7' });
      database.createObjectStore('syncMeta', { keyPath: 'id' }).put({ id: 'seed', completed: true });
      database.createObjectStore('benefitTransactions', { keyPath: 'id' }).put({ id: 'T1' });
    });
    old.close();

    const db = await openClinicDatabase(name, quiet);
    expect(db.version).toBe(16);
    const [c1, c2] = await Promise.all([db.readOne('customers', 'C1'), db.readOne('customers', 'C2')]);
    expect(c1).toEqual({ id: 'C1', name: '가', phoneNormalized: '0101', storeId: DEFAULT_STORE_ID });
    expect(c2).toEqual({ id: 'C2', name: '나', storeId: 'STORE-7' });
    expect(await db.readOne('syncMeta', 'seed')).toEqual({ id: 'seed', completed: true });
    // Only the S stores are stamped.
    expect(await db.readOne('benefitTransactions', 'T1')).toEqual({ id: 'T1' });
    await db.run('customers', 'readonly', async (tx) => {
      const store = tx.objectStore('customers');
      expect(store.index('phoneNormalized').keyPath).toBe('name');
      expect(await store.index('storeId').getAllKeys(DEFAULT_STORE_ID)).toEqual(['C1']);
      expect(store.indexNames.contains('updatedAt')).toBe(true);
    });
    await db.run('visits', 'readonly', (tx) =>
      expect(tx.objectStore('visits').indexNames.contains('storeId')).toBe(true),
    );
    db.close();
  });
});

describe('invalidation', () => {
  it('a newer version opened elsewhere fails every later transaction with CLINIC_DB_VERSION_CHANGED', async () => {
    const onInvalidated = vi.fn();
    const db = await openClinicDatabase(freshName(), { ...quiet, onInvalidated });
    const newer = await rawOpen(db.name, CLINIC_DB_VERSION + 1);
    newer.close();
    for (let i = 0; i < 2; i++) {
      expect(() => db.transaction('customers', 'readonly')).toThrow(
        expect.objectContaining({ code: 'CLINIC_DB_VERSION_CHANGED' }),
      );
    }
    expect((await rejectionOf(() => db.readAll('customers'))).code).toBe('CLINIC_DB_VERSION_CHANGED');
    expect(onInvalidated).toHaveBeenCalledTimes(1);
    expect(db.invalidation?.message).toContain('다른 창에서 저장 형식이 변경되었습니다.');
  });

  it('a closed handle fails with CLINIC_DB_CONNECTION_CLOSED and tells its owner once', async () => {
    const onInvalidated = vi.fn();
    const db = await openClinicDatabase(freshName(), { ...quiet, onInvalidated });
    db.close();
    db.close();
    expect((await rejectionOf(() => db.readOne('customers', 'x'))).code).toBe('CLINIC_DB_CONNECTION_CLOSED');
    expect(onInvalidated).toHaveBeenCalledTimes(1);
  });
});

describe('leaving the page', () => {
  it('a page left with a write unfinished aborts it and closes, so the next page reads at once', async () => {
    const name = freshName();
    const page = new EventTarget();
    const left = await openClinicDatabase(name, { ...quiet, page });
    const next = await openClinicDatabase(name, { ...quiet, page: new EventTarget() });
    // The left page's write, held open as an engine holds a page frozen in its back/forward cache.
    const tx = left.transaction(['customers', 'syncMeta'], 'readwrite');
    const unsaved = tx
      .objectStore('customers')
      .put({ id: 'C-UNSAVED' })
      .catch(() => 'aborted');
    const holding = (async () => {
      for (;;) await tx.objectStore('syncMeta').get('held');
    })().catch(() => 'stopped');
    const reading = next.readAll('customers');
    page.dispatchEvent(new Event('pagehide'));
    expect(await reading).toEqual([]);
    expect(await holding).toBe('stopped');
    expect(await unsaved).toBe('aborted');
    await expect(tx.done).rejects.toBeTruthy();
    expect(left.invalidation?.code).toBe('CLINIC_DB_PAGE_LEFT');
    expect((await rejectionOf(() => left.readAll('customers'))).code).toBe('CLINIC_DB_PAGE_LEFT');
    expect(await next.readOne('customers', 'C-UNSAVED')).toBeNull();
    next.close();
  });

  it('an open that an older connection blocks fails with its message, and its late connection is closed', async () => {
    const name = freshName();
    const older = await rawOpen(name, 1);
    const failure = await rejectionOf(() => openClinicDatabase(name, quiet));
    expect(failure.code).toBe('CLINIC_DB_OPEN_BLOCKED');
    expect(failure.message).toMatch(/^다른 창이 이전 저장 형식으로 기록 저장소를 사용하고 있어 열지 못했습니다\./);
    older.close();
    // Once the older window closes, the open goes through and is closed at once: a newer
    // version is not blocked by it.
    const newer = await new Promise<IDBDatabase>((resolve, reject) => {
      const request = indexedDB.open(name, CLINIC_DB_VERSION + 1);
      request.onblocked = () => reject(new Error('blocked by the late connection'));
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    newer.close();
  });
});

describe('transactions', () => {
  it('refuses writes to customer data while the shield is up, but not reads or bookkeeping', async () => {
    let shield = true;
    const db = await openClinicDatabase(freshName(), { ...quiet, customerDataProtected: () => shield });
    for (const stores of [['customers'], ['syncMeta', 'visits'], ['businessOperations']]) {
      expect(() => db.transaction(stores, 'readwrite')).toThrow(
        expect.objectContaining({ code: 'SHOP_CUSTOMER_DATA_PROTECTED' }),
      );
    }
    await db.run('syncMeta', 'readwrite', (tx) => tx.objectStore('syncMeta').put({ id: 'k' }));
    await db.run('staffMembers', 'readwrite', (tx) => tx.objectStore('staffMembers').put({ id: 's' }));
    expect(await db.readAll('customers')).toEqual([]);
    shield = false;
    await db.run('customers', 'readwrite', (tx) => tx.objectStore('customers').put({ id: 'c' }));
    db.close();
  });

  it('announces a completed write to other windows unless it touched only syncMeta', async () => {
    const announce = vi.fn();
    const db = await openClinicDatabase(freshName(), { announce });
    await db.run('syncMeta', 'readwrite', (tx) => tx.objectStore('syncMeta').put({ id: 'a' }));
    await db.run('customers', 'readonly', (tx) => tx.objectStore('customers').getAll());
    expect(announce).not.toHaveBeenCalled();
    await db.run(['syncMeta', 'customers'], 'readwrite', (tx) => tx.objectStore('customers').put({ id: 'c' }));
    await Promise.resolve();
    expect(announce).toHaveBeenCalledExactlyOnceWith(db.name);
    await rejectionOf(() =>
      db.run('customers', 'readwrite', async (tx) => {
        await tx.objectStore('customers').put({ id: 'd' });
        throw new Error('page failure');
      }),
    );
    expect(announce).toHaveBeenCalledTimes(1);
    db.close();
  });

  it('a failure inside a write aborts it: nothing of it remains', async () => {
    const db = await openClinicDatabase(freshName(), quiet);
    const failure = await rejectionOf(() =>
      db.run(['customers', 'visits'], 'readwrite', async (tx) => {
        await tx.objectStore('customers').put({ id: 'c1' });
        await tx.objectStore('visits').put({ id: 'v1' });
        throw new Error('quota');
      }),
    );
    expect(failure.message).toBe('quota');
    expect(await db.readAll('customers')).toEqual([]);
    expect(await db.readAll('visits')).toEqual([]);
    // A constraint failure of the platform surfaces as the transaction's error.
    await db.run('careRecords', 'readwrite', (tx) => tx.objectStore('careRecords').put({ id: 'r1', visitId: 'v' }));
    const duplicate = await rejectionOf(() =>
      db.run('careRecords', 'readwrite', (tx) => tx.objectStore('careRecords').put({ id: 'r2', visitId: 'v' })),
    );
    expect((duplicate as Error).name).toBe('ConstraintError');
    expect(await db.readOne('careRecords', 'r2')).toBeNull();
    db.close();
  });

  it('durable writes refuse a transaction that is not strict', async () => {
    const db = await openClinicDatabase(freshName(), quiet);
    await db.run('syncMeta', 'readwrite', (tx) => requireStrictDurability(tx));
    const raw = await rawOpen(db.name);
    db.close();
    const { wrap } = await import('idb');
    const relaxed = wrap(raw).transaction('syncMeta', 'readwrite') as unknown as ClinicTransaction;
    const aborted = relaxed.done.catch((error: Error) => error.name);
    expect(() => requireStrictDurability(relaxed)).toThrow(
      expect.objectContaining({ code: 'STORAGE_DURABILITY_REQUIRED' }),
    );
    expect(await aborted).toBe('AbortError');
    raw.close();
  });
});

describe('records', () => {
  const now = new Date('2026-03-04T05:06:07.089Z');
  it.each([
    [
      'new record, no store anywhere',
      {},
      null,
      {},
      { storeId: DEFAULT_STORE_ID, createdAt: now.toISOString(), revision: 1, deviceId: 'dev-1' },
    ],
    ['actor store used', {}, null, { actorStoreId: 'S2' }, { storeId: 'S2', revision: 1 }],
    ['record store wins', { storeId: 'S1' }, null, { actorStoreId: 'S2' }, { storeId: 'S1' }],
    [
      'next revision, creation kept',
      {},
      { revision: 4, createdAt: '2020-01-01T00:00:00.000Z' },
      {},
      { revision: 5, createdAt: '2020-01-01T00:00:00.000Z' },
    ],
    [
      'previous device kept when none',
      {},
      { revision: 1, deviceId: 'dev-0' },
      { deviceId: null },
      { deviceId: 'dev-0' },
    ],
    ['no device at all', {}, null, { deviceId: null }, { deviceId: null, deletedAt: null }],
  ])('stamps: %s', (_label, record, previous, context, expected) => {
    const stamped = stampRecord({ id: 'x', ...record }, previous, { deviceId: 'dev-1', now, ...context });
    expect(stamped).toMatchObject({ ...expected, updatedAt: now.toISOString() });
  });

  it('the caller can fix the revision', () => {
    expect(stampRecord({ id: 'x' }, { revision: 8 }, { deviceId: null }, 1).revision).toBe(1);
  });

  it('soft-deleted records vanish from generic reads but stay stored', async () => {
    const db = await openClinicDatabase(freshName(), quiet);
    const context = { deviceId: 'dev-1' };
    await db.run('visits', 'readwrite', async (tx) => {
      await putRecord(tx, 'visits', { id: 'v1', customerId: 'c' }, context);
      await putRecord(tx, 'visits', { id: 'v2', customerId: 'c' }, context);
      const second = await putRecord(tx, 'visits', { id: 'v2', customerId: 'c', memo: 'x' }, context);
      expect(second.revision).toBe(2);
      expect((await softDelete(tx, 'visits', 'v1', context))?.revision).toBe(2);
      expect(await softDelete(tx, 'visits', 'v1', context)).toBeNull();
      expect(await softDelete(tx, 'visits', 'missing', context)).toBeNull();
    });
    expect(await db.readOne('visits', 'v1')).toBeNull();
    expect((await db.readAll('visits')).map((v) => v.id)).toEqual(['v2']);
    const stored = await db.run('visits', 'readonly', (tx) => tx.objectStore('visits').get('v1'));
    expect(stored.deletedAt).toEqual(expect.any(String));
    db.close();
  });

  it('bulk writes stamp each record against its stored or just-written copy', async () => {
    const db = await openClinicDatabase(freshName(), quiet);
    const context = { deviceId: 'dev-1', actorStoreId: 'S1' };
    await db.run('customers', 'readwrite', (tx) => putRecord(tx, 'customers', { id: 'c1', name: 'a' }, context));
    const written = await db.run('customers', 'readwrite', (tx) =>
      putRecords(
        tx,
        'customers',
        [
          { id: 'c1', name: 'b' },
          { id: 'c2', name: 'c' },
          { id: 'c2', name: 'd' },
        ],
        context,
      ),
    );
    expect(written.map((r) => [r.id, r.revision])).toEqual([
      ['c1', 2],
      ['c2', 1],
      ['c2', 2],
    ]);
    expect(await db.readOne('customers', 'c2')).toMatchObject({ name: 'd', revision: 2, storeId: 'S1' });
    db.close();
  });

  it('makes ids in the documented forms', () => {
    expect(datedId('VISIT', now)).toMatch(/^VISIT-260304-[0-9A-Z]{6}$/);
    expect(staffAuditId(now)).toMatch(/^STAFF-AUDIT-20260304050607-[0-9A-Z]{6}$/);
  });

  it.each([
    ['01012345678', '010-1234-5678'],
    ['0311234567', '031-123-4567'],
    ['0212345678', '02-1234-5678'],
    ['+82 10', '+82 10'],
  ])('writes phone %s as %s', (input, written) => expect(formatPhone(input)).toBe(written));

  it('releases a shared phone entry only for the customer it points at', async () => {
    const db = await openClinicDatabase(freshName(), quiet);
    await db.run('syncMeta', 'readwrite', (tx) =>
      tx.objectStore('syncMeta').put(phoneEntry('C2', '01011112222', 'now')),
    );
    expect(await db.run('syncMeta', 'readwrite', (tx) => releaseCustomerPhone(tx, '01011112222', 'C1'))).toBe(false);
    expect(await db.readOne('syncMeta', 'customer-phone:01011112222')).toMatchObject({ customerId: 'C2' });
    expect(await db.run('syncMeta', 'readwrite', (tx) => releaseCustomerPhone(tx, '01011112222', 'C2'))).toBe(true);
    expect(await db.readOne('syncMeta', 'customer-phone:01011112222')).toBeNull();
    db.close();
  });

  it('fills missing settings member by member', () => {
    const settings = withSettingsDefaults({ security: { pinMaxAttempts: 3 }, chartLayout: 'simple' });
    expect(settings.security).toEqual({
      pinMaxAttempts: 3,
      pinLockSeconds: 30,
      idleLockMinutes: 10,
      centralSessionHours: 8,
    });
    expect(settings.chartLayout).toBe('simple');
    expect(settings.voiceCapture.chunkMinutes).toBe(5);
  });

  it.each([
    [
      { recoveryDatabase: 'quorvane-recovery-1', headquarters: true, native: true, platform: 'windows' },
      'quorvane-recovery-1',
    ],
    [{ headquarters: true, native: true, platform: 'windows' }, 'quorvane-headquarters-v1'],
    [{ headquarters: false, cloudAvailable: true, native: true, platform: 'windows' }, 'quorvane-clinic-demo-cloud-v1'],
    [{ headquarters: false, native: true, platform: 'windows' }, 'quorvane-clinic-demo-paired-desktop-v1'],
    [{ headquarters: false, native: true, platform: 'android' }, 'quorvane-clinic-demo-paired-v1'],
    [{ headquarters: false, native: false, platform: 'browser' }, 'quorvane-clinic'],
  ] as const)('database name %#', (choice, name) => expect(clinicDatabaseName(choice)).toBe(name));
});

describe('first-run seed', () => {
  async function counts(db: ClinicDatabase) {
    const stores = [
      'customers',
      'programs',
      'settings',
      'staffMembers',
      'staffCredentials',
      'staffAuthAudits',
      'syncMeta',
    ];
    const out: Record<string, unknown[]> = {};
    for (const store of stores) out[store] = await db.run(store, 'readonly', (tx) => tx.objectStore(store).getAll());
    return out;
  }

  it('seeds once: a second run writes nothing', async () => {
    const db = await openClinicDatabase(freshName(), quiet);
    expect(await runFirstRunSeed(db, MAIN, 'dev-1')).toEqual({ customers: true, staff: true });
    const first = await counts(db);
    expect(first.customers).toHaveLength(4);
    expect(first.staffMembers).toHaveLength(3);
    expect(first.staffAuthAudits).toEqual([
      expect.objectContaining({ action: 'seed-demo-staff', actorId: 'system', details: { count: 3 } }),
    ]);
    for (const customer of first.customers as Record<string, unknown>[]) {
      expect(customer).toMatchObject({ source: 'seed', revision: 1, storeId: DEFAULT_STORE_ID });
      expect(customer.id).toMatch(/^QV-\d{6}-\d{2}$/);
      expect(first.syncMeta).toContainEqual(
        expect.objectContaining({ id: `customer-phone:${customer.phoneNormalized}`, customerId: customer.id }),
      );
    }
    expect(await runFirstRunSeed(db, MAIN, 'dev-2')).toEqual({ customers: false, staff: false });
    expect(await counts(db)).toEqual(first);
    db.close();
  });

  it('stores demo PINs only as salted verifiers', async () => {
    const db = await openClinicDatabase(freshName(), quiet);
    await runFirstRunSeed(db, MAIN, 'dev-1');
    const credentials = (await db.readAll('staffCredentials')) as Record<string, string>[];
    expect(credentials.map((c) => c.staffId).sort()).toEqual(Object.keys(DEMO_STAFF_PINS).sort());
    // The verifier is SHA-256 of "salt:PIN" in hex, checked with another implementation.
    const sha256Hex = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');
    for (const credential of credentials) {
      expect(credential.verifier).toBe(sha256Hex(`${credential.salt}:${DEMO_STAFF_PINS[credential.staffId]}`));
      expect(JSON.stringify(credential)).not.toContain(DEMO_STAFF_PINS[credential.staffId]);
    }
    db.close();
  });

  it('computes the PIN verifier of a known salt and PIN', () => {
    expect(pinVerifier('00112233445566778899aabbccddeeff', '222222')).toBe(
      'd8985f36b27a61b405054897934baa30f595c5ab53a66dafcdc23206e5cdf968',
    );
  });

  it('seeds the same demo staff and PINs as the stand-in hub', () => {
    // The stand-in hub is a Node.js program of its own: ask Node what its module exports.
    const hubModule = pathToFileURL(path.resolve(__dirname, '../../../../hub/src/demo-staff.mjs')).href;
    const printed = execFileSync(process.execPath, [
      '--input-type=module',
      '-e',
      `const m = await import(${JSON.stringify(hubModule)}); console.log(JSON.stringify([m.DEMO_STAFF, m.DEMO_STAFF_PINS]));`,
    ]).toString();
    expect(JSON.parse(printed)).toEqual([DEMO_STAFF, DEMO_STAFF_PINS]);
  });

  it('a missing staff marker alone seeds only the staff', async () => {
    const db = await openClinicDatabase(freshName(), quiet);
    await db.run('syncMeta', 'readwrite', (tx) => tx.objectStore('syncMeta').put({ id: 'seed', completed: true }));
    expect(await runFirstRunSeed(db, MAIN, 'dev-1')).toEqual({ customers: false, staff: true });
    expect(await db.readAll('customers')).toEqual([]);
    expect(await db.readAll('staffMembers')).toHaveLength(3);
    db.close();
  });

  it.each([
    ['a work window', { mainWindow: false }],
    ['headquarters', { headquarters: true }],
    ['a recovery', { recoveryActive: true }],
    ['the shield', { customerDataProtected: true }],
  ])('does not seed in %s', async (_label, change) => {
    const db = await openClinicDatabase(freshName(), quiet);
    expect(await runFirstRunSeed(db, { ...MAIN, ...change }, 'dev-1')).toEqual({ customers: false, staff: false });
    expect(await db.readAll('syncMeta')).toEqual([]);
    db.close();
  });
});
