/**
 * The visit voice dock ("상담 음성 기록") of the detailed chart: the consultations the
 * tablet recorded reach this PC through the hub; staff listen to them here (audio read
 * in bounded chunks and played by the page), summarise them and apply the confirmed
 * summary to the visit's care record, protect or delete the audio and set how long
 * recorded audio is kept.
 */
import { useState } from 'preact/hooks';
import { RETENTION_MODES, policyNote, type RetentionMode } from '../../data/voiceActions';
import { engineLabel, voiceErrorText } from '../../data/voiceRecords';
import { useVoiceDock, type VoiceDockProps } from './useVoiceDock';
import { useScopeNames } from './useScopeNames';
import { VoiceJob } from './VoiceJob';
import './voice.css';
import { ChartDialog } from './ChartDialog';

export function VoiceDock(props: VoiceDockProps) {
  const dock = useVoiceDock(props);
  const [open, setOpen] = useState(false);
  const [all, setAll] = useState(false);
  const [mode, setMode] = useState<RetentionMode | null>(null);
  const [days, setDays] = useState('');
  const { page, busy, actions } = dock;
  const scopeNames = useScopeNames(page);
  const segments = page?.segments ?? [];
  const label = (segmentId: string) => {
    const segment = segments.find((s) => s.segmentId === segmentId);
    return scopeNames(segment && dock.recordingOf(segment), props);
  };
  const jobs = segments.filter((segment) => {
    if (all) return true;
    const scope = dock.recordingOf(segment)?.scope;
    return scope?.kind === 'visit' && scope.customerId === props.customerId && scope.visitId === props.visitId;
  });
  const waiting = segments.filter((segment) => !segment.appliedRecordId).length;
  const shownMode = mode ?? dock.policy?.mode ?? 'off';
  const shownDays = mode === null && dock.policy?.days ? String(dock.policy.days) : days;

  return (
    <aside class="qv-voice" aria-label="상담 음성 기록">
      <div class="qv-voice-head">
        <strong>상담 음성 기록</strong>
        <span>상담 녹음 · 휴대폰에서 녹음 · PC에서 확인</span>
        <button type="button" onClick={() => setOpen(true)} disabled={!dock.enabled}>
          보관함 {waiting}
        </button>
        {props.mainWindow && (
          <button type="button" disabled={!dock.enabled || busy} onClick={actions.sync}>
            {busy ? 'PC 전달 중' : 'PC 전달 다시 시도'}
          </button>
        )}
      </div>
      {!dock.native && <p class="qv-hint">{voiceErrorText('VOICE_NATIVE_REQUIRED')}</p>}
      {dock.bindNotice && <p class="qv-chart-error">{dock.bindNotice}</p>}
      {dock.error && !open && (
        <p class="qv-chart-error" role="alert">
          {dock.error}
        </p>
      )}
      {open && (
        <ChartDialog class="qv-voice-store" label="상담 음성 보관함" onClose={() => setOpen(false)}>
          <h2>상담 음성 보관함</h2>
          <p class="qv-hint">원래 녹음한 방문에 요약을 확인하고 반영합니다.</p>
          <p class="qv-hint">
            {engineLabel(page?.engineState)} · {policyNote(dock.policy)}
          </p>
          <label>
            <input type="checkbox" checked={all} onChange={() => setAll(!all)} /> 전체 녹음 보기
          </label>
          {dock.notice && <p class="qv-chart-notice">{dock.notice}</p>}
          {dock.error && (
            <p class="qv-chart-error" role="alert">
              {dock.error}
            </p>
          )}
          {jobs.length === 0 ? (
            <p class="qv-empty">저장된 구간이 없습니다.</p>
          ) : (
            <ul class="qv-voice-jobs">
              {jobs.map((segment) => (
                <VoiceJob key={segment.segmentId} dock={dock} segment={segment} label={label(segment.segmentId)} />
              ))}
            </ul>
          )}
          {page?.nextCursor && (
            <button type="button" disabled={busy} onClick={actions.more}>
              이전 녹음 더 보기
            </button>
          )}
          <fieldset class="qv-voice-policy">
            <legend>원음 보관 설정</legend>
            <select
              aria-label="원음 자동삭제"
              value={shownMode}
              onChange={(event) => setMode((event.target as HTMLSelectElement).value as RetentionMode)}
            >
              {RETENTION_MODES.map((entry) => (
                <option key={entry.mode} value={entry.mode}>
                  {entry.label}
                </option>
              ))}
            </select>
            {shownMode === 'days_after_confirmation' && (
              <label>
                보관 날 수
                <input
                  inputMode="numeric"
                  value={shownDays}
                  onInput={(event) => {
                    if (mode === null) setMode(shownMode);
                    setDays((event.target as HTMLInputElement).value);
                  }}
                />
              </label>
            )}
            <button type="button" disabled={busy} onClick={() => actions.savePolicy(shownMode, shownDays)}>
              보관 설정 저장
            </button>
          </fieldset>
          <button type="button" onClick={() => setOpen(false)}>
            닫기
          </button>
        </ChartDialog>
      )}
    </aside>
  );
}
