import { describe, expect, it } from 'vitest';
import type { Expected } from '../../../src/data/benefits/exchange';
import type { CustomerExchange } from '../../../src/data/benefits/exchangeRecords';
import { usageComparison } from '../../../src/data/benefits/exchangeUsage';

const expected: Expected = {
  realmId: 'R',
  storeId: 'S',
  deviceId: 'PC-1',
  actorId: 'A',
  authorizationId: 'G',
  generation: 1,
};
const TODAY = '2026-12-14';
const pass = { id: 'ACC', type: 'pass', unit: 'session', currentValue: 4 };

let serial = 0;
/** A transaction of uses (positive quantities) and restores (negative) on the account. */
function tx(id: string, quantities: number[], device = 'PC-1') {
  return {
    id,
    deviceId: device,
    entries: quantities.map((q) => ({
      id: `${id}-${serial++}`,
      accountId: 'ACC',
      action: q > 0 ? 'consume' : 'restore',
      delta: -q,
      usageDelta: q,
      occurredAt: `${TODAY}T01:00:00Z`,
    })),
  };
}

function data(overrides: Partial<CustomerExchange> = {}): CustomerExchange {
  return {
    scope: 'scope',
    accounts: [pass],
    entries: [],
    transactions: [],
    baselineReviews: [],
    receipts: new Map(),
    heads: new Map([['ACC', { accountId: 'ACC', currentValue: 7, baselineReviewId: null }]]),
    cursor: { complete: true },
    comparison: { input: { items: [] } },
    intents: [],
    run: null,
    ...overrides,
  };
}

const source = (deviceId: string, kind: string, transactions: unknown[]) => ({
  id: `benefit-source:${deviceId}:C1`,
  deviceId,
  source: { kind, transactions },
});

describe('usage comparison of devices', () => {
  it('takes the PC basis, each device further use once per transaction, and the provisional remainder', () => {
    const shared = tx('T-PHONE', [2], 'PHONE-1');
    const registration = {
      id: 'T-REG',
      entries: [{ id: 'E-REG', accountId: 'ACC', action: 'register', delta: 10, usageDelta: 0 }],
    };
    const result = usageComparison(
      expected,
      data({
        transactions: [tx('T-PC', [3]), registration, tx('T-DONE', [5])],
        receipts: new Map([['T-DONE', { receipt: { status: 'confirmed' } }]]),
        comparison: {
          input: {
            items: [
              source('PHONE-1', 'mobile', [shared]),
              // The same transaction in a second source counts once; an equal use elsewhere is its own.
              source('TABLET-1', 'tablet', [shared, tx('T-TABLET', [2], 'TABLET-1')]),
              source('TABLET-2', 'tablet', [tx('T-BACK', [-1], 'TABLET-2')]),
            ],
          },
        },
      }),
      pass,
      TODAY,
    );
    expect(result.basis).toEqual({ label: '마지막 PC 확인 기준', value: 7 });
    expect(result.devices).toEqual([
      { label: 'PC', used: 3 },
      { label: '휴대폰', used: 2 },
      { label: '기기 1', used: 2 },
      { label: '기기 2', used: -1 },
    ]);
    expect(result.remaining).toBe(1);
    expect(result.missing).toBe(false);
  });

  it.each([
    ['without a head', { heads: new Map() }],
    ['before any comparison', { comparison: null }],
  ])('never counts unseen uses as none %s', (_name, overrides) => {
    const result = usageComparison(expected, data({ transactions: [tx('T', [1])], ...overrides }), pass, TODAY);
    expect(result.missing).toBe(true);
    expect(result.remaining).toBeNull();
  });

  it('names a reviewed basis and warns of a membership over its limits', () => {
    const membership = { ...pass, type: 'membership', monthlyLimit: 2, periodLimit: 3 };
    const result = usageComparison(
      expected,
      data({
        accounts: [membership],
        entries: tx('T-OLD', [1, 1]).entries,
        heads: new Map([['ACC', { accountId: 'ACC', currentValue: 6, baselineReviewId: 'BASE-1' }]]),
        comparison: { input: { items: [source('PHONE-1', 'mobile', [tx('T-P', [1, 1], 'PHONE-1')])] } },
      }),
      membership,
      TODAY,
    );
    expect(result.basis?.label).toBe('양쪽이 확인한 동일 기준');
    expect(result.limits).toEqual([
      ['2026-12 월 한도', 2, 4],
      ['전체 이용 한도', 3, 4],
    ]);
  });
});
