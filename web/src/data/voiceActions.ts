/**
 * The voice store's other actions on the desktop: binding a consultation recorded before
 * its questionnaire was saved to the visit that saving created, the retention policy,
 * and the two-step deletion of recorded audio. Each hub answer is checked against the
 * request before anything is shown as done.
 */
import { isRecord } from '../base/records';
import type { ClinicDatabase } from './clinicDb';
import { str, type AnyRecord } from './customers/common';
import { voiceBindIntentKey } from './customers/intake';
import { SYNC_META_FAMILIES } from './syncMetaKeys';
import { voiceId, type VoiceRecording, type VoiceSegment } from './voiceRecords';
import { voiceFailure } from './voiceSummary';

// ---- Binding intake recordings ---------------------------------------------

export const BIND_PENDING =
  '문진은 저장됐지만 녹음 연결이 대기 중입니다. 저장 당시의 방문으로만 연결을 다시 시도할 수 있습니다.';

export interface BindIntent {
  key: string;
  draftId: string;
  customerId: string;
  visitId: string;
  actorId: string;
  storeId: string;
}

const intentOf = (entry: AnyRecord): BindIntent => ({
  key: str(entry.id),
  draftId: str(entry.draftId),
  customerId: str(entry.customerId),
  visitId: str(entry.visitId),
  actorId: str(entry.actorId),
  storeId: str(entry.storeId),
});

const isPendingIntent = (entry: AnyRecord) =>
  str(entry.id).startsWith(SYNC_META_FAMILIES.voiceBindIntent) &&
  entry.kind === 'voice-bind-intent' &&
  entry.status === 'pending';

/** The staff member's pending bind intents of the store, oldest first. */
export async function pendingBindIntents(
  db: ClinicDatabase,
  actor: { id: string; storeId: string },
): Promise<BindIntent[]> {
  const entries = await db.readAll<AnyRecord>('syncMeta');
  return entries
    .filter((entry) => isPendingIntent(entry) && entry.actorId === actor.id && entry.storeId === actor.storeId)
    .sort((a, b) => str(a.createdAt).localeCompare(str(b.createdAt)))
    .map(intentOf);
}

/** The pending intent of one intake draft; refused when it is not the staff member's in this store. */
export async function bindIntentOf(
  db: ClinicDatabase,
  draftId: string,
  actor: { id: string; storeId: string },
): Promise<BindIntent> {
  const entry = await db.readOne<AnyRecord>('syncMeta', voiceBindIntentKey(draftId));
  if (!entry || !isPendingIntent(entry) || entry.actorId !== actor.id || entry.storeId !== actor.storeId) {
    throw voiceFailure('VOICE_BIND_INTENT_NOT_FOUND');
  }
  return intentOf(entry);
}

const inScope = (scope: unknown, intent: BindIntent) =>
  isRecord(scope) &&
  scope.kind === 'visit' &&
  scope.customerId === intent.customerId &&
  scope.visitId === intent.visitId;

/**
 * The hub's answer to `bind`: the same intake draft, now in the saved visit's scope,
 * and no recording of another scope.
 */
export function checkBindAnswer(answer: unknown, intent: BindIntent): void {
  if (!isRecord(answer) || answer.intakeDraftId !== intent.draftId || !inScope(answer.scope, intent)) {
    throw voiceFailure('VOICE_SCOPE_MISMATCH');
  }
  const recordings = answer.recordings ?? [];
  if (
    !Array.isArray(recordings) ||
    recordings.some((recording) => !isRecord(recording) || !inScope(recording.scope, intent))
  ) {
    throw voiceFailure('VOICE_SCOPE_MISMATCH');
  }
}

/** Marks the intent done; an intent already done or gone is left as it is. */
export async function completeBindIntent(db: ClinicDatabase, intent: BindIntent, now = new Date()): Promise<void> {
  await db.run('syncMeta', 'readwrite', async (tx) => {
    const store = tx.objectStore('syncMeta');
    const entry = (await store.get(intent.key)) as AnyRecord | undefined;
    if (!entry || entry.status !== 'pending') return;
    const at = now.toISOString();
    await store.put({ ...entry, status: 'complete', completedAt: at, updatedAt: at });
  });
}

// ---- Retention policy --------------------------------------------------------

export type RetentionMode = 'off' | 'after_confirmation' | 'days_after_confirmation';

export interface RetentionPolicy {
  version: 1;
  mode: RetentionMode;
  days: number | null;
}

/** The modes offered for new recordings, in the settings' order. */
export const RETENTION_MODES: readonly { mode: RetentionMode; label: string }[] = [
  { mode: 'off', label: '사용 안 함 · 직접 삭제' },
  { mode: 'after_confirmation', label: '직원 확인·PC 반영 완료 후' },
  { mode: 'days_after_confirmation', label: '직원 확인 후 지정 일수 보관' },
];

export const DEFAULT_RETENTION_DAYS = 30;
export const POLICY_SAVED = '앞으로 시작할 녹음의 보관 설정을 저장했습니다. 기존 원음은 변경하지 않았습니다.';
export const POLICY_DAYS_INVALID = '원하는 일수를 입력해주세요.';
export const RETENTION_SCOPE_NOTE = '새 녹음부터 적용 · 기존 원음 유지 · 미확인·미수신·보호 원음은 자동삭제하지 않음';

/** A policy as stored: version 1, a known mode, positive whole days only for the days mode. */
export function checkPolicy(value: unknown): RetentionPolicy | null {
  if (!isRecord(value) || value.version !== 1) return null;
  const keys = Object.keys(value);
  if (keys.some((key) => !['version', 'mode', 'days'].includes(key))) return null;
  if (value.mode === 'days_after_confirmation') {
    return Number.isSafeInteger(value.days) && (value.days as number) >= 1
      ? { version: 1, mode: value.mode, days: value.days as number }
      : null;
  }
  if ((value.mode === 'off' || value.mode === 'after_confirmation') && (value.days ?? null) === null) {
    return { version: 1, mode: value.mode, days: null };
  }
  return null;
}

/** What a days field keeps of typed text: its digits. */
export const daysDigits = (text: string) => text.replace(/\D/g, '');

/** The policy a form gives, or the reason it cannot be saved: the days are digits only, a positive safe integer. */
export function policyFromForm(mode: RetentionMode, daysText: string): RetentionPolicy | string {
  if (mode !== 'days_after_confirmation') return { version: 1, mode, days: null };
  const text = daysText.trim();
  const days = /^\d+$/.test(text) ? Number(text) : 0;
  return Number.isSafeInteger(days) && days >= 1 ? { version: 1, mode, days } : POLICY_DAYS_INVALID;
}

export function policyNote(policy: RetentionPolicy | null): string {
  const mode = !policy || policy.mode === 'off' ? '사용 안 함' : '녹음 시작 당시 설정';
  return `원음 자동삭제: ${mode} · 미확인·미수신·보호 자료는 유지`;
}

// ---- Deleting recorded audio ------------------------------------------------

export const DELETE_HINT = '이 보관함의 원음 삭제는 되돌릴 수 없습니다. 이미 저장한 관리기록은 유지합니다.';
export const DELETE_REASON_REQUIRED = '삭제 사유를 입력해주세요.';
export const DELETE_REASON_TOO_LONG = '삭제 사유는 300자까지 입력할 수 있습니다.';
export const DELETE_UNRECEIVED =
  'PC에 아직 수신되지 않은 원음이 있습니다. 삭제하면 다른 기기에 사본이 없을 수 있습니다. ';
export const DELETED = '선택한 원음을 삭제했습니다. 저장한 요약과 관리기록은 유지합니다.';
export const MAX_DELETE_REASON = 300;

export interface DeleteTarget {
  segmentId: string;
  expectedRevision: number;
}

/** The reason's problem, or null when it may be sent. */
export function deleteReasonProblem(reason: string): string | null {
  if (reason.trim() === '') return DELETE_REASON_REQUIRED;
  if ([...reason].length > MAX_DELETE_REASON) return DELETE_REASON_TOO_LONG;
  return null;
}

/** The question before deleting: the warning for audio no PC has received, then the count. */
export function deleteQuestion(segments: readonly Pick<VoiceSegment, 'receiptId'>[]): string {
  const unreceived = segments.some((segment) => !segment.receiptId) ? DELETE_UNRECEIVED : '';
  return `${unreceived}이 보관함의 선택한 원음 ${segments.length}구간을 삭제합니다. 되돌릴 수 없으며 다른 기기의 사본과 이미 반영한 관리기록은 삭제하지 않습니다. 계속할까요?`;
}

const sameTargets = (answer: unknown, targets: readonly DeleteTarget[], step: number) => {
  if (!Array.isArray(answer) || answer.length !== targets.length) return false;
  const wanted = new Map(targets.map((target) => [target.segmentId, target.expectedRevision + step]));
  const seen = new Set<string>();
  for (const entry of answer) {
    if (!isRecord(entry) || typeof entry.segmentId !== 'string' || seen.has(entry.segmentId)) return false;
    const revision = step === 0 ? entry.expectedRevision : entry.revision;
    if (wanted.get(entry.segmentId) !== revision) return false;
    seen.add(entry.segmentId);
  }
  return true;
};

export interface DeletePreview {
  previewId: string;
  expiresAt: string;
}

/** The hub's preview: an id, an expiry still ahead, the same reason and exactly the requested segments. */
export function checkDeletePreview(
  answer: unknown,
  targets: readonly DeleteTarget[],
  reason: string,
  now = new Date(),
): DeletePreview {
  if (
    !isRecord(answer) ||
    !voiceId(answer.previewId) ||
    typeof answer.expiresAt !== 'string' ||
    !(Date.parse(answer.expiresAt) > now.getTime()) ||
    answer.reason !== reason ||
    !sameTargets(answer.segments, targets, 0)
  ) {
    throw voiceFailure('VOICE_INVALID_DELETE_PREVIEW');
  }
  return { previewId: answer.previewId, expiresAt: answer.expiresAt };
}

/** The hub's receipt: the same preview, a receipt id, a deletion time, each segment one revision on. */
export function checkDeleteReceipt(answer: unknown, preview: DeletePreview, targets: readonly DeleteTarget[]): void {
  if (
    !isRecord(answer) ||
    answer.previewId !== preview.previewId ||
    !voiceId(answer.receiptId) ||
    typeof answer.deletedAt !== 'string' ||
    Number.isNaN(Date.parse(answer.deletedAt)) ||
    !sameTargets(answer.segments, targets, 1)
  ) {
    throw voiceFailure('VOICE_INVALID_DELETE_RECEIPT');
  }
}

// ---- The dock's jobs -------------------------------------------------------

export const INTAKE_SCOPE_LABEL = '저장 전 상담 · 문진 저장 후 방문 연결';
export const NO_SCOPE_LABEL = '대상 방문을 선택해주세요';

/** The recording's scope as the dock names it. */
export function scopeLabel(
  recording: Pick<VoiceRecording, 'scope'> | undefined,
  names: { customerId: string; customerName: string; visitLabel?: (visitId: string) => string | null },
): string {
  const scope = recording?.scope;
  if (!scope) return NO_SCOPE_LABEL;
  if (scope.kind === 'intake_draft') return INTAKE_SCOPE_LABEL;
  const who = scope.customerId === names.customerId && names.customerName ? names.customerName : scope.customerId;
  return `${who} · ${names.visitLabel?.(scope.visitId) ?? scope.visitId}`;
}

/** Pages of `voice_list` merged by recording and segment id; the later page's copy wins. */
export function mergePages<T extends { recordings: VoiceRecording[]; segments: VoiceSegment[] }>(
  older: T,
  newer: T,
): T {
  const recordings = new Map(older.recordings.map((r) => [r.recordingId, r]));
  for (const r of newer.recordings) recordings.set(r.recordingId, r);
  const segments = new Map(older.segments.map((s) => [s.segmentId, s]));
  for (const s of newer.segments) segments.set(s.segmentId, s);
  return { ...newer, recordings: [...recordings.values()], segments: [...segments.values()] };
}
