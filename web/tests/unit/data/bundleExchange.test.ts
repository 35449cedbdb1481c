import { describe, expect, it } from 'vitest';
import { codeOf } from './outcomes';
import { openClinicDatabase } from '../../../src/data/clinicDb';
import { postAdjustment } from '../../../src/data/benefits/ledger';
import { registerPurchase, saveBundle } from '../../../src/data/programs/bundles';
import { RETENTION_SCHEMA, retentionLinkKey } from '../../../src/data/retentionMarks';
import { currentPurchases, exchangePurchase, type ExchangeRequest } from '../../../src/data/programs/bundleExchange';

const director = { id: 'STAFF-D', role: 'director', storeId: 'S', authenticated: true, authGrantId: 'g' };
const ctx = { actor: director, deviceId: 'DEV', now: new Date('2026-12-14T03:00:00Z') };
let counter = 0;

/** A shop with one customer holding a purchase of body 10 + face 5 sessions. */
async function purchased() {
  const db = await openClinicDatabase(`qv-bundle-exchange-${Date.now()}-${counter++}`, { announce: () => undefined });
  await db.run(['customers', 'programs'], 'readwrite', async (tx) => {
    await tx.objectStore('customers').put({ id: 'C1', storeId: 'S', name: '정다온', revision: 1 });
    for (const [id, name, revision, active] of [
      ['P1', '전신', 2, true],
      ['P2', '얼굴', 1, true],
      ['P3', '턱관절', 4, true],
      ['PH', '숨김', 1, false],
    ] as const)
      await tx.objectStore('programs').put({ id, storeId: 'S', name, price: 50_000, revision, active });
  });
  const bundle = await saveBundle(
    db,
    {
      name: '바디 10회 + 얼굴 5회',
      price: 900_000,
      kind: 'fixed',
      slots: [
        { id: 'slot-1', name: '바디', quantity: 10, programIds: ['P1'] },
        { id: 'slot-2', name: '얼굴', quantity: 5, programIds: ['P2'] },
      ],
      active: true,
    },
    0,
    ctx,
  );
  const { purchase } = await registerPurchase(
    db,
    {
      intentId: 'purchase-0001',
      bundleId: String(bundle.id),
      bundleRevision: 1,
      customerId: 'C1',
      confirmed: true,
      confirmedPrice: 900_000,
      selections: {},
      programRevisions: { P1: 2, P2: 1 },
    },
    ctx,
  );
  const accounts = await db.readAll('benefitAccounts');
  const seen = Object.fromEntries(
    accounts.map((a) => [String(a.id), { revision: Number(a.revision), remaining: Number(a.currentValue) }]),
  );
  const request: ExchangeRequest = {
    intentId: 'exchange-0001',
    purchaseId: String(purchase.id),
    lines: [{ programId: 'P3', quantity: 12 }],
    seen,
    programRevisions: { P3: 4 },
    priceDifference: 100_000,
    reason: '턱관절 관리로 변경 요청',
    confirmed: true,
  };
  return { db, purchase, accounts, request };
}

const code = (action: Promise<unknown>) => codeOf(action, 'exchanged');

describe('bundle exchange', () => {
  it('refuses an exchange by its rules and keeps every record as it was', async () => {
    const { db, request } = await purchased();
    const therapist = { ...director, role: 'therapist' };
    const bodyId = Object.keys(request.seen)[0];
    const cases: [string, ExchangeRequest, string, object?][] = [
      ['a therapist', request, 'AUTH', { ...ctx, actor: therapist }],
      ['a short intent', { ...request, intentId: 'x' }, 'INTENT'],
      ['no new line', { ...request, lines: [] }, 'INPUT'],
      ['thirteen lines', { ...request, lines: Array(13).fill({ programId: 'P3', quantity: 1 }) }, 'INPUT'],
      ['a quantity of 1000', { ...request, lines: [{ programId: 'P3', quantity: 1000 }] }, 'INPUT'],
      ['a price difference above 10^9', { ...request, priceDifference: 1e9 + 1 }, 'PRICE'],
      ['a fractional price difference', { ...request, priceDifference: 0.5 }, 'PRICE'],
      ['an empty reason', { ...request, reason: '  ' }, 'INPUT'],
      ['an unticked confirmation', { ...request, confirmed: false }, 'CONFIRM'],
      [
        'a hidden program',
        { ...request, lines: [{ programId: 'PH', quantity: 1 }], programRevisions: { PH: 1 } },
        'PROGRAM',
      ],
      ['a program changed since it was shown', { ...request, programRevisions: { P3: 3 } }, 'PROGRAM'],
      [
        'a remaining count other than the one seen',
        { ...request, seen: { ...request.seen, [bodyId]: { ...request.seen[bodyId], remaining: 9 } } },
        'BALANCE',
      ],
      ['a new agreed price below 0', { ...request, priceDifference: -900_001 }, 'PRICE'],
      ['an unknown purchase', { ...request, purchaseId: 'BUNDLE-PURCHASE-none' }, 'STORE'],
    ];
    for (const [name, r, expected, context] of cases)
      expect(await code(exchangePurchase(db, r, (context as typeof ctx) ?? ctx)), name).toBe(expected);
    expect((await db.readAll('bundlePurchases')).length).toBe(1);
    expect((await db.readAll('benefitAccounts')).map((a) => a.currentValue)).toEqual([10, 5]);
  });

  it('retires the sessions left, registers the new passes in one exchange transaction and answers a repeat', async () => {
    const { db, purchase, accounts, request } = await purchased();
    // Two body sessions used before the exchange: past uses stay, the 8 left are retired.
    const body = accounts[0];
    await postAdjustment(
      db,
      {
        customerId: 'C1',
        accountId: String(body.id),
        intentId: 'use-before-exchange',
        action: 'adjust',
        delta: -2,
        reasonCode: 'customer-request',
        reasonNote: '',
        expectedRevision: Number(body.revision),
      },
      ctx,
    );
    expect(await code(exchangePurchase(db, request, ctx))).toBe('BALANCE');
    const fresh = await db.readAll('benefitAccounts');
    const seen = Object.fromEntries(
      fresh.map((a) => [String(a.id), { revision: Number(a.revision), remaining: Number(a.currentValue) }]),
    );
    const ok = { ...request, seen };
    const link = retentionLinkKey('S', 'C1');
    await db.run(['syncMeta'], 'readwrite', (tx) =>
      tx.objectStore('syncMeta').put({ id: link, schema: RETENTION_SCHEMA, dirty: false }),
    );
    const { purchase: next } = await exchangePurchase(db, ok, ctx);
    // The customer's retention links are recalculated from the new purchase.
    const mark = (await db.readAll('syncMeta')).find((m) => m.id === link);
    expect([mark?.dirty, (mark?.lastChange as { recordId: string }).recordId]).toEqual([true, next.id]);
    expect(next.agreedPrice).toBe(1_000_000);
    expect(next.exchange).toMatchObject({
      previousPurchaseId: purchase.id,
      priceDifference: 100_000,
      reason: '턱관절 관리로 변경 요청',
      retiredAccounts: [
        { accountId: body.id, remaining: 8 },
        { accountId: accounts[1].id, remaining: 5 },
      ],
    });
    const after = await db.readAll('benefitAccounts');
    expect(after.map((a) => [a.name, a.currentValue, a.programIds])).toEqual([
      ['바디 10회 + 얼굴 5회 · 바디', 0, ['P1']],
      ['바디 10회 + 얼굴 5회 · 얼굴', 0, ['P2']],
      ['바디 10회 + 얼굴 5회 · 턱관절', 12, ['P3']],
    ]);
    const entries = await db.readAll('benefitLedgerEntries');
    expect(entries.filter((e) => e.reasonCode === 'bundle-exchange').map((e) => [e.action, e.delta])).toEqual([
      ['adjust', -8],
      ['adjust', -5],
      ['register', 12],
    ]);
    expect(entries.some((e) => e.intentId === 'use-before-exchange' && e.delta === -2)).toBe(true);
    const transactions = await db.readAll('benefitTransactions');
    const exchange = transactions.filter((t) => t.type === 'exchange');
    expect(exchange.length).toBe(1);
    expect((exchange[0].purchase as { id: string }).id).toBe(next.id);
    expect(currentPurchases(await db.readAll('bundlePurchases')).map((p) => p.id)).toEqual([next.id]);
    expect((await db.readAll('bundleEvents')).map((e) => e.action).sort()).toEqual(['create', 'exchange', 'register']);

    expect(await exchangePurchase(db, ok, ctx)).toEqual({ purchase: next, idempotent: true });
    expect(await code(exchangePurchase(db, { ...ok, reason: '다른 사유' }, ctx))).toBe('INTENT');
    expect(await code(exchangePurchase(db, { ...ok, intentId: 'exchange-0002' }, ctx))).toBe('STALE');
  });

  it('refuses when no old pass has sessions left', async () => {
    const { db, accounts, request } = await purchased();
    for (const [i, account] of accounts.entries())
      await postAdjustment(
        db,
        {
          customerId: 'C1',
          accountId: String(account.id),
          intentId: `use-all-${i}`,
          action: 'adjust',
          delta: -Number(account.currentValue),
          reasonCode: 'customer-request',
          reasonNote: '',
          expectedRevision: Number(account.revision),
        },
        ctx,
      );
    const fresh = await db.readAll('benefitAccounts');
    const seen = Object.fromEntries(fresh.map((a) => [String(a.id), { revision: Number(a.revision), remaining: 0 }]));
    expect(await code(exchangePurchase(db, { ...request, seen }, ctx))).toBe('EMPTY');
  });
});
