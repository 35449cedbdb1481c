/**
 * The customer settlement view, recomputed from the stored entries on every
 * load: final charges per visit or sale, the receipts and benefit uses applied
 * to them, and what stays outstanding. Every stored entry is tested before it is
 * used; a charge whose basis or sources changed goes to review and its applied
 * and outstanding amounts are then unknown, never guessed.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { isUse } from '../benefits/ledger';
import { live, str, type AnyRecord } from '../customers/common';
import { answeredId, chainRoot, currentSales } from '../sales/ledger';
import { businessDay } from '../seoul';
import { canonicalEqual, canonicalJson } from '../sync/canonical';
import { activeEntries, refundableAmount } from './ledger';

export const SETTLEMENT_SCHEMA = 'QV-CUSTOMER-SETTLEMENT-1';
export const SETTLEMENT_KINDS: Record<string, string> = {
  charge: '청구 확정',
  cash: '수납 충당',
  benefit: '혜택 사용 충당',
  reverse: '정정',
};
export const CHARGE_STATUS_LABELS: Record<string, string> = {
  void: '정정됨',
  review_required: '확인 필요',
  settled: '충당 완료',
  unpaid: '외상',
  partial: '일부 충당',
};
export const REASONS = {
  basis: '청구 근거 변경·정리 확인',
  cash: '수납·환급 배분 다시 확인',
  benefit: '이용권 사용 원문 다시 확인',
};

export const settlementId = (storeId: string, requestId: string) =>
  `settlement:${JSON.stringify([storeId, requestId])}`;

const dataError = (message: string) => new ClientError('CUSTOMER_SETTLEMENT_DATA', message);

/** The fingerprint of a stored entry: canonical JSON of every member but itself. */
export function fingerprintOf(entry: AnyRecord): string {
  const { fingerprint: _f, ...rest } = entry;
  return canonicalJson(rest);
}

export const visitBasis = (visit: AnyRecord | undefined) =>
  visit && live(visit)
    ? { id: str(visit.id), customerId: str(visit.customerId), date: str(visit.date), revision: visit.revision ?? null }
    : null;
export const saleBasis = (sale: AnyRecord | undefined, root: AnyRecord | undefined) =>
  sale
    ? {
        id: str(sale.id),
        visitId: sale.visitId ?? null,
        customerId: str(sale.customerId),
        internalSaleAmount: sale.internalSaleAmount ?? null,
        revision: sale.revision ?? null,
        rootId: str(root?.id),
      }
    : null;
export const receiptBasis = (entry: AnyRecord) => ({
  id: str(entry.id),
  kind: str(entry.kind),
  customerId: str(entry.customerId),
  date: str(entry.date),
  method: str(entry.method),
  amount: entry.amount ?? null,
});
export const useBasis = (entry: AnyRecord) => ({
  id: str(entry.id),
  accountId: str(entry.accountId),
  customerId: str(entry.customerId),
  visitId: entry.visitId ?? null,
  delta: entry.delta ?? null,
});

export interface SourceState {
  id: string;
  state: 'missing' | 'reversed' | 'review' | 'active';
  budget: number | null;
  applied: number;
  available: number | null;
  visitId?: string | null;
  pass?: boolean;
  /** A benefit use's account name and day, for the application form. */
  label?: string;
  date?: string;
}

export interface ChargeView {
  entry: AnyRecord;
  amount: number;
  reasons: string[];
  cash: number | null;
  benefit: number | null;
  outstanding: number | null;
  status: keyof typeof CHARGE_STATUS_LABELS;
}

export interface SettlementView {
  revision: number;
  entries: AnyRecord[];
  charges: ChargeView[];
  receipts: Map<string, SourceState>;
  uses: Map<string, SourceState>;
  totals: { charged: number; cash: number | null; benefit: number | null; outstanding: number | null };
  state: 'review_required' | 'settled' | 'outstanding' | 'unconfirmed';
}

export interface SettlementSources {
  visits: AnyRecord[];
  sales: AnyRecord[];
  cash: AnyRecord[];
  benefitEntries: AnyRecord[];
  benefitAccounts: AnyRecord[];
}

/** Tests every stored entry and computes the customer's view. */
export function settlementView(customerId: string, stored: AnyRecord[], sources: SettlementSources): SettlementView {
  const entries = stored.filter((e) => e.customerId === customerId);
  const byId = new Map<string, AnyRecord>();
  for (const entry of entries) {
    const command = entry.command as AnyRecord | undefined;
    if (
      entry.schema !== SETTLEMENT_SCHEMA ||
      entry.immutable !== true ||
      !isRecord(command) ||
      entry.id !== settlementId(str(entry.storeId), str(entry.requestId)) ||
      entry.fingerprint !== fingerprintOf(entry) ||
      entry.original !== canonicalJson(command) ||
      !(str(entry.kind) in SETTLEMENT_KINDS)
    ) {
      throw dataError('보관한 정산 기록이 변경되었습니다.');
    }
    byId.set(str(entry.id), entry);
  }
  const reversed = new Set<string>();
  for (const entry of entries.filter((e) => e.kind === 'reverse')) {
    const target = byId.get(str((entry.command as AnyRecord).originalEntryId));
    if (!target || target.kind === 'reverse' || reversed.has(str(target.id))) {
      throw dataError('정산 정정 기록이 가리키는 원기록을 확인하지 못했습니다.');
    }
    reversed.add(str(target.id));
  }
  const applications = entries.filter((e) => e.kind === 'cash' || e.kind === 'benefit');
  for (const application of applications) {
    const charge = byId.get(str((application.command as AnyRecord).chargeId));
    if (!charge || charge.kind !== 'charge' || (reversed.has(str(charge.id)) && !reversed.has(str(application.id)))) {
      throw dataError('충당 기록이 가리키는 청구를 확인하지 못했습니다.');
    }
  }
  const activeApplications = applications.filter((a) => !reversed.has(str(a.id)));

  // Receipts.
  const cashById = new Map(sources.cash.map((e) => [str(e.id), e]));
  const active = new Set(activeEntries(sources.cash).map((e) => str(e.id)));
  const receipts = new Map<string, SourceState>();
  for (const application of activeApplications.filter((a) => a.kind === 'cash')) {
    const id = str((application.command as AnyRecord).cashEntryId);
    if (receipts.has(id)) continue;
    const receipt = cashById.get(id);
    const using = activeApplications.filter((a) => a.kind === 'cash' && (a.command as AnyRecord).cashEntryId === id);
    const applied = using.reduce((sum, a) => sum + Number((a.command as AnyRecord).amount), 0);
    if (!receipt || receipt.kind !== 'receipt' || receipt.customerId !== customerId) {
      receipts.set(id, { id, state: 'missing', budget: null, applied, available: null });
      continue;
    }
    if (!active.has(id)) {
      receipts.set(id, { id, state: 'reversed', budget: null, applied, available: null });
      continue;
    }
    const budget = refundableAmount(receipt, sources.cash);
    const changed = using.some((a) => !canonicalEqual(a.basis, receiptBasis(receipt)));
    const state = changed || applied > budget ? 'review' : 'active';
    receipts.set(id, { id, state, budget, applied, available: Math.max(0, budget - applied) });
  }

  // Benefit uses.
  const uses = new Map<string, SourceState>();
  const accountById = new Map(sources.benefitAccounts.map((a) => [str(a.id), a]));
  const answered = new Set(sources.benefitEntries.map((e) => answeredId(e)).filter(Boolean));
  for (const entry of sources.benefitEntries) {
    if (entry.customerId !== customerId || !isUse(entry)) continue;
    const account = accountById.get(str(entry.accountId));
    if (!account || (account.type !== 'balance' && account.type !== 'pass')) continue;
    const id = str(entry.id);
    const pass = account.type === 'pass';
    const using = activeApplications.filter(
      (a) => a.kind === 'benefit' && (a.command as AnyRecord).benefitEntryId === id,
    );
    const applied = using.reduce((sum, a) => sum + Number((a.command as AnyRecord).amount), 0);
    const budget = pass ? null : -Number(entry.delta);
    const changed = using.some((a) => !canonicalEqual(a.basis, useBasis(entry)));
    const state = answered.has(id)
      ? 'reversed'
      : changed || (budget !== null && applied > budget) || (pass && using.length > 1)
        ? 'review'
        : 'active';
    const available = pass ? (using.length === 0 ? null : 0) : Math.max(0, (budget as number) - applied);
    uses.set(id, {
      id,
      state,
      budget,
      applied,
      available,
      visitId: (entry.visitId as string) ?? null,
      pass,
      label: str(account.name),
      date: businessDay(entry.occurredAt),
    });
  }
  for (const application of activeApplications.filter((a) => a.kind === 'benefit')) {
    const id = str((application.command as AnyRecord).benefitEntryId);
    if (!uses.has(id)) uses.set(id, { id, state: 'missing', budget: null, applied: 0, available: null });
  }

  // Charges.
  const visitById = new Map(sources.visits.map((v) => [str(v.id), v]));
  const saleById = new Map(sources.sales.map((s) => [str(s.id), s]));
  const current = new Set(currentSales(sources.sales.filter((s) => s.customerId === customerId)).map((s) => str(s.id)));
  const charges: ChargeView[] = [];
  for (const entry of entries.filter((e) => e.kind === 'charge')) {
    const command = entry.command as AnyRecord;
    const amount = Number(command.amount);
    if (reversed.has(str(entry.id))) {
      charges.push({ entry, amount, reasons: [], cash: null, benefit: null, outstanding: null, status: 'void' });
      continue;
    }
    const basis = entry.basis as AnyRecord;
    const reasons: string[] = [];
    const visit = command.visitId ? visitById.get(str(command.visitId)) : undefined;
    const sale = command.saleEntryId ? saleById.get(str(command.saleEntryId)) : undefined;
    const saleOk = !command.saleEntryId || (sale !== undefined && current.has(str(sale.id)));
    const root = sale ? chainRoot(sale, saleById) : undefined;
    if (
      !canonicalEqual(basis.visit, command.visitId ? visitBasis(visit) : null) ||
      !saleOk ||
      !canonicalEqual(basis.sale, command.saleEntryId ? saleBasis(sale, root) : null)
    ) {
      reasons.push(REASONS.basis);
    }
    const mine = activeApplications.filter((a) => (a.command as AnyRecord).chargeId === entry.id);
    const sourceOf = (a: AnyRecord) =>
      a.kind === 'cash'
        ? receipts.get(str((a.command as AnyRecord).cashEntryId))
        : uses.get(str((a.command as AnyRecord).benefitEntryId));
    if (mine.some((a) => a.kind === 'cash' && sourceOf(a)?.state !== 'active')) reasons.push(REASONS.cash);
    if (mine.some((a) => a.kind === 'benefit' && sourceOf(a)?.state !== 'active')) reasons.push(REASONS.benefit);
    if (reasons.length > 0) {
      charges.push({ entry, amount, reasons, cash: null, benefit: null, outstanding: null, status: 'review_required' });
      continue;
    }
    const sum = (kind: string) =>
      mine.filter((a) => a.kind === kind).reduce((total, a) => total + Number((a.command as AnyRecord).amount), 0);
    const cash = sum('cash');
    const benefit = sum('benefit');
    if (cash + benefit > amount) throw dataError('청구액보다 많이 충당된 기록이 있습니다.');
    const outstanding = amount - cash - benefit;
    const status = outstanding === 0 ? 'settled' : cash + benefit === 0 ? 'unpaid' : 'partial';
    charges.push({ entry, amount, reasons, cash, benefit, outstanding, status });
  }
  const { totals, state } = totalsOf(charges);
  return { revision: entries.length, entries, charges, receipts, uses, totals, state };
}

/** Totals over the non-void charges (unknown when any member is unknown) and the view's state. */
function totalsOf(charges: ChargeView[]): Pick<SettlementView, 'totals' | 'state'> {
  const live_ = charges.filter((c) => c.status !== 'void');
  const add = (pick: (c: ChargeView) => number | null) =>
    live_.some((c) => pick(c) === null) ? null : live_.reduce((s, c) => s + (pick(c) as number), 0);
  const totals = {
    charged: live_.reduce((s, c) => s + c.amount, 0),
    cash: add((c) => c.cash),
    benefit: add((c) => c.benefit),
    outstanding: add((c) => c.outstanding),
  };
  const state =
    live_.length === 0
      ? 'unconfirmed'
      : live_.some((c) => c.status === 'review_required')
        ? 'review_required'
        : totals.outstanding === 0
          ? 'settled'
          : 'outstanding';
  return { totals, state };
}

/** The visit a charge is for: its own, else its sale's at the time it was set. */
export function chargeVisitId(entry: AnyRecord): string {
  const command = entry.command as AnyRecord;
  const sale = (entry.basis as AnyRecord | undefined)?.sale as AnyRecord | null | undefined;
  return str(command.visitId) || str(sale?.visitId);
}

/**
 * The view narrowed to one visit: its charges, the applications to them and the
 * corrections of either, with totals over those charges alone. The revision
 * stays the whole view's, since a save is checked against every entry.
 */
export function narrowView(view: SettlementView, visitId: string): SettlementView {
  const charges = view.charges.filter((c) => chargeVisitId(c.entry) === visitId);
  const chargeIds = new Set(charges.map((c) => str(c.entry.id)));
  const about = new Set(
    view.entries
      .filter((e) => chargeIds.has(str(e.id)) || chargeIds.has(str((e.command as AnyRecord).chargeId)))
      .map((e) => str(e.id)),
  );
  const entries = view.entries.filter(
    (e) => about.has(str(e.id)) || (e.kind === 'reverse' && about.has(str((e.command as AnyRecord).originalEntryId))),
  );
  return { ...view, entries, charges, ...totalsOf(charges) };
}
