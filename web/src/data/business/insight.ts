/**
 * The market insight center's records on this device: packages imported in one transaction
 * (classified against the active package, idempotent by intent), alerts with their versions,
 * the owner's decisions and the audit trail. Nothing here is queued for synchronisation.
 * The actor is the signed-in staff member, checked again inside every write transaction.
 */
import { ClientError } from '../../base/errors';
import { putRecord, type ClinicDatabase, type ClinicTransaction } from '../clinicDb';
import { contentDigest, evaluateSchedule, timestampMs } from './insightRules';
import { packageError, validatePackage, MAX_PACKAGE_CHARS, type Warning } from './insightValidate';

type AnyRecord = Record<string, unknown>;

export const INSIGHT_STORES = [
  'marketInsightPackages',
  'marketInsightAlerts',
  'marketInsightAlertStates',
  'marketInsightAlertVersions',
  'marketInsightReportLinks',
  'marketInsightAudits',
  'marketInsightRuntime',
];
const RUNTIME_ID = 'market-insight-runtime';
const MANAGER_ROLES: ReadonlySet<string> = new Set(['director', 'hq']);
const FINGERPRINT = /^[a-z0-9][a-z0-9._:-]{7,159}$/;

export const FORBIDDEN_MESSAGE = '시장 인사이트는 원장·실장 또는 본사 관리자 권한이 필요합니다.';

export interface InsightActor {
  id: string;
  role: string;
  storeId?: string;
  authenticated?: boolean;
}

export interface InsightContext {
  /** The signed-in staff member the page acts for. */
  actor: InsightActor | null;
  /** The sign-in as it is now: a write is refused when it no longer matches `actor`. */
  currentActor: () => InsightActor | null;
  deviceId: string | null;
  now?: Date;
}

export type Classification = { disposition: 'activate' | 'duplicate' | 'stale' | 'conflict'; reasons: string[] };

const forbidden = () => new ClientError('FORBIDDEN', FORBIDDEN_MESSAGE);
const invalid = (message: string) => new ClientError('INVALID_INPUT', message);

function nowOf(context: InsightContext): Date {
  const now = context.now ?? new Date();
  if (Number.isNaN(now.getTime())) throw invalid('현재 시각이 올바르지 않습니다.');
  return now;
}

function allowed(actor: InsightActor | null): actor is InsightActor {
  return (
    actor !== null &&
    actor.authenticated === true &&
    typeof actor.id === 'string' &&
    actor.id !== '' &&
    actor.id.length <= 120 &&
    MANAGER_ROLES.has(actor.role)
  );
}

const sameActor = (a: InsightActor, b: InsightActor | null) =>
  b !== null && b.authenticated === true && a.id === b.id && a.role === b.role && a.storeId === b.storeId;

/** The actor when it may use the center and is still the signed-in one; else FORBIDDEN (audited). */
async function requireManager(db: ClinicDatabase, context: InsightContext, action: string, intentId?: string) {
  const actor = context.actor;
  if (allowed(actor) && sameActor(actor, context.currentActor())) return actor;
  const at = (context.now ?? new Date()).toISOString();
  const id = `permission-denied:${contentDigest({ action, intentId: intentId ?? crypto.randomUUID() })}`;
  // The refusal is recorded when it can be; recording never changes the answer.
  await db
    .run(['marketInsightAudits'], 'readwrite', (tx) =>
      putRecord(
        tx,
        'marketInsightAudits',
        auditRecord(id, 'permission_denied', 'forbidden', actor, at, { errorCode: 'FORBIDDEN' }),
        { deviceId: context.deviceId, now: context.now },
      ),
    )
    .catch(() => undefined);
  throw forbidden();
}

function recheck(context: InsightContext, actor: InsightActor): void {
  if (!sameActor(actor, context.currentActor())) throw forbidden();
}

function auditRecord(
  intentId: string,
  action: string,
  result: string,
  actor: InsightActor | null,
  at: string,
  fields: AnyRecord = {},
): AnyRecord & { id: string } {
  return {
    id: `market-audit:${intentId}`,
    intentId,
    action,
    result,
    packageId: null,
    fingerprint: null,
    reportId: null,
    fileName: null,
    errorCode: null,
    requestDigest: null,
    issuePaths: [],
    warnings: [],
    ...fields,
    actorId: actor?.id ?? null,
    actorRole: actor?.role ?? null,
    immutable: true,
    occurredAt: at,
  };
}

function checkIntent(intentId: unknown): string {
  // eslint-disable-next-line no-control-regex
  if (
    typeof intentId !== 'string' ||
    intentId.length < 1 ||
    intentId.length > 160 ||
    /[\u0000-\u001f\u007f]/.test(intentId)
  ) {
    throw invalid('안전한 저장 의도 ID가 필요합니다.');
  }
  return intentId;
}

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
    candidate: valid.normalized,
    currentActive: active,
    classification,
    requiresExplicitChoice: classification.disposition === 'stale' || classification.disposition === 'conflict',
    dataBoundaryVerified: true,
    calculatedImportantChangeCount: valid.importantCount,
    calculatedSchedule: evaluateSchedule(status.lastSuccessfulCheckAt, status.nextScheduledCheckAt, now.getTime()),
    warnings: valid.warnings,
    persisted: false,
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
}

export interface DecisionResult {
  state: AnyRecord;
  audit: AnyRecord;
  idempotent: boolean;
  persistenceState: 'local_saved';
  synchronization: 'not_configured';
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
  const result = await db.run(INSIGHT_STORES, 'readwrite', async (tx): Promise<ImportResult | null> => {
    recheck(context, actor);
    const audits = tx.objectStore('marketInsightAudits');
    const earlier = (await audits.get(`market-audit:${intentId}`)) as AnyRecord | undefined;
    if (earlier) {
      if (earlier.action !== 'import_package' || earlier.requestDigest !== requestDigest) {
        throw new ClientError('IDEMPOTENCY_CONFLICT', '같은 저장 의도가 다른 내용으로 재사용되었습니다.');
      }
      if (earlier.outcome) return { ...(earlier.outcome as ImportResult), audit: earlier, idempotent: true };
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
    return { ...outcome, audit, idempotent: false };
  });
  if (refusal) throw refusal;
  return result as ImportResult;
}

export interface DecisionRequest {
  fingerprint: string;
  decisionState: string;
  deferredUntil?: string | null;
  expectedRevision: number;
  intentId: string;
}

/** Records the owner's decision on an alert of the active package, against the revision seen. */
export async function setMarketInsightAlertDecision(
  db: ClinicDatabase,
  request: DecisionRequest,
  context: InsightContext,
): Promise<DecisionResult> {
  const intentId = checkIntent(request.intentId);
  const actor = await requireManager(db, context, 'change_alert_decision', intentId);
  const now = nowOf(context);
  const at = now.toISOString();
  if (typeof request.fingerprint !== 'string' || !FINGERPRINT.test(request.fingerprint)) {
    throw invalid('안전한 알림 fingerprint가 필요합니다.');
  }
  if (!Number.isSafeInteger(request.expectedRevision) || request.expectedRevision < 1) {
    throw invalid('최신 버전 확인값이 필요합니다.');
  }
  if (!['unreviewed', 'acknowledged', 'deferred'].includes(request.decisionState)) {
    throw invalid('지원하지 않는 알림 판단 상태입니다.');
  }
  let deferredUntil: string | null = null;
  if (request.decisionState === 'deferred') {
    const end = timestampMs(request.deferredUntil);
    if (end === null || end <= now.getTime()) throw invalid('보류 종료 시각은 현재보다 미래여야 합니다.');
    deferredUntil = request.deferredUntil as string;
  }
  const requestDigest = contentDigest({ ...request });
  const stamp = { deviceId: context.deviceId, now };
  return db.run(INSIGHT_STORES, 'readwrite', async (tx) => {
    recheck(context, actor);
    const earlier = (await tx.objectStore('marketInsightAudits').get(`market-audit:${intentId}`)) as
      AnyRecord | undefined;
    if (earlier) {
      if (earlier.action !== 'change_alert_decision' || earlier.requestDigest !== requestDigest) {
        throw new ClientError('IDEMPOTENCY_CONFLICT', '같은 저장 의도가 다른 내용으로 재사용되었습니다.');
      }
      return { ...(earlier.outcome as DecisionResult), audit: earlier, idempotent: true };
    }
    const runtime = (await tx.objectStore('marketInsightRuntime').get(RUNTIME_ID)) as AnyRecord | undefined;
    const alert = (await tx.objectStore('marketInsightAlerts').get(`market-alert:${request.fingerprint}`)) as
      AnyRecord | undefined;
    if (!runtime?.activePackageId || !alert || alert.latestPackageId !== runtime.activePackageId) {
      throw new ClientError('NOT_FOUND', '현재 알림을 찾을 수 없습니다.');
    }
    const state = (await tx
      .objectStore('marketInsightAlertStates')
      .get(`market-alert-state:${request.fingerprint}`)) as AnyRecord | undefined;
    if (!state) throw new ClientError('NOT_FOUND', '현재 알림 상태를 찾을 수 없습니다.');
    if (state.revision !== request.expectedRevision) {
      throw new ClientError('STALE_REVISION', '알림 판단 상태가 다른 기기에서 변경되었습니다.');
    }
    const next = await putRecord<AnyRecord>(
      tx,
      'marketInsightAlertStates',
      {
        ...state,
        id: String(state.id),
        decisionState: request.decisionState,
        deferredUntil,
        source: 'local_decision',
        lastIntentId: intentId,
        lastActorId: actor.id,
        lastActorRole: actor.role,
      },
      stamp,
    );
    const outcome = {
      state: next,
      persistenceState: 'local_saved' as const,
      synchronization: 'not_configured' as const,
    };
    const audit = await putRecord(
      tx,
      'marketInsightAudits',
      auditRecord(intentId, 'change_alert_decision', 'saved', actor, at, {
        packageId: runtime.activePackageId,
        fingerprint: request.fingerprint,
        requestDigest,
        previousDecisionState: state.decisionState,
        nextDecisionState: next.decisionState,
        previousDeferredUntil: state.deferredUntil ?? null,
        nextDeferredUntil: deferredUntil,
        previousRevision: state.revision,
        nextRevision: next.revision,
        outcome,
      }),
      stamp,
    );
    return { ...outcome, audit, idempotent: false };
  });
}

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
