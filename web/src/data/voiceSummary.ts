/**
 * A confirmed consultation summary on the visit's care record: the checks of the hub's
 * answers to "confirm" and "mark_applied", and the write of the summary reference and
 * its special-note line. The reference is what ties the care record to the recording;
 * the same reference written twice is one reference.
 */
import { ClientError } from '../base/errors';
import { isRecord } from '../base/records';
import { putRecord, type ClinicDatabase, type ClinicTransaction } from './clinicDb';
import { withAppliedEditMarker, type StorageReceipt } from './editReplay';
import { live, str, type AnyRecord, type WriteActor } from './customers/common';
import { recordChange } from './sync/outbox';
import { voiceErrorText, type VoiceSegment } from './voiceRecords';

export const MAX_SUMMARY_REFS = 50;
export const MAX_SUMMARY_BYTES = 12_000;
export const SUMMARY_LINE_PREFIX = '[상담 녹음 확정 요약] ';
export const SUMMARY_REF_CONFLICT = '이미 저장된 음성 요약 식별자의 내용 또는 귀속이 다릅니다.';
export const CARE_RECORD_STALE =
  '관리 기록이 다른 편집에서 변경되었습니다. 음성 요약은 보존되어 다시 적용할 수 있습니다.';
export const SUMMARY_LIMIT = '한 관리기록에는 음성 요약을 50개까지 저장할 수 있습니다.';
export const APPLIED_CONFIRMED = '방문 관리기록과 PC 반영을 확인했습니다.';
export const APPLIED_PENDING_PC = '방문 관리기록에 저장했습니다. PC 확인까지 원음을 보관합니다.';
export const OTHER_VISIT_QUESTION =
  '의 원래 방문 관리기록에 반영합니다. 현재 화면의 다른 방문에는 반영하지 않습니다. 계속할까요?';

export interface VoiceSummaryRef {
  summaryId: string;
  segmentId: string;
  recordingId: string;
  contentHash: string;
  text: string;
  actorId: string;
  confirmedAt: string;
}

export interface VisitScope {
  customerId: string;
  visitId: string;
}

/** A failure of the client's own checks that carries a text of its own rather than the code's. */
export class VoiceCheckError extends ClientError {}

export const voiceFailure = (code: string, message?: string): ClientError =>
  message === undefined ? new ClientError(code, voiceErrorText(code)) : new VoiceCheckError(code, message);

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

/**
 * The segment the hub answered to "confirm": the same segment, recording and audio,
 * the confirmed text as its draft, and a confirmed summary id and time.
 */
export function checkConfirmed(before: VoiceSegment, answer: unknown, text: string): VoiceSegment {
  if (
    !isRecord(answer) ||
    answer.segmentId !== before.segmentId ||
    answer.recordingId !== before.recordingId ||
    answer.contentHash !== before.contentHash ||
    answer.summaryDraft !== text ||
    typeof answer.confirmedSummaryId !== 'string' ||
    answer.confirmedSummaryId === '' ||
    typeof answer.confirmedAt !== 'string' ||
    Number.isNaN(Date.parse(answer.confirmedAt))
  ) {
    throw voiceFailure('VOICE_SCOPE_MISMATCH');
  }
  return answer as unknown as VoiceSegment;
}

/** The reference a confirmed segment puts on the care record. */
export function summaryRefOf(segment: VoiceSegment, fallbackActorId: string): VoiceSummaryRef {
  return {
    summaryId: str(segment.confirmedSummaryId),
    segmentId: segment.segmentId,
    recordingId: segment.recordingId,
    contentHash: segment.contentHash,
    text: str(segment.summaryDraft),
    actorId: str(segment.confirmedActorId) || fallbackActorId,
    confirmedAt: str(segment.confirmedAt),
  };
}

const sameRef = (a: VoiceSummaryRef, b: AnyRecord) =>
  a.summaryId === b.summaryId &&
  a.segmentId === b.segmentId &&
  a.recordingId === b.recordingId &&
  a.contentHash === b.contentHash &&
  a.text === b.text &&
  a.actorId === b.actorId &&
  a.confirmedAt === b.confirmedAt;

/** The special note with the summary line appended after the existing note. */
export function noteWithSummary(note: string, text: string): string {
  const kept = note.replace(/\s+$/, '');
  return `${kept === '' ? '' : `${kept}\n`}${SUMMARY_LINE_PREFIX}${text}`;
}

export interface AppliedSummary {
  careRecordId: string;
  summaryId: string;
  contentHash: string;
  scope: VisitScope;
  appliedAt: string;
  /** False when the identical reference was already on the record. */
  written: boolean;
}

export interface ApplyContext {
  actor: WriteActor;
  deviceId: string | null;
  now?: Date;
  /** The care record revision the caller read; a different stored one refuses the write. */
  expectedRevision?: number;
  /** The edit journal's receipt when the write is applied from external storage's journal. */
  storageReceipt?: StorageReceipt | null;
}

export async function applyVoiceSummaryIn(
  tx: ClinicTransaction,
  scope: VisitScope,
  ref: VoiceSummaryRef,
  context: ApplyContext,
): Promise<AppliedSummary> {
  if (ref.text.trim() === '' || utf8Length(ref.text) > MAX_SUMMARY_BYTES || ref.summaryId === '') {
    throw voiceFailure('VOICE_INVALID_INPUT');
  }
  const visit = (await tx.objectStore('visits').get(scope.visitId)) as AnyRecord | undefined;
  if (
    !visit ||
    !live(visit) ||
    str(visit.customerId) !== scope.customerId ||
    str(visit.storeId) !== context.actor.storeId
  ) {
    throw voiceFailure('VOICE_SCOPE_MISMATCH');
  }
  const id = `CARE-${scope.visitId}`;
  const stored = (await tx.objectStore('careRecords').get(id)) as AnyRecord | undefined;
  const current = stored && live(stored) ? stored : null;
  if (current && (str(current.customerId) !== scope.customerId || str(current.storeId) !== context.actor.storeId)) {
    throw voiceFailure('VOICE_SCOPE_MISMATCH');
  }
  if (context.expectedRevision !== undefined && (current ? Number(current.revision) : 0) !== context.expectedRevision) {
    throw voiceFailure('STALE_REVISION', CARE_RECORD_STALE);
  }
  const refs = Array.isArray(current?.voiceSummaryRefs) ? (current.voiceSummaryRefs as AnyRecord[]) : [];
  const now = (context.now ?? new Date()).toISOString();
  const result = (written: boolean): AppliedSummary => ({
    careRecordId: id,
    summaryId: ref.summaryId,
    contentHash: ref.contentHash,
    scope: { ...scope },
    appliedAt: now,
    written,
  });
  const existing = refs.find((entry) => entry.summaryId === ref.summaryId || entry.segmentId === ref.segmentId);
  if (existing) {
    if (sameRef(ref, existing)) return result(false);
    throw voiceFailure('VOICE_SUMMARY_CONFLICT', SUMMARY_REF_CONFLICT);
  }
  if (refs.length >= MAX_SUMMARY_REFS) throw voiceFailure('VOICE_SUMMARY_LIMIT', SUMMARY_LIMIT);
  const responsible = str(current?.responsibleStaffId) || str(visit.responsibleStaffId) || context.actor.id;
  const record = await putRecord<AnyRecord>(
    tx,
    'careRecords',
    {
      ...(current ?? { status: 'draft', responsibleStaffId: responsible, therapistId: responsible }),
      id,
      storeId: context.actor.storeId,
      customerId: scope.customerId,
      visitId: scope.visitId,
      voiceSummaryRefs: [...refs, { ...ref }],
      specialNote: noteWithSummary(str(current?.specialNote), ref.text),
      lastEditedByStaffId: context.actor.id,
    },
    { deviceId: context.deviceId, actorStoreId: context.actor.storeId, now: context.now },
  );
  await recordChange(
    tx,
    'careRecords',
    record,
    current ? 'update' : 'create',
    context.actor,
    context.deviceId,
    context.now,
  );
  return result(true);
}

/** Writes the confirmed summary to the visit's care record in one transaction. */
export function applyVoiceSummary(
  db: ClinicDatabase,
  scope: VisitScope,
  ref: VoiceSummaryRef,
  context: ApplyContext,
): Promise<AppliedSummary> {
  return db.run(['visits', 'careRecords', 'syncOutbox', 'syncMeta'], 'readwrite', (tx) =>
    withAppliedEditMarker(tx, db.name, context.storageReceipt, () => applyVoiceSummaryIn(tx, scope, ref, context)),
  );
}

/** Whether the hub's "mark_applied" answer shows its receipt for exactly this application. */
export function appliedReceiptMatches(answer: unknown, segment: VoiceSegment, applied: AppliedSummary): boolean {
  return (
    isRecord(answer) &&
    typeof answer.appliedReceiptId === 'string' &&
    answer.appliedReceiptId !== '' &&
    answer.segmentId === segment.segmentId &&
    answer.recordingId === segment.recordingId &&
    answer.contentHash === applied.contentHash &&
    answer.confirmedSummaryId === applied.summaryId &&
    answer.appliedRecordId === applied.careRecordId &&
    answer.appliedAt === applied.appliedAt
  );
}
