/**
 * The daily close: the shop's manager confirms a snapshot of a business day;
 * a confirmed close is never changed, a later change of the day's records or a
 * staff member's re-check request is answered by the next revision. The date is
 * recomputed inside the transaction that writes the close, so a sale or an
 * appointment saved meanwhile fails the confirmation instead of being lost, and
 * the intent id makes a repeated press return the stored close.
 */
import { ClientError } from '../../base/errors';
import type { ClinicDatabase, ClinicTransaction } from '../clinicDb';
import { str, type AnyRecord, type WriteActor } from '../customers/common';
import { canonicalDigest, canonicalEqual } from '../sync/canonical';
import { BUSINESS_ID_PREFIXES, BUSINESS_KINDS, BUSINESS_STORE, SCHEMAS } from './keys';
import { checkSnapshot, CLOSE_MESSAGES, computeSnapshot, sourceBasis, type DailySnapshot } from './dailySnapshot';
import { seoulDate } from '../seoul';

export const CLOSE_STORES = [BUSINESS_STORE, 'salesLedgerEntries', 'localAppointments', 'staffMembers'];
export const MANAGER_ROLES: ReadonlySet<string> = new Set(['director', 'hq']);

const fail = (code: string) => new ClientError(code, CLOSE_MESSAGES[code]);
const DATE = /^\d{4}-\d{2}-\d{2}$/;
const INTENT = /^[A-Za-z0-9-]{8,100}$/;

export type CloseState = 'unclosed' | 'correction_needed' | 'received' | 'pending_delivery';
export const STATE_LABELS: Record<CloseState, string> = {
  unclosed: '미마감',
  correction_needed: '수정 확인 필요',
  received: '본사 수신 확인',
  pending_delivery: '전달 대기',
};

export interface Delivery {
  deliveryMode: 'legacy' | 'central';
  deliveryTarget: string | null;
}

export interface CloseContext {
  actor: WriteActor | null | undefined;
  deviceId: string | null;
  /** The hub's realm, for the re-check requests' operations; null when the PC is not linked. */
  realmId?: string | null;
  now?: Date;
}

/** The delivery target as the hub's current status names it. */
export interface DeliveryNames {
  deliveryStoreName: string | null;
  deliveryTargetCode: string | null;
}

export interface DayView extends Delivery, DeliveryNames {
  businessDate: string;
  snapshot: DailySnapshot;
  sourceBasis: string;
  latest: AnyRecord | null;
  history: AnyRecord[];
  requests: AnyRecord[];
  openRequests: AnyRecord[];
  sourceChanged: boolean;
  state: CloseState;
}

async function readDay(tx: ClinicTransaction, storeId: string, date: string) {
  const [sales, appointments, staff, operations] = (await Promise.all([
    tx.objectStore('salesLedgerEntries').getAll(),
    tx.objectStore('localAppointments').getAll(),
    tx.objectStore('staffMembers').getAll(),
    tx.objectStore(BUSINESS_STORE).index('storeId').getAll(storeId),
  ])) as AnyRecord[][];
  const names = new Map(staff.map((m) => [str(m.id), str(m.displayName) || str(m.name) || '직원']));
  const snapshot = computeSnapshot(storeId, date, sales, appointments, names);
  const basis = sourceBasis(storeId, date, sales, appointments);
  const history = operations
    .filter((o) => o.kind === BUSINESS_KINDS.dailyClose && o.businessDate === date)
    .sort((a, b) => revisionOf(a) - revisionOf(b));
  const requests = operations
    .filter((o) => o.kind === BUSINESS_KINDS.dailyCloseRequest && o.businessDate === date)
    .sort((a, b) => (str(a.createdAt) < str(b.createdAt) ? -1 : 1));
  const openRequests = requests
    .filter((r) => !r.reviewedByCloseId)
    .map((r): AnyRecord => ({ ...r, requesterName: names.get(str(r.requestedBy)) ?? '직원' }));
  return { snapshot, basis, history, requests, openRequests };
}

const revisionOf = (record: AnyRecord) => Number((record.close as AnyRecord | undefined)?.revision ?? 0);

export function dayState(
  latest: AnyRecord | null,
  snapshot: DailySnapshot,
  basis: string,
  openRequests: AnyRecord[],
  delivery: Delivery,
): { state: CloseState; sourceChanged: boolean } {
  if (!latest) return { state: 'unclosed', sourceChanged: false };
  const sourceChanged = latest.sourceBasis !== basis || openRequests.length > 0;
  const close = latest.close as AnyRecord;
  if (sourceChanged || !canonicalEqual(close.snapshot, snapshot)) return { state: 'correction_needed', sourceChanged };
  if (latest.state === 'acknowledged') return { state: 'received', sourceChanged };
  void delivery;
  return { state: 'pending_delivery', sourceChanged };
}

/** The delivery a record was approved for: its re-approval for a later connection, else its confirmation's. */
export function approvedDelivery(record: AnyRecord): Delivery {
  const again = record.reapproval as AnyRecord | null | undefined;
  const source = again && typeof again === 'object' ? again : record;
  return {
    deliveryMode: source.deliveryMode === 'central' ? 'central' : 'legacy',
    deliveryTarget: typeof source.deliveryTarget === 'string' ? source.deliveryTarget : null,
  };
}

/** A record's delivery label. */
export function deliveryLabel(record: AnyRecord, delivery: Delivery): string {
  if (record.state === 'acknowledged') {
    const approved = approvedDelivery(record);
    const same = approved.deliveryMode === delivery.deliveryMode && approved.deliveryTarget === delivery.deliveryTarget;
    return same ? '본사 수신 확인' : '이전 연결 수신 확인';
  }
  const custody = record.custody as AnyRecord | null | undefined;
  if (custody && str(custody.code)) return '전달 확인 필요';
  if (custody && custody.accepted === true) return 'PC 자동 전달 대기';
  return '전달 준비 대기';
}

/** The date's snapshot, closes and requests. */
export async function loadDay(
  db: ClinicDatabase,
  storeId: string,
  businessDate: string,
  delivery: Delivery & Partial<DeliveryNames>,
): Promise<DayView> {
  const day = await db.run(CLOSE_STORES, 'readonly', (tx) => readDay(tx, storeId, businessDate));
  const latest = day.history[day.history.length - 1] ?? null;
  return {
    businessDate,
    snapshot: day.snapshot,
    sourceBasis: day.basis,
    latest,
    history: day.history,
    requests: day.requests,
    openRequests: day.openRequests,
    ...dayState(latest, day.snapshot, day.basis, day.openRequests, delivery),
    deliveryMode: delivery.deliveryMode,
    deliveryTarget: delivery.deliveryTarget,
    deliveryStoreName: delivery.deliveryStoreName ?? null,
    deliveryTargetCode: delivery.deliveryTargetCode ?? null,
  };
}

export interface ConfirmInput extends Delivery {
  businessDate: string;
  intentId: string;
  sourceBasis: string;
  preview: DailySnapshot;
  reviewedRequestIds: string[];
  expectedRevision: number;
  confirmed: boolean;
}

function confirmedBy(actor: WriteActor): AnyRecord {
  return actor.role === 'hq'
    ? { accountId: actor.id, role: 'hq', capacity: 'hq_master' }
    : { accountId: actor.id, role: 'director' };
}

/** Confirms a close; `current` is the delivery the hub reports now. */
export async function confirmClose(
  db: ClinicDatabase,
  input: ConfirmInput,
  current: Delivery,
  context: CloseContext,
): Promise<{ record: AnyRecord; idempotent: boolean }> {
  if (current.deliveryMode !== input.deliveryMode || current.deliveryTarget !== input.deliveryTarget) {
    throw fail('HQ_CLOSE_DESTINATION_CHANGED');
  }
  const actor = context.actor;
  if (!actor || actor.authenticated !== true || !MANAGER_ROLES.has(actor.role) || !str(actor.storeId)) {
    throw fail('DAILY_CLOSE_MANAGER_REQUIRED');
  }
  if (input.deliveryMode === 'legacy' && input.deliveryTarget !== null) throw fail('DAILY_CLOSE_TARGET_INVALID');
  const reviewed = input.reviewedRequestIds;
  if (
    input.confirmed !== true ||
    !DATE.test(str(input.businessDate)) ||
    !INTENT.test(str(input.intentId)) ||
    !str(input.sourceBasis) ||
    !Array.isArray(reviewed) ||
    new Set(reviewed).size !== reviewed.length ||
    !Number.isSafeInteger(input.expectedRevision) ||
    input.expectedRevision < 0
  ) {
    throw fail('DAILY_CLOSE_CONFIRMATION_REQUIRED');
  }
  const now = context.now ?? new Date();
  const storeId = actor.storeId;
  const id = BUSINESS_ID_PREFIXES.dailyClose + input.intentId;
  const reviewedSorted = [...reviewed].sort();
  return db.run(CLOSE_STORES, 'readwrite', async (tx) => {
    const operations = tx.objectStore(BUSINESS_STORE);
    const day = await readDay(tx, storeId, input.businessDate);
    const latest = day.history[day.history.length - 1] ?? null;
    const existing = (await operations.get(id)) as AnyRecord | undefined;
    if (existing) {
      const close = existing.close as AnyRecord;
      const previous = day.history.filter((r) => r.id !== id).pop() ?? null;
      const same =
        existing.storeId === storeId &&
        existing.businessDate === input.businessDate &&
        (close.confirmedBy as AnyRecord).accountId === actor.id &&
        existing.sourceBasis === input.sourceBasis &&
        close.revision === revisionOf(previous ?? {}) + 1 &&
        canonicalEqual(close.snapshot, input.preview) &&
        canonicalEqual(existing.reviewedRequestIds, reviewedSorted) &&
        existing.deliveryMode === input.deliveryMode &&
        existing.deliveryTarget === input.deliveryTarget;
      if (same) return { record: existing, idempotent: true };
      throw fail('DAILY_CLOSE_INTENT_REUSED');
    }
    if (day.basis !== input.sourceBasis || !canonicalEqual(day.snapshot, input.preview)) {
      throw fail('DAILY_CLOSE_PREVIEW_STALE');
    }
    const open = day.openRequests.map((r) => str(r.id)).sort();
    if (!canonicalEqual(open, reviewedSorted)) throw fail('DAILY_CLOSE_REQUESTS_CHANGED');
    const snapshot = checkSnapshot(day.snapshot);
    if (snapshot.storeId !== storeId) throw fail('DAILY_CLOSE_SCOPE_MISMATCH');
    if (input.businessDate > seoulDate(now)) throw fail('DAILY_CLOSE_DATE_INVALID');
    if (input.expectedRevision !== revisionOf(latest ?? {})) throw fail('DAILY_CLOSE_STALE');
    if (latest) {
      const sourceChanged = latest.sourceBasis !== day.basis || open.length > 0;
      if (!sourceChanged && canonicalEqual((latest.close as AnyRecord).snapshot, snapshot)) {
        throw fail('DAILY_CLOSE_UNCHANGED');
      }
    }
    const close = {
      schema: SCHEMAS.close,
      id,
      storeId,
      businessDate: input.businessDate,
      revision: revisionOf(latest ?? {}) + 1,
      previousCloseId: latest ? str(latest.id) : null,
      confirmedAt: now.toISOString(),
      confirmedBy: confirmedBy(actor),
      snapshot,
    };
    const record: AnyRecord = {
      id,
      kind: BUSINESS_KINDS.dailyClose,
      storeId,
      businessDate: input.businessDate,
      close,
      contentHash: canonicalDigest(close),
      sourceBasis: day.basis,
      reviewedRequestIds: reviewedSorted,
      deliveryMode: input.deliveryMode,
      deliveryTarget: input.deliveryTarget,
      state: 'pending',
      createdAt: now.toISOString(),
      receipt: null,
      custody: null,
    };
    await operations.add(record);
    for (const request of day.openRequests) {
      const { requesterName: _name, ...stored } = request as AnyRecord;
      const operation = stored.operation as AnyRecord | undefined;
      if (operation && context.realmId && operation.realmId !== context.realmId) {
        throw fail('CLOSE_REQUEST_SCOPE_MISMATCH');
      }
      await operations.put({ ...stored, reviewedByCloseId: id, reviewedAt: now.toISOString(), reviewedBy: actor.id });
      if (operation && context.realmId) {
        const reviewId = BUSINESS_ID_PREFIXES.closeReview + crypto.randomUUID();
        await operations.add({
          id: reviewId,
          kind: BUSINESS_KINDS.dailyCloseReview,
          storeId,
          businessDate: input.businessDate,
          state: 'pending',
          createdAt: now.toISOString(),
          operation: closeOperation('review', reviewId, actor, context, input.businessDate, now, {
            requestId: str(stored.id),
            closeId: id,
            closeRevision: close.revision,
          }),
        });
      }
    }
    return { record, idempotent: false };
  });
}

function closeOperation(
  kind: 'request' | 'review',
  id: string,
  actor: WriteActor,
  context: CloseContext,
  businessDate: string,
  now: Date,
  extra: AnyRecord,
): AnyRecord {
  const authorizationId = str(actor.authGrantId);
  if (!context.realmId || !context.deviceId || !authorizationId) throw fail('CLOSE_REQUEST_AUTHOR_REQUIRED');
  return {
    schema: SCHEMAS.closeRequest,
    id,
    kind,
    realmId: context.realmId,
    storeId: actor.storeId,
    businessDate,
    deviceId: context.deviceId,
    author: {
      id: actor.id,
      role: actor.role,
      authorizationId,
      ...(actor.role === 'hq' ? { capacity: 'hq_master' } : {}),
    },
    authoredAt: now.toISOString(),
    ...extra,
  };
}

/** A staff member's request to re-check a day; the note stays in the shop. */
export async function requestCorrection(
  db: ClinicDatabase,
  input: { businessDate: string; intentId: string; note: string },
  context: CloseContext,
): Promise<{ record: AnyRecord; idempotent: boolean }> {
  const actor = context.actor;
  if (!actor || actor.authenticated !== true || !str(actor.id) || !str(actor.storeId)) {
    throw fail('CLOSE_REQUEST_AUTHOR_REQUIRED');
  }
  const note = str(input.note).trim();
  const now = context.now ?? new Date();
  if (
    !DATE.test(str(input.businessDate)) ||
    input.businessDate > seoulDate(now) ||
    !INTENT.test(str(input.intentId)) ||
    note.length > 500
  ) {
    throw fail('DAILY_CLOSE_REQUEST_INVALID');
  }
  const id = BUSINESS_ID_PREFIXES.dailyCloseRequest + input.intentId;
  const operation = context.realmId
    ? closeOperation('request', id, actor, context, input.businessDate, now, { note })
    : undefined;
  return db.run(BUSINESS_STORE, 'readwrite', async (tx) => {
    const store = tx.objectStore(BUSINESS_STORE);
    const existing = (await store.get(id)) as AnyRecord | undefined;
    if (existing) {
      const same =
        existing.businessDate === input.businessDate && existing.note === note && existing.requestedBy === actor.id;
      if (same) return { record: existing, idempotent: true };
      throw new ClientError('DAILY_CLOSE_INTENT_REUSED', CLOSE_MESSAGES.DAILY_CLOSE_REQUEST_REUSED);
    }
    const record: AnyRecord = {
      id,
      kind: BUSINESS_KINDS.dailyCloseRequest,
      storeId: actor.storeId,
      businessDate: input.businessDate,
      requestedBy: actor.id,
      note,
      createdAt: now.toISOString(),
      reviewedByCloseId: null,
      reviewedAt: null,
      reviewedBy: null,
      ...(operation ? { operation, state: 'pending' } : {}),
    };
    await store.add(record);
    return { record, idempotent: false };
  });
}

/** Dates of the store with open re-check requests ("미확인 요청 날짜"), oldest first. */
export async function requestDates(db: ClinicDatabase, storeId: string): Promise<string[]> {
  const operations = await db.run(
    BUSINESS_STORE,
    'readonly',
    async (tx) => (await tx.objectStore(BUSINESS_STORE).index('storeId').getAll(storeId)) as AnyRecord[],
  );
  const dates = operations
    .filter((o) => o.kind === BUSINESS_KINDS.dailyCloseRequest && !o.reviewedByCloseId)
    .map((o) => str(o.businessDate));
  return [...new Set(dates)].sort();
}
