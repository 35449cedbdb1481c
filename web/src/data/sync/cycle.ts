/**
 * One synchronisation cycle of the main window: queue the changed customer
 * workspaces, stage pending changes into operations, push them in bounded
 * batches, apply the hub's acknowledgements, then pull the hub's changes after the
 * saved cursor and merge them. Every step is its own transaction and re-checks the
 * sync profile, so a registration change stops the cycle before its next write.
 * Nothing is dropped on a failure: operations stay and are retried first.
 * This module runs the stages in order (`stage.ts`, `push.ts`, `pull.ts`, each on
 * the cycle's `CycleRun`) and answers the result; one cycle at a time per database.
 */
import { ClientError } from '../../base/errors';
import type { ClinicDatabase } from '../clinicDb';
import { MESSAGES, REALM_PREFIX, TRANSPORT_NATIVE, syncError } from './constants';
import { codeOf, CycleRun, text, type CycleContext, type CycleOptions, type CycleResult } from './cycleRun';
import { grantOf } from './outbox';
import { readProfile } from './profile';
import { pullChanges } from './pull';
import { batchOperations, pushBatch, rejectOversized, selectOperations } from './push';
import { queueWorkspaces, repairSerialisation, stagePrograms, stageWorkspaces } from './stage';
import { syncSummary } from './summary';

export type { CycleContext, CycleOptions, CycleResult } from './cycleRun';
export { putWorkspaceResolution } from './conflicts';
export { validatePullPage, type PullPage } from './pull';

interface Running {
  promise: Promise<CycleResult>;
  allowSwitch: boolean;
}
const running = new WeakMap<ClinicDatabase, Running>();

/**
 * Runs a cycle; one at a time per database. A second device-wide call joins the
 * running cycle; a customer-scoped call, or one asking for a store-network switch
 * the running one did not allow, waits for it and then runs again.
 */
export async function runSyncCycle(
  db: ClinicDatabase,
  options: CycleOptions,
  context: CycleContext,
): Promise<CycleResult> {
  for (;;) {
    const current = running.get(db);
    if (!current) break;
    const waitThenRun = options.scope === 'customer' || (options.allowStoreNetworkSwitch && !current.allowSwitch);
    if (!waitThenRun) return current.promise;
    await current.promise.catch(() => undefined);
  }
  const promise = cycle(db, options, context);
  const entry = { promise, allowSwitch: options.allowStoreNetworkSwitch === true };
  running.set(db, entry);
  try {
    return await promise;
  } finally {
    if (running.get(db) === entry) running.delete(db);
  }
}

async function cycle(db: ClinicDatabase, options: CycleOptions, context: CycleContext): Promise<CycleResult> {
  const grant = grantOf(context.actor);
  if (!grant) throw syncError('AUTH_REQUIRED', MESSAGES.authRequired);
  if (options.scope === 'customer' && !text(options.customerId)) {
    throw syncError('INVALID_PAYLOAD', MESSAGES.customerRequired);
  }
  const run = new CycleRun(db, options, context, grant);
  run.profile = await db.run('syncState', 'readonly', (tx) => readProfile(tx));
  const result = (extra: Partial<CycleResult>): Promise<CycleResult> =>
    syncSummary(db, run.now()).then((summary) => ({
      configured: run.profile.hubConfigured,
      stagedCount: run.stagedCount,
      pushedCount: run.pushedCount,
      acknowledgedCount: run.acknowledgedCount,
      conflictCount: run.conflictCount,
      rejectedCount: run.rejectedCount,
      pulledCount: run.pulledCount,
      appliedPullCount: run.appliedPullCount,
      failedCount: run.failedCount,
      hubReachable: false,
      lastPulledServerSeq: run.profile.lastPulledServerSeq,
      summary,
      ...extra,
    }));
  if (!run.profile.hubConfigured) return result({ configured: false });
  if (!text(run.profile.realmId)?.startsWith(REALM_PREFIX)) throw syncError('INVALID_REALM', 'realm must begin demo-');
  const nativeProfile = run.profile.transport === TRANSPORT_NATIVE;
  if ((context.transport.kind === 'native') !== nativeProfile) {
    throw syncError('TRANSPORT_REQUIRED', 'the profile needs another transport');
  }
  if (nativeProfile) await repairSerialisation(run);
  await run.step([], async (tx) => run.saveProfile(tx, { lastAttemptAt: run.now().toISOString() }));

  if (!run.failedOnly) {
    await queueWorkspaces(run);
    if (options.scope !== 'customer') await stagePrograms(run);
    await stageWorkspaces(run);
  }
  const selected = await selectOperations(run);
  const { batch, oversized } = batchOperations(run, selected);
  await rejectOversized(run, oversized);
  const pushError = await pushBatch(run, batch);
  if (pushError) run.pushedCount = 0;
  try {
    await pullChanges(run);
  } catch (error) {
    if (error instanceof ClientError && error.code === 'AUTH_SUPERSEDED') throw error;
    const code = codeOf(error, 'HUB_PULL_FAILED');
    await run.step([], async (tx) => run.saveProfile(tx, { hubState: 'offline', lastErrorCode: code }));
    return result({ errorCode: code, hubReachable: pushError === null });
  }
  const at = run.now().toISOString();
  await run.step([], async (tx) =>
    run.saveProfile(tx, {
      hubState: 'online',
      lastErrorCode: pushError?.code ?? null,
      ...(pushError === null && options.scope !== 'customer' ? { lastCompletedCycleAt: at } : {}),
    }),
  );
  return result({ hubReachable: true, ...(pushError ? { errorCode: pushError.code } : {}) });
}
