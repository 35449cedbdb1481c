// The clinic database and workspace coordination in Chromium, across pages of one profile.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser } from './support/browser.mjs';
import { openHarnessPage, startDataHarness } from './support/dataHarness.mjs';
import { waitUntil } from './support/waits.mjs';

let harness;
let browser;
let counter = 0;
const freshName = () => `qv-browser-${Date.now()}-${counter++}`;

before(async () => {
  harness = await startDataHarness();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await harness?.close();
});

const page = () => openHarnessPage(browser.context, harness.origin);

test('a fresh database opens at version 16 with every store and index', async () => {
  const tab = await page();
  const result = await tab.evaluate(async (name) => {
    const { openClinicDatabase, CLINIC_STORES } = window.qvData;
    const db = await openClinicDatabase(name, { announce: () => undefined });
    db.close();
    const raw = await new Promise((resolve) => {
      const request = indexedDB.open(name);
      request.onsuccess = () => resolve(request.result);
    });
    const tx = raw.transaction([...raw.objectStoreNames], 'readonly');
    const mismatches = [];
    for (const spec of CLINIC_STORES) {
      const store = tx.objectStore(spec.name);
      if (store.keyPath !== spec.keyPath) mismatches.push(`${spec.name} key path`);
      const wanted = spec.indexes.map((i) => i.name).concat(spec.storeScoped ? ['storeId'] : []);
      for (const index of spec.indexes) {
        const made = store.index(index.name);
        if (JSON.stringify(made.keyPath) !== JSON.stringify(index.keyPath))
          mismatches.push(`${spec.name}.${index.name}`);
        if (made.unique !== (index.unique === true)) mismatches.push(`${spec.name}.${index.name} unique`);
      }
      if ([...store.indexNames].sort().join() !== [...new Set(wanted)].sort().join())
        mismatches.push(`${spec.name} indexes`);
    }
    const out = {
      version: raw.version,
      stores: raw.objectStoreNames.length,
      expected: CLINIC_STORES.length,
      mismatches,
    };
    raw.close();
    return out;
  }, freshName());
  assert.deepEqual(result, { version: 16, stores: 50, expected: 50, mismatches: [] });
  await tab.close();
});

test('an older database is upgraded with back-filled stamps and its values kept', async () => {
  const tab = await page();
  const result = await tab.evaluate(async (name) => {
    await new Promise((resolve, reject) => {
      const request = indexedDB.open(name, 5);
      request.onupgradeneeded = () => {
        const customers = request.result.createObjectStore('customers', { keyPath: 'id' });
        customers.put({ id: 'C1', name: '가', memo: { kept: [1, 2] } });
        customers.put({ id: 'C2', name: '나', storeId: 'STORE-9' });
      };
      request.onsuccess = () => {
        request.result.close();
        resolve();
      };
      request.onerror = () => reject(request.error);
    });
    const db = await window.qvData.openClinicDatabase(name, { announce: () => undefined });
    const out = {
      version: db.version,
      customers: await db.readAll('customers'),
      programs: await db.readAll('programs'),
    };
    db.close();
    return out;
  }, freshName());
  assert.equal(result.version, 16);
  assert.deepEqual(result.customers, [
    { id: 'C1', name: '가', memo: { kept: [1, 2] }, storeId: 'STORE-DEFAULT' },
    { id: 'C2', name: '나', storeId: 'STORE-9' },
  ]);
  assert.deepEqual(result.programs, []);
  await tab.close();
});

test("a newer version opened in another page fails the first page's next transaction", async () => {
  const name = freshName();
  const first = await page();
  const second = await page();
  await first.evaluate(async (name) => {
    window.invalidations = [];
    window.db = await window.qvData.openClinicDatabase(name, {
      announce: () => undefined,
      onInvalidated: (error) => window.invalidations.push(error.code),
    });
    await window.db.readAll('customers');
  }, name);
  const raised = await second.evaluate(
    (name) =>
      new Promise((resolve, reject) => {
        const request = indexedDB.open(name, 17);
        request.onsuccess = () => {
          request.result.close();
          resolve(request.result.version);
        };
        request.onerror = () => reject(request.error);
      }),
    name,
  );
  assert.equal(raised, 17);
  const after = await first.evaluate(async () => {
    const codes = [];
    for (const attempt of [() => window.db.readAll('customers'), () => window.db.readOne('visits', 'v')]) {
      try {
        await attempt();
        codes.push('none');
      } catch (error) {
        codes.push(error.code);
      }
    }
    return { codes, invalidations: window.invalidations };
  });
  assert.deepEqual(after, {
    codes: ['CLINIC_DB_VERSION_CHANGED', 'CLINIC_DB_VERSION_CHANGED'],
    invalidations: ['CLINIC_DB_VERSION_CHANGED'],
  });
  await first.close();
  await second.close();
});

test('seeding twice writes nothing new', async () => {
  const tab = await page();
  const result = await tab.evaluate(async (name) => {
    const { openClinicDatabase, runFirstRunSeed } = window.qvData;
    const db = await openClinicDatabase(name, { announce: () => undefined });
    const conditions = { mainWindow: true, headquarters: false, recoveryActive: false, customerDataProtected: false };
    const dump = async () => {
      const out = {};
      for (const store of [
        'customers',
        'programs',
        'settings',
        'staffMembers',
        'staffCredentials',
        'staffAuthAudits',
        'syncMeta',
      ]) {
        out[store] = await db.run(store, 'readonly', (tx) => tx.objectStore(store).getAll());
      }
      return out;
    };
    const firstRun = await runFirstRunSeed(db, conditions, 'dev-1');
    const afterFirst = await dump();
    const secondRun = await runFirstRunSeed(db, conditions, 'dev-1');
    const afterSecond = await dump();
    db.close();
    return {
      firstRun,
      secondRun,
      same: JSON.stringify(afterFirst) === JSON.stringify(afterSecond),
      customers: afterFirst.customers.length,
      staff: afterFirst.staffMembers.length,
    };
  }, freshName());
  assert.deepEqual(result, {
    firstRun: { customers: true, staff: true },
    secondRun: { customers: false, staff: false },
    same: true,
    customers: 4,
    staff: 3,
  });
  await tab.close();
});

// Each page runs several multi-step tasks under the lock of one database and scope;
// every task records when it held the lock.
async function lockedSpans(tabs, name, available) {
  const spans = await Promise.all(
    tabs.map((tab, which) =>
      tab.evaluate(
        async ({ name, which, available }) => {
          const { withWorkspaceLock } = window.qvData;
          const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
          // The wall clock every page reads alike: each page's timeOrigin is set from the system
          // clock by its own process, and two of them can differ by more than the moment between
          // one task's release and the next one's start.
          const now = () => Date.now();
          const runs = [];
          for (let i = 0; i < 4; i++) {
            runs.push(
              withWorkspaceLock(
                name,
                'records',
                async () => {
                  const start = now();
                  await pause(25);
                  await pause(25);
                  return { which, start, end: now() };
                },
                available,
              ),
            );
          }
          return Promise.all(runs);
        },
        { name, which, available },
      ),
    ),
  );
  return spans.flat().sort((a, b) => a.start - b.start);
}

const overlaps = (spans) => spans.some((span, i) => i > 0 && span.start < spans[i - 1].end);

test('writes under the workspace lock never overlap across pages', async () => {
  const tabs = [await page(), await page()];
  const name = freshName();
  const locked = await lockedSpans(tabs, name, true);
  assert.equal(locked.length, 8);
  assert.deepEqual(new Set(locked.map((s) => s.which)), new Set([0, 1]));
  assert.equal(overlaps(locked), false);
  // The same tasks without coordination do overlap, so the check above can fail.
  assert.equal(overlaps(await lockedSpans(tabs, name, false)), true);
  for (const tab of tabs) await tab.close();
});

test('a committed change in one page reaches the other by broadcast', async () => {
  const name = freshName();
  const [writer, listener] = [await page(), await page()];
  await listener.evaluate(() => {
    window.heard = [];
    window.qvData.subscribe((message) => window.heard.push(message));
  });
  // A committed change of another database follows: the channel keeps one page's order, so once
  // its notice is heard every notice of the writes before it has been heard too.
  const marker = freshName();
  await writer.evaluate(
    async ({ name, marker }) => {
      const db = await window.qvData.openClinicDatabase(name);
      await db.run('syncMeta', 'readwrite', (tx) => tx.objectStore('syncMeta').put({ id: 'quiet' }));
      await db.run('customers', 'readwrite', (tx) => tx.objectStore('customers').put({ id: 'C1', name: '가' }));
      db.close();
      const other = await window.qvData.openClinicDatabase(marker);
      await other.run('customers', 'readwrite', (tx) => tx.objectStore('customers').put({ id: 'C1', name: '나' }));
      other.close();
    },
    { name, marker },
  );
  const heard = await waitUntil(
    () => listener.evaluate((marker) => window.heard.some((m) => m.database === marker) && window.heard, marker),
    "the other database's notice",
  );
  assert.deepEqual(
    heard.filter((message) => message.database !== marker),
    [{ kind: 'data', database: name }],
  );
  await writer.close();
  await listener.close();
});

test('a workspace copy whose digest does not match leaves nothing behind', async () => {
  const tab = await page();
  const result = await tab.evaluate(async (name) => {
    const q = window.qvData;
    const db = await q.openClinicDatabase(name, { announce: () => undefined });
    await q.runFirstRunSeed(
      db,
      { mainWindow: true, headquarters: false, recoveryActive: false, customerDataProtected: false },
      'dev-1',
    );
    db.close();
    const recoveries = async () =>
      (await indexedDB.databases()).map((d) => d.name).filter((n) => n.startsWith('quorvane-recovery-'));
    const capture = await q.captureWorkspace(name);
    const digest = await q.captureDigest(capture);
    let refused = null;
    try {
      await q.copyToRecoveryWorkspace(capture, { expectedDigest: 'f'.repeat(64) });
    } catch (error) {
      refused = error.message;
    }
    const afterRefusal = await recoveries();
    const copy = await q.copyToRecoveryWorkspace(capture, { expectedDigest: digest });
    await q.verifyRecoveryWorkspace(copy.name, digest);
    return {
      refused,
      afterRefusal,
      copied: copy.digest === digest,
      remaining: (await recoveries()).length,
      customers: copy.counts.customers,
    };
  }, freshName());
  assert.deepEqual(result, {
    refused: '복구 사본이 보관 파일과 일치하지 않습니다.',
    afterRefusal: [],
    copied: true,
    remaining: 1,
    customers: 4,
  });
  await tab.close();
});
