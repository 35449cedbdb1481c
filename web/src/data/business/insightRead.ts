/**
 * Reading the market insight center: the page's view, the schedule's re-evaluation with its
 * transition audits, evidence links, an alert's history and the research task reference.
 * Each reading leaves one audit record per intent (the page keeps one intent for an opening
 * of the center and its reloads, and makes one per evidence link, history or reference asked
 * for). Opening anything here never changes a decision.
 */
import { ClientError } from '../../base/errors';
import { putRecord, type ClinicDatabase, type ClinicTransaction } from '../clinicDb';
import { evaluateSchedule, isPublicUrl, RINGS, HOME_RING, timestampMs, type Schedule } from './insightRules';
import {
  AUTHORIZATION_BOUNDARY,
  deniedAfterRecheck,
  FINGERPRINT,
  INSIGHT_STORES,
  invalid,
  nowOf,
  readIntent,
  recheck,
  recordRead,
  requireManager,
  RUNTIME_ID,
  writeScheduleTransition,
  type AnyRecord,
  type InsightActor,
  type InsightContext,
} from './insightAccess';

/** The research task the owner continues by hand; the program starts nothing. */
export const CODEX_REFERENCE = Object.freeze({
  displayName: `QV · ${RINGS[HOME_RING]} 시장조사·마케팅`,
  taskId: '7d5f3c2a-4b61-4e8f-9a0d-2c6b1e5f8a34',
  commandName: 'codex app',
  canLaunch: false,
  launchImplemented: false,
});

async function refreshIn(
  tx: ClinicTransaction,
  actor: InsightActor,
  now: Date,
  stamp: { deviceId: string | null; now: Date },
): Promise<{ runtime: AnyRecord | null; schedule: Schedule; transitionAudit: AnyRecord | null }> {
  const runtime = (await tx.objectStore('marketInsightRuntime').get(RUNTIME_ID)) as AnyRecord | undefined;
  const schedule = evaluateSchedule(
    runtime?.lastSuccessfulCheckAt ?? null,
    runtime?.nextScheduledCheckAt ?? null,
    now.getTime(),
  );
  if (!runtime) return { runtime: null, schedule, transitionAudit: null };
  const at = now.toISOString();
  const stored = await putRecord<AnyRecord>(
    tx,
    'marketInsightRuntime',
    {
      ...runtime,
      id: RUNTIME_ID,
      localIsOverdue: schedule.isOverdue,
      scheduleState: schedule.state,
      overdueAt: schedule.overdueAt,
      overdueByMinutes: schedule.overdueByMinutes,
      lastScheduleEvaluatedAt: at,
    },
    stamp,
  );
  const transitionAudit = await writeScheduleTransition(tx, runtime, stored, actor, at, stamp);
  return { runtime: stored, schedule, transitionAudit };
}

/** Re-evaluates the weekly check at `now` and stores it; a change of the overdue flag is audited once. */
export async function refreshMarketInsightSchedule(db: ClinicDatabase, context: InsightContext) {
  const actor = await requireManager(db, context, 'refresh_schedule');
  const now = nowOf(context);
  const result = await db.run(['marketInsightRuntime', 'marketInsightAudits'], 'readwrite', (tx) => {
    recheck(context, actor);
    return refreshIn(tx, actor, now, { deviceId: context.deviceId, now });
  });
  return { ...result, authorizationBoundary: AUTHORIZATION_BOUNDARY };
}

const byGenerated = (a: AnyRecord, b: AnyRecord) =>
  (timestampMs((b.status as AnyRecord).reportGeneratedAt) ?? 0) -
  (timestampMs((a.status as AnyRecord).reportGeneratedAt) ?? 0);

/** A reading's intent: the page's, or a fresh one for a caller that gives none. */
export interface ReadRequest {
  intentId?: string | null;
}

/** The center as the page shows it, after the schedule's re-evaluation; the opening is audited once per intent. */
export async function loadMarketInsightCenter(db: ClinicDatabase, context: InsightContext, request: ReadRequest = {}) {
  const intentId = readIntent(request.intentId, 'market-center');
  const actor = await requireManager(db, context, 'read_center', intentId);
  const now = nowOf(context);
  const stamp = { deviceId: context.deviceId, now };
  const read = db.run(INSIGHT_STORES, 'readwrite', async (tx) => {
    recheck(context, actor);
    const { runtime, schedule } = await refreshIn(tx, actor, now, stamp);
    const packages = ((await tx.objectStore('marketInsightPackages').getAll()) as AnyRecord[]).sort(byGenerated);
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
    const reportLinks = (await tx.objectStore('marketInsightReportLinks').getAll()) as AnyRecord[];
    await recordRead(
      tx,
      intentId,
      'read_center',
      actor,
      stamp,
      {},
      {
        packageId: active?.id ?? null,
        reportId: runtime?.activeReportId ?? null,
      },
    );
    const audits = ((await tx.objectStore('marketInsightAudits').getAll()) as AnyRecord[]).sort((a, b) =>
      String(b.occurredAt).localeCompare(String(a.occurredAt)),
    );
    return {
      runtime,
      schedule,
      activePackage: active,
      activeAlerts,
      packages,
      activeReportLink: reportLinks.find((link) => link.id === runtime?.activeReportLinkId) ?? null,
      reportLinks,
      audits,
      codexReference: CODEX_REFERENCE,
      persistence: { scope: 'local_only', syncOutboxUsed: false, customerDomainJoined: false },
      authorizationBoundary: AUTHORIZATION_BOUNDARY,
    };
  });
  return deniedAfterRecheck(db, context, 'read_center', intentId, () => read);
}

function checkFingerprint(fingerprint: unknown): string {
  if (typeof fingerprint !== 'string' || !FINGERPRINT.test(fingerprint)) {
    throw invalid('안전한 알림 fingerprint가 필요합니다.');
  }
  return fingerprint;
}

/** An alert of the active package, or NOT_FOUND. */
async function activeAlert(tx: ClinicTransaction, fingerprint: string): Promise<AnyRecord> {
  const runtime = (await tx.objectStore('marketInsightRuntime').get(RUNTIME_ID)) as AnyRecord | undefined;
  const alert = (await tx.objectStore('marketInsightAlerts').get(`market-alert:${fingerprint}`)) as
    AnyRecord | undefined;
  if (!runtime?.activePackageId || !alert || alert.deletedAt || alert.latestPackageId !== runtime.activePackageId) {
    throw new ClientError('NOT_FOUND', '현재 알림을 찾을 수 없습니다.');
  }
  return alert;
}

/**
 * An evidence link of an alert of the active package, checked again against the public-address
 * rule on its parsed host; nothing is requested from it here.
 */
export async function getMarketInsightEvidenceLink(
  db: ClinicDatabase,
  request: { fingerprint: string; evidenceIndex: number } & ReadRequest,
  context: InsightContext,
) {
  const intentId = readIntent(request.intentId, 'market-evidence');
  const actor = await requireManager(db, context, 'read_evidence_link', intentId);
  const fingerprint = checkFingerprint(request.fingerprint);
  if (!Number.isSafeInteger(request.evidenceIndex) || request.evidenceIndex < 0) {
    throw invalid('근거 링크 순번이 올바르지 않습니다.');
  }
  const now = nowOf(context);
  const stores = ['marketInsightRuntime', 'marketInsightAlerts', 'marketInsightAudits'];
  const read = db.run(stores, 'readwrite', async (tx) => {
    recheck(context, actor);
    const alert = await activeAlert(tx, fingerprint);
    const link = ((alert.evidenceLinks as AnyRecord[] | undefined) ?? [])[request.evidenceIndex];
    if (!link || !isPublicUrl(link.url)) throw new ClientError('NOT_FOUND', '근거 링크를 찾을 수 없습니다.');
    await recordRead(
      tx,
      intentId,
      'read_evidence_link',
      actor,
      { deviceId: context.deviceId, now },
      { fingerprint, evidenceIndex: request.evidenceIndex },
      { packageId: alert.latestPackageId ?? null, fingerprint },
    );
    return link;
  });
  const link = await deniedAfterRecheck(db, context, 'read_evidence_link', intentId, () => read);
  return {
    ...link,
    label: String(link.label),
    url: String(link.url),
    destinationDomain: new URL(String(link.url)).hostname,
    opensExternally: true,
    networkRequestPerformed: false,
    authorizationBoundary: AUTHORIZATION_BOUNDARY,
  };
}

/** The versions of an alert across imported packages, newest first, beside its local decision. */
export async function getMarketInsightAlertHistory(
  db: ClinicDatabase,
  request: { fingerprint: string } & ReadRequest,
  context: InsightContext,
) {
  const intentId = readIntent(request.intentId, 'market-history');
  const actor = await requireManager(db, context, 'read_alert_history', intentId);
  const fingerprint = checkFingerprint(request.fingerprint);
  const now = nowOf(context);
  const read = db.run(INSIGHT_STORES, 'readwrite', async (tx) => {
    recheck(context, actor);
    const versions = (await tx
      .objectStore('marketInsightAlertVersions')
      .index('fingerprint')
      .getAll(fingerprint)) as AnyRecord[];
    if (versions.length === 0) throw new ClientError('NOT_FOUND', '현재 알림을 찾을 수 없습니다.');
    const state = (await tx.objectStore('marketInsightAlertStates').get(`market-alert-state:${fingerprint}`)) as
      AnyRecord | undefined;
    versions.sort(
      (a, b) =>
        String(b.occurredAt).localeCompare(String(a.occurredAt)) ||
        (timestampMs((b.content as AnyRecord).checkedAt) ?? 0) - (timestampMs((a.content as AnyRecord).checkedAt) ?? 0),
    );
    await recordRead(
      tx,
      intentId,
      'read_alert_history',
      actor,
      { deviceId: context.deviceId, now },
      { fingerprint },
      { packageId: versions[0].packageId ?? null, fingerprint },
    );
    return {
      fingerprint,
      versions,
      localDecisionState: state?.decisionState ?? 'unreviewed',
      authorizationBoundary: AUTHORIZATION_BOUNDARY,
    };
  });
  return deniedAfterRecheck(db, context, 'read_alert_history', intentId, () => read);
}

/** The reference to the research task; the program never launches it. */
export async function getMarketInsightCodexReference(
  db: ClinicDatabase,
  context: InsightContext,
  request: ReadRequest = {},
) {
  const intentId = readIntent(request.intentId, 'market-codex');
  const actor = await requireManager(db, context, 'read_codex_reference', intentId);
  const now = nowOf(context);
  const read = db.run(['marketInsightAudits'], 'readwrite', (tx) => {
    recheck(context, actor);
    return recordRead(tx, intentId, 'read_codex_reference', actor, { deviceId: context.deviceId, now }, {});
  });
  await deniedAfterRecheck(db, context, 'read_codex_reference', intentId, () => read);
  return { ...CODEX_REFERENCE, authorizationBoundary: AUTHORIZATION_BOUNDARY };
}
