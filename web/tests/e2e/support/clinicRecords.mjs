import { waitLimit, waitUntil } from '../../browser/support/waits.mjs';

// Reading and seeding the clinic database of a page of the program's origin with IndexedDB alone,
// for browser tests that need records the pages would take many steps to make.

/**
 * Waits (up to the load-scaled wait limit) until the page's clinic database holds `stores`: a
 * page may show its first screen before its database has been created and upgraded, and a read
 * then would find the database without its stores.
 */
function clinicStores(page, stores) {
  return page.evaluate(
    async ({ stores, limitMs }) => {
      const deadline = Date.now() + limitMs;
      for (;;) {
        const names = (await indexedDB.databases()).map((database) => database.name);
        const name = names.find((candidate) => candidate.includes('paired-desktop'));
        if (name) {
          const db = await new Promise((resolve, reject) => {
            const request = indexedDB.open(name);
            request.onsuccess = () => resolve(request.result);
            request.onerror = () => reject(request.error);
          });
          const ready = stores.every((store) => db.objectStoreNames.contains(store));
          db.close();
          if (ready) return;
        }
        if (Date.now() > deadline) throw new Error(`the clinic database has no store ${stores.join(', ')}`);
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    },
    { stores, limitMs: waitLimit() },
  );
}

/** `getAll` or `getAllKeys` of one store of the page's clinic database. */
async function readStore(page, store, method) {
  await clinicStores(page, [store]);
  return page.evaluate(
    async ({ store, method }) => {
      const names = (await indexedDB.databases()).map((database) => database.name);
      const name = names.find((candidate) => candidate.includes('paired-desktop'));
      const db = await new Promise((resolve, reject) => {
        const request = indexedDB.open(name);
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
      const all = await new Promise((resolve, reject) => {
        const request = db.transaction(store).objectStore(store)[method]();
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
      db.close();
      return all;
    },
    { store, method },
  );
}

/** The live records of one store of the page's clinic database. */
export function storedRecords(page, store) {
  return readStore(page, store, 'getAll');
}

/**
 * The live records of `store` that `match` accepts, once there are any: for records a page
 * writes after it has shown its message.
 */
export function recordsOnceWritten(page, store, match) {
  return waitUntil(
    async () => {
      const found = (await storedRecords(page, store)).filter(match);
      return found.length > 0 && found;
    },
    `a matching record in ${store}`,
    { everyMs: 100 },
  );
}

/**
 * The seeded programs once the window's first synchronisation has published them (as synthetic
 * programs, in a new revision): what a test records against a program's revision, or an
 * aggregate of the catalogue, is made after that.
 */
export async function seededProgramsPublished(page) {
  let seeded = [];
  return waitUntil(
    async () => {
      seeded = (await storedRecords(page, 'programs')).filter(
        (program) => String(program.id).startsWith('PGM-') && !program.deletedAt,
      );
      return seeded.length > 0 && seeded.every((program) => program.synthetic === true) && seeded;
    },
    'the seeded programs published',
    { everyMs: 100 },
  ).catch((error) => {
    throw new Error(`${error.message}; seeded programs: ${JSON.stringify(seeded)}`);
  });
}

/** The record of `store` under `id`, or undefined. */
export async function storedRecord(page, store, id) {
  return (await storedRecords(page, store)).find((record) => record.id === id);
}

/** Puts `records` ({store: [record…]}) into the page's clinic database exactly as given, in one transaction. */
export async function putRecords(page, records) {
  await clinicStores(page, Object.keys(records));
  return page.evaluate(async (records) => {
    const names = (await indexedDB.databases()).map((database) => database.name);
    const name = names.find((candidate) => candidate.includes('paired-desktop'));
    const db = await new Promise((resolve, reject) => {
      const request = indexedDB.open(name);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    await new Promise((resolve, reject) => {
      const tx = db.transaction(Object.keys(records), 'readwrite');
      for (const [store, list] of Object.entries(records)) {
        for (const record of list) tx.objectStore(store).put(record);
      }
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
    db.close();
  }, records);
}

/** Tells the page's windows that the clinic database changed, as another window's synchronisation does. */
export async function announceSync(page) {
  await page.evaluate(async () => {
    const names = (await indexedDB.databases()).map((database) => database.name);
    const name = names.find((candidate) => candidate.includes('paired-desktop'));
    new BroadcastChannel('qv-local-workspaces-v1').postMessage({ kind: 'sync', database: name });
  });
}

/** The fields every stored record carries, for a record first written now in `storeId`. */
export function freshEnvelope(storeId, at = new Date().toISOString()) {
  return { storeId, createdAt: at, updatedAt: at, revision: 1, deletedAt: null };
}

/** Puts `records` ({store: [record…]}) into the page's clinic database, each with the common envelope of `storeId`. */
export function seedRecords(page, storeId, records) {
  const envelope = { ...freshEnvelope(storeId), deviceId: null };
  return putRecords(
    page,
    Object.fromEntries(
      Object.entries(records).map(([store, list]) => [store, list.map((record) => ({ ...envelope, ...record }))]),
    ),
  );
}

/** The keys of the page's `syncMeta` store. */
export async function syncMetaKeys(page) {
  return (await readStore(page, 'syncMeta', 'getAllKeys')).map(String);
}
