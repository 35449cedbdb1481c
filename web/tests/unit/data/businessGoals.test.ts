import { describe, expect, it } from 'vitest';
import {
  goalFigures,
  median,
  newPlan,
  priceReference,
  programActivity,
  targetTable,
  validateAutomation,
  validatePlan,
  validatePrice,
  type PlanDraft,
} from '../../../src/data/business/goals';
import { monthAggregate } from '../../../src/data/business/monthly';

const plan = (over: Partial<PlanDraft> = {}): PlanDraft => ({ ...newPlan('2026-12'), ...over });

describe('goal figures', () => {
  it.each([
    ['a zero target', plan(), 0, { targetVisits: 0, dailyTarget: 0, maximumVisits: 352, capacityExceeded: false }],
    [
      '10,000,000 won at 80,000 a visit',
      plan({ revenueTarget: 10_000_000 }),
      0,
      { targetVisits: 125, dailyTarget: 6, maximumVisits: 352, remainingRevenue: 10_000_000, remainingVisits: 125 },
    ],
    [
      'a target past the capacity',
      plan({ revenueTarget: 40_000_000, resources: 1 }),
      null,
      { targetVisits: 500, maximumVisits: 176, capacityExceeded: true, remainingRevenue: null, remainingVisits: null },
    ],
    [
      'sales past the target',
      plan({ revenueTarget: 1_000_000 }),
      1_500_000,
      { remainingRevenue: 0, remainingVisits: 0 },
    ],
    [
      'rounding up a part visit',
      plan({ revenueTarget: 80_001, workingDays: 1 }),
      1,
      { targetVisits: 2, dailyTarget: 2, remainingVisits: 1 },
    ],
  ])('%s', (_name, value, amount, expected) => {
    expect(goalFigures(value, amount, 3)).toMatchObject({ ...expected, booked: 3 });
  });
});

describe('plan and price drafts', () => {
  const target = { programId: 'P1', targetVisits: 10, expectedSpend: 50_000 };
  it.each([
    ['a bad month', { month: '2026-13' }, '확인할 연월을 선택해주세요.'],
    ['a zero expected spend', { expectedSpend: 0 }, '목표 금액·일수·시간을 확인해주세요.'],
    ['32 working days', { workingDays: 32 }, '목표 금액·일수·시간을 확인해주세요.'],
    ['a fractional target', { revenueTarget: 1.5 }, '목표 금액·일수·시간을 확인해주세요.'],
    ['a region over 160 characters', { region: '가'.repeat(161) }, '목표 금액·일수·시간을 확인해주세요.'],
    [
      '101 targets',
      { programTargets: Array.from({ length: 101 }, (_, i) => ({ ...target, programId: `P${i}` })) },
      '프로그램 목표는 100개 이내로 설정해주세요.',
    ],
    ['a repeated program', { programTargets: [target, target] }, '프로그램 중복·목표 횟수·예상 금액을 확인해주세요.'],
    [
      'a negative target',
      { programTargets: [{ ...target, targetVisits: -1 }] },
      '프로그램 중복·목표 횟수·예상 금액을 확인해주세요.',
    ],
  ])('refuses a plan with %s', (_name, over, message) => {
    expect(() => validatePlan({ ...plan(), ...over })).toThrow(message);
  });

  it('keeps a plan with an empty region as the own locality', () => {
    expect(validatePlan({ ...plan(), region: '  ', programTargets: [target] })).toMatchObject({
      region: '우리 동네',
      programTargets: [target],
    });
  });

  const price = {
    region: '역삼동',
    businessName: '옆 가게',
    programName: '등 관리',
    category: '관리',
    price: 70_000,
    duration: 60,
    sourceUrl: 'HTTPS://Example.COM/price',
    observedDate: '2026-12-01',
  };
  it.each([
    ['an ftp source', { sourceUrl: 'ftp://example.com/a' }, '공개 가격 출처의 웹 주소를 입력해주세요.'],
    [
      'a source with credentials',
      { sourceUrl: 'https://a:b@example.com/' },
      '공개 가격 출처의 웹 주소를 입력해주세요.',
    ],
    ['no business', { businessName: ' ' }, '업체·프로그램·가격·시간·확인일을 입력해주세요.'],
    ['a date that does not exist', { observedDate: '2026-02-30' }, '업체·프로그램·가격·시간·확인일을 입력해주세요.'],
    ['a zero duration', { duration: 0 }, '업체·프로그램·가격·시간·확인일을 입력해주세요.'],
  ])('refuses a price with %s', (_name, over, message) => {
    expect(() => validatePrice({ ...price, ...over })).toThrow(message);
  });

  it('stores a price with its normalised source', () => {
    expect(validatePrice(price)).toMatchObject({
      sourceUrl: 'https://example.com/price',
      active: true,
      promotion: false,
    });
  });

  it.each([[5], [15], [30]])('accepts a %i minute check', (minutes) => {
    expect(validateAutomation({ enabled: true, intervalMinutes: minutes })).toEqual({
      enabled: true,
      intervalMinutes: minutes,
    });
  });
  it('refuses another interval', () => {
    expect(() => validateAutomation({ enabled: true, intervalMinutes: 10 })).toThrow('자동 확인 간격을 선택해주세요.');
  });
});

describe('price references', () => {
  it.each([
    [[], null],
    [[50_000], 50_000],
    [[50_000, 55_001], 52_501],
    [[3, 1, 2], 2],
  ])('the median of %j is %s', (values, expected) => {
    expect(median(values)).toBe(expected);
  });

  const observed = (over: Record<string, unknown>) => ({
    programId: 'P1',
    region: '역삼동',
    price: 50_000,
    duration: 60,
    observedDate: '2026-12-01',
    active: true,
    ...over,
  });
  it('takes active prices of the plan region as 60-minute prices', () => {
    const prices = [
      observed({}),
      observed({ price: 82_502, duration: 90, observedDate: '2026-12-05' }),
      observed({ region: '삼성동', price: 1 }),
      observed({ active: false, price: 1 }),
      observed({ programId: 'P2', price: 1 }),
      observed({ price: 1.5 }),
    ];
    expect(priceReference(prices, 'P1', '역삼동')).toEqual({
      median: 52_501,
      count: 2,
      firstDate: '2026-12-01',
      lastDate: '2026-12-05',
    });
    expect(priceReference(prices, 'P1', '').count).toBe(3);
  });
});

describe('program activity and targets', () => {
  const visits = [
    { id: 'V1', customerId: 'C1', date: '2026-12-03' },
    { id: 'V2', customerId: 'C2', date: '2026-12-04' },
    { id: 'V3', customerId: 'C3', date: '2026-11-30' },
    { id: 'V4', customerId: 'C4', date: '2026-12-05', deletedAt: '2026-12-06T00:00:00Z' },
  ];
  const care = [
    {
      visitId: 'V1',
      customerId: 'C1',
      status: 'complete',
      updatedAt: '1',
      performedCareItems: [{ programId: 'P1' }, { programId: 'P1' }, { programId: 'P2' }],
    },
    { visitId: 'V2', customerId: 'C2', status: 'draft', updatedAt: '1', performedCareItems: [{ programId: 'P1' }] },
    { visitId: 'V3', customerId: 'C3', status: 'complete', updatedAt: '1', performedCareItems: [{ programId: 'P1' }] },
    { visitId: 'V4', customerId: 'C4', status: 'complete', updatedAt: '1', performedCareItems: [{ programId: 'P1' }] },
  ];
  const appointments = [
    { date: '2026-12-14', status: 'booked', segments: [{ programId: 'P1' }, { programId: 'P1' }] },
    { date: '2026-12-13', status: 'booked', segments: [{ programId: 'P1' }] },
    { date: '2026-12-20', status: 'cancelled', segments: [{ programId: 'P1' }] },
    { date: '2027-01-02', status: 'booked', segments: [{ programId: 'P1' }] },
  ];

  it('counts a program once per completed visit and once per appointment from today', () => {
    const activity = programActivity('2026-12', '2026-12-14', visits, care, appointments);
    expect(Object.fromEntries(activity)).toEqual({
      P1: { completed: 1, scheduled: 1 },
      P2: { completed: 1, scheduled: 0 },
    });
  });

  it('builds the target table with stopped programs and the needed hours', () => {
    const programs = [
      { id: 'P1', name: '등 관리', price: 60_000, duration: 90, active: true },
      { id: 'P2', name: '얼굴 관리', price: 50_000, duration: 60, active: false },
    ];
    const table = targetTable(
      plan({
        region: '역삼동',
        workingDays: 1,
        workingMinutes: 60,
        resources: 1,
        programTargets: [
          { programId: 'P1', targetVisits: 3, expectedSpend: 55_000 },
          { programId: 'P2', targetVisits: 1, expectedSpend: 50_000 },
        ],
      }),
      programs,
      programActivity('2026-12', '2026-12-14', visits, care, appointments),
      [],
    );
    expect(
      table.rows.map((row) => [row.name, row.stopped, row.remaining, row.plannedRevenue, row.ownSixtyMinutePrice]),
    ).toEqual([
      ['등 관리', false, 2, 165_000, 40_000],
      ['얼굴 관리', true, 0, 50_000, 50_000],
    ]);
    expect(table).toMatchObject({ plannedRevenue: 215_000, neededHours: 6, availableHours: 1, capacity: '시간 부족' });
    const missing = targetTable(
      plan({ programTargets: [{ programId: 'GONE', targetVisits: 1, expectedSpend: 0 }] }),
      programs,
      new Map(),
      [],
    );
    expect(missing).toMatchObject({
      neededHours: null,
      capacity: null,
      rows: [{ name: '기존 프로그램', stopped: true }],
    });
  });
});

describe('monthly aggregate', () => {
  const sale = (over: Record<string, unknown>) => ({
    id: 'S1',
    storeId: 'STORE-1',
    customerId: 'C1',
    saleDate: '2026-12-03',
    programId: 'P1',
    nameSnapshot: '등 관리',
    internalSaleAmount: 60_000,
    discountAmount: 5_000,
    responsibleStaffId: 'T1',
    quantity: 1,
    action: 'post',
    ...over,
  });
  it('sums the month by program, staff and start hour, and no sale gives null sums', () => {
    const aggregate = monthAggregate({
      storeId: 'STORE-1',
      month: '2026-12',
      generatedAt: '2026-12-14T00:00:00.000Z',
      sales: [
        sale({}),
        sale({
          id: 'S2',
          customerId: 'C2',
          responsibleStaffId: '',
          salesStaffId: '',
          programId: 'P9',
          nameSnapshot: '',
        }),
        sale({ id: 'S3', saleDate: '2026-11-30' }),
        sale({ id: 'S4', storeId: 'STORE-2' }),
      ],
      appointments: [
        { storeId: 'STORE-1', date: '2026-12-14', start: 600, status: 'booked' },
        { storeId: 'STORE-1', date: '2026-12-15', start: 659, status: 'cancelled' },
        { storeId: 'STORE-1', date: '2027-01-01', start: 600, status: 'booked' },
      ],
      programs: [{ id: 'P1', name: '등 관리', category: '관리', price: 60_000, duration: 60, revision: 2 }],
      staff: [{ id: 'T1', name: '김관리' }],
    });
    expect(aggregate.total).toEqual({ records: 2, customers: 2, amount: 120_000, discount: 10_000 });
    expect(aggregate.programs).toEqual([
      { programId: 'P1', name: '등 관리', amount: 60_000, quantity: 1 },
      { programId: 'P9', name: '미지정', amount: 60_000, quantity: 1 },
    ]);
    expect(aggregate.staff.map((s) => [s.staffId, s.name, s.records])).toEqual([
      ['T1', '김관리', 1],
      ['unassigned', '담당 미지정', 1],
    ]);
    expect(aggregate.reservations).toMatchObject({ count: 2, booked: 1, cancelled: 1 });
    expect(aggregate.reservations.hours[10]).toEqual({ hour: 10, booked: 1, cancelled: 1 });
    const empty = monthAggregate({
      storeId: 'STORE-1',
      month: '2026-10',
      generatedAt: '',
      sales: [sale({})],
      appointments: [],
      programs: [],
      staff: [],
    });
    expect(empty.total).toEqual({ records: 0, customers: 0, amount: null, discount: null });
  });
});
