import { describe, expect, it } from 'vitest';
import { contextFor, failure } from './outcomes';
import { openClinicDatabase } from '../../../src/data/clinicDb';
import { saveCustomerBasic } from '../../../src/data/customers/basic';
import { buildRegionCatalog, regionCatalog, REGION_SOURCE } from '../../../src/data/customers/regionCatalog';
import { regionWithdrawal, saveCustomerRegions, type RegionSaveContext } from '../../../src/data/customers/regions';
import { REGION_SNAPSHOT } from '../../../src/data/customers/regionSnapshot';

const DIGEST = 'a'.repeat(64);
const snapshot = (regions: unknown[], over: Record<string, unknown> = {}) => ({
  version: `kr-legal-dong:${DIGEST}`,
  retrievedOn: '2026-10-12',
  source: REGION_SOURCE,
  textSha256: DIGEST,
  rows: 100,
  regions,
  ...over,
});
const SEOUL = [
  ['1100000000', '서울특별시', 'active'],
  ['1111000000', '서울특별시 종로구', 'active'],
  ['1111010100', '서울특별시 종로구 청운동', 'active'],
];

function refusal(action: () => unknown): string | undefined {
  try {
    action();
  } catch (error) {
    return (error as { code?: string }).code;
  }
  return undefined;
}

describe('region catalogue validation', () => {
  const cases: Array<[string, unknown]> = [
    ['a duplicate code', snapshot([...SEOUL, ['1111010100', '서울특별시 종로구 청운동', 'retired']])],
    ['a village code', snapshot([...SEOUL, ['1111010101', '서울특별시 종로구 청운동 가리', 'active']])],
    ['a code starting with zero', snapshot([...SEOUL, ['0111010100', '서울특별시 종로구 가동', 'active']])],
    ['an unknown state', snapshot([...SEOUL, ['1111010200', '서울특별시 종로구 신교동', 'closed']])],
    ['a name with a double blank', snapshot([...SEOUL, ['1111010200', '서울특별시  종로구 신교동', 'active']])],
    [
      'a name with a control character',
      snapshot([...SEOUL, ['1111010200', '서울특별시 종로구 신교\u0007동', 'active']]),
    ],
    ['a row that is not a triple', snapshot([...SEOUL, ['1111010200', '서울특별시 종로구 신교동']])],
    [
      'an active locality without its district',
      snapshot([...SEOUL, ['1144010100', '서울특별시 마포구 아현동', 'active']]),
    ],
    [
      'an active locality under a retired district',
      snapshot([
        ...SEOUL,
        ['1144000000', '서울특별시 마포구', 'retired'],
        ['1144010100', '서울특별시 마포구 아현동', 'active'],
      ]),
    ],
    [
      'a locality not under its district name',
      snapshot([...SEOUL, ['1111010200', '서울특별시 중구 신교동', 'active']]),
    ],
    [
      'two province names for one province code',
      snapshot([...SEOUL, ['1111010200', '서울시 종로구 신교동', 'retired']]),
    ],
    ['only retired localities', snapshot([SEOUL[0], SEOUL[1], ['1111010100', '서울특별시 종로구 청운동', 'retired']])],
    ['a version that is not the digest', snapshot(SEOUL, { version: `kr-legal-dong:${'b'.repeat(64)}` })],
    ['an impossible retrieval date', snapshot(SEOUL, { retrievedOn: '2026-02-30' })],
    ['another source address', snapshot(SEOUL, { source: 'https://example.invalid/list' })],
    ['more regions than source rows', snapshot(SEOUL, { rows: 2 })],
    ['more than 100,000 source rows', snapshot(SEOUL, { rows: 100_001 })],
    ['no regions', snapshot([])],
  ];
  it.each(cases)('refuses a snapshot with %s', (_name, data) => {
    expect(refusal(() => buildRegionCatalog(data))).toBe('CUSTOMER_REGION_CATALOG_INVALID');
  });

  it('accepts the smallest valid snapshot', () => {
    expect(refusal(() => buildRegionCatalog(snapshot(SEOUL)))).toBeUndefined();
  });

  it('accepts the shipped snapshot, lists the self-governing city once as province and district', () => {
    const catalog = regionCatalog();
    expect(catalog.version).toBe(REGION_SNAPSHOT.version);
    expect(catalog.selectableCount).toBe(
      REGION_SNAPSHOT.regions.filter(
        ([code, , state]) => state === 'active' && code.endsWith('00') && !code.endsWith('00000'),
      ).length,
    );
    const provinces = catalog.provinces().map((row) => row.name);
    expect(provinces).toEqual([...provinces].sort(new Intl.Collator('ko').compare));
    expect(provinces.filter((name) => name === '세종특별자치시')).toHaveLength(1);
    expect(provinces).not.toContain('충청남도');
    expect(catalog.districts('36')).toEqual([{ code: '36110', provinceCode: '36', name: '세종특별자치시' }]);
    expect(catalog.districts('41').map((row) => row.name)).toEqual(['고양시 덕양구', '성남시 분당구']);
    expect(catalog.localities('11680').map((row) => row.name)).toEqual([
      '개포동',
      '대치동',
      '삼성동',
      '신사동',
      '역삼동',
    ]);
    expect(catalog.districts('99')).toEqual([]);
    expect(catalog.lookup('1168010100')).toMatchObject({
      level: 'locality',
      provinceCode: '11',
      districtCode: '11680',
    });
  });
});

describe('region selection', () => {
  const catalog = regionCatalog();
  it.each([
    ['a retired locality', '1168010700'],
    ['a district', '1168000000'],
    ['an unknown code', '1168099900'],
    ['a province', '1100000000'],
  ])('refuses to select %s', (_name, code) => {
    expect(refusal(() => catalog.select(code))).toBe('CUSTOMER_REGION_SELECTION_INVALID');
  });

  const current = { ...catalog.select('1168010100'), recordedAt: '2026-12-14T03:00:00.000Z' };
  it.each([
    ['empty', null],
    ['current', current],
    ['older_snapshot', { ...current, catalogVersion: `kr-legal-dong:${DIGEST}` }],
    ['older_snapshot', { ...current, catalogRetrievedOn: '2025-01-01' }],
    ['retired', { ...current, code: '1168010700', fullName: '서울특별시 강남구 서초동' }],
    ['unrecognized', { ...current, codeSystem: 'other' }],
    ['unrecognized', { ...current, code: '1168000000' }],
    ['unrecognized', { ...current, code: '1168099900' }],
    ['unrecognized', { ...current, catalogRetrievedOn: '2026-13-01' }],
    ['unrecognized', { ...current, fullName: ' 역삼동' }],
  ])('a stored selection is %s', (state, selection) => {
    expect(catalog.selectionState(selection)).toBe(state);
  });
});

describe('a region field withdrawn by another screen', () => {
  const cleared = (field: string, requestId = 'req-1') => ({ dataRequestRedactions: [{ requestId, field }] });
  const restricted = (fields: string[], wholeRecord = false) => ({
    customerUseRestricted: { requestIds: ['use-1'], wholeRecord, fields },
  });
  it.each([
    ['an untouched customer', {}, {}, false],
    ['the field cleared by a data request', {}, cleared('residenceRegion'), true],
    ['the other field cleared', {}, cleared('workRegion'), false],
    [
      'a second request clearing the field again',
      cleared('residenceRegion'),
      cleared('residenceRegion', 'req-2'),
      true,
    ],
    ['the same clearing seen again', cleared('residenceRegion'), cleared('residenceRegion'), false],
    ['the customer reduced to its skeleton', {}, { dataRequestRedacted: true }, true],
    ['the field restricted', {}, restricted(['residenceRegion']), true],
    ['another field restricted', {}, restricted(['concern']), false],
    ['the whole record restricted', {}, restricted([], true), true],
  ])('%s', (_, before, after, withdrawn) => {
    const mark = (record: Record<string, unknown>) => regionWithdrawal({ id: 'C1', ...record }, 'residenceRegion');
    expect(mark(after) !== mark(before)).toBe(withdrawn);
  });
});

describe('saving customer regions', () => {
  let counter = 0;
  const director = {
    id: 'STAFF-D',
    role: 'director',
    storeId: 'STORE-1',
    authenticated: true as const,
    authorizationSource: 'paired-native-pin',
    authGrantId: 'grant-1',
  };
  const context = contextFor<RegionSaveContext>(director, new Date('2026-12-14T03:00:00Z'), {
    deviceKind: 'desktop_client',
  });
  async function customer() {
    const db = await openClinicDatabase(`qv-regions-${Date.now()}-${counter++}`, { announce: () => undefined });
    const made = await saveCustomerBasic(
      db,
      { requestId: crypto.randomUUID(), storeId: 'STORE-1', name: '정다온', birth: '1990-01-31', phone: '01012345678' },
      { actor: director, deviceId: 'DEV-1', pcHost: true },
    );
    return { db, id: String((made as { customer: Record<string, unknown> }).customer.id) };
  }

  it('saves both fields, then clears only the work region', async () => {
    const { db, id } = await customer();
    const first = await saveCustomerRegions(
      db,
      {
        customerId: id,
        storeId: 'STORE-1',
        expectedRevision: 1,
        changes: { residenceRegion: '1168010100', workRegion: '1111010100' },
      },
      context(),
    );
    expect(first.customer).toMatchObject({
      revision: 2,
      lastEditedByStaffId: 'STAFF-D',
      residenceRegion: {
        codeSystem: 'kr-legal-dong',
        code: '1168010100',
        fullName: '서울특별시 강남구 역삼동',
        catalogRetrievedOn: '2026-10-12',
        recordedAt: '2026-12-14T03:00:00.000Z',
      },
      fieldBaseRevisions: { residenceRegion: 1, workRegion: 1 },
    });
    const second = await saveCustomerRegions(
      db,
      { customerId: id, storeId: 'STORE-1', expectedRevision: 2, changes: { workRegion: null } },
      context(),
    );
    expect(second.customer.workRegion).toBeNull();
    expect(second.customer.residenceRegion).toMatchObject({ code: '1168010100' });
    expect(second.customer.fieldBaseRevisions).toEqual({ residenceRegion: 1, workRegion: 2 });
    const outbox = await db.run(['syncOutbox'], 'readonly', (tx) => tx.objectStore('syncOutbox').getAll());
    expect(outbox.some((item: Record<string, unknown>) => item.recordId === id && item.operation === 'update')).toBe(
      true,
    );
  });

  const SEEN = { storeId: 'STORE-1', expectedRevision: 1, changes: { residenceRegion: '1168010100' } };
  const moved = { ...director, id: 'STAFF-OTHER' };
  it.each([
    ['a stale revision', { expectedRevision: 2 }, {}, 'CUSTOMER_REGION_STALE'],
    ['another store', { storeId: 'STORE-2' }, {}, 'CUSTOMER_REGION_INPUT'],
    ['a revision below 1', { expectedRevision: 0 }, {}, 'CUSTOMER_REGION_INPUT'],
    ['an extra key', { note: 'x' }, {}, 'CUSTOMER_REGION_INPUT'],
    ['empty changes', { changes: {} }, {}, 'CUSTOMER_REGION_INPUT'],
    ['an unknown field', { changes: { homeRegion: '1168010100' } }, {}, 'CUSTOMER_REGION_INPUT'],
    ['a district code', { changes: { residenceRegion: '1168000000' } }, {}, 'CUSTOMER_REGION_SELECTION_INVALID'],
    ['an unknown customer', { customerId: 'QV-NONE' }, {}, 'CUSTOMER_REGION_INPUT'],
    ['no device id', {}, { deviceId: null }, 'CUSTOMER_REGION_INPUT'],
    ['a phone', {}, { deviceKind: 'android_foldable' }, 'AUTH'],
    ['a reception role', {}, { actor: { ...director, role: 'reception' } }, 'AUTH'],
    ['a sign-in that moved', {}, { currentActor: () => moved }, 'AUTH'],
    ['a signed-out window', {}, { currentActor: () => null }, 'AUTH'],
  ])('refuses %s and leaves the customer as it was', async (_name, change, over, code) => {
    const { db, id } = await customer();
    const error = await failure(() =>
      saveCustomerRegions(db, { customerId: id, ...SEEN, ...change }, context(over as Partial<RegionSaveContext>)),
    );
    expect(error.code).toBe(code);
    const stored = await db.run(['customers'], 'readonly', (tx) => tx.objectStore('customers').get(id));
    expect(stored).toMatchObject({ revision: 1 });
    expect(stored.residenceRegion).toBeUndefined();
  });

  it('refuses a sign-in that changes while the save waits for its transaction', async () => {
    const { db, id } = await customer();
    let calls = 0;
    const error = await failure(() =>
      saveCustomerRegions(
        db,
        { customerId: id, ...SEEN },
        context({ currentActor: () => (++calls > 1 ? moved : director) }),
      ),
    );
    expect(error).toMatchObject({ code: 'AUTH', message: '매장 PC에서 현재 직원 로그인을 확인해주세요.' });
  });
});
