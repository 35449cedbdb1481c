/**
 * The benefit exchange client: the device's benefit transactions go to the hub
 * through `hub_benefit_exchange`, and the hub's accepted changes come back as a
 * projection. Every call carries the session identity read just before it and is
 * refused when the identity changed while it ran; every answer is checked before
 * anything of it is stored, and each accepted answer is one read-write
 * transaction, so a refused answer leaves the database exactly as it was. Local
 * benefit records are never deleted here.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import type { ClinicDatabase, ClinicTransaction } from '../clinicDb';
import type { HubStatusView } from '../hubStatus';
import { str, type AnyRecord } from '../customers/common';
import { canonicalEqual, canonicalJson } from '../sync/canonical';

export const REQUEST_LIMIT = 6 * 1024 * 1024;
export const ANSWER_LIMIT = 10 * 1024 * 1024;
export const PULL_PAGE = 20;
export const REPLICA_PROFILE_ID = 'benefit-replica-profile';

export const EXCHANGE_STORES = [
  'customers',
  'benefitTransactions',
  'benefitSyncReceipts',
  'benefitSyncHeads',
  'benefitSyncEvents',
  'benefitSyncState',
];

export const EXCHANGE_MESSAGES: Record<string, string> = {
  BENEFIT_AUTHORITY_REVIEW_REQUIRED:
    '이전 PC의 직원 권한 확인이 필요합니다. 현재 매장 PC에 연결해 이 직원의 PIN으로 한 번 로그인해 주세요. 기존 이용 내역은 보관됩니다.',
  BENEFIT_CURRENT_SESSION_REQUIRED:
    '직원 로그인 상태가 바뀌었습니다. 작성 중인 내용을 저장한 뒤 다시 로그인해 주세요. 기존 이용 내역은 보관됩니다.',
  BENEFIT_SESSION_CHANGED:
    '직원 로그인 상태가 바뀌었습니다. 작성 중인 내용을 저장한 뒤 다시 로그인해 주세요. 기존 이용 내역은 보관됩니다.',
  BENEFIT_NATIVE_UPGRADE_REQUIRED: '이용혜택을 연결하려면 앱 업데이트가 필요합니다. 기존 이용 내역은 보관됩니다.',
};

export function exchangeMessage(code: string): string {
  return EXCHANGE_MESSAGES[code] ?? 'PC 확인이 되지 않았습니다. 저장된 이용 내역은 보관됩니다.';
}

const fail = (code: string) => new ClientError(code, exchangeMessage(code));

export interface Expected {
  realmId: string;
  storeId: string;
  deviceId: string;
  actorId: string;
  authorizationId: string;
  generation: number;
}

/** What the client needs of the native session status of the hub link. */
export interface SessionStatus {
  available?: boolean;
  paired?: boolean;
  error?: unknown;
  pendingLogout?: boolean;
  unpairConfirmation?: boolean;
  networkCleanup?: boolean;
  directoryVerification?: boolean;
  authorityReviewRequired?: boolean;
  realmId?: string;
  storeId?: string;
  deviceId?: string;
  actorId?: string | null;
  attributionGrantId?: string | null;
  localActorId?: string | null;
  localAuthorizationId?: string | null;
  benefitGeneration?: number;
}

/** The exchange's reading of the native hub status view. */
export function sessionStatusOf(view: HubStatusView): SessionStatus {
  const local = view.authMode === 'local' && view.localAuthenticated;
  return {
    available: view.nativeAvailable && (view.platform === 'windows' || view.platform === 'android'),
    paired: view.paired,
    error: view.statusError ?? null,
    pendingLogout: view.logoutPending,
    unpairConfirmation: view.unpairConfirmationPending,
    networkCleanup: view.networkCleanupPending,
    directoryVerification: view.directoryVerificationPending,
    authorityReviewRequired:
      (view.recoveryReviewRequired || view.authorityRecoveryState === 'review_required') &&
      !view.benefitCurrentAuthorityVerified,
    realmId: view.realmId ?? undefined,
    storeId: view.storeId ?? undefined,
    deviceId: view.deviceId ?? undefined,
    actorId: view.authenticated ? view.actorId : null,
    attributionGrantId: view.attributionAuthGrantId,
    localActorId: local ? view.localActorId : null,
    localAuthorizationId: local ? view.localAuthorizationId : null,
    benefitGeneration: view.benefitSessionGeneration ?? undefined,
  };
}

/** The identity the exchange carries, from a native status; the status's failures as their codes. */
export function expectedIdentity(status: SessionStatus | null | undefined): Expected {
  if (
    !status ||
    status.available !== true ||
    status.paired !== true ||
    (status.error !== undefined && status.error !== null) ||
    status.pendingLogout ||
    status.unpairConfirmation ||
    status.networkCleanup ||
    status.directoryVerification
  ) {
    throw fail('BENEFIT_CURRENT_SESSION_REQUIRED');
  }
  if (status.authorityReviewRequired) throw fail('BENEFIT_AUTHORITY_REVIEW_REQUIRED');
  const actorId = str(status.localActorId) || str(status.actorId);
  if (!actorId) throw fail('BENEFIT_CURRENT_SESSION_REQUIRED');
  const authorizationId = str(status.localActorId) ? str(status.localAuthorizationId) : str(status.attributionGrantId);
  const expected = {
    realmId: str(status.realmId),
    storeId: str(status.storeId),
    deviceId: str(status.deviceId),
    actorId,
    authorizationId,
    generation: status.benefitGeneration as number,
  };
  if (
    !expected.realmId ||
    !expected.storeId ||
    !expected.deviceId ||
    !expected.authorizationId ||
    !Number.isSafeInteger(expected.generation) ||
    expected.generation < 0
  ) {
    throw fail('BENEFIT_NATIVE_UPGRADE_REQUIRED');
  }
  return expected;
}

const ACTIONS: Record<string, string[]> = {
  snapshot: ['customerId', 'source'],
  sources: ['customerId', 'after', 'limit'],
  adopt: ['customerId', 'review'],
  push: ['customerId', 'transaction'],
  pull: ['customerId', 'after', 'limit'],
  resolve: ['customerId', 'transaction', 'resolution'],
};

const isId = (value: unknown) =>
  typeof value === 'string' && value.length >= 1 && value.length <= 2048 && value === value.trim();

function byteLength(value: unknown): number {
  return new TextEncoder().encode(JSON.stringify(value)).length;
}

/** The request rules of the command, checked before the call. */
export function checkRequest(action: string, request: AnyRecord): void {
  const keys = ACTIONS[action];
  const invalid = () => new ClientError('INVALID_BENEFIT_REQUEST', exchangeMessage('INVALID_BENEFIT_REQUEST'));
  if (!keys || !isRecord(request)) throw invalid();
  const present = Object.keys(request).sort();
  if (canonicalJson(present) !== canonicalJson([...keys].sort())) throw invalid();
  if (!isId(request.customerId)) throw invalid();
  for (const key of keys.slice(1)) {
    if (key === 'after') {
      if (!Number.isSafeInteger(request.after) || (request.after as number) < 0) throw invalid();
    } else if (key === 'limit') {
      if (!Number.isSafeInteger(request.limit) || (request.limit as number) < 1 || (request.limit as number) > 50) {
        throw invalid();
      }
    } else if (!isRecord(request[key])) {
      throw invalid();
    }
  }
}

/** The answer rules: exactly the named members, for this realm, store and customer. */
export function checkAnswer(answer: unknown, expected: Expected, customerId: string): AnyRecord {
  const invalid = () => fail('BENEFIT_RESPONSE_INVALID');
  if (!isRecord(answer)) throw invalid();
  if (byteLength(answer) > ANSWER_LIMIT) throw fail('BENEFIT_RESPONSE_TOO_LARGE');
  const allowed = new Set([
    'ok',
    'contractVersion',
    'realmId',
    'storeId',
    'customerId',
    'syntheticDataOnly',
    'realCustomerDataAllowed',
    'data',
    'cleanupReceipts',
  ]);
  if (Object.keys(answer).some((key) => !allowed.has(key))) throw invalid();
  if (
    answer.ok !== true ||
    answer.contractVersion !== 1 ||
    answer.realmId !== expected.realmId ||
    answer.storeId !== expected.storeId ||
    answer.customerId !== customerId ||
    answer.syntheticDataOnly !== true ||
    answer.realCustomerDataAllowed !== false ||
    !isRecord(answer.data)
  ) {
    throw invalid();
  }
  if ('cleanupReceipts' in answer) {
    const receipts = answer.cleanupReceipts;
    if (
      !Array.isArray(receipts) ||
      receipts.length === 0 ||
      receipts.some(
        (r) =>
          !isRecord(r) ||
          r.storeId !== expected.storeId ||
          r.customerId !== customerId ||
          !isRecord(r.proof) ||
          r.proof.realmId !== expected.realmId,
      )
    ) {
      throw invalid();
    }
  }
  return answer;
}

export interface ExchangeDeps {
  /** The native session status, read at every call. */
  status(): Promise<SessionStatus>;
  /** `hub_benefit_exchange` with {action, request, expected}. */
  call(input: { action: string; request: AnyRecord; expected: Expected }): Promise<unknown>;
}

/** One checked call: identity before and after, the stored replica profile, the request and answer rules. */
export async function exchange(
  db: ClinicDatabase,
  deps: ExchangeDeps,
  action: string,
  request: AnyRecord,
): Promise<{ answer: AnyRecord; expected: Expected }> {
  const expected = expectedIdentity(await deps.status());
  const profile = (await db.readOne<AnyRecord>('benefitSyncState', REPLICA_PROFILE_ID)) ?? null;
  if (profile && !canonicalEqual(profile.identity, replicaIdentity(expected))) {
    throw fail('BENEFIT_REPLICA_PROFILE_CHANGED');
  }
  checkRequest(action, request);
  const input = { action, request, expected };
  if (byteLength(input) > REQUEST_LIMIT) throw fail('BENEFIT_REQUEST_TOO_LARGE');
  const answer = await deps.call(input);
  let after: Expected;
  try {
    after = expectedIdentity(await deps.status());
  } catch {
    throw fail('BENEFIT_SESSION_CHANGED');
  }
  if (!canonicalEqual(after, expected)) throw fail('BENEFIT_SESSION_CHANGED');
  return { answer: checkAnswer(answer, expected, str(request.customerId)), expected };
}

function replicaIdentity(expected: Expected) {
  return { realmId: expected.realmId, storeId: expected.storeId, deviceId: expected.deviceId };
}

export function scopeKey(expected: Expected, customerId: string): string {
  return canonicalJson([expected.realmId, expected.storeId, customerId]);
}

export const cursorId = (scope: string) => `benefit-pull:${scope}`;

/** A record as it travels: what JSON cannot carry (undefined members) dropped. */
export function plain<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

export async function acceptCommon(tx: ClinicTransaction, expected: Expected, customerId: string): Promise<void> {
  const state = tx.objectStore('benefitSyncState');
  const profile = (await state.get(REPLICA_PROFILE_ID)) as AnyRecord | undefined;
  if (!profile) {
    await state.put({ id: REPLICA_PROFILE_ID, scopeKey: 'replica', identity: replicaIdentity(expected) });
  } else if (!canonicalEqual(profile.identity, replicaIdentity(expected))) {
    throw fail('BENEFIT_REPLICA_PROFILE_CHANGED');
  }
  const customer = (await tx.objectStore('customers').get(customerId)) as AnyRecord | undefined;
  if (!customer || customer.deletedAt || str(customer.storeId) !== expected.storeId || customer.synthetic !== true) {
    throw fail('BENEFIT_CUSTOMER_NOT_READY');
  }
}

/** A receipt may only move forward; one stored before must be carried unchanged. */
export async function acceptReceipts(tx: ClinicTransaction, scope: string, receipts: unknown): Promise<void> {
  if (receipts === undefined) return;
  if (!Array.isArray(receipts)) throw fail('BENEFIT_RESPONSE_INVALID');
  const store = tx.objectStore('benefitSyncReceipts');
  for (const item of receipts) {
    if (!isRecord(item) || !isId(item.id) || !isRecord(item.receipt)) throw fail('BENEFIT_RESPONSE_INVALID');
    const id = `${scope}:${item.id as string}`;
    const stored = (await store.get(id)) as AnyRecord | undefined;
    const receipt = item.receipt;
    if (stored) {
      const before = stored.receipt as AnyRecord;
      const sameDecision = Number(before.decisionSeq) === Number(receipt.decisionSeq);
      if (sameDecision && !canonicalEqual(before, receipt)) throw fail('BENEFIT_RECEIPT_CHANGED');
      if (Number(receipt.decisionSeq) < Number(before.decisionSeq)) throw fail('BENEFIT_RECEIPT_CHANGED');
      if (!sameDecision) {
        if (before.receivedSeq !== receipt.receivedSeq) throw fail('BENEFIT_RECEIPT_CHANGED');
        if (before.status !== 'waiting' && before.status !== 'review') throw fail('BENEFIT_RECEIPT_CHANGED');
      }
      if (item.original !== undefined && !canonicalEqual(stored.original, item.original)) {
        throw fail('BENEFIT_ORIGINAL_MISMATCH');
      }
    }
    await store.put({
      id,
      scopeKey: scope,
      recordKey: item.id,
      kind: item.kind === 'baseline' ? 'baseline' : 'transaction',
      original: stored?.original ?? item.original ?? null,
      receipt,
      selected: stored?.selected ?? false,
    });
    const projections = Array.isArray(receipt.projections) ? receipt.projections : [];
    await acceptProjections(tx, scope, projections);
  }
}

async function acceptProjections(tx: ClinicTransaction, scope: string, projections: unknown[]): Promise<void> {
  const heads = tx.objectStore('benefitSyncHeads');
  for (const projection of projections) {
    if (!isRecord(projection) || !isId(projection.accountId) || !Number.isSafeInteger(projection.serverRevision)) {
      throw fail('BENEFIT_RESPONSE_INVALID');
    }
    const id = `${scope}:${projection.accountId as string}`;
    const stored = (await heads.get(id)) as AnyRecord | undefined;
    if (stored) {
      if (
        !canonicalEqual(stored.registrationAccount ?? null, projection.registrationAccount ?? null) ||
        !canonicalEqual(stored.baselineReviewId ?? null, projection.baselineReviewId ?? null)
      ) {
        throw fail('BENEFIT_PROJECTION_CHANGED');
      }
      const older = (projection.serverRevision as number) < Number(stored.serverRevision);
      if (older) continue;
      if (projection.serverRevision === stored.serverRevision) {
        if (!canonicalEqual(stored.projection, projection)) throw fail('BENEFIT_PROJECTION_CHANGED');
        continue;
      }
    }
    await heads.put({
      id,
      scopeKey: scope,
      accountId: projection.accountId,
      registrationAccount: projection.registrationAccount ?? null,
      baselineReviewId: projection.baselineReviewId ?? null,
      serverRevision: projection.serverRevision,
      currentValue: projection.currentValue ?? null,
      projection,
    });
  }
}

/** Applies one pull page for the cursor `after`; refused pages write nothing. */
export async function acceptPull(
  db: ClinicDatabase,
  expected: Expected,
  customerId: string,
  after: number,
  answer: AnyRecord,
): Promise<AnyRecord> {
  return db.run(EXCHANGE_STORES, 'readwrite', async (tx) => {
    await acceptCommon(tx, expected, customerId);
    const scope = scopeKey(expected, customerId);
    const data = answer.data as AnyRecord;
    const nextCursor = data.nextCursor;
    const highWater = data.highWater;
    if (
      !Number.isSafeInteger(nextCursor) ||
      !Number.isSafeInteger(highWater) ||
      typeof data.hasMore !== 'boolean' ||
      (nextCursor as number) < after
    ) {
      throw fail('BENEFIT_RESPONSE_INVALID');
    }
    const state = tx.objectStore('benefitSyncState');
    const stored = ((await state.get(cursorId(scope))) as AnyRecord | undefined) ?? {
      id: cursorId(scope),
      scopeKey: scope,
      kind: 'benefit-pull',
      cursor: 0,
      highWater: 0,
      complete: false,
    };
    const cursor = Number(stored.cursor);
    if (after > cursor) throw fail('BENEFIT_CURSOR_GAP');
    if (after < cursor && (nextCursor as number) > cursor) throw fail('BENEFIT_CURSOR_CHANGED');
    if (after === cursor && (highWater as number) < Number(stored.highWater))
      throw fail('BENEFIT_CURSOR_RESET_REQUIRED');
    const events = tx.objectStore('benefitSyncEvents');
    const changes = Array.isArray(data.changes) ? data.changes : [];
    for (const change of changes) {
      if (!isRecord(change) || !Number.isSafeInteger(change.seq) || (change.seq as number) < 1) {
        throw fail('BENEFIT_RESPONSE_INVALID');
      }
      const id = `${scope}:${change.seq as number}`;
      const known = (await events.get(id)) as AnyRecord | undefined;
      if (known) {
        if (!canonicalEqual(known.change, change)) throw fail('BENEFIT_CHANGE_SEQUENCE_REUSED');
        continue;
      }
      if ((change.seq as number) <= cursor) throw fail('BENEFIT_CHANGE_HISTORY_MISSING');
      await events.put({ id, scopeKey: scope, seq: change.seq, change });
    }
    await acceptReceipts(tx, scope, data.receipts);
    if (Array.isArray(data.projections)) await acceptProjections(tx, scope, data.projections);
    let next = stored;
    if (after === cursor) {
      next = {
        ...stored,
        cursor: nextCursor,
        highWater: Math.max(Number(stored.highWater), highWater as number),
        complete: !data.hasMore,
      };
      await state.put(next);
    }
    return next;
  });
}

/** One pull page of the customer's feed from the stored cursor. */
export async function pullCustomer(
  db: ClinicDatabase,
  deps: ExchangeDeps,
  customerId: string,
  limit = PULL_PAGE,
): Promise<AnyRecord> {
  if (!Number.isSafeInteger(limit) || limit < 1 || limit > 50) throw fail('INVALID_BENEFIT_CURSOR');
  const identity = expectedIdentity(await deps.status());
  const scope = scopeKey(identity, customerId);
  const stored = await db.readOne<AnyRecord>('benefitSyncState', cursorId(scope));
  const after = Number(stored?.cursor ?? 0);
  const { answer, expected } = await exchange(db, deps, 'pull', { customerId, after, limit });
  return acceptPull(db, expected, customerId, after, answer);
}

/** Pushes one local transaction of this device and stores the hub's receipt. */
export async function pushTransaction(
  db: ClinicDatabase,
  deps: ExchangeDeps,
  customerId: string,
  transactionId: string,
): Promise<AnyRecord> {
  const stored = await db.readOne<AnyRecord>('benefitTransactions', transactionId);
  const transaction = stored ? plain(stored) : null;
  const identity = expectedIdentity(await deps.status());
  if (
    !transaction ||
    transaction.customerId !== customerId ||
    transaction.storeId !== identity.storeId ||
    transaction.deviceId !== identity.deviceId
  ) {
    throw fail('BENEFIT_LOCAL_ORIGINAL_REQUIRED');
  }
  const { answer, expected } = await exchange(db, deps, 'push', { customerId, transaction });
  return db.run(EXCHANGE_STORES, 'readwrite', async (tx) => {
    await acceptCommon(tx, expected, customerId);
    const scope = scopeKey(expected, customerId);
    const data = answer.data as AnyRecord;
    if (!isRecord(data.receipt)) throw fail('BENEFIT_RESPONSE_INVALID');
    const id = `${scope}:${transactionId}`;
    const stored = (await tx.objectStore('benefitSyncReceipts').get(id)) as AnyRecord | undefined;
    if (stored && !canonicalEqual(stored.original, transaction)) throw fail('BENEFIT_ORIGINAL_MISMATCH');
    await acceptReceipts(tx, scope, [
      { id: transactionId, kind: 'transaction', original: transaction, receipt: data.receipt },
    ]);
    return data.receipt as AnyRecord;
  });
}
