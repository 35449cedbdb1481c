/**
 * Research packages: validated and classified against the active package without writing
 * (preview), or imported in one transaction over the center's stores, idempotent by intent.
 * Nothing here is queued for synchronisation.
 */
import { ClientError } from '../../base/errors';
import { putRecord, type ClinicTransaction, type ClinicDatabase } from '../clinicDb';
import { contentDigest, evaluateSchedule, timestampMs } from './insightRules';
import { packageError, validatePackage, MAX_PACKAGE_CHARS, type Warning } from './insightValidate';
import {
  AUTHORIZATION_BOUNDARY,
  auditRecord,
  checkIntent,
  deniedAfterRecheck,
  earlierAudit,
  INSIGHT_STORES,
  invalid,
  nowOf,
  recheck,
  requireManager,
  RUNTIME_ID,
  type AnyRecord,
  type Classification,
  type InsightContext,
  writeScheduleTransition,
} from './insightAccess';

/** The file's base name as kept with the package. */
export function importedFileName(name: unknown): string {
  const base = typeof name === 'string' ? (name.split(/[\\/]/).pop() ?? '') : '';
  // eslint-disable-next-line no-control-regex
  if (base.trim() === '' || /[\u0000-\u001f\u007f]/.test(base)) return '선택한 시장조사 파일';
  return [...base].slice(0, 120).join('');
}

/** The candidate's standing against the active package and the stored ids. */
export function classifyPackage(candidate: AnyRecord, active: AnyRecord | null, known: boolean): Classification {
  if (known) return { disposition: 'duplicate', reasons: ['PACKAGE_ID_ALREADY_IMPORTED'] };
  if (!active) return { disposition: 'activate', reasons: ['NO_ACTIVE_PACKAGE'] };
  const generated = timestampMs((candidate.status as AnyRecord).reportGeneratedAt) ?? 0;
  const activeGenerated = timestampMs((active.status as AnyRecord).reportGeneratedAt) ?? 0;
  const end = String((candidate.report as AnyRecord).periodEnd);
  const activeEnd = String((active.report as AnyRecord).periodEnd);
  if (generated === activeGenerated) {
    const reasons = ['SAME_REPORT_GENERATED_AT_DIFFERENT_PACKAGE'];
    if (end < activeEnd) reasons.push('OLDER_PERIOD_END');
    if (end > activeEnd) reasons.push('NEWER_PERIOD_END');
    return { disposition: 'conflict', reasons };
  }
  const reasons: string[] = [];
  if (generated < activeGenerated) reasons.push('OLDER_REPORT_GENERATED_AT');
  if (end < activeEnd) reasons.push('OLDER_PERIOD_END');
  if (reasons.length > 0) return { disposition: 'stale', reasons };
  return { disposition: 'activate', reasons: ['NEWER_PACKAGE'] };
}

async function activePackage(tx: ClinicTransaction): Promise<AnyRecord | null> {
  const runtime = (await tx.objectStore('marketInsightRuntime').get(RUNTIME_ID)) as AnyRecord | undefined;
  if (!runtime?.activePackageId) return null;
  return ((await tx.objectStore('marketInsightPackages').get(String(runtime.activePackageId))) as AnyRecord) ?? null;
}

/** What the preview compares of a package: the candidate's normalised form or a stored package. */
export interface PackageSummary {
  packageId: string;
  runType: string;
  reportId: string;
  reportTitle: string;
  periodStart: string | null;
  periodEnd: string | null;
  reportGeneratedAt: string | null;
  lastSuccessfulCheckAt: string | null;
  nextScheduledCheckAt: string | null;
  alertCount: number;
  importantCount: number;
  checkedScope: AnyRecord[];
  disposition: string | null;
}

export function packageSummary(pkg: AnyRecord, disposition: string | null, importantCount?: number): PackageSummary {
  const report = (pkg.report ?? {}) as AnyRecord;
  const status = (pkg.status ?? {}) as AnyRecord;
  const text = (value: unknown) => (typeof value === 'string' ? value : null);
  const alertCount = Array.isArray(pkg.alerts)
    ? pkg.alerts.length
    : Array.isArray(pkg.alertFingerprints)
      ? pkg.alertFingerprints.length
      : 0;
  return {
    packageId: String(pkg.packageId ?? pkg.id),
    runType: String(pkg.runType),
    reportId: String(report.id),
    reportTitle: String(report.title),
    periodStart: text(report.periodStart),
    periodEnd: text(report.periodEnd),
    reportGeneratedAt: text(status.reportGeneratedAt),
    lastSuccessfulCheckAt: text(status.lastSuccessfulCheckAt),
    nextScheduledCheckAt: text(status.nextScheduledCheckAt),
    alertCount,
    importantCount: importantCount ?? Number(status.importantChangeCount ?? 0),
    checkedScope: Array.isArray(pkg.checkedScope) ? (pkg.checkedScope as AnyRecord[]) : [],
    disposition,
  };
}

/** Validation and classification without writing anything. */
export async function previewMarketInsightImport(
  db: ClinicDatabase,
  text: unknown,
  options: { fileName?: string },
  context: InsightContext,
) {
  await requireManager(db, context, 'preview_import');
  const now = nowOf(context);
  const valid = validatePackage(stripBom(text), now.getTime());
  const packageId = String(valid.normalized.packageId);
  const { active, known } = await db.run(INSIGHT_STORES, 'readonly', async (tx) => ({
    active: await activePackage(tx as unknown as ClinicTransaction),
    known: (await tx.objectStore('marketInsightPackages').get(packageId)) !== undefined,
  }));
  const classification = classifyPackage(valid.normalized, active, known);
  const status = valid.normalized.status as AnyRecord;
  return {
    fileName: importedFileName(options.fileName),
    candidate: packageSummary(valid.normalized, classification.disposition, valid.importantCount),
    currentActive: active ? packageSummary(active, String(active.disposition)) : null,
    classification,
    requiresExplicitChoice: classification.disposition === 'stale' || classification.disposition === 'conflict',
    dataBoundaryVerified: true,
    calculatedImportantChangeCount: valid.importantCount,
    calculatedSchedule: evaluateSchedule(status.lastSuccessfulCheckAt, status.nextScheduledCheckAt, now.getTime()),
    warnings: valid.warnings,
    persisted: false,
    authorizationBoundary: AUTHORIZATION_BOUNDARY,
  };
}

const stripBom = (text: unknown) => (typeof text === 'string' && text.startsWith('\ufeff') ? text.slice(1) : text);

export interface ImportSummary {
  newAlertCount: number;
  updatedAlertCount: number;
  duplicateAlertCount: number;
  preservedDecisionCount: number;
}

export interface ImportResult {
  package: AnyRecord;
  reportLink: AnyRecord;
  outcome: 'activated' | 'archived';
  classification: Classification;
  summary: ImportSummary;
  warnings: Warning[];
  runtime: AnyRecord;
  audit: AnyRecord;
  idempotent: boolean;
  authorizationBoundary: typeof AUTHORIZATION_BOUNDARY;
}

export interface ImportOptions {
  fileName?: string;
  intentId: string;
  selection?: 'activate' | 'archive' | null;
}

const REJECTIONS: Record<string, [string, string, string]> = {
  duplicate: ['duplicate', 'DUPLICATE_PACKAGE', '이미 가져온 시장조사 패키지입니다.'],
  stale: ['stale_rejected', 'STALE_PACKAGE', '과거 패키지는 명시적으로 보관을 선택해야 합니다.'],
  conflict: [
    'conflict_rejected',
    'PACKAGE_CONFLICT',
    '같은 시각의 패키지는 활성화 또는 보관을 명시적으로 선택해야 합니다.',
  ],
};

/** Imports a package in one transaction over the center's stores; see the module comment. */
export async function importMarketInsightPackage(
  db: ClinicDatabase,
  rawText: unknown,
  options: ImportOptions,
  context: InsightContext,
): Promise<ImportResult> {
  const intentId = checkIntent(options.intentId);
  const actor = await requireManager(db, context, 'import_package', intentId);
  const now = nowOf(context);
  const at = now.toISOString();
  const text = stripBom(rawText);
  const requestDigest =
    typeof text === 'string' && text.length <= MAX_PACKAGE_CHARS
      ? contentDigest(text)
      : contentDigest({
          inputType: typeof text,
          inputLength: typeof text === 'string' ? text.length : 0,
          exceedsImportLimit: typeof text === 'string',
        });
  const fileName = importedFileName(options.fileName);
  const stamp = { deviceId: context.deviceId, now };
  // A refusal is stored with the run's audit and then thrown, after the transaction commits.
  let refusal: ClientError | null = null;
  const run = db.run(INSIGHT_STORES, 'readwrite', async (tx): Promise<ImportResult | null> => {
    recheck(context, actor);
    const earlier = await earlierAudit(tx, intentId, 'import_package', requestDigest);
    if (earlier) {
      if (earlier.outcome) {
        const outcome = earlier.outcome as ImportResult;
        return { ...outcome, authorizationBoundary: AUTHORIZATION_BOUNDARY, audit: earlier, idempotent: true };
      }
      refusal = new ClientError(String(earlier.errorCode), String(earlier.errorMessage ?? ''), {
        issues: earlier.issues ?? [],
      });
      return null;
    }
    const runtimeStore = tx.objectStore('marketInsightRuntime');
    const runtime = ((await runtimeStore.get(RUNTIME_ID)) as AnyRecord | undefined) ?? {
      id: RUNTIME_ID,
      scheduleState: 'unknown',
    };
    const fail = async (error: ClientError, result: string, fields: AnyRecord = {}) => {
      const issues = Array.isArray(error.issues) ? (error.issues as Array<{ path: string }>) : [];
      const issuePaths = [...new Set(issues.map((issue) => issue.path))].slice(0, 10);
      await putRecord(
        tx,
        'marketInsightAudits',
        auditRecord(intentId, 'import_package', result, actor, at, {
          fileName,
          requestDigest,
          errorCode: error.code,
          errorMessage: error.message,
          issues: error.issues ?? [],
          issuePaths,
          ...fields,
        }),
        stamp,
      );
      await putRecord(
        tx,
        'marketInsightRuntime',
        {
          ...runtime,
          id: RUNTIME_ID,
          lastImportAttemptAt: at,
          lastImportOutcome: 'failed',
          lastImportFailure: { fileName, occurredAt: at, errorCode: error.code, issuePaths },
        },
        stamp,
      );
      refusal = error;
      return null;
    };
    let valid;
    try {
      valid = validatePackage(text, now.getTime());
    } catch (error) {
      if (error instanceof ClientError) return fail(error, 'failed');
      throw error;
    }
    const pkg = valid.normalized;
    const packageId = String(pkg.packageId);
    const packages = tx.objectStore('marketInsightPackages');
    const active = await activePackage(tx);
    const classification = classifyPackage(pkg, active, (await packages.get(packageId)) !== undefined);
    const selection = options.selection ?? null;
    const { disposition } = classification;
    if (disposition === 'activate' && selection === 'archive') {
      throw invalid('새 패키지는 과거 보고서 보관 선택을 사용할 수 없습니다.');
    }
    const rejected =
      disposition === 'duplicate' ||
      (disposition === 'stale' && selection !== 'archive') ||
      (disposition === 'conflict' && selection !== 'activate' && selection !== 'archive');
    if (rejected) {
      const [result, code, message] = REJECTIONS[disposition];
      return fail(packageError(code, message, []), result, {
        packageId,
        classificationReasons: classification.reasons.slice(0, 10),
      });
    }
    const archived = disposition === 'stale' || (disposition === 'conflict' && selection === 'archive');
    const alerts = pkg.alerts as AnyRecord[];
    const report = pkg.report as AnyRecord;
    const status = pkg.status as AnyRecord;
    const { alerts: _alerts, ...packageBody } = pkg;
    const storedPackage = await putRecord<AnyRecord>(
      tx,
      'marketInsightPackages',
      {
        ...packageBody,
        id: packageId,
        alertFingerprints: alerts.map((alert) => alert.fingerprint),
        alertIds: alerts.map((alert) => alert.id),
        disposition: archived ? 'archived' : 'active',
        validationWarnings: valid.warnings,
        importedFileName: fileName,
        importedAt: at,
        importedBy: actor.id,
        importedByRole: actor.role,
        actorAuthenticated: true,
        authorizationSource: 'signed-in-staff',
        contentDigest: contentDigest(pkg),
      },
      stamp,
    );
    const summary = { newAlertCount: 0, updatedAlertCount: 0, duplicateAlertCount: 0, preservedDecisionCount: 0 };
    for (const alert of alerts) {
      const fingerprint = String(alert.fingerprint);
      const { id: sourceAlertId, decisionState, deferredUntil, ...content } = alert;
      const digest = contentDigest(content);
      const stored = (await tx.objectStore('marketInsightAlerts').get(`market-alert:${fingerprint}`)) as
        AnyRecord | undefined;
      const state = (await tx.objectStore('marketInsightAlertStates').get(`market-alert-state:${fingerprint}`)) as
        AnyRecord | undefined;
      const changed = !stored || stored.contentDigest !== digest;
      if (!stored) summary.newAlertCount += 1;
      else if (changed) summary.updatedAlertCount += 1;
      else summary.duplicateAlertCount += 1;
      if (state) summary.preservedDecisionCount += 1;
      await putRecord(
        tx,
        'marketInsightAlertVersions',
        {
          id: `market-alert-version:${packageId}:${fingerprint}`,
          packageId,
          fingerprint,
          sourceAlertId,
          content,
          contentDigest: digest,
          contentChanged: changed,
          immutable: true,
          occurredAt: at,
        },
        stamp,
      );
      if (archived) continue;
      await putRecord(
        tx,
        'marketInsightAlerts',
        {
          ...content,
          id: `market-alert:${fingerprint}`,
          sourceAlertId,
          firstPackageId: stored?.firstPackageId ?? packageId,
          latestPackageId: packageId,
          contentDigest: digest,
        },
        stamp,
      );
      if (!state) {
        await putRecord(
          tx,
          'marketInsightAlertStates',
          {
            id: `market-alert-state:${fingerprint}`,
            fingerprint,
            decisionState,
            deferredUntil: deferredUntil ?? null,
            source: 'import_initial',
            lastIntentId: intentId,
            lastActorId: actor.id,
            lastActorRole: actor.role,
          },
          stamp,
        );
      }
    }
    const linkId = `market-report-link:${packageId}`;
    const oldLink = (await tx.objectStore('marketInsightReportLinks').get(linkId)) as AnyRecord | undefined;
    const keepLink = oldLink && oldLink.expectedMarkdownPath === report.markdownPath;
    const reportLink = await putRecord<AnyRecord>(
      tx,
      'marketInsightReportLinks',
      {
        id: linkId,
        reportId: report.id,
        latestPackageId: packageId,
        expectedMarkdownPath: report.markdownPath,
        expectedSourceIndexPath: report.sourceIndexPath,
        connectionStatus: keepLink ? oldLink.connectionStatus : 'unlinked',
        connectionKind: keepLink ? (oldLink.connectionKind ?? null) : null,
        linkedFileName: keepLink ? (oldLink.linkedFileName ?? null) : null,
        linkedAt: keepLink ? (oldLink.linkedAt ?? null) : null,
        lastLinkErrorCode: keepLink ? (oldLink.lastLinkErrorCode ?? null) : null,
      },
      stamp,
    );
    let nextRuntime: AnyRecord;
    if (archived) {
      nextRuntime = { ...runtime, lastImportAttemptAt: at, lastImportOutcome: 'archived' };
    } else {
      if (active && active.id !== packageId) {
        await putRecord(
          tx,
          'marketInsightPackages',
          {
            ...active,
            id: String(active.id),
            disposition: 'superseded',
            supersededAt: at,
            supersededByPackageId: packageId,
          },
          stamp,
        );
      }
      const schedule = evaluateSchedule(status.lastSuccessfulCheckAt, status.nextScheduledCheckAt, now.getTime());
      nextRuntime = {
        ...runtime,
        activePackageId: packageId,
        activeReportId: report.id,
        activeReportLinkId: linkId,
        lastSuccessfulCheckAt: status.lastSuccessfulCheckAt,
        nextScheduledCheckAt: status.nextScheduledCheckAt,
        reportGeneratedAt: status.reportGeneratedAt,
        lastSuccessfulImportAt: at,
        lastImportAttemptAt: at,
        lastImportOutcome: 'activated',
        lastImportFailure: null,
        importantChangeCount: status.importantChangeCount,
        noImportantChanges: status.noImportantChanges,
        importedIsOverdue: status.isOverdue,
        localIsOverdue: schedule.isOverdue,
        scheduleState: schedule.state,
        overdueAt: schedule.overdueAt,
        overdueByMinutes: schedule.overdueByMinutes,
        lastScheduleEvaluatedAt: at,
        validationWarnings: valid.warnings,
      };
    }
    const storedRuntime = await putRecord(tx, 'marketInsightRuntime', { ...nextRuntime, id: RUNTIME_ID }, stamp);
    const outcome = {
      package: storedPackage,
      reportLink,
      outcome: archived ? ('archived' as const) : ('activated' as const),
      classification,
      summary,
      warnings: valid.warnings as Warning[],
      runtime: storedRuntime,
      authorizationBoundary: AUTHORIZATION_BOUNDARY,
    };
    const audit = await putRecord(
      tx,
      'marketInsightAudits',
      auditRecord(intentId, 'import_package', outcome.outcome, actor, at, {
        packageId,
        reportId: report.id,
        fileName,
        requestDigest,
        summary,
        warnings: valid.warnings.slice(0, 10).map((warning) => ({ code: warning.code, path: warning.path })),
        classificationReasons: classification.reasons.slice(0, 10),
        outcome,
      }),
      stamp,
    );
    if (!archived) await writeScheduleTransition(tx, runtime, storedRuntime, actor, at, stamp);
    return { ...outcome, audit, idempotent: false };
  });
  const result = await deniedAfterRecheck(db, context, 'import_package', intentId, () => run);
  if (refusal) throw refusal;
  return result as ImportResult;
}
