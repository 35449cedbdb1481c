/**
 * The appointment log's settlements on the device: the first link of the store
 * PC's calendar with the hub (a baseline of its records, settings and events
 * that also covers the operations still pending) and the review of operations
 * the hub could not apply, settled by keeping the PC's version or by submitting
 * the device's corrected records over it. Originals are never deleted.
 */
import { ClientError } from '../../base/errors';
import type { ClinicDatabase, ClinicTransaction } from '../clinicDb';
import { withAppliedEditMarker } from '../editReplay';
import { canonicalDigest } from '../sync/canonical';
import type { OperationEntry, ReplicaState } from './exchange';
import { withoutKeptOriginals } from './kept';
import type { AppointmentRecord, Segment } from './link';
import {
  APPOINTMENT_MESSAGES,
  SETTINGS_ROLES,
  layoutSegments,
  operationRecord,
  putEvent,
  readSettings,
  type AppointmentContext,
} from './save';
import type { AppointmentSettings } from './settings';

export const REVIEW_MESSAGES = Object.freeze({
  firstLink: '현재 PC 예약으로 연결 시작',
  firstLinkConfirm: '현재 PC의 예약·운영 설정을 최초 연결 기준으로 등록할까요? 기존 변경 이력은 보관됩니다.',
  changed: '예약 목록이 바뀌었습니다. 새로고침 후 다시 확인해주세요.',
  title: '양쪽 원본 비교',
  usePc: 'PC 예약 사용 · 기기 원본 보관',
  useDevice: '기기 예약을 수정하여 제출',
  confirmDevice: '변경할 날짜·시간·담당자·관리실을 확인했습니다. 다른 원본은 보관합니다.',
  confirmPc: 'PC 예약을 사용할 내용인지 확인했습니다. 다른 원본은 보관합니다.',
  reason: '변경 사유를 입력해주세요.',
  reasonLength: '사유는 500자 이내로 입력해주세요.',
  confirm: '확인 항목을 선택해주세요.',
  nothing: '확인할 예약이 없습니다. 새로고침 후 다시 확인해주세요.',
  role: '예약 연결은 실장·원장·본사에서 할 수 있습니다.',
});

const fail = (code: string, message: string): never => {
  throw new ClientError(code, message);
};

const SETTLEMENT_STORES = [
  'localAppointments',
  'localAppointmentSettings',
  'localAppointmentEvents',
  'appointmentTransactions',
  'appointmentReplicaState',
] as const;

/** The store's replica state, or null before the first exchange. */
export async function readReplica(tx: ClinicTransaction, storeId: string): Promise<ReplicaState | null> {
  return ((await tx.objectStore('appointmentReplicaState').get(storeId)) ?? null) as ReplicaState | null;
}

/**
 * The first link is offered to directors and headquarters on the store PC while
 * the replica is not initialised, holds no records and no baseline is pending.
 */
export function firstLinkOffered(
  replica: ReplicaState | null,
  entries: OperationEntry[],
  storeId: string,
  role: string | undefined,
  pcHost: boolean,
): boolean {
  if (!pcHost || !role || !SETTINGS_ROLES.has(role)) return false;
  if (replica?.initialized || (replica?.records ?? []).length > 0) return false;
  return !entries.some((e) => e.storeId === storeId && e.operation.kind === 'baseline' && e.state !== 'resolved');
}

/**
 * The store's appointments the first link records, and so the list the person compares before
 * confirming it: every record of the store but the device originals kept apart, records of an
 * older app version included.
 */
export function firstLinkRecords<T extends object>(records: readonly T[], storeId: string): T[] {
  return withoutKeptOriginals(records).filter((r) => (r as { storeId?: unknown }).storeId === storeId);
}

/** What the person compared before confirming the first link: changes in between refuse it. */
export function comparisonOf(
  replica: ReplicaState | null,
  records: AppointmentRecord[],
  settings: AppointmentSettings | null,
): string {
  return canonicalDigest({
    cursor: replica?.cursor ?? 0,
    // A record of an older app version may carry no revision.
    records: records.map((r) => [r.id, r.revision ?? null]).sort(),
    settings: settings?.revision ?? 0,
  });
}

/**
 * Records the first link: a "baseline" event and one pending operation holding
 * the settings, the records, the events and the pending operations it covers.
 * Under a journalled edit's receipt the transaction carries its applied-edit
 * marker, and a replay writes nothing again.
 */
export function recordBaseline(
  db: ClinicDatabase,
  input: { reason: string; comparison: string },
  context: AppointmentContext & { pcHost: boolean },
): Promise<AnyOperation> {
  return db.run([...SETTLEMENT_STORES, 'syncMeta'], 'readwrite', (tx) =>
    withAppliedEditMarker(tx, db.name, context.storageReceipt, async () => {
      const actor = context.actor;
      if (!actor || actor.authenticated !== true) fail('AUTH', APPOINTMENT_MESSAGES.auth);
      const storeId = actor!.storeId;
      const reason = input.reason.trim();
      if (!reason) fail('REASON', REVIEW_MESSAGES.reason);
      if (reason.length > 500) fail('REASON', REVIEW_MESSAGES.reasonLength);
      const replica = await readReplica(tx, storeId);
      const entries = (await tx.objectStore('appointmentTransactions').getAll()) as OperationEntry[];
      if (!firstLinkOffered(replica, entries, storeId, actor!.role, context.pcHost)) {
        fail(
          SETTINGS_ROLES.has(actor!.role) ? 'STALE' : 'ROLE',
          SETTINGS_ROLES.has(actor!.role) ? REVIEW_MESSAGES.changed : REVIEW_MESSAGES.role,
        );
      }
      const records = firstLinkRecords(
        (await tx.objectStore('localAppointments').getAll()) as AppointmentRecord[],
        storeId,
      );
      const stored = (await tx.objectStore('localAppointmentSettings').get(storeId)) as AppointmentSettings | undefined;
      if (comparisonOf(replica, records, stored ?? null) !== input.comparison) fail('STALE', REVIEW_MESSAGES.changed);
      const events = ((await tx.objectStore('localAppointmentEvents').getAll()) as Array<{ storeId?: string }>).filter(
        (e) => e.storeId === storeId,
      );
      const covered = entries
        .filter((e) => e.storeId === storeId && e.state === 'pending')
        .sort((a, b) => a.operation.authoredAt.localeCompare(b.operation.authoredAt) || a.id.localeCompare(b.id));
      const at = (context.now ?? new Date()).toISOString();
      const event = await putEvent(tx, storeId, context, at, {
        action: 'baseline',
        reason,
        scope: 'all',
        before: [],
        after: records,
      });
      const eventId = event.id;
      const operation = operationRecord('baseline', eventId, storeId, context, at, { reason }, [], {
        settings: stored ?? null,
        records,
        events,
        operations: covered.map((e) => e.operation),
        event,
      });
      await tx.objectStore('appointmentTransactions').put(operation);
      return operation;
    }),
  );
}

type AnyOperation = Record<string, unknown>;

/** One operation in review with both sides: the PC's versions and the device's. */
export interface ReviewItem {
  entry: OperationEntry;
  reason: string;
  pcRecords: AppointmentRecord[];
  deviceRecords: AppointmentRecord[];
  pcSettings: AppointmentSettings | null;
  deviceSettings: AppointmentSettings | null;
}

export function reviewItems(entries: OperationEntry[], storeId: string): ReviewItem[] {
  return entries
    .filter((e) => e.storeId === storeId && e.state === 'review')
    .sort((a, b) => a.operation.authoredAt.localeCompare(b.operation.authoredAt))
    .map((entry) => {
      const decision = (entry.decision ?? {}) as Record<string, unknown>;
      const original = (entry.operation.original ?? {}) as Record<string, unknown>;
      return {
        entry,
        reason: typeof decision.reason === 'string' ? decision.reason : '',
        pcRecords: Array.isArray(decision.pcRecords) ? (decision.pcRecords as AppointmentRecord[]) : [],
        deviceRecords: Array.isArray(original.records) ? (original.records as AppointmentRecord[]) : [],
        pcSettings: (decision.pcSettings as AppointmentSettings | null | undefined) ?? null,
        deviceSettings: (original.settings as AppointmentSettings | null | undefined) ?? null,
      };
    });
}

/** A correction of one device record: what the review dialog lets a person change. */
export interface RecordCorrection {
  id: string;
  date: string;
  start: number;
  status: 'booked' | 'cancelled';
  note: string;
  segments: Array<{ therapistId: string; roomId: string; duration: number }>;
}

export interface ReviewInput {
  resolves: string[];
  choice: 'pc' | 'device';
  corrections: RecordCorrection[];
  reason: string;
  confirmed: boolean;
  /** The replica cursor when the two sides were compared. */
  cursor: number;
  /** The customer of every record the review concerns, when they are one: a journalled copy names them. */
  customerId?: string;
}

/** The one customer all `records` belong to; undefined when they name several, or none. */
export function soleCustomer(records: ReadonlyArray<{ customerId?: unknown }>): string | undefined {
  const ids = new Set(records.map((r) => r.customerId));
  const [only] = ids;
  return ids.size === 1 && typeof only === 'string' && only !== '' ? only : undefined;
}

/** The review of `items` with the person's choices, naming the customer the records belong to. */
export function reviewRequest(items: ReviewItem[], choices: Omit<ReviewInput, 'resolves' | 'customerId'>): ReviewInput {
  const customerId = soleCustomer(items.flatMap((item) => [...item.pcRecords, ...item.deviceRecords]));
  return { resolves: items.map((item) => item.entry.id), ...choices, ...(customerId ? { customerId } : {}) };
}

/**
 * Settles operations in review with one pending "review" operation. "device"
 * writes the corrected records over the PC's versions (revision after the PC's);
 * records not corrected keep the PC's version. The disputed originals stay in
 * the log. Under a journalled edit's receipt the transaction carries its
 * applied-edit marker, and a replay writes nothing again.
 */
export function submitReview(
  db: ClinicDatabase,
  input: ReviewInput,
  context: AppointmentContext,
): Promise<{ records: AppointmentRecord[] }> {
  return db.run([...SETTLEMENT_STORES, 'syncMeta'], 'readwrite', (tx) =>
    withAppliedEditMarker(tx, db.name, context.storageReceipt, async () => {
      const actor = context.actor;
      if (!actor || actor.authenticated !== true) fail('AUTH', APPOINTMENT_MESSAGES.auth);
      const storeId = actor!.storeId;
      const reason = input.reason.trim();
      if (!reason) fail('REASON', REVIEW_MESSAGES.reason);
      if (reason.length > 500) fail('REASON', REVIEW_MESSAGES.reasonLength);
      if (!input.confirmed) fail('CONFIRM', REVIEW_MESSAGES.confirm);
      const replica = await readReplica(tx, storeId);
      if ((replica?.cursor ?? 0) !== input.cursor) fail('STALE', REVIEW_MESSAGES.changed);
      const entries = (await tx.objectStore('appointmentTransactions').getAll()) as OperationEntry[];
      const items = reviewItems(entries, storeId).filter((item) => input.resolves.includes(item.entry.id));
      if (items.length === 0 || items.length !== input.resolves.length) fail('STALE', REVIEW_MESSAGES.nothing);
      const settings = await readSettings(tx, storeId);
      const at = (context.now ?? new Date()).toISOString();
      const pcById = new Map(items.flatMap((item) => item.pcRecords).map((r) => [r.id, r]));
      const deviceById = new Map(items.flatMap((item) => item.deviceRecords).map((r) => [r.id, r]));
      const written: AppointmentRecord[] = [];
      const before: AppointmentRecord[] = [];
      if (input.choice === 'device') {
        if (input.corrections.length === 0) fail('INPUT', REVIEW_MESSAGES.confirm);
        for (const correction of input.corrections) {
          const base = pcById.get(correction.id) ?? deviceById.get(correction.id);
          const mine = deviceById.get(correction.id) ?? base;
          if (!base || !mine) fail('STALE', REVIEW_MESSAGES.nothing);
          written.push(corrected(mine!, base!, correction, settings, actor!.id, at));
          if (pcById.has(correction.id)) before.push(pcById.get(correction.id)!);
        }
      }
      for (const record of written) await tx.objectStore('localAppointments').put(record);
      const event = await putEvent(tx, storeId, context, at, {
        action: 'update',
        reason,
        scope: 'one',
        before,
        after: written,
      });
      const eventId = event.id;
      await tx.objectStore('appointmentTransactions').put(
        operationRecord(
          'review',
          eventId,
          storeId,
          context,
          at,
          { choice: input.choice, resolves: input.resolves, reason },
          [],
          {
            choice: input.choice,
            resolves: input.resolves,
            records: written,
            event,
          },
        ),
      );
      return { records: written };
    }),
  );
}

function corrected(
  mine: AppointmentRecord,
  base: AppointmentRecord,
  correction: RecordCorrection,
  settings: AppointmentSettings,
  actorId: string,
  at: string,
): AppointmentRecord {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(correction.date)) fail('DATE', APPOINTMENT_MESSAGES.date);
  if (!Number.isInteger(correction.start) || correction.start < 0 || correction.start > 1439) {
    fail('INPUT', '시작 시간을 확인해주세요.');
  }
  if (correction.segments.length !== mine.segments.length) fail('INPUT', APPOINTMENT_MESSAGES.programs);
  const name = (list: Array<{ id: string; name: string }>, id: string, fallback: string) =>
    list.find((e) => e.id === id)?.name ?? fallback;
  const segments: Segment[] = layoutSegments(
    correction.start,
    correction.segments.map((s, i) => {
      if (!Number.isInteger(s.duration) || s.duration < 1 || s.duration > 720)
        fail('INPUT', '관리 시간을 확인해주세요.');
      return {
        programId: mine.segments[i].programId,
        duration: s.duration,
        buffer: mine.segments[i].buffer,
        therapistId: s.therapistId,
        roomId: s.roomId,
      };
    }),
    {
      program: (id) => mine.segments.find((s) => s.programId === id)?.programName ?? id,
      therapist: (id) =>
        name(settings.therapists, id, mine.segments.find((s) => s.therapistId === id)?.therapistName ?? id),
      room: (id) => name(settings.rooms, id, mine.segments.find((s) => s.roomId === id)?.roomName ?? id),
    },
  );
  const end = segments[segments.length - 1]?.end ?? correction.start;
  if (end > 1440) fail('TIME', APPOINTMENT_MESSAGES.time);
  return {
    ...mine,
    date: correction.date,
    start: correction.start,
    end,
    segments,
    note: correction.note.slice(0, 1000),
    status: correction.status,
    revision: Math.max(base.revision, mine.revision) + 1,
    updatedAt: at,
    updatedBy: actorId,
  };
}
