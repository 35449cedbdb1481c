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

/** What every answer says about who was checked: the signed-in staff member, not a claimed role. */
export const AUTHORIZATION_BOUNDARY = Object.freeze({ authenticated: true, enforcement: 'signed-in-staff' });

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

/**
 * FORBIDDEN; `reason` "actor_mismatch" when a manager acts for a page opened under another
 * sign-in, so the page can ask for the staff member's identification instead of a role.
 */
export const forbidden = (reason: 'role' | 'actor_mismatch' = 'role') =>
  new ClientError('FORBIDDEN', FORBIDDEN_MESSAGE, { reason, signInRefusal: true });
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

/**
 * Records a refusal of `action` once per intent: its id is derived from the action and the
 * caller's intent id (a fresh one when the caller gave none). Recording never fails the caller.
 */
export async function recordDenial(
  db: ClinicDatabase,
  context: InsightContext,
  action: string,
  intentId?: string,
): Promise<void> {
  const at = (context.now ?? new Date()).toISOString();
  const id = `permission-denied:${contentDigest({ action, intentId: intentId ?? crypto.randomUUID() })}`;
  await db
    .run(['marketInsightAudits'], 'readwrite', async (tx) => {
      if (await tx.objectStore('marketInsightAudits').get(`market-audit:${id}`)) return;
      await putRecord(
        tx,
        'marketInsightAudits',
        auditRecord(id, 'permission_denied', 'forbidden', context.actor, at, { errorCode: 'FORBIDDEN' }),
        { deviceId: context.deviceId, now: context.now },
      );
    })
    .catch(() => undefined);
}

/** The actor when it may use the center and is still the signed-in one; else FORBIDDEN (audited). */
export async function requireManager(db: ClinicDatabase, context: InsightContext, action: string, intentId?: string) {
  const actor = context.actor;
  if (allowed(actor) && sameActor(actor, context.currentActor())) return actor;
  await recordDenial(db, context, action, intentId);
  throw forbidden(allowed(actor) ? 'actor_mismatch' : 'role');
}

/** Inside a transaction: FORBIDDEN when the sign-in no longer is `actor` (see `deniedAfterRecheck`). */
export function recheck(context: InsightContext, actor: InsightActor): void {
  if (!sameActor(actor, context.currentActor())) throw forbidden('actor_mismatch');
}

/**
 * Runs `work` (an operation's transaction); a refusal of its re-check, which aborted the
 * transaction, is recorded afterwards as a denial of `action` under the same intent.
 */
export async function deniedAfterRecheck<T>(
  db: ClinicDatabase,
  context: InsightContext,
  action: string,
  intentId: string,
  work: () => Promise<T>,
): Promise<T> {
  try {
    return await work();
  } catch (error) {
    if (error instanceof ClientError && error.signInRefusal === true) {
      await recordDenial(db, context, action, intentId);
    }
    throw error;
  }
}

/**
 * Inside a transaction: the audit of one reading, written once per intent; the same intent
 * for another action or `request` (what the caller asked for, not what it found) is refused
 * like a reused saving intent.
 */
export async function recordRead(
  tx: ClinicTransaction,
  intentId: string,
  action: string,
  actor: InsightActor,
  stamp: WriteContext & { now: Date },
  request: AnyRecord,
  fields: AnyRecord = {},
): Promise<AnyRecord> {
  const requestDigest = contentDigest(request);
  const earlier = await earlierAudit(tx, intentId, action, requestDigest);
  if (earlier) return earlier;
  return putRecord(
    tx,
    'marketInsightAudits',
    auditRecord(intentId, action, 'recorded', actor, stamp.now.toISOString(), { ...fields, requestDigest }),
    stamp,
  );
}

/** A reading's intent id: the caller's (checked) or a fresh one under `prefix`. */
export const readIntent = (intentId: unknown, prefix: string): string =>
  checkIntent(intentId === undefined || intentId === null ? `${prefix}:${crypto.randomUUID()}` : intentId);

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
