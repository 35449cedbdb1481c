/**
 * Background synchronisation of the main window: a queue of requests (customers
 * in insertion order and one device-wide flag), one worker that runs them one by
 * one under the workspace lock "records", and the triggers that fill the queue.
 * A work window never synchronises: its requests become a "sync" notice that the
 * main window answers.
 */
import type { ClinicDatabase } from '../clinicDb';
import { withWorkspaceLock } from '../workspaceLock';
import { MESSAGES } from './constants';
import type { CycleOptions, CycleResult } from './cycle';
import type { SyncActor } from './outbox';

export const CUSTOMER_RUNS_IN_A_ROW = 3;
export const BACKGROUND_INTERVAL_MS = 60_000;
export const VISIBLE_INTERVAL_MS = 5_000;

export type SyncRequest = Pick<CycleOptions, 'scope' | 'customerId' | 'reason'>;

/** The request queue: customers first, but never more than three in a row while a device run waits. */
export class SyncRequestQueue {
  private customers = new Set<string>();
  private device = false;
  private failed = false;
  private customerRuns = 0;

  add(customerId?: string | null): void {
    this.device = true;
    if (customerId) this.customers.add(customerId);
  }

  /** A retry of the device's failed work only, taken before anything else. */
  addFailed(): void {
    this.failed = true;
  }

  get size(): number {
    return this.customers.size + (this.device ? 1 : 0) + (this.failed ? 1 : 0);
  }

  clear(): void {
    this.customers.clear();
    this.device = false;
    this.failed = false;
    this.customerRuns = 0;
  }

  take(): SyncRequest | null {
    if (this.failed) {
      this.failed = false;
      return { scope: 'failed', reason: 'failed_retry' };
    }
    if (this.customers.size > 0 && (this.customerRuns < CUSTOMER_RUNS_IN_A_ROW || !this.device)) {
      const customerId = this.customers.values().next().value as string;
      this.customers.delete(customerId);
      this.customerRuns++;
      return { scope: 'customer', customerId, reason: 'customer_save' };
    }
    if (this.device) {
      this.device = false;
      this.customerRuns = 0;
      return { scope: 'current_device', reason: 'workspace_background_save' };
    }
    return null;
  }
}

export interface SyncActivity {
  running: boolean;
  customerId: string | null;
  reason: string | null;
  result: CycleResult | null;
  stage: 'authorization' | 'transport' | 'storage' | 'result' | null;
  errorCode: string | null;
  startedAt: string | null;
  checkedAt: string | null;
}

export interface SchedulerDeps {
  mainWindow: () => boolean;
  database: () => ClinicDatabase | null;
  actor: () => SyncActor | null;
  /** A recovery trial of the clinic database is running: nothing is synchronised. */
  recoveryTrial?: () => boolean;
  /** The main window's actor may synchronise now (paired session valid, hub network connected). */
  mayAutoSync: (actor: SyncActor) => boolean;
  /** Checks before a run (storage ready, no recovery restart due, the session); throws to refuse. */
  preflight?: (actor: SyncActor) => void | Promise<void>;
  runCycle: (db: ClinicDatabase, request: SyncRequest, actor: SyncActor) => Promise<CycleResult>;
  /** After a run: the status refresh and session marks. */
  afterRun?: (outcome: { result: CycleResult | null; error: unknown; actor: SyncActor }) => void | Promise<void>;
  /** After a clean device-wide run: publish default programs; true when any were queued. */
  afterDeviceRun?: (actor: SyncActor, result: CycleResult) => Promise<boolean>;
  announceSync: (database: string) => void;
  onActivity?: (activity: SyncActivity) => void;
  /** Told after a run that applied pulled records: this window's pages read again (other windows hear the database's own notice). */
  onPulled?: () => void;
  log?: (message: string, error: unknown) => void;
  now?: () => Date;
  lock?: <T>(database: string, task: () => Promise<T>) => Promise<T>;
}

export interface SyncScheduler {
  /** Asks for a run; false when the request was not taken (handed to the main window, or refused). */
  /** `failedOnly`: retry the device's failed work only, staging nothing new. */
  request(customerId?: string | null, options?: { failedOnly?: boolean }): boolean;
  /** Resolves once the worker has nothing left. */
  idle(): Promise<void>;
  readonly queue: SyncRequestQueue;
  stop(): void;
}

const codeOf = (error: unknown): string | null =>
  typeof error === 'object' && error !== null && typeof (error as { code?: unknown }).code === 'string'
    ? (error as { code: string }).code
    : null;

export function createSyncScheduler(deps: SchedulerDeps): SyncScheduler {
  const queue = new SyncRequestQueue();
  let worker: Promise<void> | null = null;
  let stopped = false;
  const now = () => (deps.now?.() ?? new Date()).toISOString();
  const lock =
    deps.lock ?? (<T>(database: string, task: () => Promise<T>) => withWorkspaceLock(database, 'records', task));

  const activity = (value: Partial<SyncActivity>) =>
    deps.onActivity?.({
      running: false,
      customerId: null,
      reason: null,
      result: null,
      stage: null,
      errorCode: null,
      startedAt: null,
      checkedAt: now(),
      ...value,
    });

  async function runOne(db: ClinicDatabase, request: SyncRequest, actor: SyncActor): Promise<void> {
    const startedAt = now();
    activity({ running: true, customerId: request.customerId ?? null, reason: request.reason ?? null, startedAt });
    let result: CycleResult | null = null;
    let error: unknown = null;
    try {
      await deps.preflight?.(actor);
      result = await deps.runCycle(db, request, actor);
    } catch (failure) {
      error = failure;
    }
    const errorCode = result?.errorCode ?? codeOf(error);
    activity({
      running: false,
      customerId: request.customerId ?? null,
      reason: request.reason ?? null,
      result,
      stage: error
        ? codeOf(error) === 'AUTH_REQUIRED' || codeOf(error) === 'AUTH_SUPERSEDED'
          ? 'authorization'
          : 'storage'
        : errorCode
          ? 'transport'
          : 'result',
      errorCode,
      startedAt,
    });
    await deps.afterRun?.({ result, error, actor });
    if ((result?.appliedPullCount ?? 0) > 0) deps.onPulled?.();
    if (error) throw error;
    const leader = actor.role === 'director' || actor.role === 'hq';
    if (request.scope === 'current_device' && result && result.hubReachable && !result.errorCode && leader) {
      if (await deps.afterDeviceRun?.(actor, result)) queue.add();
    }
  }

  async function work(): Promise<void> {
    for (;;) {
      if (stopped) return;
      const db = deps.database();
      const actor = deps.actor();
      const request = queue.take();
      if (!request || !db || !actor) return;
      try {
        await lock(db.name, () => runOne(db, request, actor));
      } catch (error) {
        deps.log?.(MESSAGES.backgroundDeferred, error);
      }
    }
  }

  function startWorker(): void {
    if (worker || stopped) return;
    worker = new Promise<void>((resolve) => setTimeout(resolve, 0)).then(work).finally(() => {
      worker = null;
      if (!stopped && queue.size > 0 && deps.database() && deps.actor()) startWorker();
    });
  }

  return {
    queue,
    request(customerId, options) {
      if (stopped || deps.recoveryTrial?.()) return false;
      const db = deps.database();
      const actor = deps.actor();
      if (!db || !actor) return false;
      if (!deps.mainWindow()) {
        deps.announceSync(db.name);
        return false;
      }
      if (!deps.mayAutoSync(actor)) return false;
      if (options?.failedOnly) queue.addFailed();
      else queue.add(customerId);
      startWorker();
      return true;
    },
    async idle() {
      while (worker) await worker;
    },
    stop() {
      stopped = true;
      queue.clear();
    },
  };
}

/**
 * What the triggers need of the page they run in: whether it is visible, and its
 * window events ("online", "qv-chart-live-committed"). The shell hands in the
 * browser's document and window.
 */
export interface TriggerPage {
  visible(): boolean;
  /** Listens to a window event; returns the function that stops listening. */
  listen(event: string, listener: () => void): () => void;
}

export interface TriggerOptions {
  page: TriggerPage;
  /** Time-based triggers need a valid paired session with the hub network connected. */
  timeTriggersAllowed: () => boolean;
  /** "data"/"sync" notices of other windows for this database. */
  subscribeNotices?: (listener: () => void) => () => void;
  intervalMs?: number;
  visibleIntervalMs?: number;
}

/** The main window's triggers; returns the function that stops them. */
export function startSyncTriggers(scheduler: SyncScheduler, options: TriggerOptions): () => void {
  const timed = () => {
    if (options.timeTriggersAllowed()) scheduler.request();
  };
  const visible = () => {
    if (options.page.visible()) timed();
  };
  const onChartCommitted = () => scheduler.request();
  const slow = setInterval(timed, options.intervalMs ?? BACKGROUND_INTERVAL_MS);
  const fast = setInterval(visible, options.visibleIntervalMs ?? VISIBLE_INTERVAL_MS);
  const unlistenOnline = options.page.listen('online', timed);
  const unlistenChart = options.page.listen('qv-chart-live-committed', onChartCommitted);
  const unsubscribe = options.subscribeNotices?.(() => scheduler.request()) ?? (() => undefined);
  return () => {
    clearInterval(slow);
    clearInterval(fast);
    unlistenOnline();
    unlistenChart();
    unsubscribe();
  };
}
