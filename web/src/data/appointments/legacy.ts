/**
 * Appointments written by an app version before the operation log ("업데이트 전 기기 예약"): found in
 * the device's appointments by their older form, and adopted as new appointments under the
 * current operating settings with one pending "legacy" operation. The older records themselves
 * are never changed here; once the hub acknowledges the adoption they are kept apart as device
 * originals.
 *
 * The older form: one program per appointment with `programId`, `programName`, `therapistId`,
 * `therapistName`, `roomId`, `roomName` and either `duration` or `end` (minutes), beside `id`,
 * `storeId`, `date`, `start`, `customerId`, `customerName`, `note`, `status`, `createdAt`; no
 * `segments` list and no `revision`. A record with segments but without a revision counts as
 * older too (it never entered the log).
 */
import { ClientError } from '../../base/errors';
import type { ClinicDatabase } from '../clinicDb';
import { live, str, type AnyRecord } from '../customers/common';
import { withAppliedEditMarker } from '../editReplay';
import type { OperationEntry } from './exchange';
import type { AppointmentRecord } from './link';
import { soleCustomer } from './review';
import {
  APPOINTMENT_MESSAGES,
  findConflicts,
  layoutSegments,
  newId,
  operationRecord,
  putEvent,
  readSettings,
  type AppointmentContext,
  type Finding,
  type SegmentInput,
} from './save';
import { clock, type AppointmentSettings } from './settings';

export const MAX_LEGACY_AT_ONCE = 100;

export const LEGACY_MESSAGES = Object.freeze({
  title: '업데이트 전 기기 예약 ',
  hint: '이전 버전에서 저장한 예약입니다. 현재 운영 설정의 새 예약으로 추가하고, 기존 원본은 이 기기에 보관합니다.',
  limit: '한 번에 100건까지 추가합니다. 나머지는 추가한 뒤 다시 확인해주세요.',
  confirm: '현재 운영 설정의 새 예약으로 추가할 내용인지 확인했습니다. 기존 원본은 보관합니다.',
  confirmMissing: '확인 항목을 선택해주세요.',
  reason: '변경 사유를 입력해주세요.',
  reasonLength: '사유는 500자 이내로 입력해주세요.',
  changed: '예약 목록이 바뀌었습니다. 새로고침 후 다시 확인해주세요.',
  tooMany: '한 번에 100건까지 추가할 수 있습니다.',
  unplaceable:
    '현재 설정으로 옮길 수 없는 예약이 있습니다. 아래 내용을 확인하고 담당자·관리실 설정을 맞춘 뒤 다시 추가해주세요.',
  therapist: '담당자를 현재 운영 설정에서 찾지 못했습니다',
  room: '관리실을 현재 운영 설정에서 찾지 못했습니다',
  date: '예약 날짜를 확인해주세요',
  start: '시작 시간을 확인해주세요',
  duration: '관리 시간을 확인해주세요',
  programs: '프로그램 정보가 없습니다',
  time: '하루 안에 끝나지 않습니다',
});

const whole = (value: unknown, min: number, max: number): value is number =>
  Number.isSafeInteger(value) && (value as number) >= min && (value as number) <= max;

/** True for a live record of the older form that was not kept apart already. */
export function isLegacyAppointment(record: AnyRecord): boolean {
  if (!live(record) || record.syncDisposition === 'local_original_only') return false;
  const segments = record.segments;
  return !Array.isArray(segments) || segments.length === 0 || !whole(record.revision, 1, Number.MAX_SAFE_INTEGER);
}

/** True for a record the calendar and the conflict check can read: segments and a revision. */
export function isCurrentAppointment(record: AnyRecord): boolean {
  return (
    Array.isArray(record.segments) && record.segments.length > 0 && whole(record.revision, 1, Number.MAX_SAFE_INTEGER)
  );
}

/** The store's older records not yet named by an adoption, oldest first. */
export function legacyAppointments(records: AnyRecord[], entries: OperationEntry[], storeId: string): AnyRecord[] {
  const named = new Set<string>();
  for (const entry of entries) {
    if (entry.storeId !== storeId || entry.operation.kind !== 'legacy') continue;
    const ids = (entry.operation.original as { legacyIds?: unknown } | undefined)?.legacyIds;
    if (Array.isArray(ids)) for (const id of ids) named.add(String(id));
  }
  return records
    .filter((r) => str(r.storeId) === storeId && isLegacyAppointment(r) && !named.has(str(r.id)))
    .sort(
      (a, b) =>
        str(a.date).localeCompare(str(b.date)) ||
        Number(a.start ?? 0) - Number(b.start ?? 0) ||
        str(a.id).localeCompare(str(b.id)),
    );
}

interface LegacyLine {
  programId: string;
  programName: string;
  duration: unknown;
  buffer: unknown;
  therapistId: string;
  therapistName: string;
  roomId: string;
  roomName: string;
}

/** The program lines of an older record: its segments, or its one program. */
export function legacyLines(record: AnyRecord): LegacyLine[] {
  const line = (source: AnyRecord, duration: unknown): LegacyLine => ({
    programId: str(source.programId),
    programName: str(source.programName),
    duration,
    buffer: source.buffer ?? 0,
    therapistId: str(source.therapistId),
    therapistName: str(source.therapistName),
    roomId: str(source.roomId),
    roomName: str(source.roomName),
  });
  if (Array.isArray(record.segments) && record.segments.length > 0) {
    return (record.segments as AnyRecord[]).map((segment) => line(segment, segment.duration));
  }
  if (!str(record.programId) && !str(record.programName)) return [];
  const span =
    whole(record.end, 1, 1440) && whole(record.start, 0, 1439)
      ? (record.end as number) - (record.start as number)
      : null;
  return [line(record, record.duration ?? span)];
}

/** A therapist or room of the current settings by the older record's id, else by its exact name. */
function place<T extends { id: string; name: string }>(list: T[], id: string, name: string): T | null {
  return (
    list.find((entry) => entry.id === id) ??
    (name.trim() ? list.find((entry) => entry.name === name.trim()) : undefined) ??
    null
  );
}

function realDate(date: string): boolean {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!match) return false;
  const [y, m, d] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const parsed = new Date(Date.UTC(y, m - 1, d));
  return parsed.getUTCMonth() === m - 1 && parsed.getUTCDate() === d && date >= '2000-01-01' && date <= '2199-12-31';
}

export interface AdoptionPlan {
  records: AppointmentRecord[];
  /** Older records that cannot be placed under the current settings, with the reason. */
  problems: Finding[];
}

/**
 * The new appointments of the chosen older records under `settings`: booked ones become new
 * booked appointments (new id, revision 1, the older id kept as `adoptedFrom`); cancelled ones
 * add nothing and are only kept apart once the adoption is acknowledged.
 */
export function adoptionPlan(
  legacy: AnyRecord[],
  settings: AppointmentSettings,
  programs: AnyRecord[],
  stamp: { actorId: string; at: string; newId: () => string },
): AdoptionPlan {
  const records: AppointmentRecord[] = [];
  const problems: Finding[] = [];
  for (const old of legacy) {
    if (old.status === 'cancelled') continue;
    const date = str(old.date);
    const start = old.start;
    const label = `${date} ${whole(start, 0, 1439) ? clock(start) : ''} ${str(old.customerName)}`
      .replace(/\s+/g, ' ')
      .trim();
    const problem = (message: string) => problems.push({ id: str(old.id), date, message: `${label}: ${message}` });
    if (!realDate(date)) {
      problem(LEGACY_MESSAGES.date);
      continue;
    }
    if (!whole(start, 0, 1439)) {
      problem(LEGACY_MESSAGES.start);
      continue;
    }
    const lines = legacyLines(old);
    if (lines.length === 0 || lines.length > 12) {
      problem(LEGACY_MESSAGES.programs);
      continue;
    }
    const inputs: SegmentInput[] = [];
    for (const line of lines) {
      const therapist = place(settings.therapists, line.therapistId, line.therapistName);
      const room = place(settings.rooms, line.roomId, line.roomName);
      if (!whole(line.duration, 1, 720)) problem(LEGACY_MESSAGES.duration);
      else if (!therapist)
        problem(`${LEGACY_MESSAGES.therapist} (${line.therapistName || line.therapistId || '미지정'})`);
      else if (!room) problem(`${LEGACY_MESSAGES.room} (${line.roomName || line.roomId || '미지정'})`);
      else {
        inputs.push({
          programId: line.programId,
          duration: line.duration,
          buffer: whole(line.buffer, 0, 240) ? line.buffer : 0,
          therapistId: therapist.id,
          roomId: room.id,
        });
        continue;
      }
      break;
    }
    if (inputs.length !== lines.length) continue;
    const segments = layoutSegments(start, inputs, {
      program: (id) =>
        str(programs.find((p) => str(p.id) === id)?.name) ||
        lines.find((l) => l.programId === id)?.programName ||
        '과거 프로그램',
      therapist: (id) => settings.therapists.find((t) => t.id === id)?.name ?? id,
      room: (id) => settings.rooms.find((r) => r.id === id)?.name ?? id,
    });
    const end = segments[segments.length - 1].end;
    if (end > 1440) {
      problem(LEGACY_MESSAGES.time);
      continue;
    }
    records.push({
      id: stamp.newId(),
      storeId: settings.storeId,
      seriesId: null,
      date,
      start,
      end,
      customerId: str(old.customerId),
      customerName: str(old.customerName),
      segments,
      note: str(old.note).slice(0, 1000),
      status: 'booked',
      cancellationReason: null,
      revision: 1,
      createdAt: stamp.at,
      createdBy: stamp.actorId,
      updatedAt: stamp.at,
      updatedBy: stamp.actorId,
      adoptedFrom: str(old.id),
    } as AppointmentRecord);
  }
  return { records, problems };
}

export interface AdoptionInput {
  legacyIds: string[];
  reason: string;
  confirmed: boolean;
  settingsRevision: number;
  /** The customer of every adopted record, when they are one: a journalled copy names them. */
  customerId?: string;
}

/** The adoption of `records` (older records of the store) with the person's reason and confirmation. */
export function adoptionRequest(
  records: AnyRecord[],
  fields: Omit<AdoptionInput, 'legacyIds' | 'customerId'>,
): AdoptionInput {
  const customerId = soleCustomer(records);
  return { legacyIds: records.map((r) => str(r.id)), ...fields, ...(customerId ? { customerId } : {}) };
}

const fail = (code: string, message: string, members: Record<string, unknown> = {}): never => {
  throw new ClientError(code, message, members);
};

const ADOPTING_ROLES = new Set(['therapist', 'director', 'hq']);

/**
 * Adopts the named older records (at most 100) in one transaction: the new appointments, one
 * "create" event whose `before` holds the older records, and one pending "legacy" operation.
 * Answers the new records and the conflicts they have with the calendar (shown, not refused:
 * the older bookings exist already). Under a journalled edit's receipt the transaction carries
 * its applied-edit marker, and a replay writes nothing again.
 */
export function adoptLegacy(
  db: ClinicDatabase,
  input: AdoptionInput,
  context: AppointmentContext,
): Promise<{ records: AppointmentRecord[]; findings: Finding[] }> {
  return db.run(
    [
      'localAppointments',
      'localAppointmentSettings',
      'localAppointmentEvents',
      'appointmentTransactions',
      'programs',
      'syncMeta',
    ],
    'readwrite',
    (tx) =>
      withAppliedEditMarker(tx, db.name, context.storageReceipt, async () => {
        const actor = context.actor;
        if (!actor || actor.authenticated !== true || !ADOPTING_ROLES.has(actor.role))
          fail('AUTH', APPOINTMENT_MESSAGES.auth);
        if (!context.deviceKnown) fail('DEVICE', APPOINTMENT_MESSAGES.device);
        const storeId = actor!.storeId;
        const settings = await readSettings(tx, storeId);
        if (!settings.configured) fail('SETUP', APPOINTMENT_MESSAGES.setup);
        if (input.settingsRevision !== settings.revision) fail('STALE', APPOINTMENT_MESSAGES.settingsStale);
        const reason = (input.reason ?? '').trim();
        if (!reason) fail('REASON', LEGACY_MESSAGES.reason);
        if (reason.length > 500) fail('REASON', LEGACY_MESSAGES.reasonLength);
        if (input.confirmed !== true) fail('CONFIRM', LEGACY_MESSAGES.confirmMissing);
        const ids = [...new Set(input.legacyIds ?? [])];
        if (ids.length === 0) fail('STALE', LEGACY_MESSAGES.changed);
        if (ids.length > MAX_LEGACY_AT_ONCE) fail('INPUT', LEGACY_MESSAGES.tooMany);
        const all = (
          (await tx.objectStore('localAppointments').index('storeId').getAll(storeId)) as AnyRecord[]
        ).filter(live);
        const entries = (await tx.objectStore('appointmentTransactions').getAll()) as OperationEntry[];
        const open = legacyAppointments(all, entries, storeId);
        const chosen = ids.map((id) => open.find((r) => str(r.id) === id));
        if (chosen.some((r) => !r)) fail('STALE', LEGACY_MESSAGES.changed);
        const programs = ((await tx.objectStore('programs').getAll()) as AnyRecord[]).filter(
          (p) => live(p) && str(p.storeId) === storeId,
        );
        const at = (context.now ?? new Date()).toISOString();
        const plan = adoptionPlan(chosen as AnyRecord[], settings, programs, {
          actorId: actor!.id,
          at,
          newId: () => newId('APT'),
        });
        if (plan.problems.length > 0) fail('LEGACY', LEGACY_MESSAGES.unplaceable, { findings: plan.problems });
        const current = all.filter(isCurrentAppointment) as unknown as AppointmentRecord[];
        const findings = findConflicts(plan.records, current, settings);
        for (const record of plan.records) await tx.objectStore('localAppointments').put(record);
        const event = await putEvent(tx, storeId, context, at, {
          action: 'create',
          reason,
          scope: 'new',
          before: chosen,
          after: plan.records,
        });
        const eventId = event.id;
        await tx.objectStore('appointmentTransactions').put(
          operationRecord(
            'legacy',
            eventId,
            storeId,
            context,
            at,
            { legacyIds: ids, reason },
            plan.records.map((r) => r.id),
            { records: plan.records, legacyIds: ids, event },
          ),
        );
        return { records: plan.records, findings };
      }),
  );
}
