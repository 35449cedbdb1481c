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
import { type ClinicTransaction } from '../clinicDb';
import { CLINIC_SETTINGS_ID, withSettingsDefaults } from '../clinicSettings';
import { str, live, type AnyRecord } from '../customers/common';
import { businessDay, seoulDate } from '../seoul';
import { checkExtraCareRule } from './extraCare';
import {
  BENEFIT_TYPES,
  ACTION_LABELS,
  MESSAGES,
  type BenefitContext,
  type RegisterRequest,
  type AdjustRequest,
  type ConsumeRequest,
  type ReverseRequest,
  type CorrectRequest,
  type BenefitResult,
} from './model';
import {
  invalid,
  isNumber,
  wholeAtLeast,
  requireWriter,
  requireId,
  optionalDay,
  isRealDay,
  fingerprintOf,
  type Scope,
  openScope,
  checkVisit,
  loadAccount,
  loadOwned,
  ownershipMismatch,
  replay,
  checkRevision,
  checkBundle,
  negativeCheck,
  checkReason,
  checkPolicy,
  buildEntry,
  movedAccount,
  commit,
  run,
  type Write,
} from './ledgerWrite';
import { isUse, usageCounts, accountEntries, checkUse } from './usage';

// ---- Steps the operations share -------------------------------------------------

interface Begun {
  scope: Scope;
  intent: string;
  fingerprint: string;
  /** The stored result of a repeated intent with the same request. */
  prior: BenefitResult | null;
  /** The ids named in `ids`, checked, in that order. */
  ids: Record<string, string>;
}

/**
 * What every operation does first: the writer, the customer, the operation's own ids and the
 * intent are checked in that order, the customer's scope is opened (and, for operations that
 * name one, the visit checked) and a repeated intent answers its stored result.
 */
async function begin(
  tx: ClinicTransaction,
  context: BenefitContext,
  request: object,
  operation: string,
  ids: readonly string[],
  visit?: (ids: Record<string, string>) => string | null | undefined,
): Promise<Begun> {
  const fields = request as Record<string, unknown>;
  requireWriter(context.actor);
  const customerId = requireId(fields.customerId, 'customerId');
  const checked: Record<string, string> = {};
  for (const key of ids) checked[key] = requireId(fields[key], key);
  const intent = requireId(fields.intentId, 'intentId');
  const scope = await openScope(tx, customerId, context);
  if (visit) await checkVisit(scope, visit(checked));
  const fingerprint = fingerprintOf(operation, request, scope.actor);
  return { scope, intent, fingerprint, prior: await replay(scope, intent, fingerprint), ids: checked };
}

/** An account the writer may move: the customer's own, its bundle rule kept, at the revision seen. */
async function accountToMove(scope: Scope, accountId: string, expectedRevision: unknown): Promise<AnyRecord> {
  const account = await loadAccount(scope, accountId);
  checkBundle(account, scope.actor);
  checkRevision(account, expectedRevision);
  return account;
}

/** A ledger entry written from this device. */
function entryOf(
  scope: Scope,
  account: AnyRecord,
  intent: string,
  fingerprint: string,
  draft: Parameters<typeof buildEntry>[4],
): AnyRecord & { id: string } {
  const entry = buildEntry(scope, account, intent, fingerprint, draft);
  entry.deviceId = scope.deviceId;
  return entry;
}

/** The account moved to `value` by this intent, as a write's account pair. */
function moved(scope: Scope, account: AnyRecord, intent: string, value: number): Write['accounts'][number] {
  return { before: account, after: movedAccount(scope, account, intent, value) };
}

/** What an answering entry (a cancel, restore or correction) keeps of the entry it answers. */
function answering(original: AnyRecord, originalEntryId: string) {
  return {
    visitId: (original.visitId as string | null) ?? null,
    programId: (original.programId as string | null) ?? null,
    programNameSnapshot: (original.programNameSnapshot as string | null) ?? null,
    categorySnapshot: (original.categorySnapshot as string | null) ?? null,
    originalEntryId,
  };
}

// ---- Operations --------------------------------------------------------------

export async function registerAccountIn(
  tx: ClinicTransaction,
  request: RegisterRequest,
  context: BenefitContext,
): Promise<BenefitResult> {
  const { scope, intent, fingerprint, prior } = await begin(tx, context, request, 'register', []);
  if (prior) return prior;
  const customerId = str(scope.customer.id);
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
    ...(kind.type === 'pass' && str(request.bundlePurchaseId)
      ? { bundlePurchaseId: str(request.bundlePurchaseId), bundleSlotId: str(request.bundleSlotId) }
      : {}),
    lastIntentId: intent,
    lastActorId: scope.actor.id,
    lastActorRole: scope.actor.role,
    actorAuthenticated: scope.actor.authenticated === true,
    authorizationSource: scope.actor.authorizationSource ?? null,
  };
  const entry = entryOf(scope, account, intent, fingerprint, {
    suffix: 'register',
    action: 'register',
    delta: request.initialValue,
    usageDelta: 0,
    balanceBefore: 0,
    reasonCode: 'registration',
    reasonNote: str(request.reasonNote).trim(),
  });
  return commit(scope, intent, fingerprint, { accounts: [{ before: null, after: account }], entries: [entry] });
}

export async function postAdjustmentIn(
  tx: ClinicTransaction,
  request: AdjustRequest,
  context: BenefitContext,
): Promise<BenefitResult> {
  const { scope, intent, fingerprint, prior, ids } = await begin(
    tx,
    context,
    request,
    'adjust',
    ['accountId'],
    () => request.visitId,
  );
  if (prior) return prior;
  if (request.action !== 'grant' && request.action !== 'adjust')
    throw invalid('지급 또는 조정 동작만 사용할 수 있습니다.');
  if (!isNumber(request.delta) || request.delta === 0 || (request.action === 'grant' && request.delta < 0)) {
    throw invalid('혜택 변동량이 올바르지 않습니다.');
  }
  let reason: [string, string];
  if (request.action === 'adjust') reason = checkReason('조정', request.reasonCode, request.reasonNote);
  else reason = ['service-discretion', str(request.reasonNote).trim()];
  const account = await accountToMove(scope, ids.accountId, request.expectedRevision);
  const before = Number(account.currentValue);
  const after = before + request.delta;
  const approval = negativeCheck(after, scope.actor, request.allowNegative, request.negativeApproval);
  const entry = entryOf(scope, account, intent, fingerprint, {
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
  return commit(scope, intent, fingerprint, { accounts: [moved(scope, account, intent, after)], entries: [entry] });
}

export async function consumeIn(
  tx: ClinicTransaction,
  request: ConsumeRequest,
  context: BenefitContext,
): Promise<BenefitResult> {
  const begun = await begin(tx, context, request, 'consume', ['visitId', 'programId'], (ids) => ids.visitId);
  const { scope, intent, fingerprint, prior } = begun;
  if (prior) return prior;
  const { visitId, programId } = begun.ids;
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
  const date = str(request.occurredAt) ? businessDay(occurredAt) : seoulDate(scope.now);
  if (!isRealDay(date)) throw invalid('occurredAt 값이 올바르지 않습니다.');
  const name = str(request.programNameSnapshot).trim() || str(program?.name) || null;
  const category = str(request.categorySnapshot).trim() || str(program?.category) || '미분류';
  const ordered = [...sources].sort((a, b) => (a.accountId < b.accountId ? -1 : a.accountId > b.accountId ? 1 : 0));
  const accounts: Write['accounts'] = [];
  const entries: Write['entries'] = [];
  for (const source of ordered) {
    const account = await accountToMove(scope, source.accountId.trim(), source.expectedRevision);
    const counts = usageCounts(await accountEntries(tx, str(account.id)), date);
    checkUse(account, source.quantity, date, programId, counts, relaxed);
    const before = Number(account.currentValue);
    const after = before - source.quantity;
    if (!relaxed) negativeCheck(after, scope.actor, false, null);
    const entry = entryOf(scope, account, intent, fingerprint, {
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
    accounts.push(moved(scope, account, intent, after));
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
  const begun = await begin(tx, context, request, 'reverse', ['originalEntryId']);
  const { scope, intent, fingerprint, prior } = begun;
  if (prior) return prior;
  const { originalEntryId } = begun.ids;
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
  const account = await accountToMove(scope, str(original.accountId), request.expectedRevision);
  const delta = -Number(original.delta);
  if (!isNumber(delta) || delta === 0) throw invalid('혜택 변동량이 올바르지 않습니다.');
  const before = Number(account.currentValue);
  const after = before + delta;
  const approval = relaxed ? null : negativeCheck(after, scope.actor, request.allowNegative, request.negativeApproval);
  const entry = entryOf(scope, account, intent, fingerprint, {
    suffix: request.action,
    action: request.action,
    delta,
    usageDelta: -Number(original.usageDelta ?? 0),
    balanceBefore: before,
    reasonCode: reason[0],
    reasonNote: reason[1],
    ...answering(original, originalEntryId),
    approval,
  });
  return commit(scope, intent, fingerprint, {
    accounts: [moved(scope, account, intent, after)],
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
  const begun = await begin(tx, context, request, 'correct', ['originalEntryId']);
  const { scope, intent, fingerprint, prior } = begun;
  if (prior) return prior;
  const { originalEntryId } = begun.ids;
  const policy = checkPolicy(request.usagePolicy);
  const replacement = request.replacementDelta;
  if (!isNumber(replacement) || replacement === 0) throw invalid('정정할 변동량은 0이 아닌 숫자여야 합니다.');
  const original = await loadAnswered(scope, originalEntryId);
  const account = await accountToMove(scope, str(original.accountId), request.expectedRevision);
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
  const undo = entryOf(scope, account, intent, fingerprint, {
    suffix: 'correction-reverse',
    action: 'cancel',
    delta: -D,
    usageDelta: -Number(original.usageDelta ?? 0),
    balanceBefore: P,
    reasonCode: reason[0],
    reasonNote: reason[1],
    ...answering(original, originalEntryId),
  });
  if (replacementUsage > 0) {
    const date = businessDay(original.occurredAt) || seoulDate(scope.now);
    const history = [...(await accountEntries(tx, str(account.id))), undo];
    checkUse(account, replacementUsage, date, programId, usageCounts(history, date), relaxed);
  }
  const approval = relaxed ? null : negativeCheck(M, scope.actor, request.allowNegative, request.negativeApproval);
  const replacementEntry = entryOf(scope, account, intent, fingerprint, {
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
  return commit(scope, intent, fingerprint, {
    accounts: [moved(scope, account, intent, M)],
    entries: [undo, replacementEntry],
    answered: original,
    usagePolicy: policy && isUse(original),
  });
}

export const registerAccount = run(registerAccountIn);
export const postAdjustment = run(postAdjustmentIn);
export const consumeBenefit = run(consumeIn);
export const reverseEntry = run(reverseEntryIn);
export const correctEntry = run(correctEntryIn);

// The ledger's names that other subsystems read, where they always were.
export {
  ACTION_LABELS,
  ADJUST_REASONS,
  BENEFIT_STORES,
  BENEFIT_TYPES,
  benefitKind,
  intentId,
  MANAGER_ROLES,
  SYSTEM_REASONS,
  USAGE_POLICY,
  WRITER_ROLES,
  type BenefitContext,
  type BenefitResult,
} from './model';
export { isUse, usageCounts } from './usage';
export { checkTransaction, transactionKind } from './transaction';
export { saveBenefitPolicy, saveBenefitPolicyIn } from './policy';
