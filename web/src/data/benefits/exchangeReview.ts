/**
 * Transactions the hub holds for review and a manager's decision on them. The
 * decision is stored on this device as a resolution intent and sent by the next
 * synchronisation run, and only while the hub's review still has the decision
 * number, fingerprint and heads the decision was taken on.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import type { ClinicDatabase } from '../clinicDb';
import { str, type AnyRecord } from '../customers/common';
import { canonicalEqual } from '../sync/canonical';
import {
  acceptCommon,
  acceptReceipts,
  exchange,
  EXCHANGE_STORES,
  expectedIdentity,
  plain,
  scopeKey,
  type ExchangeDeps,
} from './exchange';
import { readCustomerExchange, resolutionIntentId, RESOLUTION_INTENT, type CustomerExchange } from './exchangeRecords';
import { MANAGER_ROLES, WRITER_ROLES } from './model';

export const CHOICES = {
  'keep-pc': 'PC 잔여분 유지 · 이 요청은 원본만 보관',
  apply: '실제 사용·정정 원본을 반영',
} as const;
export type Choice = keyof typeof CHOICES;

export const ISSUE_MESSAGES: Record<string, string> = {
  INSUFFICIENT_BENEFIT: '다른 기기의 사용분까지 더하면 잔여분이 부족합니다.',
  ALREADY_REVERSED: '이미 취소·정정된 원본을 다시 취소하려는 기록입니다.',
  ACCOUNT_ALREADY_REGISTERED: '이미 등록된 혜택과 겹칩니다.',
  MONTHLY_LIMIT_EXCEEDED: '월 이용 한도를 확인해주세요.',
  // The usage warning's own code for the same case.
  LIMIT_EXCEEDED: '월 이용 한도를 확인해주세요.',
};
export const issueMessage = (code: string) => ISSUE_MESSAGES[code] ?? 'PC 반영 전에 이용 원본을 확인해야 합니다.';

export const RESOLUTION_STORED = '조정 선택을 이 기기에 보관했습니다. PC가 확인하기 전까지는 기존 잔여분을 유지합니다.';
export const REVIEW_CONFIRMATION = '원본과 반영 후 잔여분을 확인했습니다.';
export function decisionFailure(code: string): string {
  return code === 'BENEFIT_REVIEW_CHANGED'
    ? '그동안 PC 기록이 바뀌었습니다. 혜택 다시 확인 후 새 잔여분으로 선택해주세요.'
    : '조정 내용을 보관하지 못했습니다. 원본은 유지됩니다. 다시 확인해주세요.';
}

const NOT_APPLICABLE = new Set(['ALREADY_REVERSED', 'ACCOUNT_ALREADY_REGISTERED', 'ENTRY_ID_REUSED']);
const WARNING_CODES = new Set(['INSUFFICIENT_BENEFIT', 'LIMIT_EXCEEDED']);
export const REASON_LIMIT = 500;

export interface ReviewAccount {
  accountId: string;
  /** The hub's value now, and the value if the held entries were applied. */
  pcValue: number | null;
  appliedValue: number | null;
  hasHead: boolean;
}

export interface ReviewItem {
  transactionId: string;
  transaction: AnyRecord;
  receipt: AnyRecord;
  issues: string[];
  usageWarning: boolean;
  applyOffered: boolean;
  accounts: ReviewAccount[];
  entries: AnyRecord[];
  /** The decision already stored on this device for it, if any. */
  intent: AnyRecord | null;
}

/** The review items of the customer: receipts held for review whose original is known here. */
export function reviewItems(data: CustomerExchange): ReviewItem[] {
  const items: ReviewItem[] = [];
  for (const [id, stored] of data.receipts) {
    const receipt = stored.receipt as AnyRecord;
    if (stored.kind !== 'transaction' || !isRecord(receipt) || receipt.status !== 'review') continue;
    const transaction = isRecord(stored.original) ? stored.original : null;
    if (!transaction) continue;
    const issues = (Array.isArray(receipt.issues) ? receipt.issues : []).map((issue) =>
      isRecord(issue) ? str(issue.code) : '',
    );
    const entries = Array.isArray(transaction.entries) ? (transaction.entries as AnyRecord[]) : [];
    const ids = [...new Set(entries.map((entry) => str(entry.accountId)))];
    const accounts = ids.map((accountId) => {
      const head = data.heads.get(accountId);
      const pcValue = head && typeof head.currentValue === 'number' ? head.currentValue : null;
      const delta = entries.filter((e) => e.accountId === accountId).reduce((sum, e) => sum + Number(e.delta), 0);
      return { accountId, pcValue, appliedValue: pcValue === null ? null : pcValue + delta, hasHead: !!head };
    });
    items.push({
      transactionId: id,
      transaction,
      receipt,
      issues,
      usageWarning: issues.length > 0 && issues.every((code) => WARNING_CODES.has(code)),
      applyOffered: !issues.some((code) => NOT_APPLICABLE.has(code)) && accounts.every((a) => a.hasHead),
      accounts,
      entries,
      intent: data.intents.find((intent) => intent.transactionId === id) ?? null,
    });
  }
  return items;
}

export interface ResolutionInput {
  transactionId: string;
  choice: Choice;
  reason: string;
  /** The extra confirmation of a negative result (not asked for usage warnings). */
  negativeConfirmed: boolean;
  checked: boolean;
}

/** Checks and stores a decision on a held transaction; nothing is sent until the next run. */
export async function prepareResolution(
  db: ClinicDatabase,
  deps: ExchangeDeps,
  customerId: string,
  reviewer: { id: string; role: string },
  input: ResolutionInput,
): Promise<AnyRecord> {
  const refuse = (message: string) => new ClientError('INVALID_INPUT', message);
  const identity = expectedIdentity(await deps.status());
  const data = await readCustomerExchange(db, identity, customerId);
  const item = reviewItems(data).find((candidate) => candidate.transactionId === input.transactionId);
  if (!item) throw new ClientError('BENEFIT_REVIEW_CHANGED', decisionFailure('BENEFIT_REVIEW_CHANGED'));
  if (!input.checked) throw refuse(`"${REVIEW_CONFIRMATION}"를 확인해주세요.`);
  if (input.choice !== 'keep-pc' && input.choice !== 'apply') throw refuse('조정 방법을 선택해주세요.');
  if (input.choice === 'apply' && !item.applyOffered) throw refuse('이 요청은 원본만 보관할 수 있습니다.');
  const reason = input.reason.trim();
  if (item.usageWarning) {
    if (!WRITER_ROLES.has(reviewer.role)) throw new ClientError('FORBIDDEN', '이 작업을 수행할 권한이 없습니다.');
  } else {
    if (!MANAGER_ROLES.has(reviewer.role)) throw new ClientError('FORBIDDEN', '이 작업은 원장·실장 권한이 필요합니다.');
    if (!reason) throw refuse('조정 사유를 입력해주세요.');
  }
  if (reason.length > REASON_LIMIT) throw refuse(`조정 사유는 ${REASON_LIMIT}자 이내로 입력해주세요.`);
  const negative = input.choice === 'apply' && item.accounts.some((a) => a.appliedValue !== null && a.appliedValue < 0);
  if (negative && !item.usageWarning && !input.negativeConfirmed) {
    throw refuse('반영 후 잔여분이 0보다 작아집니다. 음수 반영을 한 번 더 확인해주세요.');
  }
  const resolution = plain({
    id: `BENEFIT-RESOLUTION-${crypto.randomUUID()}`,
    version: item.usageWarning ? 2 : 1,
    kind: 'benefit-resolution',
    storeId: identity.storeId,
    customerId,
    deviceId: identity.deviceId,
    createdAt: new Date().toISOString(),
    reviewer: { id: reviewer.id, role: reviewer.role },
    transactionId: item.transactionId,
    transactionFingerprint: item.receipt.fingerprint,
    previousDecisionSeq: item.receipt.decisionSeq,
    heads: item.accounts
      .map((a) => data.heads.get(a.accountId))
      .filter(isRecord)
      .map((head) => ({ accountId: head.accountId, serverRevision: head.serverRevision })),
    choice: input.choice,
    allowNegative: input.choice === 'apply' && negative,
    reason,
  });
  const intent = {
    id: resolutionIntentId(data.scope, item.transactionId),
    scopeKey: data.scope,
    kind: RESOLUTION_INTENT,
    transactionId: item.transactionId,
    state: 'stored',
    resolution,
  };
  await db.run('benefitSyncState', 'readwrite', (tx) => tx.objectStore('benefitSyncState').put(intent));
  return intent;
}

/**
 * Sends every stored decision whose review is unchanged; a changed review marks
 * its decision changed instead. Answers whether any decision was found changed.
 */
export async function sendResolutions(db: ClinicDatabase, deps: ExchangeDeps, customerId: string): Promise<boolean> {
  const identity = expectedIdentity(await deps.status());
  const data = await readCustomerExchange(db, identity, customerId);
  const items = reviewItems(data);
  let changed = false;
  for (const intent of data.intents) {
    if (intent.state !== 'stored') continue;
    const resolution = intent.resolution as AnyRecord;
    const item = items.find((candidate) => candidate.transactionId === intent.transactionId);
    const heads = item?.accounts
      .map((a) => data.heads.get(a.accountId))
      .filter(isRecord)
      .map((head) => ({ accountId: head.accountId, serverRevision: head.serverRevision }));
    const current =
      !!item &&
      item.receipt.decisionSeq === resolution.previousDecisionSeq &&
      item.receipt.fingerprint === resolution.transactionFingerprint &&
      canonicalEqual(heads, resolution.heads);
    let state = 'sent';
    if (!current) {
      state = 'changed';
    } else {
      try {
        const { answer, expected } = await exchange(db, deps, 'resolve', {
          customerId,
          transaction: item.transaction,
          resolution,
        });
        const receipt = (answer.data as AnyRecord).receipt;
        if (!isRecord(receipt)) throw new ClientError('BENEFIT_RESPONSE_INVALID', 'BENEFIT_RESPONSE_INVALID');
        await db.run(EXCHANGE_STORES, 'readwrite', async (tx) => {
          await acceptCommon(tx, expected, customerId);
          await acceptReceipts(tx, scopeKey(expected, customerId), [
            { id: item.transactionId, kind: 'transaction', receipt },
          ]);
        });
      } catch (failure) {
        if (str((failure as { code?: unknown }).code) !== 'BENEFIT_REVIEW_CHANGED') throw failure;
        state = 'changed';
      }
    }
    if (state === 'changed') changed = true;
    await db.run('benefitSyncState', 'readwrite', (tx) =>
      tx.objectStore('benefitSyncState').put({ ...intent, state, settledAt: new Date().toISOString() }),
    );
  }
  return changed;
}
