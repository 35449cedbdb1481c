/**
 * The owner's writes on imported research: an alert's decision and a report's link, each
 * against the revision the page saw and idempotent by intent.
 */
import { ClientError } from '../../base/errors';
import { putRecord, type ClinicDatabase } from '../clinicDb';
import { contentDigest, timestampMs } from './insightRules';
import {
  AUTHORIZATION_BOUNDARY,
  auditRecord,
  checkIntent,
  deniedAfterRecheck,
  earlierAudit,
  FINGERPRINT,
  INSIGHT_STORES,
  invalid,
  nowOf,
  recheck,
  requireManager,
  RUNTIME_ID,
  type AnyRecord,
  type InsightContext,
} from './insightAccess';

export interface DecisionResult {
  state: AnyRecord;
  audit: AnyRecord;
  idempotent: boolean;
  persistenceState: 'local_saved';
  synchronization: 'not_configured';
  authorizationBoundary: typeof AUTHORIZATION_BOUNDARY;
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
  const saved = db.run(INSIGHT_STORES, 'readwrite', async (tx): Promise<DecisionResult> => {
    recheck(context, actor);
    const earlier = await earlierAudit(tx, intentId, 'change_alert_decision', requestDigest);
    if (earlier) {
      const outcome = earlier.outcome as DecisionResult;
      return { ...outcome, authorizationBoundary: AUTHORIZATION_BOUNDARY, audit: earlier, idempotent: true };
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
      authorizationBoundary: AUTHORIZATION_BOUNDARY,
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
  return deniedAfterRecheck(db, context, 'change_alert_decision', intentId, () => saved);
}

export interface ReportLinkRequest {
  packageId: string;
  connectionStatus: string;
  connectionKind?: string | null;
  selectedFileName?: string | null;
  errorCode?: string | null;
  expectedRevision: number;
  intentId: string;
}

export interface ReportLinkResult {
  reportLink: AnyRecord;
  audit: AnyRecord;
  idempotent: boolean;
  persistenceState: 'local_saved';
  synchronization: 'not_configured';
  authorizationBoundary: typeof AUTHORIZATION_BOUNDARY;
}

const LINK_STATES = ['unlinked', 'linked', 'missing', 'read_error'];
const LINK_KINDS = ['explicit_file', 'approved_local_folder'];

/** The last segment of a relative path. */
export const expectedFileName = (path: unknown) => (typeof path === 'string' ? (path.split('/').pop() ?? '') : '');

/** Records whether the package's Markdown report is connected, against the revision the page saw. */
export async function updateMarketInsightReportLink(
  db: ClinicDatabase,
  request: ReportLinkRequest,
  context: InsightContext,
): Promise<ReportLinkResult> {
  const intentId = checkIntent(request.intentId);
  const actor = await requireManager(db, context, 'change_report_link', intentId);
  const now = nowOf(context);
  const at = now.toISOString();
  if (typeof request.packageId !== 'string' || request.packageId.length < 1 || request.packageId.length > 120) {
    throw invalid('패키지 ID가 필요합니다.');
  }
  if (!LINK_STATES.includes(request.connectionStatus)) throw invalid('지원하지 않는 보고서 연결 상태입니다.');
  if (request.connectionStatus === 'linked' && !LINK_KINDS.includes(String(request.connectionKind))) {
    throw invalid('보고서 연결 방식을 선택해야 합니다.');
  }
  if (!Number.isSafeInteger(request.expectedRevision) || request.expectedRevision < 1) {
    throw invalid('최신 버전 확인값이 필요합니다.');
  }
  const requestDigest = contentDigest({ ...request });
  const stamp = { deviceId: context.deviceId, now };
  const saved = db.run(INSIGHT_STORES, 'readwrite', async (tx): Promise<ReportLinkResult> => {
    recheck(context, actor);
    const earlier = await earlierAudit(tx, intentId, 'change_report_link', requestDigest);
    if (earlier) {
      const outcome = earlier.outcome as ReportLinkResult;
      return { ...outcome, authorizationBoundary: AUTHORIZATION_BOUNDARY, audit: earlier, idempotent: true };
    }
    const link = (await tx.objectStore('marketInsightReportLinks').get(`market-report-link:${request.packageId}`)) as
      AnyRecord | undefined;
    const pkg = await tx.objectStore('marketInsightPackages').get(request.packageId);
    if (!link || !pkg) throw new ClientError('NOT_FOUND', '보고서 연결 메타데이터를 찾을 수 없습니다.');
    if (link.revision !== request.expectedRevision) {
      throw new ClientError('STALE_REVISION', '보고서 연결 상태가 다른 기기에서 변경되었습니다.');
    }
    let fields: AnyRecord;
    if (request.connectionStatus === 'linked') {
      const expected = expectedFileName(link.expectedMarkdownPath);
      if (expected === '' || request.selectedFileName !== expected) {
        throw new ClientError('INVALID_LOCAL_PATH', '선택한 보고서 파일명이 JSON의 기대 파일명과 일치하지 않습니다.');
      }
      fields = {
        connectionKind: request.connectionKind,
        linkedFileName: expected,
        linkedAt: at,
        lastLinkErrorCode: null,
      };
    } else if (request.connectionStatus === 'unlinked') {
      fields = { connectionKind: null, linkedFileName: null, linkedAt: null, lastLinkErrorCode: null };
    } else {
      const given = typeof request.errorCode === 'string' ? request.errorCode : '';
      const code =
        request.connectionStatus === 'missing'
          ? 'FILE_MISSING'
          : /^[A-Za-z0-9_.:-]{1,80}$/.test(given)
            ? given
            : 'FILE_READ_ERROR';
      fields = { lastLinkErrorCode: code };
    }
    const reportLink = await putRecord<AnyRecord>(
      tx,
      'marketInsightReportLinks',
      { ...link, id: String(link.id), ...fields, connectionStatus: request.connectionStatus },
      stamp,
    );
    const outcome = {
      reportLink,
      persistenceState: 'local_saved' as const,
      synchronization: 'not_configured' as const,
      authorizationBoundary: AUTHORIZATION_BOUNDARY,
    };
    const audit = await putRecord(
      tx,
      'marketInsightAudits',
      auditRecord(intentId, 'change_report_link', 'saved', actor, at, {
        packageId: request.packageId,
        reportId: link.reportId ?? null,
        fileName: reportLink.linkedFileName ?? null,
        errorCode: reportLink.lastLinkErrorCode ?? null,
        requestDigest,
        previousRevision: link.revision,
        nextRevision: reportLink.revision,
        outcome,
      }),
      stamp,
    );
    return { ...outcome, audit, idempotent: false };
  });
  return deniedAfterRecheck(db, context, 'change_report_link', intentId, () => saved);
}
