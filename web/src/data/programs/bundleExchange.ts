/**
 * The exchange of a bundle purchase's remaining sessions: a manager retires the
 * passes that still have sessions (each taken to 0 by an adjustment) and registers
 * new passes for the new lines, all in one benefit transaction of kind
 * "exchange", and a new purchase record that names the one it replaces. Past
 * uses stay untouched; the old purchase record is immutable and stays as it was.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { buildEntry, commit, fingerprintOf, movedAccount, openScope, replay } from '../benefits/ledgerWrite';
import type { ClinicDatabase, ClinicTransaction } from '../clinicDb';
import { live, str, type AnyRecord, type WriteActor } from '../customers/common';
import { markRetentionDirty } from '../retentionMarks';
import { withAppliedEditMarker, type StorageReceipt } from '../editReplay';
import { passRegistration, purchaseLine } from './bundlePasses';
import { BUNDLE_STORES } from './bundles';
import { PROGRAM_MANAGERS } from './catalogue';

const INTENT = /^[A-Za-z0-9-]{8,100}$/;

export const EXCHANGE_MESSAGES = {
  AUTH: '잔여 구성 변경은 로그인한 본사 또는 실장·원장만 할 수 있습니다.',
  STORE: '현재 매장의 구매 내역만 바꿀 수 있습니다.',
  exchanged: '이미 구성을 바꾼 구매입니다. 최신 내역을 열어주세요.',
  lines: '새 구성은 1개부터 12개까지 입력해주세요.',
  quantity: '새 구성의 횟수를 1~999회로 입력해주세요.',
  programStale: '프로그램 시간·가격이 변경되었습니다. 내용을 다시 확인해주세요.',
  BALANCE: '다른 기기에서 사용한 내역이 있습니다. 잔여 구성을 다시 확인해주세요.',
  EMPTY: '교환할 잔여 횟수가 없습니다. 새 상품 등록을 이용해주세요.',
  PRICE: '가격 차액은 -10억~10억 원 사이의 원 단위로 입력해주세요.',
  negative: '변경 후 약정 금액은 0원 이상이어야 합니다.',
  reason: '변경 사유를 1~1,000자로 입력해주세요.',
  CONFIRM: '고객·잔여 구성·가격 차액을 확인한 뒤 체크해주세요.',
  INTENT: '이미 처리된 변경과 내용이 다릅니다. 변경 내역을 확인해주세요.',
};

export interface ExchangeLine {
  programId: string;
  quantity: number;
}

export interface ExchangeRequest {
  intentId: string;
  purchaseId: string;
  lines: ExchangeLine[];
  /** Account id → the revision and remaining sessions seen on screen. */
  seen: Record<string, { revision: number; remaining: number }>;
  /** Program id → the revision seen on screen. */
  programRevisions: Record<string, number>;
  priceDifference: number;
  reason: string;
  confirmed: boolean;
}

const fail = (code: string, message: string) => new ClientError(code, message);

/** The purchases shown as current: those no exchange has replaced. */
export function currentPurchases(purchases: AnyRecord[]): AnyRecord[] {
  const replaced = new Set(
    purchases.map((p) => (isRecord(p.exchange) ? str(p.exchange.previousPurchaseId) : '')).filter(Boolean),
  );
  return purchases.filter((p) => !replaced.has(str(p.id)));
}

function checkRequest(request: ExchangeRequest): void {
  if (!isRecord(request) || !INTENT.test(str(request.intentId))) throw fail('INTENT', EXCHANGE_MESSAGES.INTENT);
  if (!Array.isArray(request.lines) || request.lines.length < 1 || request.lines.length > 12)
    throw fail('INPUT', EXCHANGE_MESSAGES.lines);
  for (const line of request.lines) {
    if (!Number.isSafeInteger(line.quantity) || line.quantity < 1 || line.quantity > 999)
      throw fail('INPUT', EXCHANGE_MESSAGES.quantity);
  }
  if (!Number.isSafeInteger(request.priceDifference) || Math.abs(request.priceDifference) > 1e9)
    throw fail('PRICE', EXCHANGE_MESSAGES.PRICE);
  const reason = typeof request.reason === 'string' ? request.reason.trim() : '';
  if (reason.length < 1 || reason.length > 1000) throw fail('INPUT', EXCHANGE_MESSAGES.reason);
  if (request.confirmed !== true) throw fail('CONFIRM', EXCHANGE_MESSAGES.CONFIRM);
}

async function exchangeIn(
  tx: ClinicTransaction,
  request: ExchangeRequest,
  actor: WriteActor,
  context: { deviceId: string | null; now?: Date },
) {
  const now = context.now ?? new Date();
  const id = `BUNDLE-PURCHASE-${request.intentId}`;
  const benefitIntent = `BUNDLE-EXCHANGE-${request.intentId}`;
  const stored = (await tx.objectStore('bundlePurchases').get(id)) as AnyRecord | undefined;
  const previous = (await tx.objectStore('bundlePurchases').get(str(request.purchaseId))) as AnyRecord | undefined;
  if (!previous || previous.storeId !== actor.storeId) throw fail('STORE', EXCHANGE_MESSAGES.STORE);
  const scope = await openScope(tx, str(previous.customerId), { actor, deviceId: context.deviceId, now });
  const fingerprint = fingerprintOf('bundle-exchange', request, actor);
  if (stored) {
    if (stored.requestFingerprint === fingerprint) return { purchase: stored, idempotent: true };
    throw fail('INTENT', EXCHANGE_MESSAGES.INTENT);
  }
  if (await replay(scope, benefitIntent, fingerprint)) throw fail('INTENT', EXCHANGE_MESSAGES.INTENT);
  const all = (await tx.objectStore('bundlePurchases').getAll()) as AnyRecord[];
  if (all.some((p) => isRecord(p.exchange) && p.exchange.previousPurchaseId === previous.id))
    throw fail('STALE', EXCHANGE_MESSAGES.exchanged);

  const programs: AnyRecord[] = [];
  for (const line of request.lines) {
    const program = (await tx.objectStore('programs').get(str(line.programId))) as AnyRecord | undefined;
    if (
      !program ||
      !live(program) ||
      program.active === false ||
      program.storeId !== actor.storeId ||
      program.revision !== request.programRevisions?.[str(line.programId)]
    )
      throw fail('PROGRAM', EXCHANGE_MESSAGES.programStale);
    programs.push(program);
  }

  // Every old pass as it was seen: a use on another device since then refuses the exchange.
  const oldLines = Array.isArray(previous.lines) ? (previous.lines as AnyRecord[]) : [];
  const olds: AnyRecord[] = [];
  for (const line of oldLines) {
    const account = (await tx.objectStore('benefitAccounts').get(str(line.benefitAccountId))) as AnyRecord | undefined;
    const seen = request.seen?.[str(line.benefitAccountId)];
    if (
      !account ||
      !seen ||
      Number(account.revision) !== seen.revision ||
      Number(account.currentValue) !== seen.remaining
    )
      throw fail('BALANCE', EXCHANGE_MESSAGES.BALANCE);
    olds.push(account);
  }
  const left = olds.filter((account) => Number(account.currentValue) > 0);
  if (left.length === 0) throw fail('EMPTY', EXCHANGE_MESSAGES.EMPTY);
  const agreedPrice = Number(previous.agreedPrice) + request.priceDifference;
  if (agreedPrice < 0) throw fail('PRICE', EXCHANGE_MESSAGES.negative);

  const reason = request.reason.trim();
  const accounts: { before: AnyRecord | null; after: AnyRecord & { id: string } }[] = [];
  const entries: (AnyRecord & { id: string })[] = [];
  for (const account of left) {
    const remaining = Number(account.currentValue);
    accounts.push({ before: account, after: movedAccount(scope, account, benefitIntent, 0) });
    entries.push({
      ...buildEntry(scope, account, benefitIntent, fingerprint, {
        suffix: 'exchange-retire',
        action: 'adjust',
        delta: -remaining,
        usageDelta: 0,
        balanceBefore: remaining,
        reasonCode: 'bundle-exchange',
        reasonNote: reason,
      }),
      deviceId: scope.deviceId,
    });
  }
  const bundleName = str(previous.bundleName);
  const lines: AnyRecord[] = [];
  for (const [index, line] of request.lines.entries()) {
    const program = programs[index];
    const { account, entry } = passRegistration(scope, benefitIntent, fingerprint, {
      accountId: `BENEFIT-BUNDLE-EXCHANGE-${request.intentId}-${index}`,
      entryId: `BUNDLE-EXCHANGE-${request.intentId}-${index}`,
      name: `${bundleName} · ${str(program.name)}`,
      quantity: line.quantity,
      programId: str(program.id),
      purchaseId: id,
      slotId: `exchange-${index + 1}`,
      reasonCode: 'bundle-exchange',
      reasonNote: `${bundleName} 구성 변경`,
    });
    accounts.push({ before: null, after: account });
    entries.push(entry);
    lines.push(
      purchaseLine({ id: `exchange-${index + 1}`, name: str(program.name) }, program, line.quantity, account.id),
    );
  }
  const purchase: AnyRecord = {
    id,
    customerId: previous.customerId,
    customerName: previous.customerName,
    storeId: actor.storeId,
    bundleId: previous.bundleId,
    bundleRevision: previous.bundleRevision,
    bundleName,
    kind: previous.kind,
    agreedPrice,
    bundleSnapshot: previous.bundleSnapshot,
    lines,
    intentId: request.intentId,
    actorId: actor.id,
    actorRole: actor.role,
    createdAt: now.toISOString(),
    revision: 1,
    requestFingerprint: fingerprint,
    exchange: {
      previousPurchaseId: previous.id,
      priceDifference: request.priceDifference,
      reason,
      retiredAccounts: left.map((a) => ({
        accountId: a.id,
        revision: a.revision,
        remaining: Number(a.currentValue),
      })),
    },
  };
  await commit(scope, benefitIntent, fingerprint, { accounts, entries, purchase });
  await tx.objectStore('bundlePurchases').add(purchase);
  await markRetentionDirty(tx, 'bundlePurchases', purchase);
  await tx.objectStore('bundleEvents').add({
    id: `BUNDLE-EVENT-${crypto.randomUUID()}`,
    storeId: actor.storeId,
    purchaseId: id,
    action: 'exchange',
    actorId: actor.id,
    occurredAt: now.toISOString(),
    before: previous,
    after: purchase,
    reason,
  });
  return { purchase, idempotent: false };
}

/**
 * Exchanges the remaining sessions of a purchase for new lines (director or hq, one
 * transaction). Under a journalled edit's receipt the transaction carries its
 * applied-edit marker, and a replay writes nothing again.
 */
export async function exchangePurchase(
  db: ClinicDatabase,
  request: ExchangeRequest,
  context: {
    actor: WriteActor | null | undefined;
    deviceId: string | null;
    now?: Date;
    storageReceipt?: StorageReceipt | null;
  },
): Promise<{ purchase: AnyRecord; idempotent: boolean }> {
  const actor = context.actor;
  if (!actor || actor.authenticated !== true || !PROGRAM_MANAGERS.has(actor.role) || !str(actor.storeId))
    throw fail('AUTH', EXCHANGE_MESSAGES.AUTH);
  checkRequest(request);
  return db.run(BUNDLE_STORES, 'readwrite', (tx) =>
    withAppliedEditMarker(tx, db.name, context.storageReceipt, () => exchangeIn(tx, request, actor, context)),
  );
}
