/**
 * One synchronisation run of a customer's benefits with the hub, and the
 * per-device coordinator the benefits page uses: one run per customer at a time
 * (a second call joins it), each run's end and time stored for the page.
 */
import type { ClinicDatabase } from '../clinicDb';
import { str, type AnyRecord } from '../customers/common';
import { ClientError } from '../../base/errors';
import {
  exchangeMessage,
  expectedIdentity,
  pullCustomer,
  pushTransaction,
  scopeKey,
  type ExchangeDeps,
} from './exchange';
import { readCustomerExchange, runId, RUN_KIND, unsentTransactions } from './exchangeRecords';
import { prepareResolution, sendResolutions, type ResolutionInput } from './exchangeReview';
import { adoptReviews, compareSources, MAX_PAGES, prepareBaselineReview } from './exchangeSources';
import { exchangeView, type ExchangeView } from './exchangeView';

const codeOf = (failure: unknown) => str((failure as { code?: unknown } | null)?.code);

/** Pulls until the feed is complete, at most fifty pages. */
export async function pullUntilComplete(db: ClinicDatabase, deps: ExchangeDeps, customerId: string): Promise<void> {
  for (let page = 0; page < MAX_PAGES; page += 1) {
    const cursor = await pullCustomer(db, deps, customerId);
    if (cursor.complete === true) return;
  }
  throw new ClientError('BENEFIT_FEED_REQUIRED', exchangeMessage('BENEFIT_FEED_REQUIRED'));
}

export interface RunResult {
  code: string | null;
  checkedAt: string;
}

/**
 * The run: pull, send stored decisions, push what the hub has not taken, compare
 * device sources, adopt prepared baselines, pull again. It ends with
 * "BENEFIT_REVIEW_CHANGED" when a decision was found changed, with the failure's
 * code when a step failed, else with null; local records are never removed.
 */
export async function syncCustomer(db: ClinicDatabase, deps: ExchangeDeps, customerId: string): Promise<RunResult> {
  let code: string | null = null;
  let scope: string | null = null;
  try {
    const identity = expectedIdentity(await deps.status());
    scope = scopeKey(identity, customerId);
    await pullUntilComplete(db, deps, customerId);
    if (await sendResolutions(db, deps, customerId)) {
      code = 'BENEFIT_REVIEW_CHANGED';
      await pullUntilComplete(db, deps, customerId);
    }
    const data = await readCustomerExchange(db, identity, customerId);
    for (const transaction of unsentTransactions(data)) {
      await pushTransaction(db, deps, customerId, str(transaction.id));
    }
    const comparison = await compareSources(db, deps, customerId);
    await adoptReviews(db, deps, customerId, comparison);
    await pullUntilComplete(db, deps, customerId);
  } catch (failure) {
    code = codeOf(failure) || 'BENEFIT_EXCHANGE_FAILED';
  }
  const result = { code, checkedAt: new Date().toISOString() };
  if (scope) {
    const stored = { id: runId(scope), scopeKey: scope, kind: RUN_KIND, ...result };
    await db.run('benefitSyncState', 'readwrite', (tx) => tx.objectStore('benefitSyncState').put(stored));
  }
  return result;
}

export interface BenefitExchange {
  read(customerId: string): Promise<ExchangeView>;
  sync(customerId: string): Promise<ExchangeView>;
  prepareReview(customerId: string, reviewer: { id: string; role: string }): Promise<AnyRecord>;
  prepareResolution(
    customerId: string,
    reviewer: { id: string; role: string },
    input: ResolutionInput,
  ): Promise<AnyRecord>;
}

/** The coordinator of one device's benefit exchange over its clinic database. */
export function createBenefitExchange(db: ClinicDatabase, deps: ExchangeDeps): BenefitExchange {
  const running = new Map<string, Promise<RunResult>>();
  const read = async (customerId: string) => {
    const identity = expectedIdentity(await deps.status());
    const data = await readCustomerExchange(db, identity, customerId);
    return exchangeView(identity, data, running.has(customerId));
  };
  return {
    read,
    async sync(customerId) {
      let run = running.get(customerId);
      if (!run) {
        run = syncCustomer(db, deps, customerId).finally(() => running.delete(customerId));
        running.set(customerId, run);
      }
      await run;
      return read(customerId);
    },
    prepareReview: (customerId, reviewer) => prepareBaselineReview(db, deps, customerId, reviewer),
    prepareResolution: (customerId, reviewer, input) => prepareResolution(db, deps, customerId, reviewer, input),
  };
}
