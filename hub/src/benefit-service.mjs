// The hub's benefit service: each device's benefit transactions for one customer are accepted in
// the order they arrive, numbered by a change sequence of that customer, and answered with a
// receipt; an account's accepted value is its head. A transaction the hub cannot apply as it
// stands (a balance other devices already used, an entry answered twice, an account registered
// twice) is held for review until a device sends a manager's resolution. Devices also leave their
// own benefit histories (sources) for comparison, and a manager's baseline review adopts the
// values devices held before they were connected. Kept in its own JSON file beside the hub
// database.
import crypto from 'node:crypto';
import { readJsonFile, writeJsonFile } from './json-file.mjs';
import { HubError, isObject } from './hub-error.mjs';
import { canonicalJson } from './sync-store.mjs';

export const BENEFIT_DB_SCHEMA = 'QV-STANDIN-BENEFITS-1';
export const MAX_PAGE = 50;
// Issues that leave nothing to apply: the held request keeps only its original.
export const NOT_APPLICABLE = Object.freeze(['ALREADY_REVERSED', 'ACCOUNT_ALREADY_REGISTERED', 'ENTRY_ID_REUSED', 'ACCOUNT_UNKNOWN']);
// A use that only over-draws a balance or a limit is a usage warning any staff member may decide.
const USAGE_WARNINGS = Object.freeze(['INSUFFICIENT_BENEFIT', 'LIMIT_EXCEEDED']);
const MANAGER_ROLES = Object.freeze(['director', 'hq']);
const IDENTITY_MEMBERS = ['realmId', 'storeId', 'deviceId', 'actorId', 'authorizationId', 'generation'];

/** "sha256:" + the unpadded Base64url SHA-256 of the value's canonical JSON. */
export function benefitDigest(value) {
  return `sha256:${crypto.createHash('sha256').update(canonicalJson(value)).digest('base64url')}`;
}

const invalid = (message) => new HubError('INVALID_BENEFIT_REQUEST', 400, message);
const isId = (value) => typeof value === 'string' && value.length >= 1 && value.length <= 2048 && value === value.trim();
const isWhole = (value) => Number.isSafeInteger(value) && value >= 0;

export class BenefitStore {
  constructor({ file, now }) {
    this.file = file;
    this.now = now;
    const state = readJsonFile(file, null);
    if (state && state.schema !== BENEFIT_DB_SCHEMA) throw new Error(`unexpected benefit database schema in ${file}`);
    this.state = state ?? { schema: BENEFIT_DB_SCHEMA, scopes: {} };
  }

  save() {
    writeJsonFile(this.file, this.state);
  }

  /**
   * Answers one benefit action ("benefit-" + action) for the signed-in session `session`
   * ({ realmId, storeId, deviceId, actorId, authorizationId, generation, role }) or null.
   */
  handle(action, payload, session) {
    if (!isObject(payload) || !isObject(payload.request) || !isObject(payload.expected)) {
      throw invalid('payload must carry request and expected');
    }
    const { request, expected } = payload;
    if (!session) throw new HubError('BENEFIT_AUTH_REQUIRED', 401, 'BENEFIT_AUTH_REQUIRED');
    // The identity the caller read before the call must still be the hub's session.
    if (IDENTITY_MEMBERS.some((name) => expected[name] !== session[name])) {
      throw new HubError('BENEFIT_SESSION_MISMATCH', 409, 'BENEFIT_SESSION_MISMATCH');
    }
    if (!isId(request.customerId)) throw invalid('customerId is required');
    const scope = this.scope(session, request.customerId);
    const data = this.dispatch(action, request, scope, session);
    return {
      contractVersion: 1,
      customerId: request.customerId,
      data,
      ok: true,
      realCustomerDataAllowed: false,
      realmId: session.realmId,
      storeId: session.storeId,
      syntheticDataOnly: true,
    };
  }

  dispatch(action, request, scope, session) {
    switch (action) {
      case 'benefit-pull': return this.pull(scope, request);
      case 'benefit-push': return this.push(scope, request, session);
      case 'benefit-resolve': return this.resolve(scope, request, session);
      case 'benefit-snapshot': return this.snapshot(scope, request, session);
      case 'benefit-sources': return this.sources(scope, request);
      case 'benefit-adopt': return this.adopt(scope, request, session);
      default: throw new HubError('DESKTOP_BRIDGE_INVALID_REQUEST', 404, 'unknown action');
    }
  }

  scope(session, customerId) {
    const key = canonicalJson([session.realmId, session.storeId, customerId]);
    this.state.scopes[key] ??= { seq: 0, changes: [], records: {}, heads: {}, entryIds: {}, answered: {}, sources: {}, usage: {}, entryMonths: {} };
    return this.state.scopes[key];
  }

  /** One page of the customer's changes after `after`, with the original and current receipt of each record named. */
  pull(scope, request) {
    const { after, limit } = readPage(request);
    const window = scope.changes.filter((change) => change.seq > after);
    const changes = window.slice(0, limit);
    const named = [...new Set(changes.map((change) => change.recordId))];
    const receipts = named.map((id) => ({ id, kind: scope.records[id].kind, original: scope.records[id].original, receipt: scope.records[id].receipt }));
    return {
      changes,
      hasMore: window.length > changes.length,
      highWater: scope.seq,
      nextCursor: changes.length > 0 ? changes[changes.length - 1].seq : after,
      projections: Object.values(scope.heads),
      receipts,
    };
  }

  push(scope, request, session) {
    const transaction = request.transaction;
    if (!isObject(transaction) || !isId(transaction.id) || transaction.customerId !== request.customerId
      || transaction.storeId !== session.storeId || transaction.deviceId !== session.deviceId
      || !Array.isArray(transaction.entries) || transaction.entries.length === 0 || !transaction.entries.every(isEntry)) {
      throw invalid('transaction is malformed');
    }
    const fingerprint = benefitDigest(transaction);
    const known = scope.records[transaction.id];
    if (known) {
      if (known.fingerprint !== fingerprint) throw new HubError('BENEFIT_ORIGINAL_MISMATCH', 409, 'BENEFIT_ORIGINAL_MISMATCH');
      return { receipt: known.receipt };
    }
    const issues = this.issuesOf(scope, transaction);
    const seq = ++scope.seq;
    const confirmed = issues.length === 0;
    if (confirmed) this.apply(scope, transaction, seq);
    const receipt = {
      decisionSeq: seq,
      deviceId: transaction.deviceId,
      fingerprint,
      issues,
      projections: this.headsOf(scope, transaction),
      receivedSeq: seq,
      resolution: null,
      status: confirmed ? 'confirmed' : 'review',
    };
    scope.records[transaction.id] = { kind: 'transaction', fingerprint, original: transaction, receipt };
    scope.changes.push({ deviceId: transaction.deviceId, kind: 'transaction', recordId: transaction.id, seq, status: receipt.status });
    this.save();
    return { receipt };
  }

  resolve(scope, request, session) {
    const { transaction, resolution } = request;
    if (!isObject(transaction) || !isObject(resolution) || !isId(transaction.id)) throw invalid('resolution is malformed');
    const held = scope.records[transaction.id];
    const changed = () => new HubError('BENEFIT_REVIEW_CHANGED', 409, 'BENEFIT_REVIEW_CHANGED');
    if (!held || held.kind !== 'transaction' || held.fingerprint !== benefitDigest(transaction)) throw changed();
    const receipt = held.receipt;
    if (receipt.status !== 'review' || resolution.transactionId !== transaction.id
      || resolution.previousDecisionSeq !== receipt.decisionSeq || resolution.transactionFingerprint !== receipt.fingerprint) {
      throw changed();
    }
    // The heads the manager saw must still be the hub's.
    const heads = Array.isArray(resolution.heads) ? resolution.heads : [];
    const current = this.headsOf(scope, transaction);
    if (heads.length !== current.length || current.some((head) => !heads.some((seen) => isObject(seen)
      && seen.accountId === head.accountId && seen.serverRevision === head.serverRevision))) {
      throw changed();
    }
    const codes = receipt.issues.map((issue) => issue.code);
    const warning = codes.length > 0 && codes.every((code) => USAGE_WARNINGS.includes(code));
    if (!warning && !MANAGER_ROLES.includes(session.role)) throw new HubError('BENEFIT_MANAGER_REQUIRED', 403, 'BENEFIT_MANAGER_REQUIRED');
    if (resolution.choice !== 'keep-pc' && resolution.choice !== 'apply') throw invalid('choice must be keep-pc or apply');
    if (resolution.choice === 'apply' && codes.some((code) => NOT_APPLICABLE.includes(code))) {
      throw new HubError('BENEFIT_RESOLUTION_INVALID', 409, 'BENEFIT_RESOLUTION_INVALID');
    }
    const seq = ++scope.seq;
    if (resolution.choice === 'apply') this.apply(scope, transaction, seq);
    held.receipt = {
      ...receipt,
      decisionSeq: seq,
      projections: this.headsOf(scope, transaction),
      resolution: { choice: resolution.choice, id: String(resolution.id ?? ''), reviewerId: session.actorId },
      status: 'resolved',
    };
    scope.changes.push({ deviceId: session.deviceId, kind: 'transaction', recordId: transaction.id, seq, status: 'resolved' });
    this.save();
    return { receipt: held.receipt };
  }

  /** Keeps this device's own benefit history for the comparison of devices. */
  snapshot(scope, request, session) {
    const source = request.source;
    if (!isObject(source) || !isId(source.id) || source.deviceId !== session.deviceId) throw invalid('source is malformed');
    scope.sources[source.id] = {
      actorId: session.actorId,
      authorizationCurrent: true,
      deviceId: source.deviceId,
      fingerprint: benefitDigest(source),
      id: source.id,
      receivedAt: new Date(this.now()).toISOString(),
      source,
    };
    this.save();
    return { item: scope.sources[source.id] };
  }

  /** The devices' sources in id order, `after` counting items already read. */
  sources(scope, request) {
    const { after, limit } = readPage(request);
    const all = Object.values(scope.sources).sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
    const items = all.slice(after, after + limit);
    return { hasMore: after + items.length < all.length, items, nextCursor: after + items.length };
  }

  /**
   * Adopts a manager's baseline review: accounts the hub does not know yet start from the values
   * the review settled; an account it already holds keeps its head.
   */
  adopt(scope, request, session) {
    const review = request.review;
    if (!isObject(review) || !isId(review.id) || !Array.isArray(review.accounts)) throw invalid('review is malformed');
    const fingerprint = benefitDigest(review);
    const known = scope.records[review.id];
    if (known) {
      if (known.fingerprint !== fingerprint) throw new HubError('BENEFIT_ORIGINAL_MISMATCH', 409, 'BENEFIT_ORIGINAL_MISMATCH');
      return { receipt: known.receipt };
    }
    const seq = ++scope.seq;
    const adopted = [];
    for (const account of review.accounts) {
      if (!isObject(account) || !isId(account.accountId) || typeof account.value !== 'number' || !Number.isFinite(account.value)) {
        throw invalid('review account is malformed');
      }
      if (scope.heads[account.accountId]) continue;
      scope.heads[account.accountId] = {
        accountId: account.accountId,
        baselineReviewId: review.id,
        currentValue: account.value,
        registrationAccount: registrationOf(account.account, account.accountId),
        serverRevision: 1,
        updatedSeq: seq,
      };
      adopted.push(scope.heads[account.accountId]);
    }
    const receipt = { decisionSeq: seq, deviceId: session.deviceId, fingerprint, issues: [], projections: adopted,
      receivedSeq: seq, resolution: null, status: 'confirmed' };
    scope.records[review.id] = { kind: 'baseline', fingerprint, original: review, receipt };
    scope.changes.push({ deviceId: session.deviceId, kind: 'baseline', recordId: review.id, seq, status: 'confirmed' });
    this.save();
    return { receipt };
  }

  /** What keeps the transaction from being applied to the heads as they stand. */
  issuesOf(scope, transaction) {
    const issues = [];
    const add = (code, accountId, entryId) => {
      if (!issues.some((issue) => issue.code === code && issue.accountId === accountId)) issues.push({ accountId, code, entryId });
    };
    const deltas = new Map();
    for (const entry of transaction.entries) {
      if (scope.entryIds[entry.id]) add('ENTRY_ID_REUSED', entry.accountId, entry.id);
      if (typeof entry.originalEntryId === 'string' && entry.originalEntryId !== '' && (entry.action === 'cancel' || entry.action === 'restore')
        && scope.answered[entry.originalEntryId]) {
        add('ALREADY_REVERSED', entry.accountId, entry.id);
      }
      const head = scope.heads[entry.accountId];
      if (entry.action === 'register') {
        if (head) add('ACCOUNT_ALREADY_REGISTERED', entry.accountId, entry.id);
      } else if (!head) {
        add('ACCOUNT_UNKNOWN', entry.accountId, entry.id);
      }
      deltas.set(entry.accountId, (deltas.get(entry.accountId) ?? 0) + entry.delta);
    }
    for (const [accountId, delta] of deltas) {
      const head = scope.heads[accountId];
      if (head && delta < 0 && head.currentValue + delta < 0) add('INSUFFICIENT_BENEFIT', accountId, null);
    }
    // A membership's uses against its limits: per calendar month of the use, and over its whole period.
    for (const [accountId, added] of usageOf(scope, transaction)) {
      const limits = scope.heads[accountId]?.registrationAccount ?? {};
      const counted = scope.usage?.[accountId] ?? { months: {}, total: 0 };
      const monthly = Number.isSafeInteger(limits.monthlyLimit) ? limits.monthlyLimit : null;
      const period = Number.isSafeInteger(limits.periodLimit) ? limits.periodLimit : null;
      let total = 0;
      for (const [month, count] of added) {
        total += count;
        if (monthly !== null && count > 0 && (counted.months[month] ?? 0) + count > monthly) add('LIMIT_EXCEEDED', accountId, null);
      }
      if (period !== null && total > 0 && counted.total + total > period) add('LIMIT_EXCEEDED', accountId, null);
    }
    return issues;
  }

  apply(scope, transaction, seq) {
    scope.usage ??= {};
    for (const [accountId, added] of usageOf(scope, transaction)) {
      const counted = (scope.usage[accountId] ??= { months: {}, total: 0 });
      for (const [month, count] of added) {
        counted.months[month] = (counted.months[month] ?? 0) + count;
        counted.total += count;
      }
    }
    scope.entryMonths ??= {};
    for (const entry of transaction.entries) scope.entryMonths[entry.id] = monthOf(scope, entry);
    for (const entry of transaction.entries) {
      scope.entryIds[entry.id] = transaction.id;
      if ((entry.action === 'cancel' || entry.action === 'restore') && typeof entry.originalEntryId === 'string') {
        scope.answered[entry.originalEntryId] = entry.id;
      }
      const head = scope.heads[entry.accountId];
      if (!head) {
        scope.heads[entry.accountId] = {
          accountId: entry.accountId,
          baselineReviewId: null,
          currentValue: entry.delta,
          registrationAccount: registrationOf(mutationOf(transaction, entry.accountId), entry.accountId, entry, transaction.id),
          serverRevision: 1,
          updatedSeq: seq,
        };
      } else {
        scope.heads[entry.accountId] = { ...head, currentValue: head.currentValue + entry.delta,
          serverRevision: head.updatedSeq === seq ? head.serverRevision : head.serverRevision + 1, updatedSeq: seq };
      }
    }
  }

  headsOf(scope, transaction) {
    const ids = [...new Set(transaction.entries.map((entry) => entry.accountId))];
    return ids.map((id) => scope.heads[id]).filter(Boolean);
  }
}

/** The month a use counts in: an answer's is that of the use it answers, else its own date's. */
function monthOf(scope, entry) {
  const answered = typeof entry.originalEntryId === 'string' ? scope.entryMonths?.[entry.originalEntryId] : undefined;
  if (answered && (entry.action === 'cancel' || entry.action === 'restore')) return answered;
  return typeof entry.occurredAt === 'string' ? entry.occurredAt.slice(0, 7) : '';
}

/** Per account, the uses a transaction adds per month (negative for answers of uses). */
function usageOf(scope, transaction) {
  const byAccount = new Map();
  for (const entry of transaction.entries) {
    const count = typeof entry.usageDelta === 'number' && Number.isFinite(entry.usageDelta) ? entry.usageDelta : 0;
    if (count === 0) continue;
    const months = byAccount.get(entry.accountId) ?? new Map();
    const month = monthOf(scope, entry);
    months.set(month, (months.get(month) ?? 0) + count);
    byAccount.set(entry.accountId, months);
  }
  return byAccount;
}

function readPage(request) {
  if (!isWhole(request.after)) throw invalid('after must be a whole number');
  if (!Number.isSafeInteger(request.limit) || request.limit < 1 || request.limit > MAX_PAGE) throw invalid('limit must be 1 to 50');
  return { after: request.after, limit: request.limit };
}

function isEntry(entry) {
  return isObject(entry) && isId(entry.id) && isId(entry.accountId) && typeof entry.action === 'string'
    && typeof entry.delta === 'number' && Number.isFinite(entry.delta);
}

/** The account as the transaction left it, when its mutation carries the record. */
function mutationOf(transaction, accountId) {
  const mutation = Array.isArray(transaction.mutations) ? transaction.mutations.find((m) => isObject(m) && m.accountId === accountId) : null;
  return mutation && isObject(mutation.after) ? mutation.after : null;
}

const DESCRIBING = ['name', 'programIds', 'validFrom', 'validUntil', 'monthlyLimit', 'periodLimit', 'extraCareRule', 'status'];

/**
 * The account as the hub first learnt it, from a registration (its entry and the registered record)
 * or a baseline review: kind, unit, initial value and what describes it.
 */
function registrationOf(account, accountId, entry = null, transactionId = null) {
  const given = isObject(account) ? account : {};
  const described = Object.fromEntries(DESCRIBING.filter((key) => given[key] !== undefined).map((key) => [key, given[key]]));
  return {
    ...described,
    accountId,
    initialValue: entry ? entry.delta : typeof given.initialValue === 'number' ? given.initialValue : null,
    transactionId,
    type: entry?.benefitType ?? (typeof given.type === 'string' ? given.type : null),
    unit: entry?.unit ?? (typeof given.unit === 'string' ? given.unit : null),
  };
}
