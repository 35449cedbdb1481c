import { describe, expect, it } from 'vitest';
import {
  checkChunk,
  checkListPage,
  engineLabel,
  pcmSamples,
  readSegment,
  segmentSeconds,
  segmentStatusLabel,
  voiceErrorText,
  voiceProblemNumber,
} from '../../../src/data/voiceRecords';

const segment = { segmentId: 'SEG-1', sampleRate: 16_000, byteLength: 8 };
const base64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));
const chunk = (overrides: Record<string, unknown> = {}) => ({
  index: 0,
  dataBase64: base64([0, 0, 255, 127]),
  byteLength: 4,
  sampleRate: 16_000,
  channels: 1,
  ...overrides,
});
const codeOf = (work: () => unknown) => {
  try {
    work();
  } catch (error) {
    return (error as { code: string }).code;
  }
  return 'accepted';
};

describe('voice chunks', () => {
  it.each([
    ['a valid chunk', chunk(), 0, 0, 'accepted'],
    [
      'an odd decoded length',
      chunk({ dataBase64: base64([1, 2, 3]), byteLength: 3 }),
      0,
      0,
      'VOICE_PLAYBACK_UNAVAILABLE',
    ],
    ['another index than asked', chunk({ index: 1 }), 0, 0, 'VOICE_PLAYBACK_UNAVAILABLE'],
    ['a length that is not the decoded one', chunk({ byteLength: 6 }), 0, 0, 'VOICE_PLAYBACK_UNAVAILABLE'],
    ['another sample rate', chunk({ sampleRate: 48_000 }), 0, 0, 'VOICE_PLAYBACK_UNAVAILABLE'],
    ['two channels', chunk({ channels: 2 }), 0, 0, 'VOICE_PLAYBACK_UNAVAILABLE'],
    ['more bytes than the segment', chunk(), 0, 6, 'VOICE_PLAYBACK_UNAVAILABLE'],
    ['not Base64', chunk({ dataBase64: 'AA-_' }), 0, 0, 'VOICE_PLAYBACK_UNAVAILABLE'],
    ['262,146 bytes', chunk({ byteLength: 262_146 }), 0, 0, 'VOICE_PLAYBACK_UNAVAILABLE'],
    ['349,529 Base64 characters', chunk({ dataBase64: 'A'.repeat(349_529) }), 0, 0, 'VOICE_PLAYBACK_UNAVAILABLE'],
  ])('%s', (_name, answer, index, received, code) => {
    expect(codeOf(() => checkChunk(answer, index, segment, received))).toBe(code);
  });

  it('a segment at an unsupported rate is never played', () => {
    expect(codeOf(() => checkChunk(chunk({ sampleRate: 22_050 }), 0, { ...segment, sampleRate: 22_050 }, 0))).toBe(
      'VOICE_PLAYBACK_UNAVAILABLE',
    );
  });

  it('reads chunks in order until the byte length is covered', async () => {
    const asked: number[] = [];
    const chunks = [];
    for await (const read of readSegment(segment, async (_id, index) => {
      asked.push(index);
      return chunk({ index });
    })) {
      chunks.push(read);
    }
    expect(asked).toEqual([0, 1]);
    expect(Array.from(pcmSamples(chunks[1].bytes))).toEqual([0, 32_767 / 32_768]);
    expect(Array.from(pcmSamples(new Uint8Array([0, 128])))).toEqual([-1]);
  });
});

describe('voice errors', () => {
  it.each([
    [
      'VOICE_STORAGE_FAILED',
      '녹음 저장에 실패했습니다. 저장공간을 확인해주세요. 기존 녹음은 유지합니다. (문제번호 802)',
    ],
    ['VOICE_NATIVE_REQUIRED', '설치된 앱에서 녹음·음성 보관함을 사용할 수 있습니다.'],
    ['VOICE_ANDROID_REQUIRED', '녹음은 스마트폰·태블릿 앱에서 시작하고, PC에서는 수신한 음성을 확인합니다.'],
    ['AUTHOR_AUTHORIZATION_REVIEW_REQUIRED', expect.stringContaining('(문제번호 808)')],
    [
      'DESKTOP_BRIDGE_UNAVAILABLE',
      '음성 작업을 완료하지 못했습니다. 저장된 내용은 유지하며 다시 시도할 수 있습니다. (문제번호 899)',
    ],
    ['HUB_UNREACHABLE', 'PC 연결을 기다리고 있습니다. 기기에 저장한 음성은 유지됩니다. (문제번호 803)'],
    ['SESSION_EXPIRED', '직원 PIN으로 잠금을 해제한 뒤 다시 이용해주세요. (문제번호 804)'],
  ])('%s shows its text', (code, text) => expect(voiceErrorText(code)).toEqual(text));

  it.each([
    ['VOICE_MICROPHONE_DENIED', 801],
    ['VOICE_CAPTURE_FAILED', 801],
    ['VOICE_STORAGE_UNAVAILABLE', 802],
    ['VOICE_AUTH_REQUIRED', 804],
    ['VOICE_REVISION_CONFLICT', 805],
    ['VOICE_PLAYBACK_UNAVAILABLE', 806],
    ['VOICE_SEGMENT_PROTECTED', 807],
    ['VOICE_DELETE_NOT_ALLOWED', 807],
    ['VOICE_SCOPE_MISMATCH', 808],
    ['VOICE_BIND_INTENT_NOT_FOUND', 808],
    ['TRANSFER_DEFERRED', 803],
    ['VOICE_REQUEST_FAILED', 899],
  ])('%s is problem %s', (code, number) => expect(voiceProblemNumber(code)).toBe(number));
});

describe('voice labels', () => {
  it.each([
    [{ audioDeletedAt: 't', appliedReceiptId: 'r' }, '원음 삭제됨 · 저장한 요약 보관'],
    [{ appliedReceiptId: 'r', appliedRecordId: 'c' }, '관리기록·PC 반영 확인'],
    [{ appliedRecordId: 'c' }, '관리기록 저장 · PC 확인 대기'],
    [{ confirmedSummaryId: 's', state: 'error' }, '요약 확인됨 · 관리기록 반영 대기'],
    [{ state: 'error', receiptId: 'r' }, '확인 필요 · 원음 보관 중'],
    [{ receiptId: 'r', processingState: 'processing' }, 'PC에서 음성 변환 중'],
    [{ receiptId: 'r', processingState: 'queued' }, 'PC 처리 대기'],
    [{ receiptId: 'r', processingState: 'review', summaryDraft: '요약' }, 'PC 수신 완료 · 요약 확인 필요'],
    [{ receiptId: 'r', processingState: 'review', rawTranscript: '원문' }, 'PC 수신 완료 · 변환 원문 확인 필요'],
    [{ receiptId: 'r', processingState: 'engine_required' }, 'PC 수신 완료 · 직접 요약 가능'],
    [{ state: 'sealed' }, '기기에 저장됨 · PC 전송 대기'],
  ])('%j reads %s', (segment, label) => expect(segmentStatusLabel(segment)).toBe(label));

  it('engine and length', () => {
    expect(engineLabel('ready')).toBe('PC 음성 분석 사용 가능');
    expect(engineLabel('engine_required')).toBe('자동 음성 분석 미설치 · 직접 요약 가능');
    expect(segmentSeconds({ startSample: 16_000, endSample: 63_999, sampleRate: 16_000 })).toBe(2);
  });
});

describe('voice list pages', () => {
  const HASH = `sha256:${'A'.repeat(43)}`;
  const segment = (i: number, extra: Record<string, unknown> = {}) => ({
    segmentId: `SEG-${i}`,
    recordingId: 'REC-1',
    sequence: i,
    startSample: 0,
    endSample: 16_000,
    sampleRate: 16_000,
    channels: 1,
    codec: 'pcm_s16le',
    startedAt: '2026-09-24T01:00:00Z',
    endedAt: '2026-09-24T01:00:01Z',
    byteLength: 32_000,
    contentHash: HASH,
    state: 'received',
    receiptId: 'RCPT-1',
    pcAcknowledgedAt: '2026-09-24T01:00:02Z',
    protected: false,
    revision: 1,
    processingState: 'engine_required',
    rawTranscript: null,
    summaryDraft: null,
    ...extra,
  });
  const recording = {
    recordingId: 'REC-1',
    actorId: 'STAFF-1',
    scope: { kind: 'visit', customerId: 'C1', visitId: 'V1' },
    startedAt: '2026-09-24T01:00:00Z',
  };
  const page = (segments: unknown[], extra: Record<string, unknown> = {}) => ({
    recordings: [recording],
    segments,
    nextCursor: null,
    engine: { state: 'ready' },
    ...extra,
  });

  it.each([
    ['50 segments', page(Array.from({ length: 50 }, (_, i) => segment(i))), 'accepted'],
    ['51 segments', page(Array.from({ length: 51 }, (_, i) => segment(i))), 'VOICE_INVALID_INPUT'],
    ['an unknown member of a segment', page([segment(0, { extra: 1 })]), 'VOICE_INVALID_INPUT'],
    ['an unknown member of the page', page([segment(0)], { total: 1 }), 'VOICE_INVALID_INPUT'],
    ['a receipt without its acknowledgement', page([segment(0, { pcAcknowledgedAt: null })]), 'VOICE_INVALID_INPUT'],
    ['an id with a slash', page([segment(0, { segmentId: 'SEG/1' })]), 'VOICE_INVALID_INPUT'],
    ['a short hash', page([segment(0, { contentHash: 'sha256:abc' })]), 'VOICE_INVALID_INPUT'],
    ['an unknown sample rate', page([segment(0, { sampleRate: 22_050 })]), 'VOICE_INVALID_INPUT'],
  ])('%s', (_name, answer, outcome) => {
    let result = 'accepted';
    try {
      checkListPage(answer);
    } catch (error) {
      result = (error as { code: string }).code;
    }
    expect(result).toBe(outcome);
  });
});
