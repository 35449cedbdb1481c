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

/**
 * Runs in the page: writes `count` saved text records of today (Seoul) in the PC lane of the
 * chart of `customerId`, each of six long paragraphs, stamped as the client stores them; their
 * ids in reading order.
 */
async function seedChartInPage(customerId, count, staffId) {
  const names = (await indexedDB.databases()).map((database) => database.name);
  const name = names.find((candidate) => candidate.includes('paired-desktop'));
  if (!name) throw new Error('no clinic database in the page');
  const db = await new Promise((resolve, reject) => {
    const request = indexedDB.open(name);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  const read = (store, key) =>
    new Promise((resolve, reject) => {
      const request = db.transaction(store).objectStore(store).get(key);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  try {
    const customer = await read('customers', customerId);
    if (!customer) throw new Error(`no customer ${customerId}`);
    const now = Date.now();
    const day = new Date(now + 9 * 3_600_000).toISOString().slice(0, 10);
    const ids = [];
    const records = Array.from({ length: count }, (_, i) => {
      const id = `CHART-DOC-00000000-0000-4000-8000-${String(i).padStart(12, '0')}`;
      ids.push(id);
      // Earlier today, one minute apart, the oldest first.
      const at = new Date(now - (count - i) * 60_000).toISOString();
      const blocks = Array.from({ length: 6 }, (_, j) => ({
        id: `seed-${i}-${j}`,
        text: `${i + 1}번째 기록 ${j + 1}: 어깨와 목의 긴장, 승모근 압통 2단계, 순환 관리 40분 후 가동 범위 개선`,
        bold: false,
        color: 'ink',
        size: 16,
      }));
      return {
        id,
        customerId,
        storeId: customer.storeId,
        visitId: null,
        createdByStaffId: staffId,
        lastEditedByStaffId: staffId,
        activeDomain: 'body',
        activeViewId: 'front',
        assessment: '',
        payload: {
          records: {},
          customFields: [],
          selectedPrograms: [],
          memo: blocks.map((block) => block.text).join('\n'),
          annotationsByView: {},
          document: {
            version: 1,
            date: day,
            origin: 'pc',
            authorId: staffId,
            authorName: '데모 실장',
            at,
            blocks,
            originals: [],
          },
        },
        createdAt: at,
        updatedAt: at,
        revision: 1,
        deletedAt: null,
        deviceId: 'DEVICE-SEEDED',
      };
    });
    await new Promise((resolve, reject) => {
      const tx = db.transaction('chartSessions', 'readwrite');
      for (const record of records) tx.objectStore('chartSessions').put(record);
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
    return ids;
  } finally {
    db.close();
  }
}

/**
 * Writes `count` saved text records of today in the PC lane of `customerId`'s chart, as if
 * written earlier today on this PC (a long day of charting); their ids, the oldest first.
 */
export function seedChartRecords(run, customerId, count, staffId = 'STAFF-DEMO-DIRECTOR') {
  return run.session.executeAsync(seedChartInPage, customerId, count, staffId);
}

/**
 * Runs in the page: puts `records` into `store` of the clinic database as stored records (a
 * fixture the page then reads as its own); true once written, null while the database or the
 * store is not there yet.
 */
export async function putInPage(store, records) {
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
      const tx = db.transaction(store, 'readwrite');
      for (const record of records) tx.objectStore(store).put(record);
      tx.oncomplete = () => resolve(true);
      tx.onerror = () => reject(tx.error);
    });
  } finally {
    db.close();
  }
}
