// Customer list import: 5,000 CSV rows read, checked and registered through the import run (the
// basic registration of each row under its derived request id, the phone index entry, the outbox
// entry and the stored result) in Chromium and in the desktop host's engine (WebKitGTK,
// bench/engine.mjs). The floor is putRecords of the same customer records in one transaction of a
// database of the same schema, in the same page and engine.
// Prints JSON lines {"name","value","unit","goal"} (scripts/bench).
//   node bench/customer-import.bench.mjs [rows]
import { startDataHarness } from '../tests/browser/support/dataHarness.mjs';
import { inChromiumAndEngine } from './engine.mjs';

const count = Number(process.argv[2] ?? 5000);
const harness = await startDataHarness();

/** Imports the rows in `page` (the data harness), then the floor, and prints the figures. */
async function measure(page, suffix) {
  const figures = await page.evaluate(async (count) => {
    const { openClinicDatabase, putRecords, customers } = window.qvData;
    const actor = {
      id: 'STAFF-D',
      role: 'director',
      storeId: 'STORE-1',
      authenticated: true,
      authorizationSource: 'paired-native-pin',
      authGrantId: 'g',
    };
    const family = '김이박최정강조윤장임';
    const given = ['하늘', '서준', '지민', '민수', '다온', '하온', '서연', '지우', '도윤', '예린'];
    const rows = Array.from({ length: count }, (_, i) => {
      const phone = `010${String(10000000 + i * 7919).slice(-8)}`;
      const month = String((i % 12) + 1).padStart(2, '0');
      return `${family[i % 10]}${given[Math.floor(i / 10) % 10]}${i},1985.${month}.15,${phone.slice(0, 3)}-${phone.slice(3, 7)}-${phone.slice(7)}`;
    });
    // Files hold at most 1,000 customers: the rows come in files of 1,000.
    const files = [];
    for (let start = 0; start < count; start += 1000)
      files.push(`이름,생년월일,전화번호\r\n${rows.slice(start, start + 1000).join('\r\n')}\r\n`);
    const context = { actor, deviceId: 'bench-device', pcHost: true };
    const time = async (work) => {
      const start = performance.now();
      await work();
      return Math.round(performance.now() - start);
    };
    const out = {};
    let created = 0;
    // Why rows of a file were not created: the run's stop and each failed row's cause.
    const notCreated = [];
    let records = [];
    const program = async () => {
      const db = await openClinicDatabase(`bench-import-${Date.now()}`, { announce: () => undefined });
      out.importMs = await time(async () => {
        for (const text of files) {
          const decoded = customers.decodeCsv(new TextEncoder().encode(text));
          const table = customers.readTable(customers.parseCsv(decoded.text));
          const phones = await customers.storePhones(db, actor.storeId, table.rows);
          const preview = customers.previewRows(table.rows, table.columns, phones, '2026-12-14');
          const run = await customers.runCustomerImport(
            db,
            preview.filter((r) => r.valid),
            context,
          );
          created += run.created;
          if (run.stopped) notCreated.push(`file ${files.indexOf(text) + 1}: the run stopped: ${run.stopped}`);
          for (const row of run.results.filter((r) => r.outcome !== 'created'))
            notCreated.push(
              `file ${files.indexOf(text) + 1}, row ${row.row}: ${row.outcome}` +
                (row.outcome === 'failed' ? ` (${row.reason}${row.cause ? `; ${row.cause}` : ''})` : ''),
            );
        }
      });
      records = await db.readAll('customers');
      db.close();
    };
    const floor = async () => {
      const source = records.length > 0 ? records : null;
      const db = await openClinicDatabase(`bench-import-floor-${Date.now()}`, { announce: () => undefined });
      const plain = (source ?? rows.map((row, i) => ({ id: `QV-${i}`, name: row.split(',')[0] }))).map((r) => ({
        ...r,
      }));
      out.floorMs = await time(() =>
        db.run('customers', 'readwrite', (tx) => putRecords(tx, 'customers', plain, { deviceId: 'bench-device' })),
      );
      db.close();
    };
    // The floor writes the records the import made, so it runs second.
    await program();
    await floor();
    out.created = created;
    out.notCreated = notCreated;
    return out;
  }, count);
  if (figures.created !== count) {
    // The reasons repeat for every row of a refused file: each is told once, with how often.
    const told = new Map();
    for (const line of figures.notCreated) {
      const reason = line.replace(/, row \d+/, '');
      told.set(reason, (told.get(reason) ?? 0) + 1);
    }
    const reasons = [...told].map(([reason, times]) => (times > 1 ? `${reason} (${times} rows)` : reason));
    throw new Error(
      `the import created ${figures.created} of ${count} customers${suffix}: ${reasons.join('; ') || 'no row was refused'}`,
    );
  }
  const figure = (name, value, unit, goal) =>
    console.log(JSON.stringify({ name, value, unit, ...(goal === undefined ? {} : { goal }) }));
  const n = count.toLocaleString('en-US');
  figure(`customer CSV import, ${n} rows${suffix}`, figures.importMs, 'ms', 2);
  figure(`customer CSV import, ${n} rows${suffix}_floor`, figures.floorMs, 'ms');
}

try {
  await inChromiumAndEngine(
    async (page, suffix) => {
      await page.goto(`${harness.origin}/`);
      await page.waitForFunction(() => window.qvData !== undefined);
      await measure(page, suffix);
    },
    { programWindow: true },
  );
} finally {
  await harness.close();
}
