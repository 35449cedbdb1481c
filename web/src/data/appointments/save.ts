/**
 * Saving appointments: the checks of a save or cancellation, weekly repetition,
 * moving a series, the conflict check against every other booked appointment of
 * the same day, and the records, event and pending exchange operation written in
 * one transaction. Nothing here creates charts, care records, sales or deductions.
 */
import { ClientError } from '../../base/errors';
import { putRecord, type ClinicDatabase, type ClinicTransaction } from '../clinicDb';
import { withAppliedEditMarker, type StorageReceipt } from '../editReplay';
import { isArchived } from '../customers/list';
import { live, str, type AnyRecord, type WriteActor } from '../customers/common';
import { addDays } from '../seoul';
import type { AppointmentRecord, Segment } from './link';
import { withoutKeptOriginals } from './kept';
import {
  SETTINGS_MESSAGES,
  checkFieldMessage,
  clock,
  defaultSettings,
  isClosedDay,
  validateSettings,
  weekdayOf,
  type AppointmentSettings,
} from './settings';

export const OPERATION_SCHEMA = 'QV-APPOINTMENT-1';

export const APPOINTMENT_MESSAGES = Object.freeze({
  auth: '직원 로그인 후 다시 시도해주세요.',
  device: '예약을 사용할 기기를 확인해주세요.',
  setup: '먼저 예약 운영시간·담당자·관리실을 확인해주세요.',
  settingsStale: '예약 운영 설정이 바뀌었습니다. 다시 불러온 뒤 저장해주세요.',
  missing: '예약을 찾지 못했습니다. 다시 불러와주세요.',
  cancelled: '이미 취소된 예약입니다. 이력은 보존됩니다.',
  action: '예약 동작을 확인해주세요.',
  changeReason: '변경 사유를 입력해주세요.',
  cancelReason: '취소 사유를 입력해주세요.',
  scope: '반복 예약 변경 범위를 선택해주세요.',
  stale: '다른 창에서 예약을 변경했습니다. 입력 내용은 유지됩니다. 최신 예약을 확인해주세요.',
  customer: '예약할 고객을 선택해주세요.',
  date: '예약 날짜를 확인해주세요.',
  dateRange: '예약 날짜는 2000년부터 2199년 사이에서 선택해주세요.',
  programs: '프로그램을 1개 이상 선택해주세요.',
  program: '사용 가능한 프로그램을 선택해주세요.',
  resource: '사용 가능한 담당자와 관리실을 선택해주세요.',
  time: '하루 안에 끝나는 예약으로 입력해주세요.',
  overlap: '예약을 저장하지 않았습니다. 겹치는 시간·근무 조건을 확인해주세요.',
  noSettings: '실장·원장·본사에서 운영 설정을 저장하면 예약을 시작할 수 있습니다.',
});

export const APPOINTMENT_STORES = [
  'localAppointments',
  'localAppointmentEvents',
  'localAppointmentSettings',
  'appointmentTransactions',
  'customers',
  'programs',
];

export interface SegmentInput {
  programId: string;
  duration: number;
  buffer: number;
  therapistId: string;
  roomId: string;
}

export interface SaveInput {
  id?: string;
  action: 'save' | 'cancel';
  date: string;
  start: number;
  customerId: string;
  segments: SegmentInput[];
  repeatCount?: number;
  intervalWeeks?: number;
  note: string;
  reason: string;
  scope?: 'one' | 'future' | 'all';
  expectedRevisions?: Record<string, number>;
  settingsRevision: number;
}

export interface Finding {
  id: string;
  date: string;
  message: string;
}

export interface AppointmentContext {
  actor: (WriteActor & { displayName?: string }) | null;
  deviceId: string | null;
  /** The device kind is known (desktop client or tablet). */
  deviceKnown: boolean;
  now?: Date;
  /** The external-storage receipt of a journalled edit: the write carries its applied-edit marker. */
  storageReceipt?: StorageReceipt | null;
}

export interface SaveResult {
  records: AppointmentRecord[];
  event: AnyRecord;
  operation: AnyRecord;
}

const fail = (code: string, message: string, members: Record<string, unknown> = {}): never => {
  throw new ClientError(code, message, members);
};

const APPOINTMENT_ROLES = new Set(['therapist', 'director', 'hq']);
const SETTINGS_ROLES = new Set(['director', 'hq']);

const overlaps = (aStart: number, aEnd: number, bStart: number, bEnd: number) => aStart < bEnd && bStart < aEnd;

/** The reasons a booked record needs a look under the settings ("운영 확인"); empty when none. */
export function reviewReasons(record: AppointmentRecord, settings: AppointmentSettings): string[] {
  if (record.status !== 'booked') return [];
  const reasons: string[] = [];
  const day = settings.week[weekdayOf(record.date)];
  if (isClosedDay(settings, record.date)) reasons.push('휴무일');
  else if (day) {
    if (record.start < day.open || record.end > day.close) reasons.push('영업시간 밖');
    if (
      day.breakStart !== null &&
      day.breakEnd !== null &&
      overlaps(record.start, record.end, day.breakStart, day.breakEnd)
    ) {
      reasons.push('휴게시간');
    }
  }
  const weekday = weekdayOf(record.date);
  for (const segment of record.segments) {
    const therapist = settings.therapists.find((t) => t.id === segment.therapistId);
    if (
      !therapist ||
      !therapist.active ||
      !therapist.days.includes(weekday) ||
      segment.start < therapist.from ||
      segment.end > therapist.to
    ) {
      const message = `${therapist?.name ?? segment.therapistName} 근무 확인`;
      if (!reasons.includes(message)) reasons.push(message);
    }
    const room = settings.rooms.find((r) => r.id === segment.roomId);
    if (!room || !room.active) {
      const message = `${room?.name ?? segment.roomName} 사용 확인`;
      if (!reasons.includes(message)) reasons.push(message);
    }
  }
  return reasons;
}

/** Conflicts of `records` with the other booked records of their dates, plus their review reasons. */
export function findConflicts(
  records: AppointmentRecord[],
  existing: AppointmentRecord[],
  settings: AppointmentSettings,
): Finding[] {
  const findings: Finding[] = [];
  const ids = new Set(records.map((r) => r.id));
  // Records of an older app version (no segments) are not on the calendar until adopted.
  const others = withoutKeptOriginals(existing).filter(
    (r) => live(r) && r.status === 'booked' && !ids.has(r.id) && Array.isArray(r.segments),
  );
  for (const record of records) {
    const add = (message: string) => findings.push({ id: record.id, date: record.date, message });
    for (const other of others) {
      if (other.date !== record.date) continue;
      if (other.customerId === record.customerId && overlaps(record.start, record.end, other.start, other.end)) {
        add(`${other.customerName} 고객 예약 겹침`);
      }
      for (const mine of record.segments) {
        for (const theirs of other.segments) {
          if (!overlaps(mine.start, mine.end, theirs.start, theirs.end)) continue;
          const span = `(${clock(theirs.start)}–${clock(theirs.end)})`;
          if (mine.therapistId === theirs.therapistId) add(`${theirs.therapistName} 시간 겹침 ${span}`);
          if (mine.roomId === theirs.roomId) add(`${theirs.roomName} 시간 겹침 ${span}`);
        }
      }
    }
    for (const reason of reviewReasons(record, settings)) add(reason);
  }
  return findings;
}

function checkDate(date: string): void {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date ?? '');
  if (!match) fail('DATE', APPOINTMENT_MESSAGES.date);
  const [y, m, d] = [Number(match![1]), Number(match![2]), Number(match![3])];
  const parsed = new Date(Date.UTC(y, m - 1, d));
  if (parsed.getUTCMonth() !== m - 1 || parsed.getUTCDate() !== d) fail('DATE', APPOINTMENT_MESSAGES.date);
  if (date < '2000-01-01' || date > '2199-12-31') fail('DATE', APPOINTMENT_MESSAGES.dateRange);
}

const inRange = (value: unknown, min: number, max: number) =>
  Number.isInteger(value) && (value as number) >= min && (value as number) <= max;

/** Lays the program rows back to back from `start`. */
export function layoutSegments(
  start: number,
  inputs: SegmentInput[],
  names: { program: (id: string) => string; therapist: (id: string) => string; room: (id: string) => string },
): Segment[] {
  let at = start;
  return inputs.map((input) => {
    const segment: Segment = {
      programId: input.programId,
      programName: names.program(input.programId),
      duration: input.duration,
      buffer: input.buffer,
      therapistId: input.therapistId,
      therapistName: names.therapist(input.therapistId),
      roomId: input.roomId,
      roomName: names.room(input.roomId),
      start: at,
      careEnd: at + input.duration,
      end: at + input.duration + input.buffer,
    };
    at = segment.end;
    return segment;
  });
}

export function newId(prefix: string): string {
  return `${prefix}-${crypto.randomUUID()}`;
}

export async function readSettings(tx: ClinicTransaction, storeId: string): Promise<AppointmentSettings> {
  const stored = (await tx.objectStore('localAppointmentSettings').get(storeId)) as AppointmentSettings | undefined;
  return stored ?? defaultSettings(storeId);
}

/** One change kept in the shop's appointment history, by the context's actor at `at`. */
export interface EventChange {
  action: string;
  reason: string;
  scope: string;
  before: unknown[];
  after: unknown[];
}

export async function putEvent(
  tx: ClinicTransaction,
  storeId: string,
  context: AppointmentContext,
  at: string,
  change: EventChange,
): Promise<AnyRecord & { id: string }> {
  const actor = context.actor!;
  const event = {
    id: newId('APT-EVENT'),
    storeId,
    action: change.action,
    reason: change.reason,
    scope: change.scope,
    actorId: actor.id,
    actorName: actor.displayName ?? actor.id,
    occurredAt: at,
    before: change.before,
    after: change.after,
  };
  await tx.objectStore('localAppointmentEvents').put(event);
  return event;
}

export function operationRecord(
  kind: string,
  eventId: string,
  storeId: string,
  context: AppointmentContext,
  at: string,
  input: unknown,
  generatedIds: string[],
  original: AnyRecord,
): AnyRecord {
  const actor = context.actor!;
  return {
    id: eventId,
    storeId,
    state: 'pending',
    operation: {
      schema: OPERATION_SCHEMA,
      id: eventId,
      kind,
      storeId,
      deviceId: context.deviceId,
      author: {
        id: actor.id,
        role: actor.role,
        displayName: actor.displayName ?? actor.id,
        authorizationId: actor.authGrantId ?? null,
      },
      authoredAt: at,
      input,
      generatedIds,
      original,
    },
    decision: null,
  };
}

export async function saveAppointmentIn(
  tx: ClinicTransaction,
  input: SaveInput,
  context: AppointmentContext,
): Promise<SaveResult> {
  const actor = context.actor;
  if (!actor || actor.authenticated !== true || !APPOINTMENT_ROLES.has(actor.role))
    fail('AUTH', APPOINTMENT_MESSAGES.auth);
  if (!context.deviceKnown) fail('DEVICE', APPOINTMENT_MESSAGES.device);
  const now = context.now ?? new Date();
  const at = now.toISOString();
  const storeId = actor!.storeId;
  const settings = await readSettings(tx, storeId);
  if (!settings.configured) fail('SETUP', APPOINTMENT_MESSAGES.setup);
  if (input.settingsRevision !== settings.revision) fail('STALE', APPOINTMENT_MESSAGES.settingsStale);

  const store = tx.objectStore('localAppointments');
  // A kept original is no booking of the shop: it can neither be changed nor join a series' change.
  const all = withoutKeptOriginals((await store.index('storeId').getAll(storeId)) as AppointmentRecord[]).filter(live);
  let existing: AppointmentRecord | null = null;
  if (input.id) {
    existing = all.find((r) => r.id === input.id) ?? null;
    if (!existing) fail('MISSING', APPOINTMENT_MESSAGES.missing);
    if (existing!.status === 'cancelled') fail('CANCELLED', APPOINTMENT_MESSAGES.cancelled);
  }
  if (input.action !== 'save' && !(input.action === 'cancel' && existing)) fail('INPUT', APPOINTMENT_MESSAGES.action);
  const reason = (input.reason ?? '').trim();
  if (existing && reason === '') {
    fail('REASON', input.action === 'cancel' ? APPOINTMENT_MESSAGES.cancelReason : APPOINTMENT_MESSAGES.changeReason);
  }
  if (reason.length > 500) fail('INPUT', checkFieldMessage('변경 사유'));

  let scoped: AppointmentRecord[] = [];
  if (existing) {
    const scope = input.scope ?? 'one';
    if (!['one', 'future', 'all'].includes(scope)) fail('INPUT', APPOINTMENT_MESSAGES.scope);
    if (scope === 'one' || !existing.seriesId) scoped = [existing];
    else {
      scoped = all.filter(
        (r) =>
          r.seriesId === existing!.seriesId && r.status === 'booked' && (scope === 'all' || r.date >= existing!.date),
      );
    }
    scoped.sort((a, b) => a.date.localeCompare(b.date) || a.start - b.start);
    for (const record of scoped) {
      if (input.expectedRevisions?.[record.id] !== record.revision) fail('STALE', APPOINTMENT_MESSAGES.stale);
    }
  }

  const stamp = (record: AppointmentRecord, previous: AppointmentRecord | null): AppointmentRecord => ({
    ...record,
    storeId,
    revision: (previous?.revision ?? 0) + 1,
    createdAt: previous?.createdAt ?? at,
    createdBy: previous?.createdBy ?? actor!.id,
    updatedAt: at,
    updatedBy: actor!.id,
  });

  let records: AppointmentRecord[];
  if (input.action === 'cancel') {
    records = scoped.map((r) => stamp({ ...r, status: 'cancelled', cancellationReason: reason }, r));
  } else {
    const customer = (await tx.objectStore('customers').get(input.customerId)) as AnyRecord | undefined;
    const customerOk = customer && live(customer) && str(customer.storeId) === storeId && !isArchived(customer);
    if (!customerOk && input.customerId !== existing?.customerId) fail('CUSTOMER', APPOINTMENT_MESSAGES.customer);
    checkDate(input.date);
    if (!inRange(input.start, 0, 1439)) fail('INPUT', checkFieldMessage('시작 시간'));
    if (!Array.isArray(input.segments) || input.segments.length < 1 || input.segments.length > 12) {
      fail('INPUT', APPOINTMENT_MESSAGES.programs);
    }
    const programs = ((await tx.objectStore('programs').getAll()) as AnyRecord[]).filter(
      (p) => live(p) && str(p.storeId) === storeId,
    );
    const usedBefore = new Set(existing?.segments.map((s) => s.programId) ?? []);
    for (const segment of input.segments) {
      const program = programs.find((p) => p.id === segment.programId);
      if (!(program && program.active !== false) && !usedBefore.has(segment.programId)) {
        fail('PROGRAM', APPOINTMENT_MESSAGES.program);
      }
      if (!inRange(segment.duration, 1, 720)) fail('INPUT', checkFieldMessage('관리 시간'));
      if (!inRange(segment.buffer, 0, 240)) fail('INPUT', checkFieldMessage('정리 시간'));
      const therapist = settings.therapists.find((t) => t.id === segment.therapistId && t.active);
      const room = settings.rooms.find((r) => r.id === segment.roomId && r.active);
      if (!therapist || !room) fail('RESOURCE', APPOINTMENT_MESSAGES.resource);
    }
    const oldName = (id: string) => existing?.segments.find((s) => s.programId === id)?.programName ?? id;
    const segments = layoutSegments(input.start, input.segments, {
      program: (id) => str(programs.find((p) => p.id === id)?.name) || oldName(id),
      therapist: (id) => settings.therapists.find((t) => t.id === id)?.name ?? id,
      room: (id) => settings.rooms.find((r) => r.id === id)?.name ?? id,
    });
    const end = segments[segments.length - 1].end;
    if (end > 1440) fail('TIME', APPOINTMENT_MESSAGES.time);
    const base = {
      start: input.start,
      end,
      customerId: customerOk ? input.customerId : existing!.customerId,
      customerName: customerOk ? str(customer!.name) : existing!.customerName,
      segments,
      note: (input.note ?? '').slice(0, 1000),
      status: 'booked' as const,
    };
    if (existing) {
      const shift = Math.round(
        (Date.parse(`${input.date}T00:00:00Z`) - Date.parse(`${existing.date}T00:00:00Z`)) / 86_400_000,
      );
      records = scoped.map((r) =>
        stamp({ ...r, ...base, date: r.id === existing!.id ? input.date : addDays(r.date, shift) }, r),
      );
    } else {
      const count = input.repeatCount ?? 1;
      const interval = input.intervalWeeks ?? 1;
      if (!inRange(count, 1, 52)) fail('INPUT', checkFieldMessage('반복 횟수'));
      if (!inRange(interval, 1, 12)) fail('INPUT', checkFieldMessage('반복 간격'));
      const seriesId = count > 1 ? newId('SERIES') : null;
      records = Array.from({ length: count }, (_, i) =>
        stamp(
          { id: newId('APT'), seriesId, date: addDays(input.date, i * 7 * interval), ...base } as AppointmentRecord,
          null,
        ),
      );
      for (const record of records) checkDate(record.date);
    }
    const findings = findConflicts(records, all, settings);
    if (findings.length > 0) fail('OVERLAP', APPOINTMENT_MESSAGES.overlap, { findings });
  }

  for (const record of records) await store.put(record);
  const event = await putEvent(tx, storeId, context, at, {
    action: input.action === 'cancel' ? 'cancel' : existing ? 'update' : 'create',
    reason,
    scope: existing ? (input.scope ?? 'one') : 'new',
    before: scoped,
    after: records,
  });
  const eventId = event.id;
  const operation = operationRecord(
    'appointment',
    eventId,
    storeId,
    context,
    at,
    input,
    existing ? [] : records.map((r) => r.id),
    { records, event },
  );
  await tx.objectStore('appointmentTransactions').put(operation);
  return { records, event, operation };
}

export function saveAppointment(
  db: ClinicDatabase,
  input: SaveInput,
  context: AppointmentContext,
): Promise<SaveResult> {
  return db.run([...APPOINTMENT_STORES, 'syncMeta'], 'readwrite', (tx) =>
    withAppliedEditMarker(tx, db.name, context.storageReceipt, () => saveAppointmentIn(tx, input, context)),
  );
}

/** Saves the operating settings (directors and headquarters); answers the stored settings. */
export async function saveSettingsIn(
  tx: ClinicTransaction,
  settings: AppointmentSettings,
  context: AppointmentContext,
): Promise<AppointmentSettings> {
  const actor = context.actor;
  if (!actor || actor.authenticated !== true || !SETTINGS_ROLES.has(actor.role)) fail('ROLE', SETTINGS_MESSAGES.role);
  const storeId = actor!.storeId;
  const stored = await readSettings(tx, storeId);
  if (settings.revision !== stored.revision) fail('STALE', SETTINGS_MESSAGES.stale);
  validateSettings(settings);
  const at = (context.now ?? new Date()).toISOString();
  // Entries removed by the editor stay, inactive, so old appointments still name them.
  const keepRemoved = <T extends { id: string; active: boolean }>(next: T[], before: T[]) => [
    ...next,
    ...before.filter((entry) => !next.some((n) => n.id === entry.id)).map((entry) => ({ ...entry, active: false })),
  ];
  const next: AppointmentSettings = {
    ...settings,
    id: storeId,
    storeId,
    revision: stored.revision + 1,
    configured: true,
    closedDates: [...settings.closedDates].sort(),
    therapists: keepRemoved(settings.therapists, stored.therapists),
    rooms: keepRemoved(settings.rooms, stored.rooms),
  };
  await putRecord(
    tx,
    'localAppointmentSettings',
    { ...next } as unknown as AnyRecord & { id: string },
    {
      deviceId: context.deviceId,
      actorStoreId: storeId,
    },
    next.revision,
  );
  const event = await putEvent(tx, storeId, context, at, {
    action: 'settings',
    reason: '',
    scope: 'all',
    before: [stored],
    after: [next],
  });
  const eventId = event.id;
  await tx
    .objectStore('appointmentTransactions')
    .put(operationRecord('settings', eventId, storeId, context, at, settings, [], { settings: next, event }));
  return next;
}

export function saveSettings(
  db: ClinicDatabase,
  settings: AppointmentSettings,
  context: AppointmentContext,
): Promise<AppointmentSettings> {
  return db.run(
    ['localAppointmentSettings', 'localAppointmentEvents', 'appointmentTransactions', 'syncMeta'],
    'readwrite',
    (tx) => withAppliedEditMarker(tx, db.name, context.storageReceipt, () => saveSettingsIn(tx, settings, context)),
  );
}

/** How many booked appointments would need review under `settings`. */
export function affectedCount(records: AppointmentRecord[], settings: AppointmentSettings): number {
  return withoutKeptOriginals(records).filter(
    (r) => live(r) && r.status === 'booked' && reviewReasons(r, settings).length > 0,
  ).length;
}

export { APPOINTMENT_ROLES, SETTINGS_ROLES };
