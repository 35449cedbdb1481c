/**
 * Visit voice records on the desktop: the errors the voice commands end in (text and
 * problem number), the bounds every audio chunk must meet before it is played, the
 * PCM decoding, and the labels of a segment.
 */
import { ClientError } from '../base/errors';
import { isRecord } from '../base/records';
import { voiceMessage } from './voiceMessages';

export const SAMPLE_RATES: ReadonlySet<number> = new Set([16_000, 44_100, 48_000]);
export const MAX_CHUNK_BYTES = 262_144;
export const MAX_CHUNK_BASE64 = 349_528;
export const PLAYBACK_UNAVAILABLE = 'VOICE_PLAYBACK_UNAVAILABLE';

/** The problem number of a code; the first matching rule wins. */
export function voiceProblemNumber(code: string): number {
  if (/PERMISSION|MICROPHONE|CAPTURE|FOREGROUND/.test(code)) return 801;
  if (/STORAGE/.test(code)) return 802;
  if (/AUTHOR_AUTHORIZATION_REVIEW/.test(code)) return 808;
  if (/AUTH|UNAUTHORIZED|SESSION|LOGOUT/.test(code)) return 804;
  if (/REVISION|CONFLICT/.test(code)) return 805;
  if (/PLAYBACK/.test(code)) return 806;
  if (/DELETE|PROTECTED/.test(code)) return 807;
  if (/SCOPE|BIND/.test(code)) return 808;
  if (/HUB_|NETWORK|TRANSPORT|OFFLINE|TRANSFER_DEFERRED|WIFI/.test(code)) return 803;
  return 899;
}

/** What the dock shows for a failure: the code's text and, except for two codes, its problem number. */
export function voiceErrorText(code: string): string {
  const text = voiceMessage(code);
  if (code === 'VOICE_NATIVE_REQUIRED' || code === 'VOICE_ANDROID_REQUIRED') return text;
  return `${text} (문제번호 ${voiceProblemNumber(code)})`;
}

export interface SegmentAudio {
  segmentId: string;
  sampleRate: number;
  byteLength: number;
}

export interface Chunk {
  index: number;
  bytes: Uint8Array;
}

const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

function decodeBase64(text: string): Uint8Array | null {
  if (text.length % 4 !== 0 || !BASE64.test(text)) return null;
  try {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  } catch {
    return null;
  }
}

const unavailable = () => new ClientError(PLAYBACK_UNAVAILABLE, voiceErrorText(PLAYBACK_UNAVAILABLE));

/**
 * One answer of `voice_read_chunk` checked against the request and the segment: the
 * Base64 text within its bound, an even byte length of 1 to 262,144 equal to the
 * decoded length, the requested index, the segment's rate, one channel, and no more
 * bytes in total than the segment has.
 */
export function checkChunk(answer: unknown, requested: number, segment: SegmentAudio, receivedSoFar: number): Chunk {
  if (!SAMPLE_RATES.has(segment.sampleRate) || !isRecord(answer)) throw unavailable();
  const { dataBase64, byteLength, index, sampleRate, channels } = answer;
  if (typeof dataBase64 !== 'string' || dataBase64.length > MAX_CHUNK_BASE64) throw unavailable();
  if (!Number.isSafeInteger(byteLength) || (byteLength as number) < 1 || (byteLength as number) > MAX_CHUNK_BYTES) {
    throw unavailable();
  }
  if ((byteLength as number) % 2 !== 0 || index !== requested || sampleRate !== segment.sampleRate || channels !== 1) {
    throw unavailable();
  }
  const bytes = decodeBase64(dataBase64);
  if (!bytes || bytes.length !== byteLength) throw unavailable();
  if (receivedSoFar + bytes.length > segment.byteLength) throw unavailable();
  return { index: requested, bytes };
}

/** Signed 16-bit little-endian samples scaled by 1/32,768. */
export function pcmSamples(bytes: Uint8Array): Float32Array<ArrayBuffer> {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const samples = new Float32Array(bytes.byteLength / 2);
  for (let i = 0; i < samples.length; i++) samples[i] = view.getInt16(i * 2, true) / 32_768;
  return samples;
}

/** Reads the segment's chunks in order from 0 until its byte length is covered. */
export async function* readSegment(
  segment: SegmentAudio,
  readChunk: (segmentId: string, index: number) => Promise<unknown>,
): AsyncGenerator<Chunk> {
  let received = 0;
  for (let index = 0; received < segment.byteLength; index++) {
    const chunk = checkChunk(await readChunk(segment.segmentId, index), index, segment, received);
    received += chunk.bytes.length;
    yield chunk;
  }
}

export interface SegmentView {
  audioDeletedAt?: string | null;
  appliedReceiptId?: string | null;
  appliedRecordId?: string | null;
  confirmedSummaryId?: string | null;
  state?: string;
  receiptId?: string | null;
  processingState?: string;
  summaryDraft?: string | null;
  rawTranscript?: string | null;
}

/** The segment's status label, first match. */
export function segmentStatusLabel(segment: SegmentView): string {
  if (segment.audioDeletedAt) return '원음 삭제됨 · 저장한 요약 보관';
  if (segment.appliedReceiptId) return '관리기록·PC 반영 확인';
  if (segment.appliedRecordId) return '관리기록 저장 · PC 확인 대기';
  if (segment.confirmedSummaryId) return '요약 확인됨 · 관리기록 반영 대기';
  if (segment.state === 'error') return '확인 필요 · 원음 보관 중';
  if (segment.receiptId) {
    if (segment.processingState === 'processing') return 'PC에서 음성 변환 중';
    if (segment.processingState === 'queued') return 'PC 처리 대기';
    if (segment.processingState === 'review' && segment.summaryDraft) return 'PC 수신 완료 · 요약 확인 필요';
    if (segment.rawTranscript) return 'PC 수신 완료 · 변환 원문 확인 필요';
    return 'PC 수신 완료 · 직접 요약 가능';
  }
  return '기기에 저장됨 · PC 전송 대기';
}

export function engineLabel(state: unknown): string {
  if (state === 'ready') return 'PC 음성 분석 사용 가능';
  if (state === 'error') return 'PC 음성 분석 확인 필요';
  return '자동 음성 분석 미설치 · 직접 요약 가능';
}

/** The length in whole seconds. */
export function segmentSeconds(segment: { startSample: number; endSample: number; sampleRate: number }): number {
  return Math.floor((segment.endSample - segment.startSample) / segment.sampleRate);
}

// ---- Answers of the voice commands ------------------------------------------

const SEGMENT_MEMBERS = new Set([
  'segmentId',
  'recordingId',
  'sequence',
  'startSample',
  'endSample',
  'sampleRate',
  'channels',
  'codec',
  'startedAt',
  'endedAt',
  'byteLength',
  'contentHash',
  'state',
  'receiptId',
  'pcAcknowledgedAt',
  'protected',
  'revision',
  'processingState',
  'rawTranscript',
  'summaryDraft',
  'confirmedSummaryId',
  'confirmedAt',
  'confirmedActorId',
  'appliedRecordId',
  'appliedAt',
  'appliedReceiptId',
  'errorCode',
  'audioDeletedAt',
]);
const RECORDING_MEMBERS = new Set([
  'recordingId',
  'realmId',
  'storeId',
  'deviceId',
  'actorId',
  'offlineAuthorizationId',
  'scope',
  'startedAt',
  'stoppedAt',
  'state',
  'retentionPolicy',
]);
const LIST_MEMBERS = new Set(['recordings', 'segments', 'nextCursor', 'policy', 'engine']);

export interface VoiceSegment extends SegmentView {
  segmentId: string;
  recordingId: string;
  sequence: number;
  startSample: number;
  endSample: number;
  sampleRate: number;
  byteLength: number;
  startedAt: string;
  revision: number;
  protected: boolean;
  contentHash: string;
  confirmedAt?: string | null;
  confirmedActorId?: string | null;
}

export interface VoiceRecording {
  recordingId: string;
  actorId: string;
  scope: { kind: 'visit'; customerId: string; visitId: string } | { kind: 'intake_draft'; intakeDraftId: string };
  startedAt: string;
}

export interface VoiceListPage {
  recordings: VoiceRecording[];
  segments: VoiceSegment[];
  nextCursor: string | null;
  engineState: string;
  /** The store's retention policy as the hub answered it (checked where it is shown). */
  policy: unknown;
}

const invalidInput = () => new ClientError('VOICE_INVALID_INPUT', voiceErrorText('VOICE_INVALID_INPUT'));

/** An identifier: 1 to 128 characters, no surrounding spaces, "\", "/" or control characters. */
export function voiceId(value: unknown): value is string {
  return (
    typeof value === 'string' &&
    value.length >= 1 &&
    value.length <= 128 &&
    value.trim() === value &&
    !/[\\/\u0000-\u001f\u007f]/.test(value)
  );
}

const time = (value: unknown) => typeof value === 'string' && !Number.isNaN(Date.parse(value));
const count = (value: unknown) => Number.isSafeInteger(value) && (value as number) >= 0;
const HASH = /^sha256:[A-Za-z0-9_-]{43}$/;

function checkSegment(value: unknown): VoiceSegment {
  if (!isRecord(value) || Object.keys(value).some((key) => !SEGMENT_MEMBERS.has(key))) throw invalidInput();
  const s = value;
  if (!voiceId(s.segmentId) || !voiceId(s.recordingId) || !count(s.sequence) || !count(s.startSample))
    throw invalidInput();
  if (!Number.isSafeInteger(s.endSample) || (s.endSample as number) <= (s.startSample as number)) throw invalidInput();
  if (!SAMPLE_RATES.has(s.sampleRate as number) || s.channels !== 1 || s.codec !== 'pcm_s16le') throw invalidInput();
  if (!time(s.startedAt) || !time(s.endedAt) || typeof s.contentHash !== 'string' || !HASH.test(s.contentHash)) {
    throw invalidInput();
  }
  if (!Number.isSafeInteger(s.byteLength) || (s.byteLength as number) < 1 || (s.byteLength as number) > 31_457_280) {
    throw invalidInput();
  }
  if (!['sealed', 'upload_pending', 'received', 'error'].includes(s.state as string)) throw invalidInput();
  if (!['engine_required', 'queued', 'processing', 'review', 'error'].includes(s.processingState as string)) {
    throw invalidInput();
  }
  if (typeof s.protected !== 'boolean' || !Number.isSafeInteger(s.revision) || (s.revision as number) < 1) {
    throw invalidInput();
  }
  const together = (...keys: string[]) => {
    const present = keys.filter((key) => s[key] !== undefined && s[key] !== null).length;
    if (present !== 0 && present !== keys.length) throw invalidInput();
  };
  together('receiptId', 'pcAcknowledgedAt');
  together('confirmedSummaryId', 'confirmedAt', 'confirmedActorId');
  together('appliedRecordId', 'appliedAt');
  if (s.appliedReceiptId && !s.appliedRecordId) throw invalidInput();
  if (typeof s.summaryDraft === 'string' && new TextEncoder().encode(s.summaryDraft).length > 12_000)
    throw invalidInput();
  return s as unknown as VoiceSegment;
}

function checkRecording(value: unknown): VoiceRecording {
  if (!isRecord(value) || Object.keys(value).some((key) => !RECORDING_MEMBERS.has(key))) throw invalidInput();
  if (!voiceId(value.recordingId) || !voiceId(value.actorId) || !time(value.startedAt)) throw invalidInput();
  const scope = value.scope;
  const visit = isRecord(scope) && scope.kind === 'visit' && voiceId(scope.customerId) && voiceId(scope.visitId);
  const intake = isRecord(scope) && scope.kind === 'intake_draft' && voiceId(scope.intakeDraftId);
  if (!visit && !intake) throw invalidInput();
  return value as unknown as VoiceRecording;
}

/** One page of `voice_list`, refused as a whole when any member breaks the rules. */
export function checkListPage(answer: unknown): VoiceListPage {
  if (!isRecord(answer) || Object.keys(answer).some((key) => !LIST_MEMBERS.has(key))) throw invalidInput();
  if (!Array.isArray(answer.recordings) || answer.recordings.length > 50) throw invalidInput();
  if (!Array.isArray(answer.segments) || answer.segments.length > 50) throw invalidInput();
  if (answer.nextCursor !== null && answer.nextCursor !== undefined && !voiceId(answer.nextCursor))
    throw invalidInput();
  const engine = isRecord(answer.engine) ? answer.engine.state : undefined;
  return {
    recordings: answer.recordings.map(checkRecording),
    segments: answer.segments.map(checkSegment),
    nextCursor: (answer.nextCursor as string | null | undefined) ?? null,
    engineState: typeof engine === 'string' ? engine : 'engine_required',
    policy: answer.policy ?? null,
  };
}
