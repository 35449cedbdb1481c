// Clinic database benchmark: write and read 10,000 customer records through the
// database layer (stamped writes, generic reads) in Chromium. The floor of the
// one-transaction write is raw IndexedDB puts of the same stamped records into
// a database of the same schema, in the same page and the same durability.
// Prints JSON lines {"name","value","unit"} (scripts/bench).
//   node bench/database.bench.mjs [records]
import { launchBrowser } from '../tests/browser/support/browser.mjs';
import { openHarnessPage, startDataHarness } from '../tests/browser/support/dataHarness.mjs';

const count = Number(process.argv[2] ?? 10000);
const harness = await startDataHarness();
const browser = await launchBrowser();
try {
  const page = await openHarnessPage(browser.context, harness.origin);
  const figures = await page.evaluate(async (count) => {
    const { openClinicDatabase, putRecord, putRecords } = window.qvData;
    const customer = (i) => ({
      id: `QV-260101-${i.toString(36).toUpperCase().padStart(6, '0')}`,
      name: `고객 ${i}`,
      phone: `010-${String(1000 + (i % 9000)).padStart(4, '0')}-${String(i % 10000).padStart(4, '0')}`,
      phoneNormalized: `010${String(1000 + (i % 9000)).padStart(4, '0')}${String(i % 10000).padStart(4, '0')}`,
      birth: '1990-01-01',
      visit: '재방문',
      source: 'basic-registration',
      concern: '어깨 결림과 허리 통증이 있어 주 1회 관리를 원함',
    });
    const context = { deviceId: 'bench-device' };
    const time = async (work) => {
      const start = performance.now();
      await work();
      return Math.round(performance.now() - start);
    };
    const out = {};
    const records = Array.from({ length: count }, (_, i) => customer(i));
    // The stamped copies the program writes, made in a scratch database outside the timing.
    const scratch = await openClinicDatabase(`bench-scratch-${Date.now()}`, { announce: () => undefined });
    const stamped = await scratch.run('customers', 'readwrite', (tx) => putRecords(tx, 'customers', records, context));
    scratch.close();
    const bulkProgram = async () => {
      const bulk = await openClinicDatabase(`bench-bulk-${Date.now()}`, { announce: () => undefined });
      out.writeBulkOneTransactionMs = await time(() =>
        bulk.run('customers', 'readwrite', (tx) => putRecords(tx, 'customers', records, context)),
      );
      bulk.close();
    };
    const bulkFloor = async () => {
      const raw = await openClinicDatabase(`bench-raw-${Date.now()}`, { announce: () => undefined });
      out.writeBulkOneTransactionFloorMs = await time(() =>
        raw.run('customers', 'readwrite', (tx) => {
          const store = tx.objectStore('customers');
          return Promise.all(stamped.map((record) => store.put(record)));
        }),
      );
      raw.close();
    };
    // Program and floor in either order, so neither always runs on a warmer engine.
    if (Math.random() < 0.5) {
      await bulkProgram();
      await bulkFloor();
    } else {
      await bulkFloor();
      await bulkProgram();
    }
    const one = await openClinicDatabase(`bench-one-${Date.now()}`, { announce: () => undefined });
    out.writeEachAwaitedOneTransactionMs = await time(() =>
      one.run('customers', 'readwrite', async (tx) => {
        for (let i = 0; i < count; i++) await putRecord(tx, 'customers', customer(i), context);
      }),
    );
    const batched = await openClinicDatabase(`bench-batched-${Date.now()}`, { announce: () => undefined });
    out.writeBatchesOf100Ms = await time(async () => {
      for (let start = 0; start < count; start += 100) {
        await batched.run('customers', 'readwrite', async (tx) => {
          for (let i = start; i < Math.min(count, start + 100); i++)
            await putRecord(tx, 'customers', customer(i), context);
        });
      }
    });
    let all = [];
    out.readAllMs = await time(async () => {
      all = await one.readAll('customers');
    });
    out.readAllRecords = all.length;
    out.readOne1000Ms = await time(async () => {
      for (let i = 0; i < 1000; i++) await one.readOne('customers', customer((i * 7) % count).id);
    });
    out.phoneIndexLookup1000Ms = await time(() =>
      one.run('customers', 'readonly', async (tx) => {
        const index = tx.objectStore('customers').index('phoneNormalized');
        for (let i = 0; i < 1000; i++) await index.getAll(customer(i * 9).phoneNormalized);
      }),
    );
    one.close();
    batched.close();
    return out;
  }, count);
  const figure = (name, value, unit) => console.log(JSON.stringify({ name, value, unit }));
  const n = count.toLocaleString('en-US');
  figure(`customers ${n}, putRecords in one transaction`, figures.writeBulkOneTransactionMs, 'ms');
  figure(`customers ${n}, putRecords in one transaction_floor`, figures.writeBulkOneTransactionFloorMs, 'ms');
  figure(`customers ${n}, putRecord awaited in one transaction`, figures.writeEachAwaitedOneTransactionMs, 'ms');
  figure(`customers ${n}, transactions of 100 putRecord`, figures.writeBatchesOf100Ms, 'ms');
  figure(`customers ${n}, readAll`, figures.readAllMs, 'ms');
  figure('1,000 readOne', figures.readOne1000Ms, 'ms');
  figure('1,000 phoneNormalized index look-ups', figures.phoneIndexLookup1000Ms, 'ms');
  if (figures.readAllRecords !== count) throw new Error(`readAll found ${figures.readAllRecords} records`);
} finally {
  await browser.close();
  await harness.close();
}
