/**
 * The benefit transaction a write appends: its kind, derived from its entries, and
 * the consistency test it passes before it is stored.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { str, type AnyRecord } from '../customers/common';

export const TRANSACTION_KINDS = new Set([
  'register',
  'grant',
  'adjust',
  'consume',
  'cancel',
  'restore',
  'correct',
  'exchange',
]);

/** A bundle exchange: the old passes taken to 0 by "bundle-exchange" adjustments, then the new passes registered. */
function isExchange(entries: AnyRecord[]): boolean {
  const adjusts = entries.filter((entry) => entry.action === 'adjust');
  const registers = entries.filter((entry) => entry.action === 'register');
  return (
    adjusts.length > 0 &&
    registers.length > 0 &&
    adjusts.length + registers.length === entries.length &&
    entries.every((entry) => entry.reasonCode === 'bundle-exchange') &&
    adjusts.every((entry) => Number(entry.delta) < 0 && Number(entry.balanceAfter) === 0)
  );
}

/** The kind of a transaction, derived from its entries; null when the entries do not form one. */
export function transactionKind(entries: AnyRecord[]): string | null {
  if (entries.length === 0) return null;
  const actions = entries.map((entry) => str(entry.action));
  if (actions.every((action) => action === 'register')) return 'register';
  if (actions.every((action) => action === 'consume')) return 'consume';
  if (
    entries.length === 2 &&
    actions[0] === 'cancel' &&
    actions[1] === 'correct' &&
    entries[0].accountId === entries[1].accountId &&
    entries[0].originalEntryId === entries[1].originalEntryId
  ) {
    return 'correct';
  }
  if (entries.length === 1 && ['grant', 'adjust', 'cancel', 'restore'].includes(actions[0])) return actions[0];
  if (isExchange(entries)) return 'exchange';
  return null;
}

/**
 * The consistency of a transaction before it is stored: one customer, intent,
 * group, fingerprint, actor and device; immutable entries matching their
 * accounts; balances that add up; answers that negate what they answer.
 */
export function checkTransaction(
  transaction: AnyRecord,
  accounts: Map<string, AnyRecord>,
  answered: Map<string, AnyRecord>,
): void {
  const split = () => new ClientError('BENEFIT_TRANSACTION_INVALID', '하나의 혜택 거래를 나눠 저장할 수 없습니다.');
  const entries = transaction.entries as AnyRecord[];
  const kind = transactionKind(entries);
  if (!kind || kind !== transaction.type || !TRANSACTION_KINDS.has(kind)) throw split();
  const author = transaction.author as AnyRecord;
  for (const entry of entries) {
    if (
      entry.customerId !== transaction.customerId ||
      entry.intentId !== transaction.intentId ||
      entry.groupId !== transaction.groupId ||
      entry.requestFingerprint !== transaction.requestFingerprint ||
      entry.actorId !== author.id ||
      entry.deviceId !== transaction.deviceId ||
      entry.immutable !== true
    ) {
      throw split();
    }
    const account = accounts.get(str(entry.accountId));
    if (!account || account.type !== entry.benefitType || account.unit !== entry.unit) throw split();
    if (Number(entry.balanceBefore) + Number(entry.delta) !== Number(entry.balanceAfter)) throw split();
    if (entry.action === 'cancel' || entry.action === 'restore') {
      const original = answered.get(str(entry.originalEntryId));
      if (
        !original ||
        Number(entry.delta) !== -Number(original.delta) ||
        Number(entry.usageDelta ?? 0) !== -Number(original.usageDelta ?? 0)
      ) {
        throw split();
      }
    }
    if (isRecord(entry.approval) && entry.approval.approverId !== transaction.negativeApprovalAuthor) throw split();
  }
  if (kind === 'exchange') {
    const exchange = isRecord(transaction.purchase) ? transaction.purchase.exchange : null;
    if (
      !['director', 'hq'].includes(str(author.role)) ||
      author.authenticated !== true ||
      !isRecord(exchange) ||
      !Number.isSafeInteger(exchange.priceDifference) ||
      !str(exchange.reason).trim() ||
      !Array.isArray(exchange.retiredAccounts) ||
      exchange.retiredAccounts.length === 0
    ) {
      throw split();
    }
  }
  if (transaction.usagePolicy && !['consume', 'cancel', 'restore', 'correct'].includes(kind)) throw split();
}
