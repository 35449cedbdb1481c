/**
 * Saving a customer settlement entry: a final charge, a receipt or a benefit use
 * applied to it, or the reversal of an entry. One read-write transaction with
 * strict durability recomputes the customer's view and checks the request
 * against it; entries are written once, a rule rejection is remembered under
 * "settlement-rejection:" + id, and nothing here changes a receipt, a sale or a
 * benefit.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import type { ClinicDatabase, ClinicTransaction } from '../clinicDb';
import { live, str, UUID_V4, type AnyRecord, type WriteActor } from '../customers/common';
import { chainRoot, currentSales } from '../sales/ledger';
import { recordableJson } from '../sync/canonical';
import { withAppliedEditMarker, type StorageReceipt } from '../editReplay';
import { SYNC_META_FAMILIES } from '../syncMetaKeys';
import { activeEntries, refundableAmount, requireDirector } from './ledger';
import {
  chargeVisitId,
  fingerprintOf,
  receiptBasis,
  saleBasis,
  SETTLEMENT_SCHEMA,
  settlementId,
  settlementView,
  useBasis,
  visitBasis,
  type SettlementView,
} from './settlementView';

export const SETTLEMENT_STORES = [
  'customerSettlementEntries',
  'customers',
  'visits',
  'salesLedgerEntries',
  'cashLedgerEntries',
  'benefitLedgerEntries',
  'benefitAccounts',
  'syncMeta',
];

export const SETTLEMENT_MESSAGES: Record<string, string> = {
  CUSTOMER_SETTLEMENT_AUTH: '매장 PC의 현재 관리자 로그인을 확인해주세요.',
  CUSTOMER_SETTLEMENT_INPUT: '정산 요청의 고객·금액·원문을 확인해주세요.',
  CUSTOMER_SETTLEMENT_STALE: '고객 정보가 변경되거나 복구되었습니다. 현재 고객에서 정산을 다시 확인해주세요.',
  CUSTOMER_SETTLEMENT_DUPLICATE: '이미 처리한 요청은 고객·금액·원문을 바꿀 수 없습니다.',
  CUSTOMER_SETTLEMENT_CONFLICT: '다른 창에서 정산이 바뀌었습니다. 현재 내역을 확인한 뒤 다시 저장해주세요.',
  sale: '현재 유효한 판매 원기록을 선택해주세요.',
  visit: '예약만으로 청구하지 않습니다. 현재 고객의 실제 방문·판매를 선택해주세요.',
  chargeExists: '이 방문·판매의 확정 청구가 이미 있습니다. 원기록을 정정한 뒤 다시 확인해주세요.',
  charge: '현재 유효한 확정 청구와 원기록을 먼저 확인해주세요.',
  CUSTOMER_SETTLEMENT_EXCESS: '남은 청구액보다 많이 충당할 수 없습니다.',
  receipt: '취소·환급·배분을 확인한 실제 수납을 선택해주세요.',
  receiptExcess: '수납에서 아직 배분하지 않은 금액보다 많이 충당할 수 없습니다.',
  use: '이 방문에 실제로 사용한 금액충전권·횟수권 원장을 선택해주세요.',
  useExcess: '충전금에서 실제 사용한 금액보다 많이 충당할 수 없습니다.',
  CUSTOMER_SETTLEMENT_REVERSED: '이미 취소됐거나 확인되지 않는 정산 원기록입니다.',
  chargeFirst: '청구를 취소하기 전에 연결한 충당 기록을 먼저 취소해주세요. 수납·이용권 원문은 유지됩니다.',
  CUSTOMER_SETTLEMENT_UNCONFIRMED: '정산 요청의 결과를 확인하지 못했습니다. 같은 요청에서 결과를 확인해주세요.',
  rejectionChanged: '이미 처리한 요청과 내용이 다릅니다. 새 입력으로 다시 확인해주세요.',
};

const MEMBERS: Record<string, string[]> = {
  charge: ['visitId', 'saleEntryId', 'date', 'amount', 'label'],
  cash: ['chargeId', 'cashEntryId', 'amount'],
  benefit: ['chargeId', 'benefitEntryId', 'amount'],
  reverse: ['originalEntryId', 'reason'],
};
const COMMON = ['requestId', 'storeId', 'customerId', 'customerRevision', 'expectedRevision', 'confirmed', 'kind'];
/** Codes of rule rejections, remembered for their request. */
const RULE_CODES = new Set([
  'CUSTOMER_SETTLEMENT_INPUT',
  'CUSTOMER_SETTLEMENT_SOURCE',
  'CUSTOMER_SETTLEMENT_CHARGE',
  'CUSTOMER_SETTLEMENT_EXCESS',
  'CUSTOMER_SETTLEMENT_REVERSED',
]);

const reject = (code: string, key: string = code) => new ClientError(code, SETTLEMENT_MESSAGES[key]);
const text = (value: unknown, max: number) =>
  typeof value === 'string' && value.trim() !== '' && value.length <= max && value === value.trim();

function checkShape(request: AnyRecord, actor: WriteActor): void {
  const kind = str(request.kind);
  const allowed = MEMBERS[kind];
  const bad = () => reject('CUSTOMER_SETTLEMENT_INPUT');
  if (!allowed || Object.keys(request).some((key) => !COMMON.includes(key) && !allowed.includes(key))) throw bad();
  if (!UUID_V4.test(str(request.requestId)) || request.storeId !== actor.storeId || !str(request.customerId))
    throw bad();
  if (!Number.isSafeInteger(request.customerRevision) || !Number.isSafeInteger(request.expectedRevision)) throw bad();
  if (request.confirmed !== true) throw bad();
  const whole = (value: unknown, min: number) => Number.isSafeInteger(value) && (value as number) >= min;
  if (kind === 'charge') {
    if (!str(request.visitId) && !str(request.saleEntryId)) throw bad();
    if (!/^\d{4}-\d{2}-\d{2}$/.test(str(request.date)) || !whole(request.amount, 0) || !text(request.label, 120))
      throw bad();
  } else if (kind === 'reverse') {
    if (!str(request.originalEntryId) || !text(request.reason, 120)) throw bad();
  } else if (
    !str(request.chargeId) ||
    !str(kind === 'cash' ? request.cashEntryId : request.benefitEntryId) ||
    !whole(request.amount, 1)
  ) {
    throw bad();
  }
}

async function readAll(tx: ClinicTransaction, customerId: string) {
  const byCustomer = (store: string) =>
    tx.objectStore(store).index('customerId').getAll(customerId) as Promise<AnyRecord[]>;
  const [stored, visits, sales, cash, benefitEntries, benefitAccounts] = await Promise.all([
    byCustomer('customerSettlementEntries'),
    tx.objectStore('visits').getAll() as Promise<AnyRecord[]>,
    byCustomer('salesLedgerEntries'),
    byCustomer('cashLedgerEntries'),
    tx.objectStore('benefitLedgerEntries').getAll() as Promise<AnyRecord[]>,
    tx.objectStore('benefitAccounts').getAll() as Promise<AnyRecord[]>,
  ]);
  return { stored, sources: { visits, sales, cash, benefitEntries, benefitAccounts } };
}

function basisOf(request: AnyRecord, view: SettlementView, sources: Awaited<ReturnType<typeof readAll>>['sources']) {
  const customerId = str(request.customerId);
  if (request.kind === 'charge') {
    const byId = new Map(sources.sales.map((s) => [str(s.id), s]));
    const sale = request.saleEntryId ? byId.get(str(request.saleEntryId)) : undefined;
    if (request.saleEntryId) {
      const current = currentSales(sources.sales.filter((s) => s.customerId === customerId));
      if (!sale || !current.some((s) => s.id === sale.id)) throw reject('CUSTOMER_SETTLEMENT_SOURCE', 'sale');
    }
    const visitId = str(request.visitId) || str(sale?.visitId);
    const visit = visitId ? sources.visits.find((v) => v.id === visitId) : undefined;
    if (
      (visitId && (!visit || !live(visit) || visit.customerId !== customerId)) ||
      (sale && request.visitId && sale.visitId && sale.visitId !== request.visitId)
    ) {
      throw reject('CUSTOMER_SETTLEMENT_SOURCE', 'visit');
    }
    const root = sale ? chainRoot(sale, byId) : undefined;
    const clash = view.charges.some((c) => {
      if (c.status === 'void') return false;
      const other = c.entry.command as AnyRecord;
      const otherVisit =
        str(other.visitId) ||
        str((c.entry.basis as AnyRecord)?.sale && ((c.entry.basis as AnyRecord).sale as AnyRecord).visitId);
      const otherRoot = str(((c.entry.basis as AnyRecord)?.sale as AnyRecord | null)?.rootId);
      return (visitId && otherVisit === visitId) || (root && otherRoot === str(root.id));
    });
    if (clash) throw reject('CUSTOMER_SETTLEMENT_CHARGE', 'chargeExists');
    return { visit: request.visitId ? visitBasis(visit) : null, sale: sale ? saleBasis(sale, root) : null };
  }
  if (request.kind === 'reverse') {
    const target = view.entries.find((e) => e.id === request.originalEntryId);
    const reversed = new Set(
      view.entries.filter((e) => e.kind === 'reverse').map((e) => (e.command as AnyRecord).originalEntryId),
    );
    if (!target || target.kind === 'reverse' || reversed.has(target.id)) throw reject('CUSTOMER_SETTLEMENT_REVERSED');
    if (
      target.kind === 'charge' &&
      view.entries.some(
        (e) =>
          (e.kind === 'cash' || e.kind === 'benefit') &&
          (e.command as AnyRecord).chargeId === target.id &&
          !reversed.has(e.id),
      )
    ) {
      throw reject('CUSTOMER_SETTLEMENT_REVERSED', 'chargeFirst');
    }
    return { entry: { id: target.id, kind: target.kind, fingerprint: target.fingerprint } };
  }
  const charge = view.charges.find((c) => c.entry.id === request.chargeId);
  if (!charge || charge.status === 'void' || charge.outstanding === null)
    throw reject('CUSTOMER_SETTLEMENT_CHARGE', 'charge');
  const amount = Number(request.amount);
  if (amount > charge.outstanding) throw reject('CUSTOMER_SETTLEMENT_EXCESS');
  if (request.kind === 'cash') {
    const receipt = sources.cash.find((e) => e.id === request.cashEntryId);
    const active = receipt && activeEntries(sources.cash).some((e) => e.id === receipt.id);
    if (!receipt || receipt.kind !== 'receipt' || receipt.customerId !== customerId || !active) {
      throw reject('CUSTOMER_SETTLEMENT_SOURCE', 'receipt');
    }
    const state = view.receipts.get(str(receipt.id));
    const available = state ? state.available : refundableAmount(receipt, sources.cash);
    if (state && state.state !== 'active') throw reject('CUSTOMER_SETTLEMENT_SOURCE', 'receipt');
    if (available === null || available <= 0) throw reject('CUSTOMER_SETTLEMENT_SOURCE', 'receipt');
    if (amount > available) throw reject('CUSTOMER_SETTLEMENT_EXCESS', 'receiptExcess');
    return receiptBasis(receipt);
  }
  const use = view.uses.get(str(request.benefitEntryId));
  const entry = sources.benefitEntries.find((e) => e.id === request.benefitEntryId);
  const chargeVisit =
    str((charge.entry.command as AnyRecord).visitId) ||
    str(((charge.entry.basis as AnyRecord).sale as AnyRecord | null)?.visitId);
  if (
    !use ||
    !entry ||
    use.state !== 'active' ||
    (use.pass && use.available === 0) ||
    str(use.visitId) !== chargeVisit
  ) {
    throw reject('CUSTOMER_SETTLEMENT_SOURCE', 'use');
  }
  if (!use.pass && amount > (use.available ?? 0)) throw reject('CUSTOMER_SETTLEMENT_EXCESS', 'useExcess');
  return useBasis(entry);
}

export interface SettlementContext {
  actor: WriteActor | null | undefined;
  deviceId: string | null;
  now?: Date;
  /** The receipt of a journalled edit: the write runs under its applied-edit marker. */
  storageReceipt?: StorageReceipt | null;
}

/** True for the settlement rules' refusals, which are remembered and never retried. */
export const isSettlementRejection = (code: string) => RULE_CODES.has(code);

/** Saves one settlement entry; answers the new view with the entry and whether it was a repeat. */
export async function saveSettlement(
  db: ClinicDatabase,
  request: AnyRecord,
  context: SettlementContext,
): Promise<{ view: SettlementView; entry: AnyRecord; idempotent: boolean }> {
  const actor = context.actor;
  if (!actor || actor.authenticated !== true || actor.role !== 'director') throw reject('CUSTOMER_SETTLEMENT_AUTH');
  if (!isRecord(request)) throw reject('CUSTOMER_SETTLEMENT_INPUT');
  const id = settlementId(actor.storeId, str(request.requestId));
  const original = recordableJson(request);
  try {
    checkShape(request, actor);
    return await db.run(SETTLEMENT_STORES, 'readwrite', (tx) =>
      withAppliedEditMarker(tx, db.name, context.storageReceipt, async () => {
        const customer = (await tx.objectStore('customers').get(str(request.customerId))) as AnyRecord | undefined;
        if (
          !customer ||
          !live(customer) ||
          customer.storeId !== actor.storeId ||
          customer.revision !== request.customerRevision
        ) {
          throw reject('CUSTOMER_SETTLEMENT_STALE');
        }
        const { stored, sources } = await readAll(tx, str(request.customerId));
        const existing = stored.find((e) => e.id === id);
        if (existing) {
          if (existing.original !== original) throw reject('CUSTOMER_SETTLEMENT_DUPLICATE');
          return { view: settlementView(str(request.customerId), stored, sources), entry: existing, idempotent: true };
        }
        const remembered = (await tx.objectStore('syncMeta').get(SYNC_META_FAMILIES.settlementRejection + id)) as
          AnyRecord | undefined;
        if (remembered) {
          if (remembered.original === original) throw new ClientError(str(remembered.code), str(remembered.message));
          throw new ClientError('CUSTOMER_SETTLEMENT_DUPLICATE', SETTLEMENT_MESSAGES.rejectionChanged);
        }
        const view = settlementView(str(request.customerId), stored, sources);
        if (view.revision !== request.expectedRevision) throw reject('CUSTOMER_SETTLEMENT_CONFLICT');
        const basis = basisOf(request, view, sources);
        const entry: AnyRecord = {
          schema: SETTLEMENT_SCHEMA,
          id,
          requestId: request.requestId,
          storeId: actor.storeId,
          customerId: request.customerId,
          kind: request.kind,
          command: request,
          original,
          basis,
          immutable: true,
          revision: 1,
          actorId: actor.id,
          deviceId: context.deviceId,
          createdAt: (context.now ?? new Date()).toISOString(),
        };
        entry.fingerprint = fingerprintOf(entry);
        await tx.objectStore('customerSettlementEntries').add(entry);
        return { view: settlementView(str(request.customerId), [...stored, entry], sources), entry, idempotent: false };
      }),
    );
  } catch (failure) {
    const code = failure instanceof ClientError ? failure.code : '';
    if (!RULE_CODES.has(code) || !UUID_V4.test(str(request.requestId))) throw failure;
    try {
      await db.run('syncMeta', 'readwrite', async (tx) => {
        const key = SYNC_META_FAMILIES.settlementRejection + id;
        if (await tx.objectStore('syncMeta').get(key)) return;
        await tx
          .objectStore('syncMeta')
          .put({ id: key, original, actorId: actor.id, code, message: (failure as Error).message });
      });
    } catch {
      throw reject('CUSTOMER_SETTLEMENT_UNCONFIRMED');
    }
    throw failure;
  }
}

/** The customer's view, read in one transaction. */
export async function loadSettlement(db: ClinicDatabase, customerId: string): Promise<SettlementView> {
  return db.run(SETTLEMENT_STORES, 'readonly', async (tx) => {
    const { stored, sources } = await readAll(tx, customerId);
    return settlementView(customerId, stored, sources);
  });
}

/** A confirmed charge as the store-wide ledger read reports it: its visit, status and what stays outstanding. */
export interface SettlementCharge {
  customerId: string;
  visitId: string;
  status: string;
  outstanding: number | null;
}

/** The store's cash entries with the settlement charges of every customer. */
export interface CashLedger {
  entries: AnyRecord[];
  settlementCharges: SettlementCharge[];
}

/**
 * The director's read of the whole store ledger, in one transaction: the store's
 * live cash entries and every customer's charges from the recomputed settlement
 * views. A customer whose stored settlement fails its checks fails the read: an
 * unreadable settlement is never reported as no charge.
 */
export async function loadCashLedger(db: ClinicDatabase, actor: WriteActor | null): Promise<CashLedger> {
  const director = requireDirector(actor);
  return db.run(SETTLEMENT_STORES, 'readonly', async (tx) => {
    const all = (store: string) => tx.objectStore(store).getAll() as Promise<AnyRecord[]>;
    const [stored, visits, sales, cash, benefitEntries, benefitAccounts] = await Promise.all([
      all('customerSettlementEntries'),
      all('visits'),
      all('salesLedgerEntries'),
      all('cashLedgerEntries'),
      all('benefitLedgerEntries'),
      all('benefitAccounts'),
    ]);
    const mine = stored.filter((entry) => entry.storeId === director.storeId);
    const customers = [...new Set(mine.map((entry) => str(entry.customerId)))].sort();
    const settlementCharges = customers.flatMap((customerId) => {
      const view = settlementView(customerId, mine, {
        visits,
        sales: sales.filter((s) => s.customerId === customerId),
        cash: cash.filter((e) => e.customerId === customerId),
        benefitEntries,
        benefitAccounts,
      });
      return view.charges.map((charge) => ({
        customerId,
        visitId: chargeVisitId(charge.entry),
        status: charge.status,
        outstanding: charge.outstanding,
      }));
    });
    return { entries: cash.filter((e) => e.storeId === director.storeId && live(e)), settlementCharges };
  });
}
