/**
 * Customer benefit accounts and their ledger. An account's value only moves by
 * immutable ledger entries; a wrong entry is answered (cancelled, restored or
 * corrected) by a further entry linked to it. Every operation is one read-write
 * transaction that writes the accounts, the entries, their outbox items and one
 * benefit transaction record, or nothing at all. A repeated intent with the same
 * request answers the stored result; with another request it is refused.
 *
 * The approver of a negative balance is the signed-in manager who posts it: an
 * approver named by the request is never trusted. Every write that moves an
 * existing account carries the revision the writer saw.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { putRecord, type ClinicDatabase, type ClinicTransaction } from '../clinicDb';
import { CLINIC_SETTINGS_ID, withSettingsDefaults } from '../clinicSettings';
import { seoulDate, str, live, type AnyRecord, type WriteActor } from '../customers/common';
import { canonicalDigest } from '../sync/canonical';
import { recordChange } from '../sync/outbox';
import { checkExtraCareRule } from './extraCare';

export const BENEFIT_TYPES = [
  { type: 'balance', label: '내부 이용잔액', short: '이용잔액', unit: 'amount', unitLabel: '원' },
  { type: 'pass', label: '횟수·프로그램 이용권', short: '이용권', unit: 'session', unitLabel: '회' },
  { type: 'membership', label: '기간정액제', short: '정액제', unit: 'session', unitLabel: '회' },
  { type: 'mileage', label: '마일리지', short: '마일리지', unit: 'point', unitLabel: 'P' },
] as const;

export type BenefitType = (typeof BENEFIT_TYPES)[number]['type'];

export const OTHER_BENEFIT = { label: '내부 혜택', short: '혜택', unit: 'amount', unitLabel: '원' } as const;

export function benefitKind(type: unknown) {
  return BENEFIT_TYPES.find((kind) => kind.type === type) ?? { type: String(type ?? ''), ...OTHER_BENEFIT };
}

export const ACTION_LABELS: Record<string, string> = {
  register: '등록',
  grant: '지급',
  adjust: '조정',
  consume: '차감',
  cancel: '취소',
  restore: '복원',
  correct: '정정',
};

/** Reasons a person picks, in menu order. */
export const ADJUST_REASONS: ReadonlyArray<[string, string]> = [
  ['customer-request', '고객 요청'],
  ['care-cancelled', '관리 취소·변경'],
  ['wrong-amount', '수량·금액 오입력'],
  ['service-discretion', '서비스 운영 조정'],
  ['other', '기타'],
];

export const SYSTEM_REASONS: Record<string, string> = {
  registration: '혜택 등록',
  grant: '혜택 지급',
  'visit-use': '방문 사용',
  'usage-correction': '이용 기록 정정',
  'bundle-registration': '결합상품 등록',
  'bundle-exchange': '결합상품 교환',
};

export const USAGE_POLICY = 'usage-warning-v1';
export const MANAGER_ROLES: ReadonlySet<string> = new Set(['director', 'hq']);
export const WRITER_ROLES: ReadonlySet<string> = new Set(['therapist', 'director', 'hq']);

export const BENEFIT_STORES = [
  'customers',
  'visits',
  'programs',
  'settings',
  'benefitAccounts',
  'benefitLedgerEntries',
  'benefitTransactions',
  'syncOutbox',
  'syncMeta',
];

export const MESSAGES = {
  forbiddenManager: '이 작업은 원장·실장 권한이 필요합니다.',
  forbiddenBundle: '결합상품 혜택은 구매한 매장의 로그인 직원만 처리할 수 있습니다.',
  stale: '혜택 잔여량이 다른 기기에서 변경되었습니다.',
  insufficient: '혜택 잔여량이 부족합니다.',
  approvalRequired: '음수 예외에는 원장·실장 승인이 필요합니다.',
  approvalReason: '음수 승인 사유가 필요합니다.',
  idempotency: '같은 저장 의도가 다른 내용으로 재사용되었습니다.',
  inactive: '사용 중인 혜택이 아닙니다.',
  expired: '혜택 사용 가능 기간이 아닙니다.',
  notIncluded: '이 프로그램에 사용할 수 없는 혜택입니다.',
  monthLimit: '월 이용 한도를 초과합니다.',
  periodLimit: '기간 이용 한도를 초과합니다.',
  mixed: '현재 설정에서는 복합차감을 사용할 수 없습니다.',
  alreadyReversed: '이미 취소·복원·정정된 원장 이벤트입니다.',
} as const;

export interface BenefitContext {
  actor: WriteActor | null | undefined;
  deviceId: string | null;
  now?: Date;
}

export interface NegativeApproval {
  reason: string;
}

export interface RegisterRequest {
  customerId: string;
  intentId: string;
  type: string;
  name?: string;
  initialValue: number;
  programIds?: string[];
  validFrom?: string | null;
  validUntil?: string | null;
  monthlyLimit?: number | null;
  periodLimit?: number | null;
  extraCareRule?: AnyRecord | null;
  reasonCode?: string;
  reasonNote?: string;
}

export interface AdjustRequest {
  customerId: string;
  accountId: string;
  intentId: string;
  expectedRevision: number;
  action: string;
  delta: number;
  reasonCode?: string;
  reasonNote?: string;
  visitId?: string | null;
  programId?: string | null;
  allowNegative?: boolean;
  negativeApproval?: NegativeApproval | null;
}

export interface ConsumeSource {
  accountId: string;
  quantity: number;
  expectedRevision: number;
  appliedValue?: number;
}

export interface ConsumeRequest {
  customerId: string;
  visitId: string;
  programId: string;
  programNameSnapshot?: string;
  categorySnapshot?: string;
  intentId: string;
  sources: ConsumeSource[];
  expectedTotalValue?: number;
  reasonCode?: string;
  reasonNote?: string;
  usagePolicy?: string | null;
  occurredAt?: string;
}

export interface ReverseRequest {
  customerId: string;
  originalEntryId: string;
  intentId: string;
  expectedRevision: number;
  action: string;
  usagePolicy?: string | null;
  reasonCode?: string;
  reasonNote?: string;
  allowNegative?: boolean;
  negativeApproval?: NegativeApproval | null;
}

export interface CorrectRequest {
  customerId: string;
  originalEntryId: string;
  intentId: string;
  expectedRevision: number;
  replacementDelta: number;
  replacementUsageDelta?: number;
  visitId?: string | null;
  programId?: string | null;
  programNameSnapshot?: string;
  usagePolicy?: string | null;
  reasonCode?: string;
  reasonNote?: string;
  allowNegative?: boolean;
  negativeApproval?: NegativeApproval | null;
}

export interface BenefitResult {
  accounts: AnyRecord[];
  entries: AnyRecord[];
  idempotent: boolean;
  original?: AnyRecord;
  transaction?: AnyRecord;
}

const invalid = (message: string) => new ClientError('INVALID_INPUT', message);
const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
const wholeAtLeast = (value: unknown, min: number) => Number.isSafeInteger(value) && (value as number) >= min;

/** Ids of this module's records: letters, digits, "_" and "-" kept, anything else "-". */
export function intentId(prefix: string, now: Date = new Date()): string {
  const clean = prefix.replace(/[^A-Za-z0-9_-]/g, '-');
  const random =
    typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function'
      ? crypto.randomUUID()
      : `${now.getTime().toString(36)}-${Math.random().toString(36).slice(2, 10).padEnd(8, '0')}`;
  return `${clean}-${random}`;
}

function requireWriter(actor: WriteActor | null | undefined): WriteActor {
  if (!actor || !str(actor.id).trim() || !WRITER_ROLES.has(actor.role) || !str(actor.storeId)) {
    throw new ClientError('FORBIDDEN', '이 작업을 수행할 권한이 없습니다.');
  }
  return actor;
}

function requireId(value: unknown, field: string): string {
  const text = typeof value === 'string' ? value.trim() : '';
  if (!text) throw invalid(`${field} 값이 필요합니다.`);
  return text;
}

function isRealDay(text: string): boolean {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!match) return false;
  const [y, m, d] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(Date.UTC(y, m - 1, d));
  return date.getUTCFullYear() === y && date.getUTCMonth() === m - 1 && date.getUTCDate() === d;
}

function optionalDay(value: unknown): string | null {
  if (value === null || value === undefined || value === '') return null;
  if (typeof value !== 'string' || !isRealDay(value)) throw invalid('혜택 유효기간 날짜가 올바르지 않습니다.');
  return value;
}

/** The request without members JSON would drop, for the fingerprint. */
function plain(value: unknown): unknown {
  return JSON.parse(JSON.stringify(value ?? null));
}

function fingerprintOf(operation: string, request: unknown, actor: WriteActor): string {
  return canonicalDigest({
    operation,
    request: plain(request),
    actor: { id: actor.id, role: actor.role, storeId: actor.storeId },
  });
}

interface Scope {
  tx: ClinicTransaction;
  actor: WriteActor;
  deviceId: string | null;
  now: Date;
  customer: AnyRecord;
}

async function loadOwned(tx: ClinicTransaction, store: string, id: string, word: string): Promise<AnyRecord> {
  const record = (await tx.objectStore(store).get(id)) as AnyRecord | undefined;
  if (!record || !live(record)) throw new ClientError('NOT_FOUND', `${word}을(를) 찾을 수 없습니다.`);
  return record;
}

function ownershipMismatch(word: string): ClientError {
  return new ClientError('CUSTOMER_OWNERSHIP_MISMATCH', `${word}의 고객 소유권이 일치하지 않습니다.`);
}

async function openScope(tx: ClinicTransaction, customerId: string, context: BenefitContext): Promise<Scope> {
  const actor = requireWriter(context.actor);
  const customer = await loadOwned(tx, 'customers', customerId, '고객');
  if (str(customer.storeId) !== actor.storeId) throw ownershipMismatch('고객');
  return { tx, actor, deviceId: context.deviceId, now: context.now ?? new Date(), customer };
}

async function checkVisit(scope: Scope, visitId: string | null | undefined): Promise<AnyRecord | null> {
  if (!visitId) return null;
  const visit = await loadOwned(scope.tx, 'visits', visitId, '방문');
  if (str(visit.customerId) !== str(scope.customer.id) || str(visit.storeId) !== scope.actor.storeId) {
    throw ownershipMismatch('방문');
  }
  return visit;
}

async function loadAccount(scope: Scope, accountId: string): Promise<AnyRecord> {
  const account = await loadOwned(scope.tx, 'benefitAccounts', accountId, '혜택 계정');
  if (str(account.customerId) !== str(scope.customer.id) || str(account.storeId) !== scope.actor.storeId) {
    throw ownershipMismatch('혜택 계정');
  }
  return account;
}

async function entriesOfIntent(tx: ClinicTransaction, intent: string): Promise<AnyRecord[]> {
  return (await tx.objectStore('benefitLedgerEntries').index('intentId').getAll(intent)) as AnyRecord[];
}

/** The stored result of an intent already written, or null when the intent is new. */
async function replay(scope: Scope, intent: string, fingerprint: string): Promise<BenefitResult | null> {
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

function checkRevision(account: AnyRecord, expectedRevision: unknown): void {
  if (!wholeAtLeast(expectedRevision, 1)) throw invalid('최신 버전 확인값이 필요합니다.');
  if (Number(account.revision) !== expectedRevision) {
    throw new ClientError('STALE_REVISION', MESSAGES.stale, { current: account });
  }
}

function checkBundle(account: AnyRecord, actor: WriteActor): void {
  if (!str(account.bundlePurchaseId)) return;
  if (actor.authenticated !== true || str(account.storeId) !== actor.storeId) {
    throw new ClientError('FORBIDDEN', MESSAGES.forbiddenBundle);
  }
}

/** The approval stored on an entry that takes an account below 0; the approver is the signed-in manager. */
function negativeCheck(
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

function checkReason(word: string, code: string | undefined, note: string | undefined): [string, string] {
  const reasonCode = str(code).trim();
  const reasonNote = str(note).trim();
  if (!ADJUST_REASONS.some(([id]) => id === reasonCode)) throw invalid(`${word} 사유를 선택해야 합니다.`);
  if (reasonCode === 'other' && !reasonNote) throw invalid('기타 사유의 메모가 필요합니다.');
  return [reasonCode, reasonNote];
}

function checkPolicy(policy: unknown): boolean {
  if (policy === undefined || policy === null || policy === '') return false;
  if (policy !== USAGE_POLICY) throw invalid('지원하지 않는 이용 정책입니다.');
  return true;
}

/** Whether an entry records a use: a consume, or a correction that draws as many uses as it takes. */
export function isUse(entry: AnyRecord): boolean {
  const delta = Number(entry.delta);
  return (
    (entry.action === 'consume' || entry.action === 'correct') && delta < 0 && Number(entry.usageDelta ?? 0) === -delta
  );
}

/** The month a use counts in: an answer to a use counts in the month of the use it answers. */
function usageMonth(entry: AnyRecord, byId: Map<string, AnyRecord>): string {
  let current = entry;
  const seen = new Set<string>();
  while ((current.action === 'cancel' || current.action === 'restore') && Number(current.usageDelta ?? 0) !== 0) {
    const id = str(current.id);
    if (seen.has(id)) throw new ClientError('BENEFIT_HISTORY_INVALID', '혜택 취소 원본의 연결을 확인해야 합니다.');
    seen.add(id);
    const answered = byId.get(str(current.originalEntryId));
    if (!answered) throw new ClientError('BENEFIT_HISTORY_INVALID', '이용한도를 계산할 혜택 원본이 없습니다.');
    current = answered;
  }
  return str(current.occurredAt).slice(0, 7);
}

/** Uses of an account in the month of `date` and in all, over its entries. */
export function usageCounts(entries: AnyRecord[], date: string): { monthly: number; period: number } {
  const byId = new Map(entries.map((entry) => [str(entry.id), entry]));
  const month = date.slice(0, 7);
  let monthly = 0;
  let period = 0;
  for (const entry of entries) {
    if (!live(entry)) continue;
    const usage = Number(entry.usageDelta ?? 0);
    if (!usage) continue;
    period += usage;
    if (usageMonth(entry, byId) === month) monthly += usage;
  }
  return { monthly, period };
}

async function accountEntries(tx: ClinicTransaction, accountId: string): Promise<AnyRecord[]> {
  return (await tx.objectStore('benefitLedgerEntries').index('accountId').getAll(accountId)) as AnyRecord[];
}

/** The use tests for `quantity` uses of `account` at `date`; limits only without the usage policy. */
function checkUse(
  account: AnyRecord,
  quantity: number,
  date: string,
  programId: string | null,
  counts: { monthly: number; period: number },
  relaxed: boolean,
): void {
  if (!(isNumber(quantity) && quantity > 0)) throw invalid('차감량은 0보다 커야 합니다.');
  if (account.status !== 'active') throw new ClientError('BENEFIT_INACTIVE', MESSAGES.inactive);
  const from = str(account.validFrom);
  const until = str(account.validUntil);
  if ((from && date < from) || (until && date > until)) throw new ClientError('BENEFIT_EXPIRED', MESSAGES.expired);
  const programs = Array.isArray(account.programIds) ? (account.programIds as string[]) : [];
  if (
    (account.type === 'pass' || account.type === 'membership') &&
    programs.length > 0 &&
    !programs.includes(str(programId))
  ) {
    throw new ClientError('PROGRAM_NOT_INCLUDED', MESSAGES.notIncluded);
  }
  if (relaxed) return;
  if (Number.isSafeInteger(account.monthlyLimit) && counts.monthly + quantity > Number(account.monthlyLimit)) {
    throw new ClientError('LIMIT_EXCEEDED', MESSAGES.monthLimit);
  }
  if (Number.isSafeInteger(account.periodLimit) && counts.period + quantity > Number(account.periodLimit)) {
    throw new ClientError('LIMIT_EXCEEDED', MESSAGES.periodLimit);
  }
}

interface EntryDraft {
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

function buildEntry(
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

function movedAccount(scope: Scope, account: AnyRecord, intent: string, value: number): AnyRecord & { id: string } {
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

const TRANSACTION_KINDS = new Set(['register', 'grant', 'adjust', 'consume', 'cancel', 'restore', 'correct']);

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
  if (transaction.usagePolicy && !['consume', 'cancel', 'restore', 'correct'].includes(kind)) throw split();
}

interface Write {
  accounts: { before: AnyRecord | null; after: AnyRecord & { id: string } }[];
  entries: (AnyRecord & { id: string })[];
  answered?: AnyRecord;
  usagePolicy?: boolean;
}

async function commit(scope: Scope, intent: string, fingerprint: string, write: Write): Promise<BenefitResult> {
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
    purchase: null,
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

// ---- Operations --------------------------------------------------------------

export async function registerAccountIn(
  tx: ClinicTransaction,
  request: RegisterRequest,
  context: BenefitContext,
): Promise<BenefitResult> {
  requireWriter(context.actor);
  const customerId = requireId(request.customerId, 'customerId');
  const intent = requireId(request.intentId, 'intentId');
  const scope = await openScope(tx, customerId, context);
  const fingerprint = fingerprintOf('register', request, scope.actor);
  const prior = await replay(scope, intent, fingerprint);
  if (prior) return prior;
  const kind = BENEFIT_TYPES.find((item) => item.type === request.type);
  if (!kind) throw invalid('지원하지 않는 내부 혜택 유형입니다.');
  if (!isNumber(request.initialValue) || request.initialValue < 0)
    throw invalid('initialValue 값이 올바르지 않습니다.');
  for (const field of ['monthlyLimit', 'periodLimit'] as const) {
    const value = request[field];
    if (value !== null && value !== undefined && !wholeAtLeast(value, 0))
      throw invalid(`${field} 값이 올바르지 않습니다.`);
  }
  const validFrom = optionalDay(request.validFrom);
  const validUntil = optionalDay(request.validUntil);
  if (validFrom && validUntil && validFrom > validUntil) throw invalid('혜택 시작일은 종료일보다 늦을 수 없습니다.');
  const programIds = [...new Set((request.programIds ?? []).map((id) => str(id).trim()).filter(Boolean))];
  const accountId = `BENEFIT-${intent}`;
  if (await tx.objectStore('benefitAccounts').get(accountId)) {
    throw new ClientError('IDEMPOTENCY_CONFLICT', MESSAGES.idempotency);
  }
  const account: AnyRecord & { id: string } = {
    id: accountId,
    storeId: scope.actor.storeId,
    customerId,
    type: kind.type,
    unit: kind.unit,
    name: str(request.name).trim() || kind.label,
    status: 'active',
    initialValue: request.initialValue,
    currentValue: request.initialValue,
    programIds,
    validFrom,
    validUntil,
    monthlyLimit: request.monthlyLimit ?? null,
    periodLimit: request.periodLimit ?? null,
    extraCareRule: kind.type === 'membership' ? checkExtraCareRule(request.extraCareRule) : null,
    lastIntentId: intent,
    lastActorId: scope.actor.id,
    lastActorRole: scope.actor.role,
    actorAuthenticated: scope.actor.authenticated === true,
    authorizationSource: scope.actor.authorizationSource ?? null,
  };
  const entry = buildEntry(scope, account, intent, fingerprint, {
    suffix: 'register',
    action: 'register',
    delta: request.initialValue,
    usageDelta: 0,
    balanceBefore: 0,
    reasonCode: 'registration',
    reasonNote: str(request.reasonNote).trim(),
  });
  entry.deviceId = scope.deviceId;
  return commit(scope, intent, fingerprint, { accounts: [{ before: null, after: account }], entries: [entry] });
}

export async function postAdjustmentIn(
  tx: ClinicTransaction,
  request: AdjustRequest,
  context: BenefitContext,
): Promise<BenefitResult> {
  requireWriter(context.actor);
  const customerId = requireId(request.customerId, 'customerId');
  const accountId = requireId(request.accountId, 'accountId');
  const intent = requireId(request.intentId, 'intentId');
  const scope = await openScope(tx, customerId, context);
  await checkVisit(scope, request.visitId);
  const fingerprint = fingerprintOf('adjust', request, scope.actor);
  const prior = await replay(scope, intent, fingerprint);
  if (prior) return prior;
  if (request.action !== 'grant' && request.action !== 'adjust')
    throw invalid('지급 또는 조정 동작만 사용할 수 있습니다.');
  if (!isNumber(request.delta) || request.delta === 0 || (request.action === 'grant' && request.delta < 0)) {
    throw invalid('혜택 변동량이 올바르지 않습니다.');
  }
  let reason: [string, string];
  if (request.action === 'adjust') reason = checkReason('조정', request.reasonCode, request.reasonNote);
  else reason = ['service-discretion', str(request.reasonNote).trim()];
  const account = await loadAccount(scope, accountId);
  checkBundle(account, scope.actor);
  checkRevision(account, request.expectedRevision);
  const before = Number(account.currentValue);
  const after = before + request.delta;
  const approval = negativeCheck(after, scope.actor, request.allowNegative, request.negativeApproval);
  const entry = buildEntry(scope, account, intent, fingerprint, {
    suffix: request.action,
    action: request.action,
    delta: request.delta,
    usageDelta: 0,
    balanceBefore: before,
    reasonCode: reason[0],
    reasonNote: reason[1],
    visitId: request.visitId ?? null,
    programId: request.programId ?? null,
    approval,
  });
  entry.deviceId = scope.deviceId;
  return commit(scope, intent, fingerprint, {
    accounts: [{ before: account, after: movedAccount(scope, account, intent, after) }],
    entries: [entry],
  });
}

export async function consumeIn(
  tx: ClinicTransaction,
  request: ConsumeRequest,
  context: BenefitContext,
): Promise<BenefitResult> {
  requireWriter(context.actor);
  const customerId = requireId(request.customerId, 'customerId');
  const visitId = requireId(request.visitId, 'visitId');
  const programId = requireId(request.programId, 'programId');
  const intent = requireId(request.intentId, 'intentId');
  const scope = await openScope(tx, customerId, context);
  await checkVisit(scope, visitId);
  const fingerprint = fingerprintOf('consume', request, scope.actor);
  const prior = await replay(scope, intent, fingerprint);
  if (prior) return prior;
  const relaxed = checkPolicy(request.usagePolicy);
  const sources = Array.isArray(request.sources) ? request.sources : [];
  if (sources.length === 0) throw invalid('차감할 혜택 출처를 선택해야 합니다.');
  const ids = sources.map((source) => requireId(source?.accountId, 'accountId'));
  if (new Set(ids).size !== ids.length) throw invalid('같은 혜택 계정을 복합차감에 중복 사용할 수 없습니다.');
  for (const source of sources) {
    if (!wholeAtLeast(source.expectedRevision, 1)) throw invalid('최신 버전 확인값이 필요합니다.');
  }
  const settings = withSettingsDefaults(
    (await tx.objectStore('settings').get(CLINIC_SETTINGS_ID)) as AnyRecord | undefined,
  );
  if (sources.length > 1 && settings.benefits.mixedDeductionEnabled === false) {
    throw new ClientError('MIXED_DEDUCTION_DISABLED', MESSAGES.mixed);
  }
  const several = sources.length > 1;
  if (request.expectedTotalValue !== undefined || several) {
    const total = request.expectedTotalValue;
    const applied = sources.map((source) => source.appliedValue);
    if (!isNumber(total) || total < 0 || applied.some((value) => !isNumber(value) || value < 0)) {
      throw invalid('복합차감 출처 합계가 총 이용분과 일치하지 않습니다.');
    }
    const sum = (applied as number[]).reduce((a, b) => a + b, 0);
    if (Math.abs(sum - total) > 0.000001) throw invalid('복합차감 출처 합계가 총 이용분과 일치하지 않습니다.');
  }
  const program = (await tx.objectStore('programs').get(programId)) as AnyRecord | undefined;
  const occurredAt = str(request.occurredAt) || scope.now.toISOString();
  if (str(request.occurredAt) && !isRealDay(occurredAt.slice(0, 10)))
    throw invalid('occurredAt 값이 올바르지 않습니다.');
  const date = str(request.occurredAt) ? occurredAt.slice(0, 10) : seoulDate(scope.now);
  const name = str(request.programNameSnapshot).trim() || str(program?.name) || null;
  const category = str(request.categorySnapshot).trim() || str(program?.category) || '미분류';
  const ordered = [...sources].sort((a, b) => (a.accountId < b.accountId ? -1 : a.accountId > b.accountId ? 1 : 0));
  const accounts: Write['accounts'] = [];
  const entries: Write['entries'] = [];
  for (const source of ordered) {
    const account = await loadAccount(scope, source.accountId.trim());
    checkBundle(account, scope.actor);
    checkRevision(account, source.expectedRevision);
    const counts = usageCounts(await accountEntries(tx, str(account.id)), date);
    checkUse(account, source.quantity, date, programId, counts, relaxed);
    const before = Number(account.currentValue);
    const after = before - source.quantity;
    if (!relaxed) negativeCheck(after, scope.actor, false, null);
    const entry = buildEntry(scope, account, intent, fingerprint, {
      suffix: 'consume',
      action: 'consume',
      delta: -source.quantity,
      usageDelta: source.quantity,
      balanceBefore: before,
      reasonCode: 'visit-use',
      reasonNote: str(request.reasonNote).trim(),
      visitId,
      programId,
      programNameSnapshot: name,
      categorySnapshot: category,
      occurredAt,
      ...(several ? { appliedValue: source.appliedValue } : {}),
    });
    entry.deviceId = scope.deviceId;
    accounts.push({ before: account, after: movedAccount(scope, account, intent, after) });
    entries.push(entry);
  }
  return commit(scope, intent, fingerprint, { accounts, entries, usagePolicy: relaxed });
}

async function loadAnswered(scope: Scope, originalEntryId: string): Promise<AnyRecord> {
  const original = await loadOwned(scope.tx, 'benefitLedgerEntries', originalEntryId, '원장 이벤트');
  if (str(original.customerId) !== str(scope.customer.id)) throw ownershipMismatch('원장 이벤트');
  const answers = (await scope.tx
    .objectStore('benefitLedgerEntries')
    .index('originalEntryId')
    .getAll(originalEntryId)) as AnyRecord[];
  if (answers.some(live)) throw new ClientError('ALREADY_REVERSED', MESSAGES.alreadyReversed);
  return original;
}

export async function reverseEntryIn(
  tx: ClinicTransaction,
  request: ReverseRequest,
  context: BenefitContext,
): Promise<BenefitResult> {
  requireWriter(context.actor);
  const customerId = requireId(request.customerId, 'customerId');
  const originalEntryId = requireId(request.originalEntryId, 'originalEntryId');
  const intent = requireId(request.intentId, 'intentId');
  const scope = await openScope(tx, customerId, context);
  const fingerprint = fingerprintOf('reverse', request, scope.actor);
  const prior = await replay(scope, intent, fingerprint);
  if (prior) return prior;
  if (request.action !== 'cancel' && request.action !== 'restore')
    throw invalid('취소 또는 복원 동작만 사용할 수 있습니다.');
  const policy = checkPolicy(request.usagePolicy);
  const original = await loadAnswered(scope, originalEntryId);
  if (request.action === 'restore' && original.action !== 'consume') throw invalid('차감 이벤트만 복원할 수 있습니다.');
  const relaxed = policy && isUse(original);
  const word = ACTION_LABELS[request.action];
  const reason: [string, string] = relaxed
    ? [str(request.reasonCode).trim() || 'usage-correction', str(request.reasonNote).trim()]
    : checkReason(word, request.reasonCode, request.reasonNote);
  const account = await loadAccount(scope, str(original.accountId));
  checkBundle(account, scope.actor);
  checkRevision(account, request.expectedRevision);
  const delta = -Number(original.delta);
  if (!isNumber(delta) || delta === 0) throw invalid('혜택 변동량이 올바르지 않습니다.');
  const before = Number(account.currentValue);
  const after = before + delta;
  const approval = relaxed ? null : negativeCheck(after, scope.actor, request.allowNegative, request.negativeApproval);
  const entry = buildEntry(scope, account, intent, fingerprint, {
    suffix: request.action,
    action: request.action,
    delta,
    usageDelta: -Number(original.usageDelta ?? 0),
    balanceBefore: before,
    reasonCode: reason[0],
    reasonNote: reason[1],
    visitId: (original.visitId as string | null) ?? null,
    programId: (original.programId as string | null) ?? null,
    programNameSnapshot: (original.programNameSnapshot as string | null) ?? null,
    categorySnapshot: (original.categorySnapshot as string | null) ?? null,
    originalEntryId,
    approval,
  });
  entry.deviceId = scope.deviceId;
  return commit(scope, intent, fingerprint, {
    accounts: [{ before: account, after: movedAccount(scope, account, intent, after) }],
    entries: [entry],
    answered: original,
    usagePolicy: policy && isUse(original),
  });
}

export async function correctEntryIn(
  tx: ClinicTransaction,
  request: CorrectRequest,
  context: BenefitContext,
): Promise<BenefitResult> {
  requireWriter(context.actor);
  const customerId = requireId(request.customerId, 'customerId');
  const originalEntryId = requireId(request.originalEntryId, 'originalEntryId');
  const intent = requireId(request.intentId, 'intentId');
  const scope = await openScope(tx, customerId, context);
  const fingerprint = fingerprintOf('correct', request, scope.actor);
  const prior = await replay(scope, intent, fingerprint);
  if (prior) return prior;
  const policy = checkPolicy(request.usagePolicy);
  const replacement = request.replacementDelta;
  if (!isNumber(replacement) || replacement === 0) throw invalid('정정할 변동량은 0이 아닌 숫자여야 합니다.');
  const original = await loadAnswered(scope, originalEntryId);
  const account = await loadAccount(scope, str(original.accountId));
  checkBundle(account, scope.actor);
  checkRevision(account, request.expectedRevision);
  const visitId = request.visitId ?? ((original.visitId as string | null) || null);
  await checkVisit(scope, visitId);
  const relaxed = policy && isUse(original) && replacement < 0;
  const reason: [string, string] = relaxed
    ? [str(request.reasonCode).trim() || 'usage-correction', str(request.reasonNote).trim()]
    : checkReason('정정', request.reasonCode, request.reasonNote);
  let replacementUsage: number;
  if (request.replacementUsageDelta !== undefined) {
    if (!isNumber(request.replacementUsageDelta) || request.replacementUsageDelta < 0) {
      throw invalid('정정 이용량은 0 이상의 숫자여야 합니다.');
    }
    replacementUsage = request.replacementUsageDelta;
  } else {
    replacementUsage = Number(original.usageDelta ?? 0) !== 0 ? Math.max(0, -replacement) : 0;
  }
  const P = Number(account.currentValue);
  const D = Number(original.delta);
  const O = P - D;
  const M = O + replacement;
  const programId = request.programId ?? ((original.programId as string | null) || null);
  const undo = buildEntry(scope, account, intent, fingerprint, {
    suffix: 'correction-reverse',
    action: 'cancel',
    delta: -D,
    usageDelta: -Number(original.usageDelta ?? 0),
    balanceBefore: P,
    reasonCode: reason[0],
    reasonNote: reason[1],
    visitId: (original.visitId as string | null) ?? null,
    programId: (original.programId as string | null) ?? null,
    programNameSnapshot: (original.programNameSnapshot as string | null) ?? null,
    categorySnapshot: (original.categorySnapshot as string | null) ?? null,
    originalEntryId,
  });
  undo.deviceId = scope.deviceId;
  if (replacementUsage > 0) {
    const date = str(original.occurredAt).slice(0, 10) || seoulDate(scope.now);
    const history = [...(await accountEntries(tx, str(account.id))), undo];
    checkUse(account, replacementUsage, date, programId, usageCounts(history, date), relaxed);
  }
  const approval = relaxed ? null : negativeCheck(M, scope.actor, request.allowNegative, request.negativeApproval);
  const replacementEntry = buildEntry(scope, account, intent, fingerprint, {
    suffix: 'correction-replacement',
    action: 'correct',
    delta: replacement,
    usageDelta: replacementUsage,
    balanceBefore: O,
    reasonCode: reason[0],
    reasonNote: reason[1],
    visitId,
    programId,
    programNameSnapshot:
      str(request.programNameSnapshot).trim() || (original.programNameSnapshot as string | null) || null,
    categorySnapshot: (original.categorySnapshot as string | null) ?? null,
    originalEntryId,
    approval,
    occurredAt: str(original.occurredAt) || undefined,
  });
  replacementEntry.deviceId = scope.deviceId;
  return commit(scope, intent, fingerprint, {
    accounts: [{ before: account, after: movedAccount(scope, account, intent, M) }],
    entries: [undo, replacementEntry],
    answered: original,
    usagePolicy: policy && isUse(original),
  });
}

export interface PolicyRequest {
  longAbsenceDays: number;
  mixedDeductionEnabled: boolean;
}

export async function saveBenefitPolicyIn(
  tx: ClinicTransaction,
  request: PolicyRequest,
  context: BenefitContext,
): Promise<AnyRecord> {
  const actor = requireWriter(context.actor);
  if (!MANAGER_ROLES.has(actor.role)) throw new ClientError('FORBIDDEN', MESSAGES.forbiddenManager);
  if (actor.authorizationSource === 'offline-grant' || actor.authenticated !== true) {
    throw new ClientError('ONLINE_AUTH_REQUIRED', '장기 미방문·혜택 정책은 PC 중앙 로그인에서만 변경할 수 있습니다.');
  }
  if (!wholeAtLeast(request.longAbsenceDays, 1)) throw invalid('장기 미방문 기준은 양의 정수여야 합니다.');
  if (typeof request.mixedDeductionEnabled !== 'boolean') throw invalid('복합차감 설정은 참/거짓 값이어야 합니다.');
  const now = context.now ?? new Date();
  const stored = (await tx.objectStore('settings').get(CLINIC_SETTINGS_ID)) as AnyRecord | undefined;
  const merged = withSettingsDefaults(stored);
  const next: AnyRecord & { id: string } = {
    ...(stored ?? {}),
    id: CLINIC_SETTINGS_ID,
    returnCycles: { ...merged.returnCycles, longAbsenceDays: request.longAbsenceDays },
    benefits: { ...merged.benefits, mixedDeductionEnabled: request.mixedDeductionEnabled },
    policyUpdatedBy: actor.id,
    policyUpdatedByRole: actor.role,
  };
  const record = await putRecord<AnyRecord>(tx, 'settings', next, {
    deviceId: context.deviceId,
    actorStoreId: actor.storeId,
    now,
  });
  await recordChange(tx, 'settings', record, stored ? 'update' : 'create', actor, context.deviceId, now);
  return record;
}

const run =
  <R, T>(work: (tx: ClinicTransaction, request: R, context: BenefitContext) => Promise<T>) =>
  (db: ClinicDatabase, request: R, context: BenefitContext): Promise<T> =>
    db.run(BENEFIT_STORES, 'readwrite', (tx) => work(tx, request, context));

export const registerAccount = run(registerAccountIn);
export const postAdjustment = run(postAdjustmentIn);
export const consumeBenefit = run(consumeIn);
export const reverseEntry = run(reverseEntryIn);
export const correctEntry = run(correctEntryIn);
export const saveBenefitPolicy = run(saveBenefitPolicyIn);
