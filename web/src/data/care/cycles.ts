/**
 * Care cycles: the return check-in's cycle change (resume or start, with the
 * completion of an active cycle when staff confirmed it) and the explicit
 * completion of a cycle. Every change writes one immutable event; requests are
 * idempotent by intent and refused when an intent comes back with other content.
 */
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, utf8ToBytes } from '@noble/hashes/utils.js';
import { ClientError } from '../../base/errors';
import { putRecord, type ClinicDatabase, type ClinicTransaction } from '../clinicDb';
import { withAppliedEditMarker, type StorageReceipt } from '../editReplay';
import { recordChange } from '../sync/outbox';
import { live, str, type AnyRecord, type WriteActor } from '../customers/common';
import { cleanIds } from './recommend';

export const CYCLE_STORES = [
  'customers',
  'visits',
  'careEpisodes',
  'careEpisodeEvents',
  'returnCheckIns',
  'syncOutbox',
  'syncMeta',
];

export const PRECAUTION_STATES = ['none', 'present', 'review'] as const;
export const SELECTION_REASONS: ReadonlyArray<[string, string]> = [
  ['goal-continuation', '목표 지속'],
  ['new-goal', '새 목표'],
  ['customer-request', '고객 요청'],
  ['record-cleanup', '기록 정리'],
  ['other', '기타'],
];
export const COMPLETION_REASONS: ReadonlyArray<[string, string]> = [
  ['goal-achieved', '목표 달성'],
  ['plan-complete', '계획 종료'],
  ['customer-request', '고객 요청'],
  ['new-episode', '새 주기 전환'],
  ['other', '기타'],
];

export interface CycleRequest {
  customerId: string;
  visitId: string;
  episodeId?: string | null;
  intentId: string;
  selectedAction: 'resume' | 'new' | string;
  selectionReasonCode?: string | null;
  selectionReasonNote?: string;
  completeActiveEpisode?: boolean;
  completeReasonCode?: string | null;
  completeReasonNote?: string;
  priorityCare: { bodyAreaIds: string[]; goalIds: string[]; otherNote: string };
  precautions: { state: string; tags: string[]; note: string };
  recommendation: {
    recommendation: string;
    reasons: Array<{ code: string; message: string }>;
    thresholdDays: number;
    elapsedDays: number | null;
  };
  overrideReasonCode?: string | null;
  overrideReasonNote?: string;
}

export interface CycleContext {
  actor: WriteActor;
  deviceId: string | null;
  now?: Date;
  /** The external-storage receipt of a journalled edit: the write carries its applied-edit marker. */
  storageReceipt?: StorageReceipt | null;
}

/** Runs `write` in one transaction over the cycle's stores, carrying the applied-edit marker of a journalled edit. */
function inCycleStores<T>(db: ClinicDatabase, context: CycleContext, write: (tx: ClinicTransaction) => Promise<T>) {
  return db.run(CYCLE_STORES, 'readwrite', (tx) =>
    withAppliedEditMarker(tx, db.name, context.storageReceipt, () => write(tx)),
  );
}

const invalid = (message: string) => new ClientError('INVALID_INPUT', message);

/** Sorted-member JSON of a value. */
function sortedJson(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(sortedJson).join(',')}]`;
  if (value && typeof value === 'object') {
    const entries = Object.entries(value as AnyRecord)
      .filter(([, v]) => v !== undefined)
      .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    return `{${entries.map(([k, v]) => `${JSON.stringify(k)}:${sortedJson(v)}`).join(',')}}`;
  }
  return JSON.stringify(value ?? null);
}

/**
 * The request's fingerprint: "sha256:" and the hex digest of its sorted JSON with
 * the actor's id and role. Written hashed only; a stored plain JSON text (older
 * records) still compares equal to the same request.
 */
export function requestFingerprint(request: unknown, actor: { id: string; role: string }): string {
  const text = sortedJson({ ...(request as AnyRecord), actorId: actor.id, actorRole: actor.role });
  return `sha256:${bytesToHex(sha256(utf8ToBytes(text)))}`;
}

export function fingerprintMatches(stored: unknown, request: unknown, actor: { id: string; role: string }): boolean {
  if (typeof stored !== 'string') return false;
  if (stored.startsWith('sha256:')) return stored === requestFingerprint(request, actor);
  return stored === sortedJson({ ...(request as AnyRecord), actorId: actor.id, actorRole: actor.role });
}

/** The check-in built from the request, checked; throws INVALID_INPUT with the first failure. */
/** The live customer `customerId` and their live visit `visitId`; fails when either is missing or the visit is another customer's. */
async function customerVisit(
  tx: ClinicTransaction,
  customerId: string,
  visitId: string,
): Promise<{ customer: AnyRecord; visit: AnyRecord }> {
  const customer = (await tx.objectStore('customers').get(customerId)) as AnyRecord | undefined;
  if (!customer || !live(customer)) throw new ClientError('NOT_FOUND', '고객을(를) 찾을 수 없습니다.');
  const visit = (await tx.objectStore('visits').get(visitId)) as AnyRecord | undefined;
  if (!visit || !live(visit)) throw new ClientError('NOT_FOUND', '방문을(를) 찾을 수 없습니다.');
  if (str(visit.customerId) !== customerId) {
    throw new ClientError('CUSTOMER_OWNERSHIP_MISMATCH', '방문의 고객 소유권이 일치하지 않습니다.');
  }
  return { customer, visit };
}

export function buildCheckIn(request: CycleRequest): AnyRecord {
  const bodyAreaIds = cleanIds(request.priorityCare?.bodyAreaIds);
  const goalIds = cleanIds(request.priorityCare?.goalIds);
  const otherNote = str(request.priorityCare?.otherNote).trim();
  if (bodyAreaIds.length === 0 && goalIds.length === 0)
    throw invalid('오늘 우선관리 부위 또는 목표를 하나 이상 선택해야 합니다.');
  if ((bodyAreaIds.includes('other') || goalIds.includes('other')) && otherNote === '') {
    throw invalid('기타 우선관리 내용을 입력해야 합니다.');
  }
  const state = request.precautions?.state;
  if (!PRECAUTION_STATES.includes(state as never)) throw invalid('새로운 주의사항 상태를 선택해야 합니다.');
  const tags = cleanIds(request.precautions?.tags);
  if (state === 'none' && tags.length > 0) throw invalid('주의사항 없음과 주의 태그를 함께 저장할 수 없습니다.');
  const recommended = request.recommendation?.recommendation;
  if (!['resume', 'new', 'review'].includes(recommended)) throw invalid('관리주기 추천 결과가 필요합니다.');
  if (request.selectedAction !== 'resume' && request.selectedAction !== 'new') {
    throw invalid('관리주기 재개 또는 새 주기 시작을 선택해야 합니다.');
  }
  const override = request.overrideReasonCode ?? null;
  const differs = (recommended === 'resume' || recommended === 'new') && recommended !== request.selectedAction;
  if (differs && !override) throw invalid('추천과 다른 선택에는 사유가 필요합니다.');
  if (override === 'other' && str(request.overrideReasonNote).trim() === '')
    throw invalid('기타 선택 사유의 메모가 필요합니다.');
  return {
    priorityCare: { bodyAreaIds, goalIds, otherNote },
    precautions: { state, tags, note: str(request.precautions?.note).trim() },
    recommendation: {
      recommendation: recommended,
      reasons: (request.recommendation.reasons ?? []).map((r) => ({ code: r.code, message: r.message })),
      thresholdDays: request.recommendation.thresholdDays,
      elapsedDays: request.recommendation.elapsedDays,
    },
    selectedAction: request.selectedAction,
    overrideReasonCode: override,
    overrideReasonNote: str(request.overrideReasonNote).trim(),
  };
}

/**
 * A stored check-in's members after its id: the visit and cycle it belongs to,
 * the answers `buildCheckIn` checked, and who recorded it under which intent.
 */
function checkInRecord(
  visit: AnyRecord,
  request: { customerId: string; visitId: string; intentId: string },
  episodeId: string,
  checkIn: AnyRecord,
  context: CycleContext,
  fingerprint: string,
): AnyRecord {
  return {
    storeId: str(visit.storeId),
    customerId: request.customerId,
    visitId: request.visitId,
    episodeId,
    ...checkIn,
    intentId: request.intentId,
    actorId: context.actor.id,
    actorRole: context.actor.role,
    actorAuthenticated: context.actor.authenticated === true,
    authorizationSource: context.actor.authorizationSource ?? null,
    requestFingerprint: fingerprint,
  };
}

function eventRecord(
  type: 'start' | 'complete' | 'reopen',
  episode: AnyRecord,
  request: { intentId: string; visitId: string | null },
  reasonCode: string | null,
  reasonNote: string,
  context: CycleContext,
  fingerprint: string,
  at: string,
): AnyRecord & { id: string } {
  return {
    id: `EPISODE-EVENT-${request.intentId}-${type}-${str(episode.id)}`,
    storeId: str(episode.storeId),
    type,
    intentId: request.intentId,
    customerId: str(episode.customerId),
    episodeId: str(episode.id),
    visitId: request.visitId,
    actorId: context.actor.id,
    actorRole: context.actor.role,
    actorAuthenticated: context.actor.authenticated === true,
    authorizationSource: context.actor.authorizationSource ?? null,
    reasonCode,
    reasonNote: reasonNote.trim(),
    occurredAt: at,
    requestFingerprint: fingerprint,
    immutable: true,
  };
}

/** Applies a transition to an episode record (not yet written). */
export function transition(
  episode: AnyRecord,
  type: 'complete' | 'reopen',
  at: string,
  context: CycleContext,
  intentId: string,
): AnyRecord {
  if (type === 'complete') {
    if (episode.status !== 'active')
      throw new ClientError('INVALID_EPISODE_TRANSITION', '진행 중 관리주기만 완료할 수 있습니다.');
    const { activeCustomerId: _dropped, ...rest } = episode;
    return {
      ...rest,
      status: 'complete',
      completedAt: at,
      lastIntentId: intentId,
      lastActorId: context.actor.id,
      lastActorRole: context.actor.role,
    };
  }
  if (episode.status !== 'complete')
    throw new ClientError('INVALID_EPISODE_TRANSITION', '완료된 관리주기만 재개할 수 있습니다.');
  return {
    ...episode,
    status: 'active',
    reopenedAt: at,
    activeCustomerId: str(episode.customerId),
    lastIntentId: intentId,
    lastActorId: context.actor.id,
    lastActorRole: context.actor.role,
  };
}

export async function commitReturnVisitCycleIn(tx: ClinicTransaction, request: CycleRequest, context: CycleContext) {
  for (const [field, value] of [
    ['customerId', request.customerId],
    ['visitId', request.visitId],
  ] as const) {
    if (!str(value).trim()) throw invalid(`${field} 값이 필요합니다.`);
  }
  if (!str(request.intentId).trim()) throw invalid('intentId이(가) 필요합니다.');
  if (request.selectedAction !== 'resume' && request.selectedAction !== 'new') {
    throw invalid('관리주기 재개 또는 새 주기 시작을 선택해야 합니다.');
  }
  const now = context.now ?? new Date();
  const at = now.toISOString();
  const fingerprint = requestFingerprint(request, context.actor);
  const { customer, visit } = await customerVisit(tx, request.customerId, request.visitId);
  const checkIns = tx.objectStore('returnCheckIns');
  const episodesStore = tx.objectStore('careEpisodes');
  const eventsStore = tx.objectStore('careEpisodeEvents');
  const existing = (await checkIns.get(`RETURN-${request.visitId}`)) as AnyRecord | undefined;
  if (existing && live(existing)) {
    if (existing.intentId !== request.intentId) {
      throw new ClientError('STALE_REVISION', '이 방문의 재방문 체크인이 이미 저장되었습니다.');
    }
    if (!fingerprintMatches(existing.requestFingerprint, request, context.actor)) {
      throw new ClientError('IDEMPOTENCY_CONFLICT', '같은 저장 의도가 다른 내용으로 재사용되었습니다.');
    }
    const episode = (await episodesStore.get(str(existing.episodeId))) as AnyRecord;
    const events = ((await eventsStore.index('intentId').getAll(request.intentId)) as AnyRecord[]).filter(live);
    return { episode, events, checkIn: existing, visit, idempotent: true };
  }
  if (str(visit.episodeId) || str(visit.returnCheckInId)) {
    throw new ClientError('STALE_REVISION', '이 방문은 이미 관리주기에 연결되어 있습니다.');
  }
  const checkIn = buildCheckIn(request);
  const customerEpisodes = ((await episodesStore.index('customerId').getAll(request.customerId)) as AnyRecord[]).filter(
    live,
  );
  const active = customerEpisodes.find((e) => e.status === 'active') ?? null;
  const writes: AnyRecord[] = [];
  const events: Array<AnyRecord & { id: string }> = [];
  let episode: AnyRecord;
  // The cycle the staff chose (started or reopened), with their reason for it.
  const selectionEvent = (type: 'start' | 'reopen', episode: AnyRecord) =>
    eventRecord(
      type,
      episode,
      request,
      request.selectionReasonCode ?? null,
      str(request.selectionReasonNote),
      context,
      fingerprint,
      at,
    );
  const actorFields = {
    lastIntentId: request.intentId,
    lastActorId: context.actor.id,
    lastActorRole: context.actor.role,
    actorAuthenticated: context.actor.authenticated === true,
  };
  if (request.selectedAction === 'resume') {
    const previous = customerEpisodes.find((e) => e.id === request.episodeId);
    if (!request.episodeId || !previous)
      throw new ClientError('CUSTOMER_OWNERSHIP_MISMATCH', '고객 정보와 관리주기가 일치하지 않습니다.');
    if (previous.status === 'complete') {
      if (active)
        throw new ClientError('ACTIVE_EPISODE_EXISTS', '다른 진행 중 관리주기가 있어 완료 주기를 재개할 수 없습니다.');
      episode = transition(previous, 'reopen', at, context, request.intentId);
      writes.push(episode);
      events.push(selectionEvent('reopen', episode));
    } else if (previous.status === 'active') {
      if (active && active.id !== previous.id)
        throw new ClientError('ACTIVE_EPISODE_EXISTS', '고객에게 다른 진행 중 관리주기가 있습니다.');
      episode = previous;
    } else {
      throw new ClientError('INVALID_EPISODE_TRANSITION', '재개할 수 없는 관리주기 상태입니다.');
    }
  } else {
    const id = `EPISODE-${request.intentId}`;
    if (await episodesStore.get(id))
      throw new ClientError('IDEMPOTENCY_CONFLICT', '관리주기 저장 의도 ID가 이미 사용되었습니다.');
    if (active) {
      if (request.completeActiveEpisode !== true) {
        throw new ClientError(
          'ACTIVE_EPISODE_EXISTS',
          '진행 중 관리주기를 명시적으로 완료해야 새 주기를 시작할 수 있습니다.',
        );
      }
      const completed = transition(active, 'complete', at, context, request.intentId);
      writes.push(completed);
      events.push(
        eventRecord(
          'complete',
          completed,
          request,
          request.completeReasonCode ?? 'new-episode',
          str(request.completeReasonNote),
          context,
          fingerprint,
          at,
        ),
      );
    }
    const care = checkIn.priorityCare as { goalIds: string[]; bodyAreaIds: string[] };
    episode = {
      id,
      storeId: str(customer.storeId),
      customerId: request.customerId,
      activeCustomerId: request.customerId,
      status: 'active',
      goals: care.goalIds,
      bodyAreas: care.bodyAreaIds,
      startedAt: at,
      completedAt: null,
      reopenedAt: null,
      initialVisitId: request.visitId,
      initialAssessmentRecommended: true,
      ...actorFields,
    };
    writes.push(episode);
    events.push(selectionEvent('start', episode));
  }
  const stamp = { deviceId: context.deviceId, actorStoreId: context.actor.storeId, now };
  const storedEpisodes: AnyRecord[] = [];
  // The completed cycle is written before the new one, so the unique active index never sees two.
  for (const write of writes) {
    const isNew = !(await episodesStore.get(str(write.id)));
    const stored = await putRecord<AnyRecord>(tx, 'careEpisodes', write as AnyRecord & { id: string }, stamp);
    storedEpisodes.push(stored);
    await recordChange(tx, 'careEpisodes', stored, isNew ? 'create' : 'update', context.actor, context.deviceId, now);
  }
  const storedEvents: AnyRecord[] = [];
  for (const event of events) {
    const stored = await putRecord<AnyRecord>(tx, 'careEpisodeEvents', event, stamp, 1);
    storedEvents.push(stored);
    await recordChange(tx, 'careEpisodeEvents', stored, 'create', context.actor, context.deviceId, now);
  }
  const finalEpisode = storedEpisodes.find((e) => e.id === episode.id) ?? episode;
  const storedCheckIn = await putRecord<AnyRecord>(
    tx,
    'returnCheckIns',
    {
      id: `RETURN-${request.visitId}`,
      ...checkInRecord(visit, request, str(finalEpisode.id), checkIn, context, fingerprint),
    },
    stamp,
  );
  await recordChange(tx, 'returnCheckIns', storedCheckIn, 'create', context.actor, context.deviceId, now);
  const storedVisit = await putRecord<AnyRecord>(
    tx,
    'visits',
    { ...visit, id: str(visit.id), episodeId: str(finalEpisode.id), returnCheckInId: str(storedCheckIn.id) },
    stamp,
  );
  await recordChange(tx, 'visits', storedVisit, 'update', context.actor, context.deviceId, now);
  return { episode: finalEpisode, events: storedEvents, checkIn: storedCheckIn, visit: storedVisit, idempotent: false };
}

export function commitReturnVisitCycle(db: ClinicDatabase, request: CycleRequest, context: CycleContext) {
  return inCycleStores(db, context, (tx) => commitReturnVisitCycleIn(tx, request, context));
}

/** A later edit of a visit's check-in: the cycle stays as it was chosen, the answers change. */
export interface CheckInEditRequest {
  customerId: string;
  visitId: string;
  episodeId: string;
  intentId: string;
  /** The revision of the stored check-in the edit was made on; required when one exists. */
  expectedRevision?: number | null;
  selectedAction: CycleRequest['selectedAction'];
  priorityCare: CycleRequest['priorityCare'];
  precautions: CycleRequest['precautions'];
  recommendation: CycleRequest['recommendation'];
  overrideReasonCode?: string | null;
  overrideReasonNote?: string;
}

export async function upsertReturnCheckInIn(tx: ClinicTransaction, request: CheckInEditRequest, context: CycleContext) {
  for (const [field, value] of [
    ['customerId', request.customerId],
    ['visitId', request.visitId],
    ['episodeId', request.episodeId],
  ] as const) {
    if (!str(value).trim()) throw invalid(`${field} 값이 필요합니다.`);
  }
  if (!str(request.intentId).trim()) throw invalid('intentId이(가) 필요합니다.');
  const now = context.now ?? new Date();
  const fingerprint = requestFingerprint(request, context.actor);
  const { visit } = await customerVisit(tx, request.customerId, request.visitId);
  if (str(visit.episodeId) && visit.episodeId !== request.episodeId) {
    throw new ClientError('CUSTOMER_OWNERSHIP_MISMATCH', '방문과 관리주기 연결이 일치하지 않습니다.');
  }
  const checkIns = tx.objectStore('returnCheckIns');
  const id = `RETURN-${request.visitId}`;
  const stored = (await checkIns.get(id)) as AnyRecord | undefined;
  const existing = stored && live(stored) ? stored : null;
  if (existing && existing.intentId === request.intentId) {
    if (!fingerprintMatches(existing.requestFingerprint, request, context.actor)) {
      throw new ClientError('IDEMPOTENCY_CONFLICT', '같은 저장 의도가 다른 내용으로 재사용되었습니다.');
    }
    return { checkIn: existing, visit, idempotent: true };
  }
  if (existing) {
    if (existing.episodeId !== request.episodeId) {
      throw new ClientError('INVALID_EPISODE_TRANSITION', '저장된 체크인의 관리주기를 인라인 변경할 수 없습니다.');
    }
    const expected = request.expectedRevision;
    if (typeof expected !== 'number' || !Number.isSafeInteger(expected) || expected < 1) {
      throw invalid('최신 버전 확인값이 필요합니다.');
    }
    if (expected !== existing.revision) {
      throw new ClientError('STALE_REVISION', '재방문 체크인이 다른 기기에서 변경되었습니다.', {
        current: existing,
      });
    }
    if (request.selectedAction !== existing.selectedAction) {
      throw new ClientError('INVALID_EPISODE_TRANSITION', '저장된 관리주기 선택은 체크인 편집으로 바꿀 수 없습니다.');
    }
  } else {
    const episode = (await tx.objectStore('careEpisodes').get(request.episodeId)) as AnyRecord | undefined;
    if (!episode || !live(episode) || str(episode.customerId) !== request.customerId) {
      throw new ClientError('CUSTOMER_OWNERSHIP_MISMATCH', '고객 정보와 관리주기가 일치하지 않습니다.');
    }
  }
  const checkIn = buildCheckIn(request);
  const stamp = { deviceId: context.deviceId, actorStoreId: context.actor.storeId, now };
  const storedCheckIn = await putRecord<AnyRecord>(
    tx,
    'returnCheckIns',
    {
      ...(existing ?? {}),
      id,
      ...checkInRecord(visit, request, request.episodeId, checkIn, context, fingerprint),
    },
    stamp,
  );
  await recordChange(
    tx,
    'returnCheckIns',
    storedCheckIn,
    existing ? 'update' : 'create',
    context.actor,
    context.deviceId,
    now,
  );
  let linkedVisit: AnyRecord & { id: string } = { ...visit, id: str(visit.id) };
  if (visit.episodeId !== request.episodeId || visit.returnCheckInId !== id) {
    linkedVisit = await putRecord<AnyRecord>(
      tx,
      'visits',
      { ...visit, id: str(visit.id), episodeId: request.episodeId, returnCheckInId: id },
      stamp,
    );
    await recordChange(tx, 'visits', linkedVisit, 'update', context.actor, context.deviceId, now);
  }
  return { checkIn: storedCheckIn, visit: linkedVisit, idempotent: false };
}

export function upsertReturnCheckIn(db: ClinicDatabase, request: CheckInEditRequest, context: CycleContext) {
  return inCycleStores(db, context, (tx) => upsertReturnCheckInIn(tx, request, context));
}

export interface CompleteRequest {
  customerId: string;
  episodeId: string;
  visitId: string;
  intentId: string;
  reasonCode: string;
  reasonNote: string;
}

/** Completes a care cycle on staff's explicit request; the event id is fixed by intent and cycle. */
export async function completeCareEpisodeIn(tx: ClinicTransaction, request: CompleteRequest, context: CycleContext) {
  const now = context.now ?? new Date();
  const at = now.toISOString();
  if (request.reasonCode === 'other' && request.reasonNote.trim() === '')
    throw invalid('기타 완료 사유를 입력해주세요.');
  const fingerprint = requestFingerprint(request, context.actor);
  const eventId = `EPISODE-EVENT-${request.intentId}-complete-${request.episodeId}`;
  const events = tx.objectStore('careEpisodeEvents');
  const prior = (await events.get(eventId)) as AnyRecord | undefined;
  const episodes = tx.objectStore('careEpisodes');
  if (prior) {
    if (!fingerprintMatches(prior.requestFingerprint, request, context.actor)) {
      throw new ClientError('IDEMPOTENCY_CONFLICT', '같은 저장 의도가 다른 내용으로 재사용되었습니다.');
    }
    return { episode: (await episodes.get(request.episodeId)) as AnyRecord, event: prior, idempotent: true };
  }
  const episode = (await episodes.get(request.episodeId)) as AnyRecord | undefined;
  if (!episode || !live(episode) || str(episode.customerId) !== request.customerId) {
    throw new ClientError('CUSTOMER_OWNERSHIP_MISMATCH', '고객 정보와 관리주기가 일치하지 않습니다.');
  }
  const visit = (await tx.objectStore('visits').get(request.visitId)) as AnyRecord | undefined;
  if (visit && str(visit.episodeId) && str(visit.episodeId) !== request.episodeId) {
    throw new ClientError('CUSTOMER_OWNERSHIP_MISMATCH', '방문과 완료할 관리주기가 일치하지 않습니다.');
  }
  const stamp = { deviceId: context.deviceId, actorStoreId: context.actor.storeId, now };
  const completed = await putRecord<AnyRecord>(
    tx,
    'careEpisodes',
    transition(episode, 'complete', at, context, request.intentId) as AnyRecord & { id: string },
    stamp,
  );
  await recordChange(tx, 'careEpisodes', completed, 'update', context.actor, context.deviceId, now);
  const event = await putRecord<AnyRecord>(
    tx,
    'careEpisodeEvents',
    eventRecord(
      'complete',
      completed,
      { intentId: request.intentId, visitId: request.visitId },
      request.reasonCode,
      request.reasonNote,
      context,
      fingerprint,
      at,
    ),
    stamp,
    1,
  );
  await recordChange(tx, 'careEpisodeEvents', event, 'create', context.actor, context.deviceId, now);
  return { episode: completed, event, idempotent: false };
}

export function completeCareEpisode(db: ClinicDatabase, request: CompleteRequest, context: CycleContext) {
  return db.run(['visits', 'careEpisodes', 'careEpisodeEvents', 'syncOutbox', 'syncMeta'], 'readwrite', (tx) =>
    withAppliedEditMarker(tx, db.name, context.storageReceipt, () => completeCareEpisodeIn(tx, request, context)),
  );
}
