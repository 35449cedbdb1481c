/**
 * The visit voice dock ("상담 음성 기록") of the detailed chart: the consultations the
 * tablet recorded reach this PC through the hub; staff listen to them here (audio read
 * in bounded chunks and played by the page), write and store a summary draft.
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import { ClientError } from '../../base/errors';
import { seoulDate, seoulTime } from '../../data/chart/document';
import {
  checkListPage,
  engineLabel,
  pcmSamples,
  readSegment,
  segmentSeconds,
  segmentStatusLabel,
  voiceErrorText,
  type VoiceListPage,
  type VoiceSegment,
} from '../../data/voiceRecords';
import { voiceList, voiceReadChunk, voiceStatus, voiceSync, voiceUpdate } from '../../native/commands/devices';
import { currentHost } from '../../state/host';

export const DRAFT_SAVED = '요약 초안을 저장했습니다. 아직 관리기록에 반영하지 않았습니다.';

interface Props {
  customerId: string;
  customerName: string;
  visitId: string | null;
  mainWindow: boolean;
}

const errorText = (error: unknown) =>
  error instanceof ClientError ? voiceErrorText(error.code) : voiceErrorText('VOICE_REQUEST_FAILED');

/** Plays one segment: chunks read in order, scheduled back to back from 60 ms after the start. */
async function play(segment: VoiceSegment, stop: { stopped: boolean }): Promise<void> {
  const context = new AudioContext({ sampleRate: segment.sampleRate });
  let at = context.currentTime + 0.06;
  try {
    for await (const chunk of readSegment(segment, (id, index) => voiceReadChunk(id, index))) {
      if (stop.stopped) return;
      const samples = pcmSamples(chunk.bytes);
      const buffer = context.createBuffer(1, samples.length, segment.sampleRate);
      buffer.copyToChannel(samples, 0);
      const source = context.createBufferSource();
      source.buffer = buffer;
      source.connect(context.destination);
      at = Math.max(at, context.currentTime + 0.02);
      source.start(at);
      at += buffer.duration;
      while (at - context.currentTime > 10 && !stop.stopped) await new Promise((resolve) => setTimeout(resolve, 100));
    }
    while (context.currentTime < at && !stop.stopped) await new Promise((resolve) => setTimeout(resolve, 100));
  } finally {
    await context.close().catch(() => undefined);
  }
}

export function VoiceDock({ customerId, customerName, visitId, mainWindow }: Props) {
  const native = currentHost().native;
  const [page, setPage] = useState<VoiceListPage | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const [all, setAll] = useState(false);
  const [busy, setBusy] = useState(false);
  const [texts, setTexts] = useState<Record<string, { text: string; base: number }>>({});
  const [playing, setPlaying] = useState<string | null>(null);
  const player = useRef<{ stopped: boolean } | null>(null);
  const loading = useRef(false);

  const load = async () => {
    if (!native || loading.current) return;
    loading.current = true;
    try {
      const [, list] = await Promise.all([voiceStatus(), voiceList({ limit: 50 })]);
      setPage(checkListPage(list));
      setError(null);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      loading.current = false;
    }
  };

  useEffect(() => {
    void load();
    const timer = setInterval(() => {
      if (document.visibilityState === 'visible' && !busy) void load();
    }, 10_000);
    const transfer = mainWindow
      ? setInterval(() => {
          if (!busy) void voiceSync().then(load, () => undefined);
        }, 30_000)
      : null;
    return () => {
      clearInterval(timer);
      if (transfer) clearInterval(transfer);
      if (player.current) player.current.stopped = true;
    };
  }, [native, mainWindow]);

  const recordingOf = (segment: VoiceSegment) => page?.recordings.find((r) => r.recordingId === segment.recordingId);
  const scopeLabel = (segment: VoiceSegment) => {
    const scope = recordingOf(segment)?.scope;
    if (!scope) return '대상 방문을 선택해주세요';
    if (scope.kind === 'intake_draft') return '저장 전 상담 · 문진 저장 후 방문 연결';
    return `${scope.customerId === customerId ? customerName : scope.customerId} · ${scope.visitId}`;
  };
  const jobs = (page?.segments ?? []).filter((segment) => {
    if (all) return true;
    const scope = recordingOf(segment)?.scope;
    return scope?.kind === 'visit' && scope.customerId === customerId && scope.visitId === visitId;
  });
  const waiting = (page?.segments ?? []).filter((segment) => !segment.appliedRecordId).length;

  const act = async (work: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    try {
      await work();
      await load();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const toggle = (segment: VoiceSegment) => {
    if (player.current) player.current.stopped = true;
    if (playing === segment.segmentId) {
      setPlaying(null);
      return;
    }
    const stop = { stopped: false };
    player.current = stop;
    setPlaying(segment.segmentId);
    play(segment, stop)
      .catch((failure) => setError(errorText(failure)))
      .finally(() => {
        if (player.current === stop) setPlaying(null);
      });
  };

  return (
    <aside class="qv-voice" aria-label="상담 음성 기록">
      <div class="qv-voice-head">
        <strong>상담 음성 기록</strong>
        <span>상담 녹음 · 휴대폰에서 녹음 · PC에서 확인</span>
        <button type="button" onClick={() => setOpen(true)} disabled={!native}>
          보관함 {waiting}
        </button>
        {mainWindow && (
          <button
            type="button"
            disabled={!native || busy}
            onClick={() => void act(async () => void (await voiceSync()))}
          >
            {busy ? 'PC 전달 중' : 'PC 전달 다시 시도'}
          </button>
        )}
      </div>
      {!native && <p class="qv-hint">{voiceErrorText('VOICE_NATIVE_REQUIRED')}</p>}
      {error && (
        <p class="qv-chart-error" role="alert">
          {error}
        </p>
      )}
      {open && (
        <dialog open class="qv-dialog qv-voice-store" aria-label="상담 음성 보관함">
          <h2>상담 음성 보관함</h2>
          <p class="qv-hint">원래 녹음한 방문에 요약을 확인하고 반영합니다.</p>
          <p class="qv-hint">{engineLabel(page?.engineState)}</p>
          <label>
            <input type="checkbox" checked={all} onChange={() => setAll(!all)} /> 전체 녹음 보기
          </label>
          {notice && <p class="qv-chart-notice">{notice}</p>}
          {jobs.length === 0 ? (
            <p class="qv-empty">저장된 구간이 없습니다.</p>
          ) : (
            <ul class="qv-voice-jobs">
              {jobs.map((segment) => {
                const local = texts[segment.segmentId] ?? { text: segment.summaryDraft ?? '', base: segment.revision };
                return (
                  <li key={segment.segmentId}>
                    <div>
                      {scopeLabel(segment)} · {segmentStatusLabel(segment)}
                    </div>
                    <div class="qv-hint">
                      {seoulDate(segment.startedAt)} {seoulTime(segment.startedAt)} · 구간 {segment.sequence + 1} ·{' '}
                      {segmentSeconds(segment)}초
                    </div>
                    <button type="button" disabled={Boolean(segment.audioDeletedAt)} onClick={() => toggle(segment)}>
                      {playing === segment.segmentId ? '재생 중지' : '원음 듣기'}
                    </button>
                    <textarea
                      rows={3}
                      placeholder="확인할 요약 · 주의사항 / 선호·비선호 / 다음 관리"
                      value={local.text}
                      onInput={(e) =>
                        setTexts({
                          ...texts,
                          [segment.segmentId]: { text: (e.target as HTMLTextAreaElement).value, base: local.base },
                        })
                      }
                    />
                    <button
                      type="button"
                      disabled={busy}
                      onClick={() =>
                        void act(async () => {
                          await voiceUpdate({
                            action: 'draft',
                            segmentId: segment.segmentId,
                            expectedRevision: local.base,
                            text: local.text,
                          });
                          setNotice(DRAFT_SAVED);
                        })
                      }
                    >
                      초안 저장
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
          <button type="button" onClick={() => setOpen(false)}>
            닫기
          </button>
        </dialog>
      )}
    </aside>
  );
}
