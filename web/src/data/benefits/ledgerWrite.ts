/**
 * What every benefit write shares: the writer and customer checks, the replay of
 * an intent already written, the revision, bundle and negative-balance checks, the
 * building of entries and the commit of accounts, entries and the benefit
 * transaction in the operation's one transaction.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { putRecord, type ClinicDatabase, type ClinicTransaction } from '../clinicDb';
import { str, live, type AnyRecord, type WriteActor } from '../customers/common';
import { canonicalDigest } from '../sync/canonical';
import { withAppliedEditMarker } from '../editReplay';
import { recordChange } from '../sync/outbox';
import {
  ADJUST_REASONS,
  USAGE_POLICY,
  MANAGER_ROLES,
  WRITER_ROLES,
  BENEFIT_STORES,
  MESSAGES,
  type BenefitContext,
  type NegativeApproval,
  type BenefitResult,
} from './model';
import { transactionKind, checkTransaction } from './transaction';
import { isCalendarDate } from '../seoul';

export const invalid = (message: string) => new ClientError('INVALID_INPUT', message);
export const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
export const wholeAtLeast = (value: unknown, min: number) => Number.isSafeInteger(value) && (value as number) >= min;

export function requireWriter(actor: WriteActor | null | undefined): WriteActor {
  if (!actor || !str(actor.id).trim() || !WRITER_ROLES.has(actor.role) || !str(actor.storeId)) {
    throw new ClientError('FORBIDDEN', '이 작업을 수행할 권한이 없습니다.');
  }
  return actor;
}

export function requireId(value: unknown, field: string): string {
  const text = typeof value === 'string' ? value.trim() : '';
  if (!text) throw invalid(`${field} 값이 필요합니다.`);
  return text;
}

export const isRealDay = (text: string): boolean => isCalendarDate(text);

export function optionalDay(value: unknown): string | null {
  if (value === null || value === undefined || value === '') return null;
  if (typeof value !== 'string' || !isRealDay(value)) throw invalid('혜택 유효기간 날짜가 올바르지 않습니다.');
  return value;
}

/** The request without members JSON would drop, for the fingerprint. */
export function plain(value: unknown): unknown {
  return JSON.parse(JSON.stringify(value ?? null));
}

export function fingerprintOf(operation: string, request: unknown, actor: WriteActor): string {
  return canonicalDigest({
    operation,
    request: plain(request),
    actor: { id: actor.id, role: actor.role, storeId: actor.storeId },
  });
}

export interface Scope {
  tx: ClinicTransaction;
  actor: WriteActor;
  deviceId: string | null;
  now: Date;
  customer: AnyRecord;
}

export async function loadOwned(tx: ClinicTransaction, store: string, id: string, word: string): Promise<AnyRecord> {
  const record = (await tx.objectStore(store).get(id)) as AnyRecord | undefined;
  if (!record || !live(record)) throw new ClientError('NOT_FOUND', `${word}을(를) 찾을 수 없습니다.`);
  return record;
}

export function ownershipMismatch(word: string): ClientError {
  return new ClientError('CUSTOMER_OWNERSHIP_MISMATCH', `${word}의 고객 소유권이 일치하지 않습니다.`);
}

export async function openScope(tx: ClinicTransaction, customerId: string, context: BenefitContext): Promise<Scope> {
  const actor = requireWriter(context.actor);
  const customer = await loadOwned(tx, 'customers', customerId, '고객');
  if (str(customer.storeId) !== actor.storeId) throw ownershipMismatch('고객');
  return { tx, actor, deviceId: context.deviceId, now: context.now ?? new Date(), customer };
}

export async function checkVisit(scope: Scope, visitId: string | null | undefined): Promise<AnyRecord | null> {
  if (!visitId) return null;
  const visit = await loadOwned(scope.tx, 'visits', visitId, '방문');
  if (str(visit.customerId) !== str(scope.customer.id) || str(visit.storeId) !== scope.actor.storeId) {
    throw ownershipMismatch('방문');
  }
  return visit;
}

export async function loadAccount(scope: Scope, accountId: string): Promise<AnyRecord> {
  const account = await loadOwned(scope.tx, 'benefitAccounts', accountId, '혜택 계정');
  if (str(account.customerId) !== str(scope.customer.id) || str(account.storeId) !== scope.actor.storeId) {
    throw ownershipMismatch('혜택 계정');
  }
  return account;
}

export async function entriesOfIntent(tx: ClinicTransaction, intent: string): Promise<AnyRecord[]> {
  return (await tx.objectStore('benefitLedgerEntries').index('intentId').getAll(intent)) as AnyRecord[];
}

/** The stored result of an intent already written, or null when the intent is new. */
export async function replay(scope: Scope, intent: string, fingerprint: string): Promise<BenefitResult | null> {
  const prior = await entriesOfIntent(scope.tx, intent);
  if (prior.length === 0) return null;
  if (prior.some((entry) => entry.requestFingerprint !== fingerprint)) {
    throw new ClientError('IDEMPOTENCY_CONFLICT', MESSAGES.idempotency);
  }
  const ids = [...new Set(prior.map((entry) => str(entry.accountId)))];
  const accounts = (await Promise.all(ids.map((id) => scope.tx.objectStore('benefitAccounts').get(id)))).filter(
    Boolean,
  ) as AnyRecord[];
  const originalId = prior.map((entry) => str(entry.originalEntryId)).find(Boolean);
  const original = originalId
    ? ((await scope.tx.objectStore('benefitLedgerEntries').get(originalId)) as AnyRecord | undefined)
    : undefined;
  return { accounts, entries: prior, idempotent: true, ...(original ? { original } : {}) };
}

export function checkRevision(account: AnyRecord, expectedRevision: unknown): void {
  if (!wholeAtLeast(expectedRevision, 1)) throw invalid('최신 버전 확인값이 필요합니다.');
  if (Number(account.revision) !== expectedRevision) {
    throw new ClientError('STALE_REVISION', MESSAGES.stale, { current: account });
  }
}

export function checkBundle(account: AnyRecord, actor: WriteActor): void {
  if (!str(account.bundlePurchaseId)) return;
  if (actor.authenticated !== true || str(account.storeId) !== actor.storeId) {
    throw new ClientError('FORBIDDEN', MESSAGES.forbiddenBundle);
  }
}

/** The approval stored on an entry that takes an account below 0; the approver is the signed-in manager. */
export function negativeCheck(
  after: number,
  actor: WriteActor,
  allowNegative: boolean | undefined,
  approval: NegativeApproval | null | undefined,
): AnyRecord | null {
  if (after >= 0) return null;
  if (allowNegative !== true) throw new ClientError('INSUFFICIENT_BENEFIT', MESSAGES.insufficient);
  if (!approval || !isRecord(approval)) throw new ClientError('NEGATIVE_APPROVAL_REQUIRED', MESSAGES.approvalRequired);
  if (!MANAGER_ROLES.has(actor.role) || actor.authenticated !== true) {
    throw new ClientError('FORBIDDEN', MESSAGES.forbiddenManager);
  }
  const reason = str(approval.reason).trim();
  if (!reason) throw new ClientError('NEGATIVE_APPROVAL_REQUIRED', MESSAGES.approvalReason);
  return {
    approverId: actor.id,
    approverRole: actor.role,
    approverAuthenticated: true,
    authorizationSource: actor.authorizationSource ?? null,
    reason,
  };
}

export function checkReason(word: string, code: string | undefined, note: string | undefined): [string, string] {
  const reasonCode = str(code).trim();
  const reasonNote = str(note).trim();
  if (!ADJUST_REASONS.some(([id]) => id === reasonCode)) throw invalid(`${word} 사유를 선택해야 합니다.`);
  if (reasonCode === 'other' && !reasonNote) throw invalid('기타 사유의 메모가 필요합니다.');
  return [reasonCode, reasonNote];
}

export function checkPolicy(policy: unknown): boolean {
  if (policy === undefined || policy === null || policy === '') return false;
  if (policy !== USAGE_POLICY) throw invalid('지원하지 않는 이용 정책입니다.');
  return true;
}

export interface EntryDraft {
  suffix: string;
  action: string;
  delta: number;
  usageDelta: number;
  balanceBefore: number;
  reasonCode: string;
  reasonNote: string;
  visitId?: string | null;
  programId?: string | null;
  programNameSnapshot?: string | null;
  categorySnapshot?: string | null;
  originalEntryId?: string | null;
  approval?: AnyRecord | null;
  appliedValue?: number;
  occurredAt?: string;
}

export function buildEntry(
  scope: Scope,
  account: AnyRecord,
  intent: string,
  fingerprint: string,
  draft: EntryDraft,
): AnyRecord & { id: string } {
  return {
    id: `BENEFIT-ENTRY-${intent}-${str(account.id)}-${draft.suffix}`,
    immutable: true,
    intentId: intent,
    groupId: `BENEFIT-GROUP-${intent}`,
    customerId: str(scope.customer.id),
    accountId: str(account.id),
    storeId: scope.actor.storeId,
    benefitType: account.type,
    unit: account.unit,
    action: draft.action,
    delta: draft.delta,
    usageDelta: draft.usageDelta,
    balanceBefore: draft.balanceBefore,
    balanceAfter: draft.balanceBefore + draft.delta,
    actorId: scope.actor.id,
    actorRole: scope.actor.role,
    actorAuthenticated: scope.actor.authenticated === true,
    authorizationSource: scope.actor.authorizationSource ?? null,
    reasonCode: draft.reasonCode,
    reasonNote: draft.reasonNote,
    visitId: draft.visitId ?? null,
    programId: draft.programId ?? null,
    programNameSnapshot: draft.programNameSnapshot ?? null,
    categorySnapshot: draft.categorySnapshot ?? null,
    originalEntryId: draft.originalEntryId ?? null,
    approval: draft.approval ?? null,
    requestFingerprint: fingerprint,
    ...(draft.appliedValue !== undefined ? { appliedValue: draft.appliedValue } : {}),
    occurredAt: draft.occurredAt ?? scope.now.toISOString(),
  };
}

export function movedAccount(
  scope: Scope,
  account: AnyRecord,
  intent: string,
  value: number,
): AnyRecord & { id: string } {
  return {
    ...account,
    id: str(account.id),
    currentValue: value,
    lastIntentId: intent,
    lastActorId: scope.actor.id,
    lastActorRole: scope.actor.role,
    actorAuthenticated: scope.actor.authenticated === true,
    authorizationSource: scope.actor.authorizationSource ?? null,
  };
}

export interface Write {
  accounts: { before: AnyRecord | null; after: AnyRecord & { id: string } }[];
  entries: (AnyRecord & { id: string })[];
  answered?: AnyRecord;
  usagePolicy?: boolean;
  /** The bundle purchase the write belongs to (an exchange carries it). */
  purchase?: AnyRecord;
}

export async function commit(scope: Scope, intent: string, fingerprint: string, write: Write): Promise<BenefitResult> {
  const stamp = { deviceId: scope.deviceId, actorStoreId: scope.actor.storeId, now: scope.now };
  const accounts: AnyRecord[] = [];
  for (const { before, after } of write.accounts) {
    const stored = await putRecord<AnyRecord>(scope.tx, 'benefitAccounts', after, stamp);
    await recordChange(
      scope.tx,
      'benefitAccounts',
      stored,
      before ? 'update' : 'create',
      scope.actor,
      scope.deviceId,
      scope.now,
    );
    accounts.push(stored);
  }
  const entries: AnyRecord[] = [];
  for (const entry of write.entries) {
    const stored = await putRecord<AnyRecord>(scope.tx, 'benefitLedgerEntries', entry, stamp, 1);
    await recordChange(scope.tx, 'benefitLedgerEntries', stored, 'create', scope.actor, scope.deviceId, scope.now);
    entries.push(stored);
  }
  const approval = entries.map((entry) => entry.approval).find(isRecord);
  const transaction: AnyRecord = {
    id: `BENEFIT-TX-${scope.actor.storeId}-${intent}`,
    version: write.usagePolicy ? 3 : 1,
    kind: 'benefit-transaction',
    type: transactionKind(entries),
    immutable: true,
    automaticTransmissionAllowed: false,
    storeId: scope.actor.storeId,
    customerId: str(scope.customer.id),
    intentId: intent,
    groupId: `BENEFIT-GROUP-${intent}`,
    deviceId: scope.deviceId,
    createdAt: scope.now.toISOString(),
    author: {
      id: scope.actor.id,
      role: scope.actor.role,
      authenticated: scope.actor.authenticated === true,
      authorizationSource: scope.actor.authorizationSource ?? null,
    },
    negativeApprovalAuthor: approval ? approval.approverId : null,
    requestFingerprint: fingerprint,
    // The accounts as they were and became, so a peer learns a registered account whole.
    mutations: accounts.map((account, i) => ({
      accountId: account.id,
      before: write.accounts[i].before ?? null,
      after: account,
    })),
    entries,
    references: write.answered ? [str(write.answered.id)] : [],
    purchase: write.purchase ?? null,
    ...(write.usagePolicy ? { usagePolicy: USAGE_POLICY } : {}),
  };
  const answered = new Map<string, AnyRecord>(write.answered ? [[str(write.answered.id), write.answered]] : []);
  const byAccount = new Map(accounts.map((account) => [str(account.id), account]));
  checkTransaction(transaction, byAccount, answered);
  const existing = await scope.tx.objectStore('benefitTransactions').get(str(transaction.id));
  if (existing) throw new ClientError('IDEMPOTENCY_CONFLICT', MESSAGES.idempotency);
  await scope.tx.objectStore('benefitTransactions').put(transaction);
  return {
    accounts,
    entries,
    idempotent: false,
    transaction,
    ...(write.answered ? { original: write.answered } : {}),
  };
}

export const run =
  <R, T>(work: (tx: ClinicTransaction, request: R, context: BenefitContext) => Promise<T>) =>
  (db: ClinicDatabase, request: R, context: BenefitContext): Promise<T> =>
    db.run(BENEFIT_STORES, 'readwrite', (tx) =>
      withAppliedEditMarker(tx, db.name, context.storageReceipt, () => work(tx, request, context)),
    );
