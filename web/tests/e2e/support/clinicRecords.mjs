// Reading and seeding the clinic database of a page of the program's origin with IndexedDB alone,
// for browser tests that need records the pages would take many steps to make.

/** The live records of one store of the page's clinic database. */
export function storedRecords(page, store) {
  return page.evaluate(async (store) => {
    const names = (await indexedDB.databases()).map((database) => database.name);
    const name = names.find((candidate) => candidate.includes('paired-desktop'));
    const db = await new Promise((resolve, reject) => {
      const request = indexedDB.open(name);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    const all = await new Promise((resolve, reject) => {
      const request = db.transaction(store).objectStore(store).getAll();
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    db.close();
    return all;
  }, store);
}

/** Puts `records` ({store: [record…]}) into the page's clinic database, each with the common envelope of `storeId`. */
export function seedRecords(page, storeId, records) {
  return page.evaluate(
    async ({ storeId, records }) => {
      const names = (await indexedDB.databases()).map((database) => database.name);
      const name = names.find((candidate) => candidate.includes('paired-desktop'));
      const db = await new Promise((resolve, reject) => {
        const request = indexedDB.open(name);
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
      const now = new Date().toISOString();
      const envelope = { storeId, createdAt: now, updatedAt: now, revision: 1, deletedAt: null, deviceId: null };
      await new Promise((resolve, reject) => {
        const tx = db.transaction(Object.keys(records), 'readwrite');
        for (const [store, list] of Object.entries(records)) {
          for (const record of list) tx.objectStore(store).put({ ...envelope, ...record });
        }
        tx.oncomplete = resolve;
        tx.onerror = () => reject(tx.error);
      });
      db.close();
    },
    { storeId, records },
  );
}

/** The keys of the page's `syncMeta` store. */
export function syncMetaKeys(page) {
  return page.evaluate(async () => {
    const names = (await indexedDB.databases()).map((database) => database.name);
    const name = names.find((candidate) => candidate.includes('paired-desktop'));
    const db = await new Promise((resolve, reject) => {
      const request = indexedDB.open(name);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    const keys = await new Promise((resolve, reject) => {
      const request = db.transaction('syncMeta').objectStore('syncMeta').getAllKeys();
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    db.close();
    return keys.map(String);
  });
}
