/**
 * Live sharing of the text being written: the request the chart page sends with
 * `hub_chart_live_exchange`, the identity it expects of the hub session, the checks
 * on the hub's answer, and what a failure means for the shown state and the next try.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import type { HubStatusView } from '../hubStatus';
import { isDocumentId, parsable, validBlocks, validDate, type Block, type WorkspaceRecord } from './document';

export const LIVE_REQUEST_LIMIT = 245_760;
export const LIVE_RECORD_LIMIT = 32;
export const LIVE_PREVIEW_LIMIT = 4096;
export const LIVE_RESTRICTED_LIMIT = 10_000;

export type LiveState = 'paused' | 'connecting' | 'live' | 'offline' | 'unavailable' | 'customer-pending' | 'too-large';

export const LIVE_LABELS: Readonly<Record<LiveState, string>> = {
  live: '입력 중 공유 중 · 차트 저장과 별개',
  connecting: '입력 중 공유 연결 확인',
  paused: '잠금 중 · 입력 공유 중지',
  offline: '연결 대기 · 작성은 이 기기에 보관',
  unavailable: '입력 중 공유는 양쪽 업데이트 후 사용',
  'customer-pending': '고객 기본자료 전달 후 입력 공유 시작',
  'too-large': '실시간 표시 범위를 초과했습니다 · 차트 저장은 가능합니다',
};

export interface LiveRecord {
  recordId: string;
  date: string;
  at: string;
  baseRevision: number;
  blocks: Block[];
}

export interface LiveRequest {
  version: 1;
  customerId: string;
  sessionId: string;
  sequence: number;
  records: LiveRecord[];
}

const invalid = (code: string) => new ClientError(code, code);

/** The request for the dirty records (blocks only), refused as a whole when any rule fails. */
export function liveRequest(
  customerId: string,
  sessionId: string,
  sequence: number,
  records: WorkspaceRecord[],
  restricted: ReadonlySet<string>,
): LiveRequest {
  const request: LiveRequest = {
    version: 1,
    customerId,
    sessionId,
    sequence,
    records: records
      .filter((record) => !restricted.has(record.id))
      .map((record) => ({
        recordId: record.id,
        date: record.date,
        at: record.at,
        baseRevision: record.draft.baseRevision,
        blocks: record.draft.content.blocks,
      })),
  };
  checkLiveRequest(request);
  return request;
}

export function checkLiveRequest(request: LiveRequest): void {
  const fail = () => {
    throw invalid('INVALID_CHART_LIVE_REQUEST');
  };
  if (request.version !== 1 || request.customerId.length < 1 || request.customerId.length > 160) fail();
  if (!/^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/.test(request.sessionId)) fail();
  if (!Number.isSafeInteger(request.sequence) || request.sequence < 1) fail();
  if (request.records.length > LIVE_RECORD_LIMIT) fail();
  const ids = new Set<string>();
  for (const record of request.records) {
    if (!isDocumentId(record.recordId) || ids.has(record.recordId)) fail();
    ids.add(record.recordId);
    if (
      !validDate(record.date) ||
      !parsable(record.at) ||
      !Number.isInteger(record.baseRevision) ||
      record.baseRevision < 0
    )
      fail();
    if (!validBlocks(record.blocks)) fail();
  }
  if (new TextEncoder().encode(JSON.stringify(request)).length > LIVE_REQUEST_LIMIT) fail();
}

export interface LiveIdentity {
  realmId: string;
  storeId: string;
  deviceId: string;
  actorId: string;
  authorizationId: string;
  generation: number;
}

/** The session identity the exchange expects, from the native status; `actorId` is the page's actor. */
export function liveIdentity(view: HubStatusView, pageActorId: string): LiveIdentity {
  if (!view.nativeAvailable || (view.platform !== 'windows' && view.platform !== 'android')) {
    throw invalid('CHART_LIVE_UNAVAILABLE');
  }
  const local = view.authMode === 'local' && view.localAuthenticated;
  const actorId = local ? view.localActorId : view.actorId;
  if (actorId !== pageActorId || view.networkConnected !== true) throw invalid('CHART_LIVE_OFFLINE');
  const authorizationId = local ? view.localAuthorizationId : view.attributionAuthGrantId;
  if (!view.realmId || !view.storeId || !view.deviceId || !authorizationId || view.benefitSessionGeneration === null) {
    throw invalid('BENEFIT_NATIVE_UPGRADE_REQUIRED');
  }
  return {
    realmId: view.realmId,
    storeId: view.storeId,
    deviceId: view.deviceId,
    actorId,
    authorizationId,
    generation: view.benefitSessionGeneration,
  };
}

export interface LivePreview {
  previewId: string;
  author: string;
  origin: 'pc' | 'mobile';
  date: string;
  at: string;
  updatedAt: string;
  blocks: Block[];
  recordId?: string;
}

export interface LiveAnswer {
  serverSeq: number;
  previews: LivePreview[];
  restrictedRecordIds: string[];
}

/** The hub's answer when it meets every rule; else INVALID_CHART_LIVE_RESPONSE. */
export function checkLiveAnswer(answer: unknown, expected: LiveIdentity, request: LiveRequest): LiveAnswer {
  const fail = () => invalid('INVALID_CHART_LIVE_RESPONSE');
  if (!isRecord(answer) || answer.ok !== true || answer.version !== 1) throw fail();
  if (answer.realmId !== expected.realmId || answer.storeId !== expected.storeId) throw fail();
  if (
    answer.customerId !== request.customerId ||
    answer.sessionId !== request.sessionId ||
    answer.sequence !== request.sequence
  ) {
    throw fail();
  }
  if (!Number.isSafeInteger(answer.serverSeq)) throw fail();
  if (answer.syntheticDataOnly !== true || answer.realCustomerDataAllowed !== false) throw fail();
  if (!Array.isArray(answer.previews) || answer.previews.length > LIVE_PREVIEW_LIMIT) throw fail();
  for (const preview of answer.previews) {
    if (!isRecord(preview) || typeof preview.previewId !== 'string' || typeof preview.author !== 'string') throw fail();
    if ((preview.origin !== 'pc' && preview.origin !== 'mobile') || !validDate(preview.date)) throw fail();
    if (!validBlocks(preview.blocks) || !parsable(preview.at) || !parsable(preview.updatedAt)) throw fail();
  }
  let restricted: string[] = [];
  if (answer.restrictedRecordIds !== undefined) {
    if (!Array.isArray(answer.restrictedRecordIds) || answer.restrictedRecordIds.length > LIVE_RESTRICTED_LIMIT)
      throw fail();
    for (const id of answer.restrictedRecordIds) {
      if (typeof id !== 'string' || id === '' || id.length > 128) throw fail();
    }
    restricted = answer.restrictedRecordIds as string[];
  }
  return {
    serverSeq: answer.serverSeq as number,
    previews: answer.previews as LivePreview[],
    restrictedRecordIds: restricted,
  };
}

/** The state after a failed exchange and the wait before the next try. */
export function liveFailure(error: unknown): { state: LiveState; retryMs: number } {
  const code = isRecord(error) || error instanceof Error ? String((error as { code?: unknown }).code ?? '') : '';
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  const notFound = /hub_chart_live_exchange/i.test(message) && /not found/i.test(message);
  if (
    ['CHART_LIVE_UNAVAILABLE', 'UNKNOWN_COMMAND', 'NOT_FOUND', 'BENEFIT_NATIVE_UPGRADE_REQUIRED'].includes(code) ||
    notFound
  ) {
    return { state: 'unavailable', retryMs: 30_000 };
  }
  if (code === 'INVALID_CHART_LIVE_REQUEST') return { state: 'too-large', retryMs: 3_000 };
  if (code === 'CHART_LIVE_CUSTOMER_NOT_READY') return { state: 'customer-pending', retryMs: 3_000 };
  return { state: 'offline', retryMs: 3_000 };
}

/** A preview shown in its device lane; never edited. */
export function previewRecord(preview: LivePreview): WorkspaceRecord {
  const content = { blocks: preview.blocks, drawings: {} };
  return {
    id: `live:${preview.previewId}`,
    visitId: null,
    date: preview.date,
    at: preview.at,
    origin: preview.origin,
    author: preview.author,
    saved: null,
    legacy: false,
    preview: true,
    history: [],
    draft: { content, baseline: content, baseRevision: 0, undo: [], redo: [], undoGroup: null, pendingDrawingText: '' },
  };
}
