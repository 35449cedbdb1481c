import { describe, expect, it } from 'vitest';
import { salesDetails, rateOf, type DetailOptions, type DetailSources } from '../../../src/data/sales/details';
import {
  filterRows,
  lastHeadquartersCheck,
  personalState,
  personalWindow,
  NO_FILTER,
} from '../../../src/data/sales/filters';
import { currentPeriod, type SaleRow } from '../../../src/data/sales/statistics';

const sale = (id: string, fields: Record<string, unknown>) => ({
  id,
  action: 'post',
  storeId: 'S',
  customerId: 'C1',
  programId: 'P1',
  nameSnapshot: '전신 케어',
  categorySnapshot: '체형',
  listPrice: 100_000,
  quantity: 1,
  internalSaleAmount: 80_000,
  discountAmount: 10_000,
  mileageAmount: 5_000,
  serviceAmount: 5_000,
  responsibleStaffId: 'ST1',
  ...fields,
});

const TODAY = '2026-12-14';
const options: DetailOptions = { period: 'all', category: '', today: TODAY, windowDays: 90, minimumSample: 10 };

function shop(): DetailSources {
  return {
    salesEntries: [
      sale('A', { saleDate: '2026-09-01' }),
      // C1 buys the same program again 60 days later: a re-registration.
      sale('B', { saleDate: '2026-10-31' }),
      sale('C', {
        customerId: 'C2',
        saleDate: '2026-12-14',
        programId: 'P2',
        nameSnapshot: '얼굴',
        categorySnapshot: '얼굴',
        internalSaleAmount: 50_000,
        listPrice: 50_000,
        discountAmount: 0,
        mileageAmount: 0,
        serviceAmount: 0,
        responsibleStaffId: 'ST2',
      }),
      // A cancelled sale counts nowhere.
      sale('D', { customerId: 'C3', saleDate: '2026-12-01' }),
      sale('D2', { customerId: 'C3', action: 'cancel', originalEntryId: 'D', saleDate: '2026-12-01' }),
    ],
    benefitEntries: [
      {
        id: 'U1',
        customerId: 'C1',
        actorId: 'ST1',
        unit: 'session',
        programId: 'P1',
        delta: -1,
        usageDelta: 1,
        occurredAt: '2026-12-14T02:00:00Z',
      },
      {
        id: 'U2',
        customerId: 'C2',
        actorId: 'ST2',
        unit: 'amount',
        programId: 'P2',
        delta: -30_000,
        usageDelta: 30_000,
        occurredAt: '2026-12-14T03:00:00Z',
      },
      // The cancel of a use gives its value back.
      {
        id: 'U3',
        customerId: 'C2',
        actorId: 'ST2',
        unit: 'amount',
        programId: 'P2',
        delta: 10_000,
        usageDelta: -10_000,
        occurredAt: '2026-12-14T04:00:00Z',
      },
      // A registration is no use.
      {
        id: 'R1',
        customerId: 'C1',
        unit: 'session',
        programId: 'P1',
        delta: 10,
        usageDelta: 0,
        occurredAt: '2026-12-14T01:00:00Z',
      },
    ],
    visits: [
      { id: 'V1', customerId: 'C1', date: '2026-09-01', round: '첫 방문' },
      { id: 'V2', customerId: 'C1', date: '2026-10-15', round: '2회차' },
      { id: 'V3', customerId: 'C2', date: '2026-12-14', round: '첫 방문' },
      { id: 'V4', customerId: 'C1', date: '2026-12-14', round: '재방문', responsibleTherapistId: 'ST1' },
    ],
    proposals: [
      { id: 'PR1', createdAt: '2026-09-01T01:00:00Z', programCategorySnapshot: '체형', status: 'presented' },
      { id: 'PR2', createdAt: '2026-12-14T01:00:00Z', programCategorySnapshot: '얼굴', status: 'selected' },
      { id: 'PR3', createdAt: '2026-12-14T01:00:00Z', programCategorySnapshot: '체형', status: 'presented' },
    ],
    careRecords: [
      {
        id: 'CR1',
        customerId: 'C1',
        visitId: 'V4',
        status: 'complete',
        therapistId: 'ST1',
        performedCareItems: [{ programId: 'P1' }, { programId: 'P2' }],
      },
      { id: 'CR2', customerId: 'C2', visitId: 'V3', status: 'draft', performedCareItems: [{ programId: 'P2' }] },
      {
        id: 'CR3',
        customerId: 'C1',
        visitId: 'V2',
        status: 'complete',
        therapistId: 'ST1',
        performedCareItems: [{ programId: 'P1' }],
      },
    ],
    programs: [
      { id: 'P1', name: '전신 케어', category: '체형', price: 100_000 },
      { id: 'P2', name: '얼굴', category: '얼굴', price: 50_000 },
    ],
  };
}

describe('care and customer details', () => {
  it('marks rates under the sample threshold and never shows a rate without a sample', () => {
    const table: [number, number, number, string][] = [
      [0, 0, 10, '표본 없음'],
      [1, 3, 10, '33% · 표본 부족'],
      [5, 10, 10, '50%'],
      [2, 3, 0, '67%'],
    ];
    for (const [n, d, min, text] of table) expect(rateOf(n, d, min).text, `${n}/${d}`).toBe(text);
  });

  it('gives the headline figures per period and category', () => {
    const table: [string, Partial<typeof options>, object][] = [
      ['all', {}, { amount: 210_000, deducted: 120_000, firstVisits: 2, returnVisits: 2, averagePerSale: 70_000 }],
      ['today', { period: 'today' }, { amount: 50_000, deducted: 120_000, firstVisits: 1, returnVisits: 1 }],
      ['this month', { period: 'month' }, { amount: 50_000, firstVisits: 1, returnVisits: 1 }],
      ['the body category', { category: '체형' }, { amount: 160_000, deducted: 100_000, averagePerSale: 80_000 }],
    ];
    for (const [name, change, expected] of table)
      expect(salesDetails(shop(), { ...options, ...change }), name).toMatchObject(expected);
    const all = salesDetails(shop(), options);
    // One of three proposals was chosen; one of two buyers re-registered within 90 days.
    expect([all.conversion.text, all.reRegistration.text]).toEqual(['33% · 표본 부족', '50% · 표본 부족']);
    expect(salesDetails(shop(), { ...options, minimumSample: 1 }).reRegistration.text).toBe('50%');
    expect(salesDetails(shop(), { ...options, period: 'today', category: '체형' }).conversion.text).toBe(
      '0% · 표본 부족',
    );
  });

  it('gives per program the ratios to the list price, returns and re-registrations', () => {
    const [body, face] = salesDetails(shop(), options).programs;
    expect(body).toMatchObject({ name: '전신 케어', customers: 1, sales: 2, amount: 160_000 });
    expect([body.discount?.text, body.mileage?.text, body.service?.text]).toEqual(['10%', '5%', '5%']);
    // C1 visited on 15 October, within 90 days of the sale of 1 September.
    expect([body.returnVisit.text, body.reRegistration.text]).toEqual(['100% · 표본 부족', '100% · 표본 부족']);
    expect([face.name, face.returnVisit.text, face.discount?.text]).toEqual(['얼굴', '0% · 표본 부족', '0%']);
  });

  it('gives per customer and staff member their care, sales and benefits, and the last seven days of care', () => {
    const details = salesDetails(shop(), options);
    expect(details.customers).toEqual([
      { key: 'C1', care: 2, sales: 2, amount: 160_000, benefit: 100_000 },
      { key: 'C2', care: 0, sales: 1, amount: 50_000, benefit: 20_000 },
    ]);
    expect(details.staff.map((s) => [s.key, s.care, s.sales])).toEqual([
      ['ST1', 2, 2],
      ['ST2', 0, 1],
    ]);
    expect(details.careWeek.map((d) => d.date)).toEqual([
      '2026-12-08',
      '2026-12-09',
      '2026-12-10',
      '2026-12-11',
      '2026-12-12',
      '2026-12-13',
      '2026-12-14',
    ]);
    // The draft care counts nowhere; the completed one at the catalogue prices of its programs.
    expect(details.careWeek[6]).toEqual({ date: '2026-12-14', count: 1, value: 150_000 });
  });
});

describe('sales filters', () => {
  const row = (fields: Partial<SaleRow>): SaleRow => ({
    date: '2026-12-01',
    amount: 1,
    staffId: 'ST1',
    storeId: 'S',
    customerId: 'C',
    programId: 'P',
    name: 'n',
    category: '체형',
    ...fields,
  });
  const members = [
    { id: 'ST1', employmentState: 'active' },
    { id: 'ST2', employmentState: 'leave' },
    { id: 'ST3', employmentState: 'departed' },
  ];
  const window = personalWindow(TODAY);

  it.each([
    ['no check', null, { from: '2025-01', to: '2026-12' }],
    ['a check this month', '2026-12-01', { from: '2025-01', to: '2026-12' }],
    ['a check in an earlier month', '2026-10-31', { from: '2025-01', to: '2026-12' }],
    ['a check in a later month', '2027-02-01', { from: '2025-03', to: '2027-02' }],
    ['a check that is not a date', '2027-13-01', { from: '2025-01', to: '2026-12' }],
  ])('ends the personal window at the later of this month and the last headquarters check: %s', (_c, check, range) => {
    expect(personalWindow(TODAY, check)).toEqual(range);
  });

  it('reads the last headquarters check of the store from its connection records, as a Seoul day', () => {
    const connection = (storeId: string, checkedAt: unknown, members: Record<string, unknown> = {}) => ({
      id: `connection:${storeId}:${String(checkedAt)}`,
      kind: 'connection',
      storeId,
      checkedAt: '2030-01-01T00:00:00.000Z',
      lastServiceCheck: checkedAt === null ? null : { state: 'received', checkedAt },
      ...members,
    });
    expect(
      lastHeadquartersCheck(
        [
          connection('S1', '2026-12-31T15:10:00.000Z'),
          connection('S1', '2026-11-02T00:00:00.000Z'),
          connection('S1', null),
          connection('S1', 'not a time'),
          connection('S2', '2027-05-01T00:00:00.000Z'),
          connection('S1', '2027-08-01T00:00:00.000Z', { deletedAt: '2027-08-02T00:00:00.000Z' }),
          { ...connection('S1', '2027-09-01T00:00:00.000Z'), kind: 'daily-close' },
        ],
        'S1',
      ),
    ).toBe('2027-01-01');
    expect(lastHeadquartersCheck([connection('S1', null)], 'S1')).toBeNull();
  });

  it('keeps a personal comparison to working or on-leave staff and the 24 months up to this one', () => {
    expect(window).toEqual({ from: '2025-01', to: '2026-12' });
    expect(personalWindow('2026-01-31')).toEqual({ from: '2024-02', to: '2026-01' });
    const rows = [
      row({}),
      row({ date: '2024-12-31' }),
      row({ staffId: 'ST2' }),
      row({ staffId: 'ST3' }),
      row({ category: '얼굴' }),
      row({ storeId: 'S2' }),
    ];
    const kept = (filter: Partial<typeof NO_FILTER>) =>
      filterRows(rows, { ...NO_FILTER, ...filter }, members, window).length;
    const table: [string, Partial<typeof NO_FILTER>, number][] = [
      ['no filter keeps the store totals', {}, 6],
      ['a working member inside the window', { staffId: 'ST1' }, 3],
      ['a member on leave', { staffId: 'ST2' }, 1],
      ['a departed member', { staffId: 'ST3' }, 0],
      ['a category', { category: '얼굴' }, 1],
      ['a store', { storeId: 'S2' }, 1],
    ];
    for (const [name, filter, count] of table) expect(kept(filter), name).toBe(count);
  });

  it('makes a personal figure unavailable outside the window or for unknown staff', () => {
    const table: [string, string, string, string][] = [
      ['this month', 'ST1', '2026-12-01', 'available'],
      ['a month of last year inside the window', 'ST1', '2025-06-01', 'available'],
      ['two years ago', 'ST1', '2024-06-01', 'outside_window'],
      ['a departed member', 'ST3', '2026-12-01', 'unknown_staff'],
      ['nobody chosen', '', '2020-01-01', 'available'],
    ];
    for (const [name, staffId, anchor, state] of table)
      expect(
        personalState({ ...NO_FILTER, staffId }, members, currentPeriod('month', anchor, TODAY), window),
        name,
      ).toBe(state);
    expect(
      personalState({ ...NO_FILTER, staffId: 'ST1' }, members, currentPeriod('year', '2025-03-01', TODAY), window),
    ).toBe('available');
    expect(
      personalState({ ...NO_FILTER, staffId: 'ST1' }, members, currentPeriod('year', '2024-03-01', TODAY), window),
    ).toBe('outside_window');
  });
});
