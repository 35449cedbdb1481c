/**
 * Reading the market insight center: the page's view, the schedule's re-evaluation with its
 * transition audits, evidence links, an alert's history and the research task reference.
 * Opening anything here never changes a decision.
 */
import { putRecord, type ClinicDatabase } from '../clinicDb';
import { evaluateSchedule, timestampMs } from './insightRules';
import {
  INSIGHT_STORES,
  nowOf,
  requireManager,
  RUNTIME_ID,
  type AnyRecord,
  type InsightContext,
} from './insightAccess';

/** The center as the page shows it: the runtime, the active package and its alerts with their decisions. */
export async function loadMarketInsightCenter(db: ClinicDatabase, context: InsightContext) {
  await requireManager(db, context, 'read_center');
  const now = nowOf(context);
  return db.run(INSIGHT_STORES, 'readonly', async (tx) => {
    const runtime = ((await tx.objectStore('marketInsightRuntime').get(RUNTIME_ID)) as AnyRecord | undefined) ?? null;
    const packages = ((await tx.objectStore('marketInsightPackages').getAll()) as AnyRecord[]).sort((a, b) =>
      String((b.status as AnyRecord).reportGeneratedAt).localeCompare(
        String((a.status as AnyRecord).reportGeneratedAt),
      ),
    );
    const active = packages.find((pkg) => pkg.id === runtime?.activePackageId) ?? null;
    const activeAlerts: AnyRecord[] = [];
    for (const fingerprint of (active?.alertFingerprints as string[] | undefined) ?? []) {
      const alert = (await tx.objectStore('marketInsightAlerts').get(`market-alert:${fingerprint}`)) as AnyRecord;
      const state = (await tx.objectStore('marketInsightAlertStates').get(`market-alert-state:${fingerprint}`)) as
        AnyRecord | undefined;
      if (!alert || alert.deletedAt) continue;
      const end = timestampMs(state?.deferredUntil);
      activeAlerts.push({
        ...alert,
        decisionState: state?.decisionState ?? 'unreviewed',
        deferredUntil: state?.deferredUntil ?? null,
        decisionRevision: state?.revision ?? null,
        decisionUpdatedAt: state?.updatedAt ?? null,
        decisionActorId: state?.lastActorId ?? null,
        decisionActorRole: state?.lastActorRole ?? null,
        deferralExpired: state?.decisionState === 'deferred' && end !== null && end <= now.getTime(),
      });
    }
    const schedule = runtime
      ? evaluateSchedule(runtime.lastSuccessfulCheckAt, runtime.nextScheduledCheckAt, now.getTime())
      : evaluateSchedule(null, null, now.getTime());
    return {
      runtime,
      schedule,
      activePackage: active,
      activeAlerts,
      packages,
      persistence: { scope: 'local_only', syncOutboxUsed: false, customerDomainJoined: false },
    };
  });
}
