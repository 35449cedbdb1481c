import { describe, expect, it } from 'vitest';
import { codeOf } from './outcomes';
import { openClinicDatabase } from '../../../src/data/clinicDb';
import {
  registerPurchase,
  saveBundle,
  type BundleDraft,
  type PurchaseRequest,
} from '../../../src/data/programs/bundles';

const director = { id: 'STAFF-D', role: 'director', storeId: 'S', authenticated: true, authGrantId: 'g' };
const therapist = { ...director, id: 'STAFF-T', role: 'therapist' };
const ctx = { actor: director, deviceId: 'DEV', now: new Date('2026-12-14T03:00:00Z') };
let counter = 0;

async function shop() {
  const db = await openClinicDatabase(`qv-bundles-${Date.now()}-${counter++}`, { announce: () => undefined });
  await db.run(['customers', 'programs'], 'readwrite', async (tx) => {
    await tx.objectStore('customers').put({ id: 'C1', storeId: 'S', name: '정다온', revision: 1 });
    await tx
      .objectStore('programs')
      .put({ id: 'P1', storeId: 'S', name: '전신', price: 80_000, revision: 2, active: true });
    await tx
      .objectStore('programs')
      .put({ id: 'P2', storeId: 'S', name: '얼굴', price: 50_000, revision: 1, active: true });
    await tx
      .objectStore('programs')
      .put({ id: 'PH', storeId: 'S', name: '숨김', price: 1, revision: 1, active: false });
    await tx.objectStore('programs').put({ id: 'PX', storeId: 'OTHER', name: '다른매장', revision: 1, active: true });
  });
  return db;
}

const draft = (fields: Partial<BundleDraft> = {}): BundleDraft => ({
  name: '바디 10회 + 얼굴 5회',
  price: 900_000,
  kind: 'selectable',
  slots: [
    { id: 'slot-1', name: '바디', quantity: 10, programIds: ['P1'] },
    { id: 'slot-2', name: '얼굴·선택', quantity: 5, programIds: ['P1', 'P2'] },
  ],
  active: true,
  ...fields,
});

const code = (action: Promise<unknown>) => codeOf(action, 'saved');

describe('bundles', () => {
  it('saves a bundle by its rules', async () => {
    const db = await shop();
    const cases: [string, () => Promise<unknown>, string][] = [
      ['a therapist', () => saveBundle(db, draft(), 0, { ...ctx, actor: therapist }), 'AUTH'],
      ['an empty name', () => saveBundle(db, draft({ name: ' ' }), 0, ctx), 'INPUT'],
      ['a price above 10^9', () => saveBundle(db, draft({ price: 1e9 + 1 }), 0, ctx), 'INPUT'],
      [
        'repeated slot ids',
        () => saveBundle(db, draft({ slots: [draft().slots[0], { ...draft().slots[1], id: 'slot-1' }] }), 0, ctx),
        'INPUT',
      ],
      ['a fixed slot with two programs', () => saveBundle(db, draft({ kind: 'fixed' }), 0, ctx), 'INPUT'],
      [
        "another store's program",
        () => saveBundle(db, draft({ slots: [{ id: 'a', name: 'a', quantity: 1, programIds: ['PX'] }] }), 0, ctx),
        'PROGRAM',
      ],
      [
        'a hidden program added',
        () => saveBundle(db, draft({ slots: [{ id: 'a', name: 'a', quantity: 1, programIds: ['PH'] }] }), 0, ctx),
        'PROGRAM',
      ],
      ['a stale revision', () => saveBundle(db, draft(), 1, ctx), 'STALE'],
    ];
    for (const [name, action, expected] of cases) expect(await code(action()), name).toBe(expected);
    const saved = await saveBundle(db, draft(), 0, ctx);
    expect(saved.revision).toBe(1);
    expect(await code(saveBundle(db, { ...draft(), id: String(saved.id) }, 0, ctx))).toBe('STALE');
    expect((await db.readAll('bundleEvents')).map((e) => e.action)).toEqual(['create']);
  });

  it('registers a purchase as one pass per slot and answers a repeat with the stored purchase', async () => {
    const db = await shop();
    const bundle = await saveBundle(db, draft(), 0, ctx);
    const request: PurchaseRequest = {
      intentId: 'purchase-0001',
      bundleId: String(bundle.id),
      bundleRevision: 1,
      customerId: 'C1',
      confirmed: true,
      confirmedPrice: 900_000,
      selections: {},
      programRevisions: { P1: 2, P2: 1 },
    };
    const asTherapist = { ...ctx, actor: therapist };
    expect(await code(registerPurchase(db, request, asTherapist))).toBe('SELECTION');
    const refusals: [string, PurchaseRequest, string][] = [
      ['an unticked price', { ...request, selections: { 'slot-2': 'P2' }, confirmedPrice: 800_000 }, 'CONFIRM'],
      ['an old bundle revision', { ...request, selections: { 'slot-2': 'P2' }, bundleRevision: 0 }, 'STALE'],
      [
        'a program changed since it was shown',
        { ...request, selections: { 'slot-2': 'P2' }, programRevisions: { P1: 1, P2: 1 } },
        'PROGRAM',
      ],
      ['a program outside the slot', { ...request, selections: { 'slot-2': 'PH' } }, 'SELECTION'],
    ];
    for (const [name, r, expected] of refusals)
      expect(await code(registerPurchase(db, r, asTherapist)), name).toBe(expected);
    const chosen = { ...request, selections: { 'slot-2': 'P2' } };
    const { purchase } = await registerPurchase(db, chosen, asTherapist);
    const accounts = await db.readAll('benefitAccounts');
    expect(
      accounts.map((a) => [a.name, a.type, a.initialValue, a.programIds, a.bundlePurchaseId, a.bundleSlotId]),
    ).toEqual([
      ['바디 10회 + 얼굴 5회 · 바디', 'pass', 10, ['P1'], 'BUNDLE-PURCHASE-purchase-0001', 'slot-1'],
      ['바디 10회 + 얼굴 5회 · 얼굴·선택', 'pass', 5, ['P2'], 'BUNDLE-PURCHASE-purchase-0001', 'slot-2'],
    ]);
    expect((purchase.lines as { programId: string }[]).map((l) => l.programId)).toEqual(['P1', 'P2']);
    // One benefit transaction for the purchase, its register entries named by the intent and slot index.
    const transactions = await db.readAll('benefitTransactions');
    expect(transactions.map((t) => [t.type, (t.purchase as { id: string }).id])).toEqual([
      ['register', 'BUNDLE-PURCHASE-purchase-0001'],
    ]);
    expect(
      (await db.readAll('benefitLedgerEntries')).map((e) => [e.id, e.action, e.delta, e.reasonCode]).sort(),
    ).toEqual([
      ['BUNDLE-ENTRY-purchase-0001-0', 'register', 10, 'bundle-registration'],
      ['BUNDLE-ENTRY-purchase-0001-1', 'register', 5, 'bundle-registration'],
    ]);
    expect(await registerPurchase(db, chosen, asTherapist)).toEqual({ purchase, idempotent: true });
    expect(await code(registerPurchase(db, { ...chosen, selections: { 'slot-2': 'P1' } }, asTherapist))).toBe('INTENT');
    expect(await db.readAll('salesLedgerEntries')).toEqual([]);
  });
});
