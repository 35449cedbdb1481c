/**
 * Access and bookkeeping shared by the market insight center's operations: the actor is
 * the signed-in staff member, checked before an operation and again inside every write
 * transaction; refusals and writes leave immutable audit records keyed by intent id.
 */
import { ClientError } from '../../base/errors';
import { putRecord, type ClinicDatabase, type ClinicTransaction, type WriteContext } from '../clinicDb';
import { contentDigest } from './insightRules';

export type AnyRecord = Record<string, unknown>;

export const INSIGHT_STORES = [
  'marketInsightPackages',
  'marketInsightAlerts',
  'marketInsightAlertStates',
  'marketInsightAlertVersions',
  'marketInsightReportLinks',
  'marketInsightAudits',
  'marketInsightRuntime',
];
export const RUNTIME_ID = 'market-insight-runtime';
const MANAGER_ROLES: ReadonlySet<string> = new Set(['director', 'hq']);
export const FINGERPRINT = /^[a-z0-9][a-z0-9._:-]{7,159}$/;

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

export const forbidden = () => new ClientError('FORBIDDEN', FORBIDDEN_MESSAGE);
export const invalid = (message: string) => new ClientError('INVALID_INPUT', message);

export function nowOf(context: InsightContext): Date {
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
export async function requireManager(db: ClinicDatabase, context: InsightContext, action: string, intentId?: string) {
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

export function recheck(context: InsightContext, actor: InsightActor): void {
  if (!sameActor(actor, context.currentActor())) throw forbidden();
}

export function auditRecord(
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

/**
 * The audit an intent already left, when the same request comes again; the same intent with
 * another action or content is refused.
 */
export async function earlierAudit(
  tx: ClinicTransaction,
  intentId: string,
  action: string,
  requestDigest: string,
): Promise<AnyRecord | undefined> {
  const earlier = (await tx.objectStore('marketInsightAudits').get(`market-audit:${intentId}`)) as
    AnyRecord | undefined;
  if (earlier && (earlier.action !== action || earlier.requestDigest !== requestDigest)) {
    throw new ClientError('IDEMPOTENCY_CONFLICT', '같은 저장 의도가 다른 내용으로 재사용되었습니다.');
  }
  return earlier;
}

export function checkIntent(intentId: unknown): string {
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

/**
 * Writes the audit of a change of the local overdue flag once: its intent id is derived from
 * the transition, so a second evaluation of the same transition finds it stored.
 */
export async function writeScheduleTransition(
  tx: ClinicTransaction,
  before: AnyRecord,
  after: AnyRecord,
  actor: InsightActor | null,
  at: string,
  stamp: WriteContext,
): Promise<AnyRecord | null> {
  if (Boolean(before.localIsOverdue) === Boolean(after.localIsOverdue)) return null;
  const action = after.localIsOverdue ? 'schedule_overdue' : 'schedule_resolved';
  const intentId = `schedule:${action}:${contentDigest({
    action,
    overdueAt: after.overdueAt ?? null,
    activePackageId: after.activePackageId ?? null,
    lastSuccess: after.lastSuccessfulCheckAt ?? null,
  })}`;
  const audits = tx.objectStore('marketInsightAudits');
  const stored = (await audits.get(`market-audit:${intentId}`)) as AnyRecord | undefined;
  if (stored) return stored;
  return putRecord(
    tx,
    'marketInsightAudits',
    auditRecord(intentId, action, 'recorded', actor, at, {
      packageId: after.activePackageId ?? null,
      summary: { overdueAt: after.overdueAt ?? null, overdueByMinutes: after.overdueByMinutes ?? 0 },
    }),
    stamp,
  );
}
