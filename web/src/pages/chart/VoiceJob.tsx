/** One segment of the voice store: its label, playback, protection, summary and actions. */
import { useState } from 'preact/hooks';
import { DELETE_HINT, MAX_DELETE_REASON } from '../../data/voiceActions';
import { segmentSeconds, segmentStatusLabel, type VoiceSegment } from '../../data/voiceRecords';
import { CHANGED_ELSEWHERE, type VoiceDockState } from './useVoiceDock';
import './voice.css';
import { seoulDate, seoulTime } from '../../data/seoul';

interface Props {
  dock: VoiceDockState;
  segment: VoiceSegment;
  label: string;
}

export function VoiceJob({ dock, segment, label }: Props) {
  const [transcript, setTranscript] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [reason, setReason] = useState('');
  const { actions, busy } = dock;
  const local = dock.localOf(segment);
  const scope = dock.recordingOf(segment)?.scope;
  const elsewhere = dock.changedElsewhere(segment);
  const canApply =
    scope?.kind === 'visit' && local.text.trim() !== '' && !dock.conflicted(segment) && !elsewhere && !busy;
  const deleted = Boolean(segment.audioDeletedAt);

  return (
    <li class="qv-voice-job" data-segment={segment.segmentId}>
      <div>
        <strong>{label}</strong> · {segmentStatusLabel(segment)}
      </div>
      <div class="qv-hint">
        {seoulDate(segment.startedAt)} {seoulTime(segment.startedAt)} · 구간 {segment.sequence + 1} ·{' '}
        {segmentSeconds(segment)}초
      </div>
      <div class="qv-voice-job-actions">
        <button type="button" disabled={deleted} onClick={() => actions.togglePlay(segment)}>
          {dock.playing === segment.segmentId ? '재생 중지' : '원음 듣기'}
        </button>
        <button type="button" disabled={busy || deleted} onClick={() => actions.protect(segment)}>
          {segment.protected ? '보호 해제' : '원음 보호'}
        </button>
        {segment.rawTranscript && (
          <button type="button" aria-expanded={transcript} onClick={() => setTranscript(!transcript)}>
            변환 원문 보기
          </button>
        )}
        {scope?.kind === 'intake_draft' && (
          <button type="button" disabled={busy} onClick={() => actions.retryBind(segment)}>
            저장한 방문 연결 재시도
          </button>
        )}
      </div>
      {transcript && segment.rawTranscript && <p class="qv-voice-transcript">{segment.rawTranscript}</p>}
      <textarea
        rows={3}
        aria-label="확인할 요약"
        placeholder="확인할 요약 · 주의사항 / 선호·비선호 / 다음 관리"
        value={local.text}
        onInput={(event) => actions.type(segment, (event.target as HTMLTextAreaElement).value)}
      />
      {elsewhere && (
        <p class="qv-chart-error" role="alert">
          {CHANGED_ELSEWHERE}{' '}
          <button type="button" onClick={() => actions.reread(segment)}>
            최신 내용 다시 읽기
          </button>
        </p>
      )}
      <div class="qv-voice-job-actions">
        <button type="button" disabled={busy} onClick={() => actions.saveDraft(segment)}>
          초안 저장
        </button>
        <button type="button" class="qv-primary" disabled={!canApply} onClick={() => actions.apply(segment, label)}>
          방문 관리기록에 반영
        </button>
        <button type="button" disabled={busy || deleted} onClick={() => setDeleting(!deleting)}>
          원음 삭제
        </button>
      </div>
      {deleting && !deleted && (
        <div class="qv-voice-delete">
          <p class="qv-hint">{DELETE_HINT}</p>
          <label>
            삭제 사유
            <textarea
              rows={2}
              maxLength={MAX_DELETE_REASON}
              value={reason}
              onInput={(event) => setReason((event.target as HTMLTextAreaElement).value)}
            />
          </label>
          <button
            type="button"
            disabled={busy}
            onClick={() =>
              actions.remove(segment, reason, () => {
                setDeleting(false);
                setReason('');
              })
            }
          >
            삭제 대상 확인
          </button>
        </div>
      )}
    </li>
  );
}
