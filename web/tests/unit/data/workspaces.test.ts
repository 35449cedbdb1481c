import { afterEach, describe, expect, it, vi } from 'vitest';
import { waitFor } from '../../support/waits';
import {
  WORKSPACE_CHANNEL,
  announce,
  createRefreshWatcher,
  parseWorkspaceMessage,
  subscribe,
} from '../../../src/data/broadcast';
import { openClinicDatabase } from '../../../src/data/clinicDb';
import { runFirstRunSeed } from '../../../src/data/clinicSeed';
import { decodeValue, encodeValue, encodeValueSync } from '../../../src/data/typedValue';
import {
  COPY_MISMATCH_MESSAGE,
  VERIFY_MISMATCH_MESSAGE,
  VERIFY_MISSING_MESSAGE,
  captureDigest,
  captureForArchive,
  captureWorkspace,
  copyToRecoveryWorkspace,
  verifyRecoveryWorkspace,
  type WorkspaceCapture,
} from '../../../src/data/workspaceCopy';
import { withWorkspaceLock, workspaceLockName } from '../../../src/data/workspaceLock';

let counter = 0;
const freshName = () => `qv-ws-${Date.now()}-${counter++}`;

async function failureOf(action: () => unknown) {
  try {
    await action();
  } catch (error) {
    return error as { code?: string; message: string };
  }
  throw new Error('expected a failure');
}

async function recoveryNames(): Promise<string[]> {
  return (await indexedDB.databases()).map((d) => d.name ?? '').filter((n) => n.startsWith('quorvane-recovery-'));
}

describe('broadcast', () => {
  it.each([
    [
      { kind: 'data', database: 'db' },
      { kind: 'data', database: 'db' },
    ],
    [
      { kind: 'auth', database: null },
      { kind: 'auth', database: null },
    ],
    [
      { kind: 'sync', database: 'db', extra: 1 },
      { kind: 'sync', database: 'db' },
    ],
    [{ kind: 'reload', database: null }, null],
    [{ kind: 'data', database: 3 }, null],
    [{ kind: 'data' }, null],
    ['data', null],
    [null, null],
  ])('reads %j as %j', (input, expected) => expect(parseWorkspaceMessage(input)).toEqual(expected));

  it('carries notices between channels and drops malformed ones', async () => {
    const heard: unknown[] = [];
    const unsubscribe = subscribe((message) => heard.push(message));
    const other = new BroadcastChannel(WORKSPACE_CHANNEL);
    const received = new Promise((resolve) => (other.onmessage = (event) => resolve(event.data)));
    announce('data', 'db-a');
    expect(await received).toEqual({ kind: 'data', database: 'db-a' });
    other.postMessage({ kind: 'bogus', database: null });
    other.postMessage({ kind: 'auth', database: null });
    await waitFor(() => expect(heard).toEqual([{ kind: 'auth', database: null }]));
    unsubscribe();
    other.close();
  });

  describe('refresh watcher', () => {
    afterEach(() => vi.useRealTimers());

    it('reloads once, 120 ms after the last notice for this database; auth at once', () => {
      vi.useFakeTimers();
      const handlers = { onAuth: vi.fn(), onRefresh: vi.fn() };
      const watcher = createRefreshWatcher('db-a', handlers);
      watcher.receive({ kind: 'data', database: 'db-b' });
      vi.advanceTimersByTime(500);
      expect(handlers.onRefresh).not.toHaveBeenCalled();
      watcher.receive({ kind: 'data', database: 'db-a' });
      vi.advanceTimersByTime(100);
      watcher.receive({ kind: 'sync', database: null });
      vi.advanceTimersByTime(119);
      expect(handlers.onRefresh).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(handlers.onRefresh).toHaveBeenCalledTimes(1);
      watcher.receive({ kind: 'auth', database: null });
      expect(handlers.onAuth).toHaveBeenCalledTimes(1);
      watcher.poke();
      handlers.onRefresh.mockRejectedValueOnce(new Error('listener failed'));
      vi.advanceTimersByTime(120);
      expect(handlers.onRefresh).toHaveBeenCalledTimes(2);
      watcher.stop();
    });
  });
});

describe('workspace lock', () => {
  it('names the lock by database and scope', () => {
    expect(workspaceLockName('quorvane-clinic', 'benefits:C-1')).toBe(
      'qv-workspace:["quorvane-clinic","benefits:C-1"]',
    );
  });

  it('runs the task directly where windows cannot coordinate, passing results and failures through', async () => {
    expect(await withWorkspaceLock('db', 'records', () => 7, false)).toBe(7);
    expect(
      (await failureOf(() => withWorkspaceLock('db', 'records', () => Promise.reject(new Error('no')), false))).message,
    ).toBe('no');
  });
});

describe('typed value encoding', () => {
  it('round-trips the kinds JSON alone loses', async () => {
    const value = {
      z: 1,
      a: [undefined, null, true, 'text', -0, NaN, Infinity, -Infinity, 12345678901234567890n],
      when: new Date('2026-01-02T03:04:05.678Z'),
      map: new Map<unknown, unknown>([
        [1, 'one'],
        ['k', new Set([1, 'x'])],
      ]),
      bytes: new Uint16Array([1, 65535]),
      view: new DataView(new Uint8Array([9, 8]).buffer),
      buffer: new Uint8Array([0, 255]).buffer,
      big: new BigInt64Array([-5n]),
    };
    const encoded = await encodeValue(value);
    const back = decodeValue(JSON.parse(JSON.stringify(encoded))) as typeof value;
    expect(Object.keys(back)).toEqual(Object.keys(value));
    expect(Object.is(back.a[4], -0)).toBe(true);
    expect(back).toEqual(value);
    expect(back.map).toBeInstanceOf(Map);
    expect(back.bytes).toBeInstanceOf(Uint16Array);
  });

  it('keeps blob contents and media type', async () => {
    const encoded = await encodeValue({ file: new Blob(['안녕'], { type: 'text/plain' }) });
    const back = decodeValue(encoded) as { file: Blob };
    expect(back.file.type).toBe('text/plain');
    expect(await back.file.text()).toBe('안녕');
  });

  const nested = (levels: number) => {
    let value: unknown = 0;
    for (let i = 0; i < levels; i++) value = [value];
    return value;
  };

  it('accepts 128 levels and refuses 129', () => {
    expect(decodeValue(encodeValueSync(nested(128)))).toEqual(nested(128));
    expect(() => encodeValueSync(nested(129))).toThrow(expect.objectContaining({ code: 'ARCHIVE_VALUE_TOO_DEEP' }));
  });

  it.each([
    ['a class instance', new (class Thing {})()],
    ['a function', () => 1],
    ['a symbol', Symbol('s')],
    ['a regular expression', /x/],
  ])('refuses %s', (_label, value) => {
    expect(() => encodeValueSync({ value })).toThrow(expect.objectContaining({ code: 'ARCHIVE_VALUE_UNSUPPORTED' }));
  });

  const deep = (levels: number) => {
    let node: unknown = ['n', 0];
    for (let i = 0; i < levels; i++) node = ['a', [node]];
    return node;
  };

  it.each([
    ['an unknown tag', ['q', 1]],
    ['a bare value', 5],
    ['bad Base64', ['ab', 'a$==']],
    ['unpadded Base64', ['ab', 'AA']],
    [
      'a duplicate member',
      [
        'o',
        [
          ['a', ['u']],
          ['a', ['u']],
        ],
      ],
    ],
    ['a date that does not read back', ['d', '2026-01-02']],
    ['an unknown view type', ['ta', 'Buffer', 'AA==']],
    ['a misaligned typed array', ['ta', 'Uint32Array', 'AAA=']],
    ['a non-finite number', ['n', 'inf']],
    ['a malformed big integer', ['i', '12a']],
    ['a big integer of 5,001 digits', ['i', '1'.repeat(5001)]],
    ['extra members', ['u', 1]],
    ['129 levels', deep(129)],
  ])('decoding refuses %s', (_label, input) => {
    expect(() => decodeValue(input)).toThrow(expect.objectContaining({ code: 'ARCHIVE_INVALID' }));
  });

  it('decodes a member named __proto__ as a plain member', () => {
    const back = decodeValue(['o', [['__proto__', ['v', null, 'x']]]]) as Record<string, unknown>;
    expect(Object.getPrototypeOf(back)).toBe(Object.prototype);
    expect(Object.keys(back)).toEqual(['__proto__']);
  });
});

describe('workspace copies', () => {
  async function seeded(): Promise<string> {
    const db = await openClinicDatabase(freshName(), { announce: () => undefined });
    await runFirstRunSeed(
      db,
      { mainWindow: true, headquarters: false, recoveryActive: false, customerDataProtected: false },
      'dev-1',
    );
    db.close();
    return db.name;
  }

  it('captures every store and copies it into a verified, inactive recovery workspace', async () => {
    const name = await seeded();
    const capture = await captureWorkspace(name);
    expect(capture).toMatchObject({ format: 'QV-INDEXEDDB-1', version: 16, name });
    expect(capture.stores.map((s) => s.name)).toEqual([...capture.stores.map((s) => s.name)].sort());
    const digest = await captureDigest(capture);
    expect(digest).toMatch(/^[0-9a-f]{64}$/);

    const summary = await copyToRecoveryWorkspace(capture, { expectedDigest: digest, archiveId: 'A-1' });
    expect(summary).toMatchObject({ version: 16, digest, archiveId: 'A-1', active: false, originalPreserved: true });
    expect(summary.name).toMatch(/^quorvane-recovery-[0-9a-f-]{36}$/);
    expect(summary.counts.customers).toBe(4);
    expect(summary.counts.staffMembers).toBe(3);
    await verifyRecoveryWorkspace(summary.name, digest);
    expect((await captureWorkspace(name)).stores).toEqual(capture.stores);
  });

  it('leaves no recovery database behind when the digest differs or a record cannot be added', async () => {
    const capture = await captureWorkspace(await seeded());
    const before = await recoveryNames();
    const mismatch = await failureOf(() => copyToRecoveryWorkspace(capture, { expectedDigest: '0'.repeat(64) }));
    expect(mismatch.message).toBe(COPY_MISMATCH_MESSAGE);

    const broken: WorkspaceCapture = structuredClone(capture);
    const customers = broken.stores.find((s) => s.name === 'customers')!;
    customers.records.push(customers.records[0]);
    expect((await failureOf(() => copyToRecoveryWorkspace(broken))) as unknown as Error).toHaveProperty(
      'name',
      'ConstraintError',
    );
    expect(await recoveryNames()).toEqual(before);
  });

  it('captures for an archive only for a director or headquarters user of one store, and stamps the capture', async () => {
    const name = await seeded();
    const stamp = { deviceId: 'dev-1', realmId: null, now: new Date('2026-05-06T07:08:09.000Z') };
    const director: { role: string; storeId: string | null } = { role: 'director', storeId: 'S1' };
    const capture = await captureForArchive(name, async () => director, stamp);
    expect(capture).toMatchObject({
      storeId: 'S1',
      deviceId: 'dev-1',
      realmId: null,
      capturedAt: '2026-05-06T07:08:09.000Z',
    });
    expect(await captureDigest(capture)).toBe(await captureDigest(await captureWorkspace(name)));
    const cases: (typeof director | null)[][] = [
      [null, director],
      [{ role: 'therapist', storeId: 'S1' }, director],
      [{ role: 'hq', storeId: null }, director],
      [director, null],
      [director, { role: 'hq', storeId: 'S2' }],
    ];
    for (const answers of cases) {
      const queue = [...answers];
      const failure = await failureOf(() => captureForArchive(name, async () => queue.shift() ?? null, stamp));
      expect(failure.message).toBe('자료 보관·복구는 실장·원장·본사로 로그인한 뒤 진행해주세요.');
    }
  });

  it('refuses captures and copies of newer versions', async () => {
    const capture = await captureWorkspace(await seeded());
    const newer = { ...capture, version: 17 };
    expect((await failureOf(() => copyToRecoveryWorkspace(newer))).message).toContain('더 새로운 버전');
  });

  it('verification fails for a missing workspace without creating it, and for a changed one', async () => {
    const missing = 'quorvane-recovery-00000000-0000-4000-8000-000000000000';
    expect((await failureOf(() => verifyRecoveryWorkspace(missing))).message).toBe(VERIFY_MISSING_MESSAGE);
    expect(await recoveryNames()).not.toContain(missing);

    const name = await seeded();
    const digest = await captureDigest(await captureWorkspace(name));
    const db = await openClinicDatabase(name, { announce: () => undefined });
    await db.run('syncMeta', 'readwrite', (tx) => tx.objectStore('syncMeta').put({ id: 'changed' }));
    db.close();
    expect((await failureOf(() => verifyRecoveryWorkspace(name, digest))).message).toBe(VERIFY_MISMATCH_MESSAGE);
    await verifyRecoveryWorkspace(name);
  });
});
