/** Appointment records and the link a visit keeps to the appointment it was made for. */
import { ClientError } from '../../base/errors';

export interface Segment {
  programId: string;
  programName: string;
  duration: number;
  buffer: number;
  therapistId: string;
  therapistName: string;
  roomId: string;
  roomName: string;
  start: number;
  careEnd: number;
  end: number;
}

export interface AppointmentRecord {
  id: string;
  storeId: string;
  seriesId: string | null;
  date: string;
  start: number;
  end: number;
  customerId: string;
  customerName: string;
  segments: Segment[];
  note: string;
  status: 'booked' | 'cancelled';
  cancellationReason?: string | null;
  revision: number;
  createdAt: string;
  createdBy: string;
  updatedAt: string;
  updatedBy: string;
  syncDisposition?: 'local_original_only';
  deletedAt?: string | null;
  reviewReasons?: string[];
}

export const LINK_SCHEMA = 'QV-APPOINTMENT-VISIT-1';
export const LINK_MESSAGES = Object.freeze({
  stale: '선택한 예약이 변경되거나 취소되었습니다. 작성 내용은 유지됩니다. 예약을 다시 선택해주세요.',
  scope: '선택 고객과 현재 매장의 예약을 골라주세요.',
});

const SNAPSHOT_MEMBERS = [
  'id',
  'storeId',
  'customerId',
  'customerName',
  'seriesId',
  'date',
  'start',
  'end',
  'segments',
  'note',
  'status',
  'revision',
  'createdAt',
  'createdBy',
  'updatedAt',
  'updatedBy',
] as const;

export function appointmentSnapshot(record: AppointmentRecord): Record<string, unknown> {
  return Object.fromEntries(SNAPSHOT_MEMBERS.map((key) => [key, record[key] ?? null]));
}

/**
 * The link of a visit to the chosen appointment; the choice must still equal the
 * stored appointment, be booked, and belong to the chosen customer and store.
 */
export function appointmentLink(
  chosen: AppointmentRecord,
  stored: AppointmentRecord | null,
  scope: { customerId: string; storeId: string },
  requestId: string,
  linkedAt: string,
): Record<string, unknown> {
  if (
    !stored ||
    (stored.deletedAt ?? null) !== null ||
    stored.status !== 'booked' ||
    JSON.stringify(appointmentSnapshot(stored)) !== JSON.stringify(appointmentSnapshot(chosen))
  ) {
    throw new ClientError('APPOINTMENT_LINK_STALE', LINK_MESSAGES.stale);
  }
  if (
    stored.customerId !== scope.customerId ||
    stored.storeId !== scope.storeId ||
    stored.syncDisposition === 'local_original_only'
  ) {
    throw new ClientError('APPOINTMENT_LINK_SCOPE', LINK_MESSAGES.scope);
  }
  return { schema: LINK_SCHEMA, snapshot: appointmentSnapshot(stored), requestId, linkedAt };
}
