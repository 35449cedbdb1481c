// Reading the clinic database of the real window's page with IndexedDB alone, through the
// engine's WebDriver: what a page wrote, read back as stored.
import { waitUntil } from './realWindow.mjs';

/** Runs in the page: the records of `store` in the clinic database, or null while it lacks the store. */
export async function storeInPage(store) {
  const names = (await indexedDB.databases()).map((database) => database.name);
  const name = names.find((candidate) => candidate.includes('paired-desktop'));
  if (!name) return null;
  const db = await new Promise((resolve, reject) => {
    const request = indexedDB.open(name);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  try {
    if (!db.objectStoreNames.contains(store)) return null;
    return await new Promise((resolve, reject) => {
      const request = db.transaction(store).objectStore(store).getAll();
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  } finally {
    db.close();
  }
}

/** The records of `store` that `match` accepts, once there are any (the run's wait limit). */
export function recordsOnceWrittenIn(run, store, match, what = `a record in ${store}`) {
  return waitUntil(async () => {
    const records = await run.session.executeAsync(storeInPage, store);
    const found = (records ?? []).filter(match);
    return found.length > 0 ? found : null;
  }, what);
}
