/**
 * The comparison of the benefit histories that devices hold for one customer:
 * each device leaves its own source with the hub ("snapshot") and reads every
 * device's source back ("sources"); a manager's baseline review settles the
 * values of accounts the hub does not know yet and is adopted by the next run.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import type { ClinicDatabase } from '../clinicDb';
import { str, type AnyRecord } from '../customers/common';
import { canonicalDigest, canonicalEqual } from '../sync/canonical';
import {
  acceptCommon,
  acceptReceipts,
  exchange,
  exchangeMessage,
  EXCHANGE_STORES,
  expectedIdentity,
  plain,
  scopeKey,
  type ExchangeDeps,
  type Expected,
} from './exchange';
import { readCustomerExchange, receiptStatus, sourcesId, type CustomerExchange } from './exchangeRecords';
import { intentId, MANAGER_ROLES } from './model';

export const SOURCE_PAGE = 8;
export const MAX_PAGES = 50;

const fail = (code: string) => new ClientError(code, exchangeMessage(code));

export const sourceId = (deviceId: string, customerId: string) => `benefit-source:${deviceId}:${customerId}`;

/** This device's own history of the customer, as it is left with the hub. */
export function ownSource(expected: Expected, customerId: string, data: CustomerExchange): AnyRecord {
  const adopted = (id: string) => {
    const status = receiptStatus(data, id);
    return status === 'confirmed' || status === 'resolved';
  };
  return plain({
    id: sourceId(expected.deviceId, customerId),
    deviceId: expected.deviceId,
    customerId,
    label: 'PC',
    kind: 'pc',
    accounts: data.accounts,
    entries: data.entries,
    transactions: data.transactions.filter((t) => !adopted(str(t.id))),
    purchases: [],
  });
}

/**
 * Sends this device's source, then reads every device's source in pages; every
 * item must be current and carry the digest of its source, and this device's
 * must come back as sent. The comparison is stored for the page.
 */
export async function compareSources(db: ClinicDatabase, deps: ExchangeDeps, customerId: string): Promise<AnyRecord> {
  const identity = expectedIdentity(await deps.status());
  const data = await readCustomerExchange(db, identity, customerId);
  const source = ownSource(identity, customerId, data);
  await exchange(db, deps, 'snapshot', { customerId, source });
  const items: AnyRecord[] = [];
  let after = 0;
  let expected: Expected = identity;
  for (let page = 0; ; page += 1) {
    if (page >= MAX_PAGES) throw fail('BENEFIT_FEED_REQUIRED');
    const result = await exchange(db, deps, 'sources', { customerId, after, limit: SOURCE_PAGE });
    expected = result.expected;
    const answer = result.answer.data as AnyRecord;
    if (
      !Array.isArray(answer.items) ||
      !Number.isSafeInteger(answer.nextCursor) ||
      typeof answer.hasMore !== 'boolean'
    ) {
      throw fail('BENEFIT_RESPONSE_INVALID');
    }
    for (const item of answer.items) {
      if (!isRecord(item) || !isRecord(item.source) || item.authorizationCurrent !== true) {
        throw fail('BENEFIT_SOURCE_CHANGED');
      }
      if (item.fingerprint !== canonicalDigest(item.source)) throw fail('BENEFIT_SOURCE_CHANGED');
      items.push(item);
    }
    if (!answer.hasMore) break;
    if ((answer.nextCursor as number) <= after) throw fail('BENEFIT_RESPONSE_INVALID');
    after = answer.nextCursor as number;
  }
  const mine = items.find((item) => item.id === source.id);
  if (!mine || !canonicalEqual(mine.source, source)) throw fail('BENEFIT_SOURCE_CHANGED');
  const record = {
    id: sourcesId(expected, customerId),
    scopeKey: scopeKey(expected, customerId),
    kind: 'benefit-sources',
    input: { items },
    receivedAt: new Date().toISOString(),
  };
  await db.run(EXCHANGE_STORES, 'readwrite', async (tx) => {
    await acceptCommon(tx, expected, customerId);
    await tx.objectStore('benefitSyncState').put(record);
  });
  return record;
}

/** The sources of the last comparison, as a baseline review names them. */
function comparedSources(comparison: AnyRecord | null): AnyRecord[] | null {
  const items = (comparison?.input as AnyRecord | undefined)?.items;
  return Array.isArray(items)
    ? (items as AnyRecord[]).map((item) => ({ id: item.id, fingerprint: item.fingerprint }))
    : null;
}

/** Whether a review was taken on exactly these sources. */
function takenOn(review: AnyRecord, sources: AnyRecord[] | null): boolean {
  const named = Array.isArray(review.sources) ? (review.sources as AnyRecord[]) : [];
  return !!sources && named.length === sources.length && named.every((s) => sources.some((c) => canonicalEqual(c, s)));
}

/**
 * Accounts of this device that the hub holds no head for and no local
 * registration will bring, unless a review adopted or still current covers them
 * (a review taken on sources that have changed since must be taken again).
 */
export function baselineAccounts(data: CustomerExchange): AnyRecord[] {
  const registered = new Set(
    data.transactions.flatMap((t) =>
      Array.isArray(t.entries)
        ? (t.entries as AnyRecord[]).filter((e) => e.action === 'register').map((e) => str(e.accountId))
        : [],
    ),
  );
  const sources = comparedSources(data.comparison);
  const reviewed = new Set(
    data.baselineReviews
      .filter((r) => data.receipts.has(str(r.id)) || takenOn(r, sources))
      .flatMap((r) => (Array.isArray(r.accounts) ? r.accounts : []).map((a) => str(a.accountId))),
  );
  return data.accounts.filter(
    (account) => !data.heads.has(str(account.id)) && !registered.has(str(account.id)) && !reviewed.has(str(account.id)),
  );
}

/**
 * A manager's baseline comparison, stored on this device: the accounts the hub
 * does not know start from the values this device holds, against the sources
 * of the last comparison.
 */
export async function prepareBaselineReview(
  db: ClinicDatabase,
  deps: ExchangeDeps,
  customerId: string,
  reviewer: { id: string; role: string },
): Promise<AnyRecord> {
  if (!MANAGER_ROLES.has(reviewer.role)) {
    throw new ClientError('FORBIDDEN', '이 작업은 원장·실장 권한이 필요합니다.');
  }
  const identity = expectedIdentity(await deps.status());
  const data = await readCustomerExchange(db, identity, customerId);
  const items = (data.comparison?.input as AnyRecord | undefined)?.items;
  if (!Array.isArray(items)) throw fail('BENEFIT_SOURCE_CHANGED');
  const accounts = baselineAccounts(data);
  if (accounts.length === 0) throw new ClientError('INVALID_INPUT', '기준 확인이 필요한 혜택이 없습니다.');
  const review = plain({
    id: `BENEFIT-BASELINE-${intentId('baseline').slice('baseline-'.length)}`,
    kind: 'benefit-baseline-review',
    storeId: identity.storeId,
    customerId,
    deviceId: identity.deviceId,
    createdAt: new Date().toISOString(),
    reviewer: { id: reviewer.id, role: reviewer.role },
    sources: (items as AnyRecord[]).map((item) => ({ id: item.id, fingerprint: item.fingerprint })),
    accounts: accounts.map((account) => ({
      accountId: account.id,
      value: Number(account.currentValue),
      account: {
        type: account.type,
        unit: account.unit,
        name: account.name,
        initialValue: account.initialValue,
      },
    })),
  });
  await db.run('benefitBaselineReviews', 'readwrite', (tx) => tx.objectStore('benefitBaselineReviews').put(review));
  return review;
}

/** Adopts every prepared review without a baseline receipt; its sources must be the ones just compared. */
export async function adoptReviews(
  db: ClinicDatabase,
  deps: ExchangeDeps,
  customerId: string,
  comparison: AnyRecord,
): Promise<void> {
  const identity = expectedIdentity(await deps.status());
  const data = await readCustomerExchange(db, identity, customerId);
  const compared = comparedSources(comparison);
  const accountsOf = (review: AnyRecord) =>
    (Array.isArray(review.accounts) ? (review.accounts as AnyRecord[]) : []).map((a) => str(a.accountId));
  for (const review of data.baselineReviews) {
    if (data.receipts.has(str(review.id))) continue;
    // A later review of the same accounts replaces this one.
    const replaced = data.baselineReviews.some(
      (later) =>
        str(later.createdAt) > str(review.createdAt) &&
        accountsOf(review).every((id) => accountsOf(later).includes(id)),
    );
    if (replaced) continue;
    if (!takenOn(review, compared)) throw fail('BENEFIT_SOURCE_CHANGED');
    const sent = plain(review);
    const { answer, expected } = await exchange(db, deps, 'adopt', { customerId, review: sent });
    const receipt = (answer.data as AnyRecord).receipt;
    if (!isRecord(receipt)) throw fail('BENEFIT_RESPONSE_INVALID');
    await db.run(EXCHANGE_STORES, 'readwrite', async (tx) => {
      await acceptCommon(tx, expected, customerId);
      await acceptReceipts(tx, scopeKey(expected, customerId), [
        { id: review.id, kind: 'baseline', original: sent, receipt },
      ]);
    });
  }
}
