import { describe, expect, it, vi } from 'vitest';
import { failure } from './outcomes';
import { CUSTOMER_DATA_PROTECTED, openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import { phonesInUse, saveCustomerBasic, type BasicContext } from '../../../src/data/customers/basic';
import {
  CSV_MESSAGES,
  decodeCsv,
  importRequestId,
  parseCsv,
  previewRows,
  readTable,
  type PreviewRow,
} from '../../../src/data/customers/csv';
import {
  IMPORT_STORE_FAILED,
  importSummary,
  storePhones,
  runCustomerImport,
  type ImportRun,
} from '../../../src/data/customers/import';
import { saveIntake, type IntakeOptions } from '../../../src/data/customers/intake';
import {
  customerRows,
  customerSearchIndex,
  rankCustomerMatches,
  readingSizeOf,
  searchCustomers,
  sortCustomers,
  switcherHits,
} from '../../../src/data/customers/list';
import {
  DEFAULT_QUESTIONS,
  consultationSnapshot,
  emptyIntakeForm,
  mergeQuestions,
} from '../../../src/data/customers/questions';
import { GOAL_OPTIONS } from '../../../src/data/customers/questions';
import { setTestCustomersArchived, testCustomers } from '../../../src/data/customers/testCustomers';

let counter = 0;
const open = () => openClinicDatabase(`qv-customers-${Date.now()}-${counter++}`, { announce: () => undefined });
const director = {
  id: 'STAFF-D',
  role: 'director',
  storeId: 'STORE-1',
  authenticated: true as const,
  authorizationSource: 'paired-native-pin',
  authGrantId: 'grant-1',
};
const context = (over: Partial<BasicContext> = {}): BasicContext => ({
  actor: director,
  deviceId: 'DEV-1',
  pcHost: true,
  now: new Date('2026-12-14T03:00:00Z'),
  ...over,
});
const basic = (over: Record<string, unknown> = {}) => ({
  requestId: crypto.randomUUID(),
  storeId: 'STORE-1',
  name: '정다온',
  birth: '1990-01-31',
  phone: '01012345678',
  ...over,
});

describe('basic registration', () => {
  it('shows the first of two family members sharing a phone as a candidate and registers the second only after review', async () => {
    const db = await open();
    const first = await saveCustomerBasic(db, basic(), context());
    expect(first.status).toBe('created');
    const customer = (first as { customer: Record<string, unknown> }).customer;
    expect(customer).toMatchObject({
      phone: '010-1234-5678',
      phoneNormalized: '01012345678',
      age: 36,
      synthetic: true,
    });
    expect(String(customer.id)).toMatch(/^QV-SYNTH-[0-9a-f-]{36}$/);

    const second = basic({ name: '정하온', birth: '1992-05-05' });
    const candidates = await saveCustomerBasic(db, second, context());
    expect(candidates).toMatchObject({ status: 'phone_candidates', candidates: [{ id: customer.id, name: '정다온' }] });
    // A review naming another person's details is refused.
    expect(
      (
        await failure(() =>
          saveCustomerBasic(db, basic({ name: '다른 사람', sharedPhoneReviewId: second.requestId }), context()),
        )
      ).code,
    ).toBe('CUSTOMER_BASIC_REVIEW_INVALID');
    const created = await saveCustomerBasic(
      db,
      { ...second, requestId: crypto.randomUUID(), sharedPhoneReviewId: second.requestId },
      context(),
    );
    expect(created.status).toBe('created');
    expect((await db.readAll('customers')).length).toBe(2);
    // The outbox holds both creations; the phone entry names the latest customer.
    expect((await db.readAll('syncOutbox')).map((item) => item.operation)).toEqual(['create', 'create']);
  });

  it.each([
    ['a request id that is not a UUID', { requestId: 'abc' }, 'CUSTOMER_BASIC_INPUT'],
    ['30 February', { birth: '1990-02-30' }, 'CUSTOMER_BASIC_INPUT'],
    ['a birth in the future', { birth: '2027-01-01' }, 'CUSTOMER_BASIC_INPUT'],
    ['nine phone digits', { phone: '010123456' }, 'CUSTOMER_BASIC_INPUT'],
    ['a control character in the name', { name: '정\n다온' }, 'CUSTOMER_BASIC_INPUT'],
    ['an unknown member', { extra: 1 }, 'CUSTOMER_BASIC_INPUT'],
    ['another store', { storeId: 'STORE-2' }, 'AUTH'],
  ])('refuses %s', async (_case, over, code) => {
    const db = await open();
    expect((await failure(() => saveCustomerBasic(db, basic(over), context()))).code).toBe(code);
    expect(await db.readAll('customers')).toEqual([]);
  });

  it('answers a repeated request from its result, refuses it changed, and keeps imports to directors on the store PC', async () => {
    const db = await open();
    const request = basic();
    const first = await saveCustomerBasic(db, request, context());
    expect(await saveCustomerBasic(db, request, context())).toEqual(first);
    expect((await failure(() => saveCustomerBasic(db, { ...request, name: '정다은' }, context()))).code).toBe(
      'CUSTOMER_BASIC_REQUEST_CHANGED',
    );
    const therapist = { ...director, id: 'STAFF-T', role: 'therapist' };
    expect((await failure(() => saveCustomerBasic(db, request, context({ actor: therapist })))).message).toBe(
      '다른 직원 또는 매장의 저장 요청입니다.',
    );
    const imported = basic({ phone: '01099998888', dataOrigin: 'customer-import' });
    expect((await failure(() => saveCustomerBasic(db, imported, context({ actor: therapist })))).message).toBe(
      '고객 명단 가져오기는 매장 PC의 관리자만 사용할 수 있습니다.',
    );
    expect((await failure(() => saveCustomerBasic(db, imported, context({ pcHost: false })))).code).toBe('AUTH');
  });
});

describe('CSV import', () => {
  it.each([
    ['a quote inside a field', '이름,생년월일,전화번호\r\n정"다온,19900131,01012345678', CSV_MESSAGES.quote],
    ['an unclosed quote', '이름,생년월일,전화번호\n"정다온,19900131,01012345678', CSV_MESSAGES.unclosed],
    ['a header only', '이름,생년월일,전화번호\n\n', CSV_MESSAGES.tooFew],
    ['rows of unequal length', '이름,생년월일,전화번호\n정다온,19900131', CSV_MESSAGES.columns],
    [
      '101 columns',
      `이름,생년월일,전화번호${',메모'.repeat(98)}\n정다온,19900131,01012345678${','.repeat(98)}`,
      CSV_MESSAGES.tooWide,
    ],
    [
      'a row of 101 columns under a header of 3',
      `이름,생년월일,전화번호\n정다온,19900131,01012345678${','.repeat(98)}`,
      CSV_MESSAGES.tooWide,
    ],
    ['1,001 customers', `이름,생년월일,전화번호\n${'가,19900131,01012345678\n'.repeat(1001)}`, CSV_MESSAGES.tooMany],
  ])('refuses %s', (_case, text, message) => {
    expect(() => readTable(parseCsv(text))).toThrow(message);
  });

  it('reads quoted fields with doubled quotes, line breaks and blank records, numbering rows by file line', () => {
    const records = parseCsv('이름,메모\r\n"정 ""다온""","둘째\n줄"\r\n\r\n이하온,x\n');
    expect(records).toEqual([
      { line: 1, fields: ['이름', '메모'] },
      { line: 2, fields: ['정 "다온"', '둘째\n줄'] },
      { line: 5, fields: ['이하온', 'x'] },
    ]);
  });

  it('accepts exactly 100 columns', () => {
    expect(
      readTable(parseCsv(`이름,생년월일,전화번호${',메모'.repeat(97)}\n정다온,19900131,01012345678${','.repeat(97)}`))
        .header,
    ).toHaveLength(100);
  });

  it('accepts exactly 1,000 customers', () => {
    expect(
      readTable(parseCsv(`이름,생년월일,전화번호\n${'가,19900131,01012345678\n'.repeat(1000)}`)).rows,
    ).toHaveLength(1000);
  });

  it('finds the columns by their usual titles and checks every row', () => {
    const table = readTable(
      parseCsv(
        [
          '고객명, 휴대폰 번호 ,생일,메모',
          '정다온,010-1234-5678,1990.01.31,',
          ',01011112222,19900131,',
          '이하온,+82 10 1111 2222,19900131,',
          '박서연,01033334444,1990/02/30,',
          '최지우,01033335555,2030-01-01,',
          '한결,01033336666,1990-01/31,',
          '윤슬,(02) 9876-5432,19851231,',
          '윤슬 동생,02-9876-5432,19871231,',
          '기존,01077778888,19700101,',
          '글자,010-77ab-2222,19900131,',
          '글자 열한자리,010-1234-5678x,19900131,',
        ].join('\n'),
      ),
    );
    expect(table.columns).toEqual({ name: 0, birth: 2, phone: 1 });
    const rows = previewRows(table.rows, table.columns, new Set(['01077778888']), '2026-12-14');
    // A bad phone keeps no digits of its own: the row shows what the file holds.
    expect(rows.map((r) => [r.row, r.valid, r.birth, r.phone, r.phoneText, r.errors])).toEqual([
      [2, true, '1990-01-31', '01012345678', '010-1234-5678', []],
      [3, false, '1990-01-31', '01011112222', '01011112222', [CSV_MESSAGES.nameMissing]],
      [4, false, '1990-01-31', '', '+82 10 1111 2222', [CSV_MESSAGES.phone]],
      [5, false, '', '01033334444', '01033334444', [CSV_MESSAGES.birthReal]],
      [6, false, '', '01033335555', '01033335555', [CSV_MESSAGES.birthFuture]],
      [7, false, '', '01033336666', '01033336666', [CSV_MESSAGES.birthFormat]],
      [8, false, '1985-12-31', '0298765432', '(02) 9876-5432', [CSV_MESSAGES.phoneInFile]],
      [9, false, '1987-12-31', '0298765432', '02-9876-5432', [CSV_MESSAGES.phoneInFile]],
      [10, false, '1970-01-01', '01077778888', '01077778888', [CSV_MESSAGES.phoneExisting]],
      [11, false, '1990-01-31', '', '010-77ab-2222', [CSV_MESSAGES.phone]],
      [12, false, '1990-01-31', '', '010-1234-5678x', [CSV_MESSAGES.phone]],
    ]);
  });

  it('refuses the same column for two fields', () => {
    expect(() => previewRows([], { name: 0, birth: 0, phone: 1 }, new Set(), '2026-12-14')).toThrow(
      CSV_MESSAGES.distinct,
    );
  });

  it('decodes UTF-8 with its byte-order mark, EUC-KR as CP949, and refuses other bytes', () => {
    const utf8 = new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode('이름')]);
    expect(decodeCsv(utf8)).toEqual({ text: '이름', encoding: 'UTF-8' });
    // "이름" in EUC-KR.
    expect(decodeCsv(new Uint8Array([0xc0, 0xcc, 0xb8, 0xa7]))).toEqual({ text: '이름', encoding: 'CP949' });
    expect(() => decodeCsv(new Uint8Array([0xff, 0xff, 0xff]))).toThrow(CSV_MESSAGES.encoding);
    expect(() => decodeCsv(new Uint8Array(2 * 1024 * 1024 + 1))).toThrow(CSV_MESSAGES.tooLarge);
  });

  it('derives each row request id from its content as a version-4 UUID', () => {
    const id = importRequestId('STORE-1', '정다온', '1990-01-31', '01012345678');
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(importRequestId('STORE-1', '정다온', '1990-01-31', '01012345678')).toBe(id);
    expect(importRequestId('STORE-2', '정다온', '1990-01-31', '01012345678')).not.toBe(id);
  });

  // Stored results are found again by these ids: a row imported before must keep its id.
  it.each<[[string, string, string, string], string]>([
    [['STORE-1', '정다온', '1990-01-31', '01012345678'], '479db61a-970a-4e95-ab9a-d22b70c1f0c0'],
    [['', '', '', ''], 'd16d157f-7e46-45fe-a63e-099bb9e8a328'],
    [['STORE-1', 'Kim "Q" \\ Lee', '1985-12-15', '0212345678'], '6677c7cb-db3d-4ad6-bafb-8fcd83e0c8bb'],
    [['STORE-1', '가'.repeat(120), '2001-02-28', '01099998888'], '8f9f3d79-a35d-4e67-bea5-4fbde807e613'],
    [['STORE-1', '김😀하늘', '1970-07-07', '01000000000'], '3e53de36-3490-41eb-a70c-d56f956b0e95'],
    [['STORE-1', 'aaaaaaa', '1990-01-31', '01012345678'], '663876ff-36f7-463f-b56d-7b1216aa05d9'],
  ])('keeps the request id of %j', (row, id) => {
    expect(importRequestId(...row)).toBe(id);
  });

  it('imports a file once: the second run of the same rows creates nobody', async () => {
    const db = await open();
    const table = readTable(
      parseCsv('이름,생년월일,전화번호\n정다온,1990.01.31,010-1234-5678\n이하온,19920505,01022223333\n'),
    );
    const rows = previewRows(table.rows, table.columns, new Set(), '2026-12-14');
    const first = await runCustomerImport(db, rows, context());
    expect(first).toMatchObject({ created: 2, others: 0, stopped: null });
    const stored = await db.readAll<Record<string, unknown>>('customers');
    expect(stored.find((c) => c.name === '정다온')).toMatchObject({
      birth: '1990-01-31',
      phoneNormalized: '01012345678',
      source: 'customer-import',
    });
    // A director signed in through the hub registers synchronised customers, but an imported list
    // stays on this PC: dated ids, never marked for synchronisation.
    for (const customer of stored) {
      expect(customer.id).toMatch(/^QV-261214-[0-9A-Z]{6}$/);
      expect(customer).not.toHaveProperty('synthetic');
      expect(customer).not.toHaveProperty('syncScope');
    }
    const second = await runCustomerImport(db, rows, context());
    expect(second).toMatchObject({ created: 0, others: 2 });
    expect(second.results.map((r) => r.outcome)).toEqual(['excluded', 'excluded']);
    expect(await db.readAll('customers')).toHaveLength(2);
  });

  const importRow = (row: number, name: string, phone: string): PreviewRow => ({
    row,
    name,
    birth: '1990-01-31',
    birthText: '1990-01-31',
    phone,
    phoneText: phone,
    errors: [],
    valid: true,
  });
  const manyRows = (count: number) =>
    Array.from({ length: count }, (_, i) =>
      importRow(i + 2, `고객${i}`, `010${String(20000000 + i).padStart(8, '0')}`),
    );

  it('reads the database as often for a file of 200 rows as for one of 10', async () => {
    const readMethods = [
      [IDBObjectStore.prototype, ['get', 'getAll', 'getAllKeys', 'getKey', 'count', 'openCursor', 'openKeyCursor']],
      [IDBIndex.prototype, ['get', 'getAll', 'getAllKeys', 'getKey', 'count', 'openCursor', 'openKeyCursor']],
    ] as const;
    const readsOf = async (rows: PreviewRow[]) => {
      const db = await open();
      const spies = readMethods.flatMap(([prototype, names]) =>
        names.map((name) => vi.spyOn(prototype as unknown as Record<string, () => unknown>, name)),
      );
      try {
        expect((await runCustomerImport(db, rows, context())).created).toBe(rows.length);
        return spies.reduce((sum, spy) => sum + spy.mock.calls.length, 0);
      } finally {
        spies.forEach((spy) => spy.mockRestore());
      }
    };
    const few = await readsOf(manyRows(10));
    expect(few).toBeGreaterThan(0);
    expect(await readsOf(manyRows(200))).toBe(few);
  });

  // A promise and its listeners per write cost the engine more than the write itself asks.
  it('writes a file of 200 rows with as many request listeners as one of 10', async () => {
    const listenersOf = async (rows: PreviewRow[]) => {
      const db = await open();
      const spy = vi.spyOn(IDBRequest.prototype, 'addEventListener');
      try {
        expect((await runCustomerImport(db, rows, context())).created).toBe(rows.length);
        return spy.mock.calls.length;
      } finally {
        spy.mockRestore();
      }
    };
    const few = await listenersOf(manyRows(10));
    expect(await listenersOf(manyRows(200))).toBe(few);
  });

  // Peers and later runs read these records as stored: the same rows must store the same bytes.
  it('stores the records of an imported file exactly as before', async () => {
    const db = await open();
    let next = 0;
    const counting = vi.spyOn(crypto, 'getRandomValues').mockImplementation((bytes) => {
      const view = new Uint8Array((bytes as Uint8Array).buffer);
      for (let i = 0; i < view.length; i++) view[i] = next++ & 0xff;
      return bytes;
    });
    try {
      const table = readTable(
        parseCsv('이름,생년월일,전화번호\n정다온,1990.01.31,010-1234-5678\n이하온,19920505,0212345678\n'),
      );
      const rows = previewRows(table.rows, table.columns, new Set(), '2026-12-14');
      expect((await runCustomerImport(db, rows, context())).created).toBe(2);
    } finally {
      counting.mockRestore();
    }
    const stored = Object.fromEntries(
      await Promise.all(['customers', 'syncMeta', 'syncOutbox'].map(async (name) => [name, await db.readAll(name)])),
    );
    expect(JSON.stringify(stored, null, 1)).toMatchInlineSnapshot(`
      "{
       "customers": [
        {
         "id": "QV-261214-012345",
         "storeId": "STORE-1",
         "name": "정다온",
         "birth": "1990-01-31",
         "phone": "010-1234-5678",
         "phoneNormalized": "01012345678",
         "age": 36,
         "gender": "",
         "job": "",
         "referral": "",
         "createdByStaffId": "STAFF-D",
         "source": "customer-import",
         "createdAt": "2026-12-14T03:00:00.000Z",
         "updatedAt": "2026-12-14T03:00:00.000Z",
         "revision": 1,
         "deletedAt": null,
         "deviceId": "DEV-1"
        },
        {
         "id": "QV-261214-6789AB",
         "storeId": "STORE-1",
         "name": "이하온",
         "birth": "1992-05-05",
         "phone": "02-1234-5678",
         "phoneNormalized": "0212345678",
         "age": 34,
         "gender": "",
         "job": "",
         "referral": "",
         "createdByStaffId": "STAFF-D",
         "source": "customer-import",
         "createdAt": "2026-12-14T03:00:00.000Z",
         "updatedAt": "2026-12-14T03:00:00.000Z",
         "revision": 1,
         "deletedAt": null,
         "deviceId": "DEV-1"
        }
       ],
       "syncMeta": [
        {
         "id": "customer-basic-request:1fa2ec0b-09b4-4ed2-b8a7-55adc9101ad4",
         "kind": "customer-basic-request",
         "actorId": "STAFF-D",
         "storeId": "STORE-1",
         "original": "{\\"requestId\\":\\"1fa2ec0b-09b4-4ed2-b8a7-55adc9101ad4\\",\\"storeId\\":\\"STORE-1\\",\\"name\\":\\"이하온\\",\\"birth\\":\\"1992-05-05\\",\\"phone\\":\\"0212345678\\",\\"dataOrigin\\":\\"customer-import\\"}",
         "details": "{\\"name\\":\\"이하온\\",\\"birth\\":\\"1992-05-05\\",\\"phone\\":\\"0212345678\\"}",
         "result": {
          "status": "created",
          "requestId": "1fa2ec0b-09b4-4ed2-b8a7-55adc9101ad4",
          "customer": {
           "id": "QV-261214-6789AB",
           "storeId": "STORE-1",
           "name": "이하온",
           "birth": "1992-05-05",
           "phone": "02-1234-5678",
           "phoneNormalized": "0212345678",
           "age": 34,
           "gender": "",
           "job": "",
           "referral": "",
           "createdByStaffId": "STAFF-D",
           "source": "customer-import",
           "createdAt": "2026-12-14T03:00:00.000Z",
           "updatedAt": "2026-12-14T03:00:00.000Z",
           "revision": 1,
           "deletedAt": null,
           "deviceId": "DEV-1"
          }
         }
        },
        {
         "id": "customer-basic-request:479db61a-970a-4e95-ab9a-d22b70c1f0c0",
         "kind": "customer-basic-request",
         "actorId": "STAFF-D",
         "storeId": "STORE-1",
         "original": "{\\"requestId\\":\\"479db61a-970a-4e95-ab9a-d22b70c1f0c0\\",\\"storeId\\":\\"STORE-1\\",\\"name\\":\\"정다온\\",\\"birth\\":\\"1990-01-31\\",\\"phone\\":\\"01012345678\\",\\"dataOrigin\\":\\"customer-import\\"}",
         "details": "{\\"name\\":\\"정다온\\",\\"birth\\":\\"1990-01-31\\",\\"phone\\":\\"01012345678\\"}",
         "result": {
          "status": "created",
          "requestId": "479db61a-970a-4e95-ab9a-d22b70c1f0c0",
          "customer": {
           "id": "QV-261214-012345",
           "storeId": "STORE-1",
           "name": "정다온",
           "birth": "1990-01-31",
           "phone": "010-1234-5678",
           "phoneNormalized": "01012345678",
           "age": 36,
           "gender": "",
           "job": "",
           "referral": "",
           "createdByStaffId": "STAFF-D",
           "source": "customer-import",
           "createdAt": "2026-12-14T03:00:00.000Z",
           "updatedAt": "2026-12-14T03:00:00.000Z",
           "revision": 1,
           "deletedAt": null,
           "deviceId": "DEV-1"
          }
         }
        },
        {
         "id": "customer-phone:01012345678",
         "customerId": "QV-261214-012345",
         "phoneNormalized": "01012345678",
         "updatedAt": "2026-12-14T03:00:00.000Z",
         "deviceId": "DEV-1"
        },
        {
         "id": "customer-phone:0212345678",
         "customerId": "QV-261214-6789AB",
         "phoneNormalized": "0212345678",
         "updatedAt": "2026-12-14T03:00:00.000Z",
         "deviceId": "DEV-1"
        }
       ],
       "syncOutbox": [
        {
         "id": "sync:customers:QV-261214-012345",
         "outboxVersion": 7,
         "syncMode": "v7-outbox",
         "storeId": "STORE-1",
         "storeName": "customers",
         "recordId": "QV-261214-012345",
         "operation": "create",
         "revision": 1,
         "baseRevision": null,
         "actorId": "STAFF-D",
         "deviceId": "DEV-1",
         "actorAuthenticated": true,
         "authorizationSource": "paired-native-pin",
         "authGrantId": "grant-1",
         "automaticTransmissionAllowed": false,
         "transmissionBlockedReason": "not_synthetic_sync_scope",
         "createdAt": "2026-12-14T03:00:00.000Z",
         "updatedAt": "2026-12-14T03:00:00.000Z",
         "status": "pending",
         "payload": {
          "id": "QV-261214-012345",
          "storeId": "STORE-1",
          "name": "정다온",
          "birth": "1990-01-31",
          "phone": "010-1234-5678",
          "phoneNormalized": "01012345678",
          "age": 36,
          "gender": "",
          "job": "",
          "referral": "",
          "createdByStaffId": "STAFF-D",
          "source": "customer-import",
          "createdAt": "2026-12-14T03:00:00.000Z",
          "updatedAt": "2026-12-14T03:00:00.000Z",
          "revision": 1,
          "deletedAt": null,
          "deviceId": "DEV-1"
         }
        },
        {
         "id": "sync:customers:QV-261214-6789AB",
         "outboxVersion": 7,
         "syncMode": "v7-outbox",
         "storeId": "STORE-1",
         "storeName": "customers",
         "recordId": "QV-261214-6789AB",
         "operation": "create",
         "revision": 1,
         "baseRevision": null,
         "actorId": "STAFF-D",
         "deviceId": "DEV-1",
         "actorAuthenticated": true,
         "authorizationSource": "paired-native-pin",
         "authGrantId": "grant-1",
         "automaticTransmissionAllowed": false,
         "transmissionBlockedReason": "not_synthetic_sync_scope",
         "createdAt": "2026-12-14T03:00:00.000Z",
         "updatedAt": "2026-12-14T03:00:00.000Z",
         "status": "pending",
         "payload": {
          "id": "QV-261214-6789AB",
          "storeId": "STORE-1",
          "name": "이하온",
          "birth": "1992-05-05",
          "phone": "02-1234-5678",
          "phoneNormalized": "0212345678",
          "age": 34,
          "gender": "",
          "job": "",
          "referral": "",
          "createdByStaffId": "STAFF-D",
          "source": "customer-import",
          "createdAt": "2026-12-14T03:00:00.000Z",
          "updatedAt": "2026-12-14T03:00:00.000Z",
          "revision": 1,
          "deletedAt": null,
          "deviceId": "DEV-1"
         }
        }
       ]
      }"
    `);
  });

  it('keeps nothing of a file whose write was refused, and stores every record of each row once it runs again', async () => {
    const db = await open();
    const rows = manyRows(3);
    // Every new customer gets the same id: the second one's write is refused.
    const sameId = vi.spyOn(crypto, 'getRandomValues').mockImplementation((bytes) => bytes);
    let refused;
    try {
      refused = await runCustomerImport(db, rows, context());
    } finally {
      sameId.mockRestore();
    }
    expect(refused.results.map((r) => r.outcome)).toEqual(['failed', 'failed', 'failed']);
    // Drawn again a few times, the id stays taken: what refused the file is told for each row.
    expect(refused.results.map((r) => r.reason)).toEqual(Array(3).fill(expect.stringMatching(/^ConstraintError: /)));
    for (const store of ['customers', 'syncMeta', 'syncOutbox']) expect(await db.readAll(store)).toEqual([]);

    const stored = await runCustomerImport(db, rows, context());
    expect(stored.created).toBe(3);
    const customers = await db.readAll<Record<string, unknown>>('customers');
    const meta = new Map((await db.readAll<Record<string, unknown>>('syncMeta')).map((m) => [m.id, m]));
    const outbox = new Map((await db.readAll<Record<string, unknown>>('syncOutbox')).map((o) => [o.recordId, o]));
    expect(customers).toHaveLength(3);
    for (const [i, row] of rows.entries()) {
      const customer = customers.find((c) => c.id === stored.results[i].customerId)!;
      expect(customer).toMatchObject({ name: row.name, phoneNormalized: row.phone, source: 'customer-import' });
      expect(meta.get(`customer-phone:${row.phone}`)).toEqual({
        id: `customer-phone:${row.phone}`,
        customerId: customer.id,
        phoneNormalized: row.phone,
        updatedAt: customer.updatedAt,
        deviceId: 'DEV-1',
      });
      const requestId = importRequestId('STORE-1', row.name, row.birth, row.phone);
      expect(meta.get(`customer-basic-request:${requestId}`)).toMatchObject({
        kind: 'customer-basic-request',
        actorId: 'STAFF-D',
        storeId: 'STORE-1',
        result: { status: 'created', requestId, customer },
      });
      expect(outbox.get(customer.id)).toMatchObject({
        id: `sync:customers:${customer.id}`,
        storeName: 'customers',
        operation: 'create',
        status: 'pending',
        payload: customer,
      });
    }
    expect(meta.size).toBe(6);
  });

  it('draws another id for a new customer whose id the store or the file already holds', async () => {
    // Ids are the day and six random characters: the first draws here all give "000000".
    const heldId = 'QV-261214-000000';
    const cases = [
      { name: 'a stored customer holds it', stored: true, sameDraws: 1 },
      { name: 'a customer stored earlier and deleted holds it', stored: 'deleted', sameDraws: 1 },
      { name: 'two rows of the file draw it', stored: false, sameDraws: 2 },
      { name: 'a stored customer holds it and the next draws give it again', stored: true, sameDraws: 3 },
    ] as const;
    for (const { name, stored, sameDraws } of cases) {
      const db = await open();
      const held = { id: heldId, storeId: 'STORE-1', name: '기존 고객', phoneNormalized: '01011112222' };
      if (stored)
        await db.run('customers', 'readwrite', (tx) =>
          tx
            .objectStore('customers')
            .put({ ...held, deletedAt: stored === 'deleted' ? '2026-12-14T01:00:00.000Z' : null }),
        );
      const real = crypto.getRandomValues.bind(crypto);
      let same = sameDraws;
      const draws = vi
        .spyOn(crypto, 'getRandomValues')
        .mockImplementation((bytes) =>
          bytes instanceof Uint8Array && bytes.length === 6 && same-- > 0 ? bytes.fill(0) : real(bytes),
        );
      let run: ImportRun;
      try {
        run = await runCustomerImport(db, manyRows(3), context());
      } finally {
        draws.mockRestore();
      }
      expect(
        run.results.map((r) => r.outcome),
        name,
      ).toEqual(['created', 'created', 'created']);
      const customers = await db.run('customers', 'readonly', (tx) => tx.objectStore('customers').getAll());
      const ids = run.results.map((r) => r.customerId!);
      expect(new Set(ids).size, name).toBe(3);
      expect(
        ids.every((id) => /^QV-261214-[0-9A-Z]{6}$/.test(id)),
        name,
      ).toBe(true);
      expect(customers.map((c) => c.id).sort(), name).toEqual([...ids, ...(stored ? [heldId] : [])].sort());
      if (stored)
        expect(
          customers.find((c) => c.id === heldId),
          name,
        ).toMatchObject(held);
      // The row that drew the held id first took the next draw; a row that drew a fresh id kept it.
      if (!stored)
        expect(
          ids.filter((id) => id === heldId),
          name,
        ).toHaveLength(1);
    }
  });

  // A row still in an open transaction may yet be lost (the window closes, the program ends):
  // the progress never counts it as done.
  it('counts a row in the progress only once the transaction holding it has ended', async () => {
    const db = await open();
    let writing = 0;
    const watched: ClinicDatabase = Object.assign(Object.create(db) as ClinicDatabase, {
      run: async (...args: Parameters<ClinicDatabase['run']>) => {
        writing++;
        try {
          return await db.run(...args);
        } finally {
          writing--;
        }
      },
    });
    const told: Array<[number, number, boolean]> = [];
    const run = await runCustomerImport(watched, manyRows(1500), context(), {
      onProgress: (position, total) => told.push([position, total, writing > 0]),
    });
    expect(run.created).toBe(1500);
    expect(await db.readAll('customers')).toHaveLength(1500);
    expect(told).toEqual([
      [0, 1500, false],
      [1000, 1500, false],
      [1500, 1500, false],
    ]);
  });

  it('leaves out phones the store has, archived or earlier in the file, and answers repeats from the stored result', async () => {
    const db = await open();
    await db.run('customers', 'readwrite', (tx) =>
      tx.objectStore('customers').put({
        id: 'QV-ARCHIVED',
        storeId: 'STORE-1',
        name: '보관 고객',
        phoneNormalized: '01055550000',
        archived: true,
        deletedAt: null,
      }),
    );
    const rows = [
      importRow(2, '정다온', '01055550000'),
      importRow(3, '이하온', '01066660000'),
      importRow(4, '이하온 동생', '01066660000'),
      importRow(5, '박서연', '01077770000'),
    ];
    const first = await runCustomerImport(db, rows, context());
    expect(first.results.map((r) => r.outcome)).toEqual(['excluded', 'created', 'excluded', 'created']);
    expect((await db.readAll<Record<string, unknown>>('customers')).map((c) => c.name).sort()).toEqual([
      '박서연',
      '보관 고객',
      '이하온',
    ]);
    const meta = await db.readAll<Record<string, unknown>>('syncMeta');
    expect(meta.filter((m) => m.kind === 'customer-basic-request')).toHaveLength(2);
    const outbox = await db.readAll<Record<string, unknown>>('syncOutbox');
    expect(outbox.map((item) => (item.payload as Record<string, unknown>).name).sort()).toEqual(['박서연', '이하온']);

    // The customer of row 5 is deleted: its row is answered from the stored result, which no longer holds.
    const removed = first.results[3].customerId!;
    await db.run('customers', 'readwrite', async (tx) => {
      const store = tx.objectStore('customers');
      await store.put({ ...(await store.get(removed)), deletedAt: '2026-12-14T04:00:00.000Z' });
    });
    const again = await runCustomerImport(db, rows.slice(3), context());
    expect(again.results.map((r) => r.outcome)).toEqual(['failed']);
    expect((await db.readAll('customers')).length).toBe(2);
  });

  it('answers a repeated row from its stored result when the shop holds too many requests to read their keys at once', async () => {
    const db = await open();
    await db.run('syncMeta', 'readwrite', (tx) =>
      Promise.all(
        Array.from({ length: 20_000 }, (_, i) =>
          tx.objectStore('syncMeta').put({ id: `customer-basic-request:old-${i}`, kind: 'customer-basic-request' }),
        ),
      ),
    );
    const rows = manyRows(3);
    expect((await runCustomerImport(db, rows, context())).created).toBe(3);
    // The customer of the first row is deleted since: only its stored result tells.
    const [first] = await db.readAll<Record<string, unknown>>('customers');
    await db.run('customers', 'readwrite', (tx) =>
      tx.objectStore('customers').put({ ...first, deletedAt: '2026-12-14T04:00:00.000Z' }),
    );
    const again = await runCustomerImport(db, rows, context());
    expect(again.results.map((r) => r.outcome)).toEqual(
      rows.map((row) => (row.phone === first.phoneNormalized ? 'failed' : 'excluded')),
    );
  });

  it.each([
    ['few customers around the phones, read at once', 3],
    ['many customers around the phones, looked up phone by phone', 60],
  ])('finds the phones in use with %s', async (_case, neighbours) => {
    const db = await open();
    const customer = (id: string, phone: string, over: Record<string, unknown> = {}) => ({
      id,
      storeId: 'STORE-1',
      phoneNormalized: phone,
      deletedAt: null,
      ...over,
    });
    const stored = [
      customer('C-LIVE', '01030000000'),
      customer('C-ARCHIVED', '01030000010', { archived: true }),
      customer('C-DELETED', '01030000020', { deletedAt: '2026-12-01T00:00:00.000Z' }),
      customer('C-OTHER-STORE', '01030000030', { storeId: 'STORE-2' }),
      ...Array.from({ length: neighbours }, (_, i) => customer(`C-N${i}`, `0103000010${String(i).padStart(2, '0')}`)),
    ];
    await db.run('customers', 'readwrite', (tx) => Promise.all(stored.map((c) => tx.objectStore('customers').put(c))));
    const asked = ['01030000000', '01030000010', '01030000020', '01030000030', '01030000040', '01030000199'];
    const inUse = await db.run(['customers'], 'readonly', (tx) => phonesInUse(tx, 'STORE-1', asked));
    expect([...inUse].sort()).toEqual(['01030000000', '01030000010']);
  });

  /** What `work` gives, and how many customers it read whole. */
  const customersRead = async <T>(work: () => Promise<T>) => {
    let read = 0;
    const spies = [IDBObjectStore.prototype, IDBIndex.prototype].flatMap((prototype) =>
      (['get', 'getAll', 'openCursor'] as const).map((name) => {
        const original = prototype[name] as (...args: unknown[]) => IDBRequest;
        return vi.spyOn(prototype, name).mockImplementation(function (
          this: IDBObjectStore | IDBIndex,
          ...args: unknown[]
        ) {
          const store = this instanceof IDBIndex ? this.objectStore : this;
          const request = original.apply(this, args);
          request.addEventListener('success', () => {
            const result: unknown = request.result;
            if (store.name === 'customers') read += Array.isArray(result) ? result.length : result ? 1 : 0;
          });
          return request;
        } as never);
      }),
    );
    try {
      return { result: await work(), read };
    } finally {
      spies.forEach((spy) => spy.mockRestore());
    }
  };

  it("reads in the import's transaction no customer whose phone the file does not name", async () => {
    const db = await open();
    const rows = manyRows(5);
    // Customers whose phones sort between the file's.
    const between = Array.from({ length: 30 }, (_, i) => ({
      id: `C-B${i}`,
      storeId: 'STORE-1',
      phoneNormalized: `0102000000${i % 4}${i % 10}`,
      deletedAt: null,
    }));
    await db.run('customers', 'readwrite', (tx) => Promise.all(between.map((c) => tx.objectStore('customers').put(c))));
    const { read, result } = await customersRead(() => runCustomerImport(db, rows, context()));
    expect(result.created).toBe(5);
    expect(read).toBe(0);
  });

  // The preview of each file asks only about the file's own phones, not every customer of the store.
  it("finds at preview the store's customers of the file's phones in any column, reading no other customer", async () => {
    const db = await open();
    const customer = (id: string, phone: string, over: Record<string, unknown> = {}) => ({
      id,
      storeId: 'STORE-1',
      phoneNormalized: phone,
      deletedAt: null,
      ...over,
    });
    const others = Array.from({ length: 40 }, (_, i) => customer(`C-O${i}`, `0104000${String(i).padStart(4, '0')}`));
    const named = [
      customer('C-LIVE', '01030000000'),
      customer('C-ARCHIVED', '01030000010', { archived: true }),
      customer('C-DELETED', '01030000020', { deletedAt: '2026-12-01T00:00:00.000Z' }),
      customer('C-OTHER-STORE', '01030000030', { storeId: 'STORE-2' }),
      customer('C-MEMO', '01030000050'),
    ];
    await db.run('customers', 'readwrite', (tx) =>
      Promise.all([...others, ...named].map((c) => tx.objectStore('customers').put(c))),
    );
    const table = readTable(
      parseCsv(
        [
          '이름,생년월일,전화번호,메모',
          '정다온,1990.01.31,010-3000-0000,',
          '이하온,1990.01.31,010-3000-0010,',
          '박서준,1990.01.31,010-3000-0020,',
          '최지민,1990.01.31,010-3000-0030,',
          '강민수,1990.01.31,010-3000-0040,010-3000-0050',
          '',
        ].join('\n'),
      ),
    );
    const { read, result: phones } = await customersRead(() => storePhones(db, 'STORE-1', table.rows));
    expect([...phones].sort()).toEqual(['01030000000', '01030000010', '01030000050']);
    expect(read).toBeLessThanOrEqual(named.length);
    const existing = (columns: typeof table.columns) =>
      previewRows(table.rows, columns, phones, '2026-12-14')
        .filter((row) => row.errors.includes(CSV_MESSAGES.phoneExisting))
        .map((row) => row.name);
    expect(existing(table.columns)).toEqual(['정다온', '이하온']);
    // The memo column chosen as the phone after the file was read.
    expect(existing({ ...table.columns, phone: 3 })).toEqual(['강민수']);
  });

  it('stops the run on an authorisation failure and when the signed-in staff member changes', async () => {
    const db = await open();
    const table = readTable(parseCsv('이름,생년월일,전화번호\n정다온,19900131,01012345678\n'));
    const rows = previewRows(table.rows, table.columns, new Set(), '2026-12-14');
    const therapist = { ...director, role: 'therapist' };
    expect((await runCustomerImport(db, rows, context({ actor: therapist }))).stopped).toBe(
      '현재 로그인 권한을 확인하지 못해 중단했습니다. 계정과 매장을 확인해주세요.',
    );
    expect((await runCustomerImport(db, rows, context(), { sameActor: () => false })).stopped).toBe(
      '로그인 계정이나 매장이 바뀌어 가져오기를 중단했습니다. 다시 파일을 선택해주세요.',
    );
    expect(await db.readAll('customers')).toEqual([]);
  });
});

describe('the summary of an import run', () => {
  const RESULT = (created: number, others: number) =>
    `이번 처리: 등록 ${created}명 · 제외 또는 확인 실패 ${others}명. 완료된 행은 다시 등록하지 않습니다.`;
  const run = (results: ImportRun['results'], stopped: string | null = null): ImportRun => {
    const created = results.filter((r) => r.outcome === 'created').length;
    return { results, created, others: results.length - created, stopped };
  };
  it.each<[string, ImportRun, boolean, string[]]>([
    [
      'some rows registered',
      run([
        { row: 2, outcome: 'created', customerId: 'QV-1' },
        { row: 3, outcome: 'failed', cause: '저장소 거절' },
      ]),
      false,
      [RESULT(1, 1)],
    ],
    [
      'every row already known',
      run([
        { row: 2, outcome: 'excluded' },
        { row: 3, outcome: 'excluded' },
      ]),
      true,
      ['등록한 고객이 없습니다. 기존 연락처 확인 필요 · 제외 2명.', RESULT(0, 2)],
    ],
    [
      "every row refused by the store, with the store's reasons once each",
      run([
        { row: 2, outcome: 'excluded' },
        { row: 3, outcome: 'failed', cause: CUSTOMER_DATA_PROTECTED.message },
        { row: 4, outcome: 'failed', cause: CUSTOMER_DATA_PROTECTED.message },
        { row: 5, outcome: 'failed' },
      ]),
      true,
      [
        '등록한 고객이 없습니다. 기존 연락처 확인 필요 · 제외 1명, 저장 확인 실패 · 재시도 가능 3명.',
        RESULT(0, 4),
        CUSTOMER_DATA_PROTECTED.message,
        IMPORT_STORE_FAILED,
      ],
    ],
    [
      'a run stopped early',
      run([], '로그인 계정이나 매장이 바뀌어 가져오기를 중단했습니다. 다시 파일을 선택해주세요.'),
      true,
      ['로그인 계정이나 매장이 바뀌어 가져오기를 중단했습니다. 다시 파일을 선택해주세요.'],
    ],
  ])('%s', (_name, given, failed, lines) => {
    expect(importSummary(given)).toEqual({ failed, lines });
  });

  it("names the store's refusal when no row could be stored", async () => {
    const db = await openClinicDatabase(`qv-customers-${Date.now()}-${counter++}`, {
      announce: () => undefined,
      customerDataProtected: () => true,
    });
    const rows = Array.from({ length: 5 }, (_, i): PreviewRow => ({
      row: i + 2,
      name: `고객${i}`,
      birth: '1990-01-31',
      birthText: '1990-01-31',
      phone: `0103000000${i}`,
      phoneText: `0103000000${i}`,
      errors: [],
      valid: true,
    }));
    const result = await runCustomerImport(db, rows, context());
    expect(importSummary(result)).toEqual({
      failed: true,
      lines: [
        '등록한 고객이 없습니다. 저장 확인 실패 · 재시도 가능 5명.',
        RESULT(0, 5),
        CUSTOMER_DATA_PROTECTED.message,
      ],
    });
    expect(await db.readAll('customers')).toEqual([]);
    db.close();
  });
});

describe('customer list', () => {
  const customers = [
    {
      id: 'C1',
      name: '김하늘',
      phone: '010-2345-6781',
      phoneNormalized: '01023456781',
      concern: '어깨 결림',
      createdAt: '2026-01-01',
    },
    {
      id: 'C2',
      name: '이서준',
      phone: '02-1234-5678',
      phoneNormalized: '0212345678',
      concern: '허리',
      createdAt: '2026-03-01',
    },
    {
      id: 'C3',
      name: '가나다',
      phone: '',
      phoneNormalized: '01099990000',
      concern: '',
      createdAt: '2026-02-01',
      deletedAt: '2026-04-01',
    },
  ];
  const visits = [
    { id: 'V1', customerId: 'C1', date: '2026-11-01', createdAt: 'a' },
    { id: 'V2', customerId: 'C1', date: '2026-12-01', createdAt: 'b' },
    { id: 'V3', customerId: 'C2', date: '2026-12-10', createdAt: 'c', deletedAt: 'x' },
  ];
  const rows = customerRows(customers, visits);

  it.each([
    ['', ['C1', 'C2']],
    ['하늘', ['C1']],
    ['1234', ['C2']],
    ['02-1234', ['C2']],
    ['2026-12-01', ['C1']],
    ['방문 기록 없음', ['C2']],
    ['허리', ['C2']],
  ])('finds %j', (query, ids) => {
    expect(searchCustomers(rows, query).map((r) => r.id)).toEqual(ids);
  });

  it.each([
    ['narrowing by letters', ['김', '김하', '김하늘', '김하늘1']],
    ['widening again', ['김하늘1', '김하', '김', '']],
    ['a new word after a hit', ['하늘', '하늘x', '허리']],
    ['digits narrowing past the dash', ['010', '010-', '010-5', '010-55', '0105']],
    ['digits then a letter', ['12', '12a', '12']],
    ['upper and lower case, spaces around', ['AB', ' ab', 'abc ']],
  ])('the index finds what a full scan finds: %s', (_, queries) => {
    const family = ['김', '이', '박'];
    const given = ['하늘', '하온', 'AB', 'abc'];
    const many = customerRows(
      Array.from({ length: 300 }, (_, i) => ({
        id: `C${i}`,
        name: `${family[i % 3]}${given[i % 4]}${i % 7 === 0 ? '' : i}`,
        phone: i % 5 === 0 ? '' : `010-${String(5000 + i).padStart(4, '0')}-12${i % 10}0`,
        phoneNormalized: `0105${String(i).padStart(3, '0')}12${i % 10}0`,
        concern: i % 2 ? '허리' : '어깨 결림',
        createdAt: '2026-01-01',
      })),
      [],
    );
    const index = customerSearchIndex(many);
    for (const query of queries) {
      expect(
        index.search(query).map((r) => r.id),
        query,
      ).toEqual(searchCustomersByScan(many, query));
    }
  });

  it('orders by last visit, name or registration', () => {
    expect(sortCustomers(rows, 'recent').map((r) => r.id)).toEqual(['C1', 'C2']);
    expect(sortCustomers(rows, 'name').map((r) => r.id)).toEqual(['C1', 'C2']);
    expect(sortCustomers(rows, 'registered').map((r) => r.id)).toEqual(['C2', 'C1']);
    expect(rows[0]).toMatchObject({ visitCount: 2, lastVisit: '2026-12-01' });
  });

  it('ranks exact hits before prefixes before other hits', () => {
    const list = customerRows(
      [
        { id: 'A', name: '김하', phoneNormalized: '01011112222' },
        { id: 'B', name: '하늘', phoneNormalized: '01033334444' },
        { id: 'C', name: '하', phoneNormalized: '01055556666' },
      ],
      [],
    );
    expect(rankCustomerMatches(list, '하').map((r) => r.id)).toEqual(['C', 'B', 'A']);
  });

  it.each([
    ['', []],
    ['   ', []],
    ['하늘', ['C1']],
    ['0', ['C1', 'C2']],
    ['02-1234', ['C2']],
    ['가나다', []],
  ])('the customer switcher finds %j as the list does, newest visit first', (query, ids) => {
    expect(switcherHits(rows, query).map((r) => r.id)).toEqual(ids);
  });

  it.each([
    [null, 10.5],
    ['9', 9],
    ['13.5', 13.5],
    [' 18 ', 18],
    ['18.0', 18],
    ['11', 10.5],
    ['8', 10.5],
    ['19.5', 10.5],
    ['1e1', 10.5],
    ['', 10.5],
    ['큰 글씨', 10.5],
  ])('keeps the reading size %j as %j points', (stored, points) => {
    expect(readingSizeOf(stored)).toBe(points);
  });
});

describe('questionnaire', () => {
  it('gives the default goal options the return check-in goal ids', () => {
    const goals = DEFAULT_QUESTIONS.find((q) => q.field === 'goals')!;
    expect(goals.options.map((o) => o.value)).toEqual(GOAL_OPTIONS.map(([id]) => id));
    expect(goals.options.map((o) => o.value)).toContain('circulation');
  });

  it('merges a store list over the defaults without changing a default field or kind', () => {
    const merged = mergeQuestions([
      { id: '3', field: 'job', kind: 'text', label: '불편 부위', required: false },
      { id: 'x1', label: '', options: ['가', '나'] },
      { id: '1', required: true },
    ]);
    expect(merged[0]).toMatchObject({ id: '3', field: 'concerns', kind: 'multi', label: '불편 부위', required: false });
    expect(merged[1]).toMatchObject({ field: null, label: '새 상담 항목', group: '고민·목표', kind: 'multi' });
    expect(merged[1].options.map((o) => o.id)).toEqual(['x1-legacy-0', 'x1-legacy-1']);
    expect(merged[2].required).toBe(false);
    expect(merged).toHaveLength(3);
    // A legacy list without kinds and fields gets the preference questions appended.
    expect(mergeQuestions([{ id: '1' }, { id: '3' }]).map((q) => q.id)).toEqual([
      '1',
      '3',
      'aroma',
      'preferredCare',
      'dislikedCare',
    ]);
  });

  it('snapshots the answers with labels in the chosen language', () => {
    const form = { ...emptyIntakeForm(), concerns: ['neck'], pressure: 3 };
    const snapshot = consultationSnapshot(mergeQuestions(undefined), form, 'ja');
    const concerns = snapshot.questions.find((q) => q.field === 'concerns')!;
    expect(concerns).toMatchObject({ answer: ['neck'], answerLabels: ['首・肩'] });
    expect(snapshot.questions.find((q) => q.field === 'pressure')!.answerLabels).toEqual(['普通']);
    expect(snapshot.questions.find((q) => q.field === 'goals')!.answer).toEqual([]);
  });
});

describe('saving an intake', () => {
  const form = () => ({
    ...emptyIntakeForm(),
    name: '정다온',
    birth: '19900131',
    phone: '01012345678',
    gender: '여성',
    concerns: ['neck'],
    goals: ['circulation'],
  });
  const submission = () => ({
    form: form(),
    language: 'ko' as const,
    consultationSnapshot: consultationSnapshot(mergeQuestions(undefined), form(), 'ko'),
  });
  const options = (over: Partial<IntakeOptions> = {}): IntakeOptions => ({
    customerId: null,
    intakeRequestId: crypto.randomUUID(),
    ...over,
  });
  const ctx = { actor: director, deviceId: 'DEV-1', now: new Date('2026-12-14T03:00:00Z') };

  it('creates customer, visit and intake once per request and refuses a new customer whose phone exists', async () => {
    const db = await open();
    const request = options();
    const saved = await saveIntake(db, submission(), request, ctx);
    expect(saved.customer).toMatchObject({
      visit: '첫 방문',
      lastVisit: '2026-12-14',
      status: '상담 대기',
      concern: '목·어깨 / 목표: 부종·순환',
    });
    expect(saved.visit).toMatchObject({
      date: '2026-12-14',
      round: '첫 방문',
      status: 'intake-complete',
      goals: ['circulation'],
    });
    expect(saved.intake).toMatchObject({ language: 'ko', visitId: saved.visit.id });
    expect(await saveIntake(db, submission(), request, ctx)).toEqual(saved);
    const again = await failure(() => saveIntake(db, submission(), options(), ctx));
    expect(again).toMatchObject({ code: 'CUSTOMER_SELECTION_REQUIRED' });
    expect((again as { candidates?: unknown[] }).candidates).toHaveLength(1);
    expect(await db.readAll('visits')).toHaveLength(1);
  });

  it('links the chosen appointment once and refuses a changed one', async () => {
    const db: ClinicDatabase = await open();
    const first = await saveIntake(db, submission(), options(), ctx);
    const customerId = String(first.customer.id);
    const appointment = {
      id: 'APT-1',
      storeId: 'STORE-1',
      seriesId: null,
      date: '2026-12-14',
      start: 600,
      end: 660,
      customerId,
      customerName: '정다온',
      segments: [],
      note: '',
      status: 'booked' as const,
      revision: 1,
      createdAt: 'a',
      createdBy: 'STAFF-D',
      updatedAt: 'a',
      updatedBy: 'STAFF-D',
    };
    await db.run('localAppointments', 'readwrite', (tx) => tx.objectStore('localAppointments').put(appointment));
    const customer = await db.readOne<Record<string, unknown>>('customers', customerId);
    const basis = { id: customerId, revision: Number(customer!.revision) };
    expect(
      (
        await failure(() =>
          saveIntake(
            db,
            submission(),
            options({ customerId, customerBasis: basis, appointmentSelection: { ...appointment, start: 630 } }),
            ctx,
          ),
        )
      ).code,
    ).toBe('APPOINTMENT_LINK_STALE');
    const linked = await saveIntake(
      db,
      submission(),
      options({ customerId, customerBasis: basis, appointmentSelection: appointment }),
      ctx,
    );
    expect(linked.visit.appointmentLink).toMatchObject({
      schema: 'QV-APPOINTMENT-VISIT-1',
      snapshot: { id: 'APT-1', status: 'booked' },
    });
    expect(linked.customer).toMatchObject({ visit: '재방문' });
    const now = await db.readOne<Record<string, unknown>>('customers', customerId);
    expect(
      (
        await failure(() =>
          saveIntake(
            db,
            submission(),
            options({
              customerId,
              customerBasis: { id: customerId, revision: Number(now!.revision) },
              appointmentSelection: appointment,
            }),
            ctx,
          ),
        )
      ).code,
    ).toBe('APPOINTMENT_ALREADY_LINKED');
    expect(
      (await failure(() => saveIntake(db, submission(), options({ appointmentSelection: appointment }), ctx))).code,
    ).toBe('APPOINTMENT_LINK_SCOPE');
  });
});

describe('test customers', () => {
  it('puts synthetic customers aside and back, keeps their visits, and refuses customers of real data or another store', async () => {
    const db = await open();
    await db.run(['customers', 'visits'], 'readwrite', async (tx) => {
      for (const c of [
        { id: 'QV-SYNTH-1', name: '가상 고객', storeId: 'STORE-1', synthetic: true, revision: 1 },
        { id: 'QV-2', name: '실제 고객', storeId: 'STORE-1', revision: 1 },
        { id: 'QV-SYNTH-3', name: '다른 매장', storeId: 'STORE-2', synthetic: true, revision: 1 },
      ]) {
        await tx.objectStore('customers').put(c);
      }
      await tx
        .objectStore('visits')
        .put({ id: 'V1', customerId: 'QV-SYNTH-1', storeId: 'STORE-1', date: '2026-12-01' });
    });
    const ctx = { actor: director, deviceId: 'DEV-1' };
    for (const [ids, code] of [
      [['QV-2'], 'NOT_TEST'],
      [['QV-SYNTH-3'], 'NOT_FOUND'],
      [[], 'INPUT'],
    ] as const) {
      expect((await failure(() => setTestCustomersArchived(db, [...ids], true, ctx))).code).toBe(code);
    }
    expect(await setTestCustomersArchived(db, ['QV-SYNTH-1'], true, ctx)).toBe(1);
    expect(await setTestCustomersArchived(db, ['QV-SYNTH-1'], true, ctx)).toBe(0);
    const read = () =>
      db.run(['customers', 'visits'], 'readonly', async (tx) => ({
        customers: (await tx.objectStore('customers').getAll()) as Array<Record<string, unknown>>,
        visits: (await tx.objectStore('visits').getAll()) as Array<Record<string, unknown>>,
      }));
    let stored = await read();
    expect(customerRows(stored.customers, stored.visits).map((r) => r.id)).toEqual(['QV-2', 'QV-SYNTH-3']);
    const aside = testCustomers(stored.customers, 'STORE-1');
    expect(aside.archived.map((c) => [c.id, c.archivedBy])).toEqual([['QV-SYNTH-1', 'STAFF-D']]);
    expect(stored.visits).toHaveLength(1);
    expect(await setTestCustomersArchived(db, ['QV-SYNTH-1'], false, ctx)).toBe(1);
    stored = await read();
    const back = customerRows(stored.customers, stored.visits).find((r) => r.id === 'QV-SYNTH-1');
    expect(back?.visitCount).toBe(1);
  });
});

/** The type-ahead's rule as a plain scan of every row, to check the index against. */
function searchCustomersByScan(rows: ReturnType<typeof customerRows>, query: string): string[] {
  const q = query.trim().toLowerCase();
  if (q === '') return rows.map((r) => r.id);
  const digitQuery = /^[\d\s-]+$/.test(q) ? q.replace(/\D/g, '') : '';
  return rows
    .filter((row) => {
      const c = row.customer;
      const fields = [c.name, c.phone, c.phoneNormalized, c.concern, row.lastVisit ?? '방문 기록 없음'].map((f) =>
        String(f ?? ''),
      );
      if (fields.some((field) => field.toLowerCase().includes(q))) return true;
      return (
        digitQuery !== '' &&
        [c.phone, c.phoneNormalized].some((f) =>
          String(f ?? '')
            .replace(/\D/g, '')
            .includes(digitQuery),
        )
      );
    })
    .map((r) => r.id);
}
