/**
 * "녹음·보관": how long the audio of new recordings is kept (a manager's form; the hub
 * applies a policy to the recordings started after it) and the review list of every
 * recording this store holds, with the voice store's actions on each segment.
 */
import { useEffect, useState } from 'preact/hooks';
import type { Role } from '../../data/roles';
import {
  DEFAULT_RETENTION_DAYS,
  RETENTION_MODES,
  RETENTION_SCOPE_NOTE,
  daysDigits,
  type RetentionMode,
} from '../../data/voiceActions';
import { engineLabel, voiceErrorText } from '../../data/voiceRecords';
import { useScopeNames } from '../chart/useScopeNames';
import { useVoiceDock } from '../chart/useVoiceDock';
import { VoiceJob } from '../chart/VoiceJob';
import { Alert } from './panels';

interface Choice {
  mode: RetentionMode;
  days: string;
}

interface Props {
  role: Role;
  mainWindow: boolean;
  setDirty(dirty: boolean): void;
}

export function RecordingSection(props: Props) {
  const dock = useVoiceDock({ customerId: '', customerName: '', visitId: null, mainWindow: props.mainWindow });
  const { page, busy, actions, policy } = dock;
  const scopeNames = useScopeNames(page);
  const manager = props.role === 'director' || props.role === 'hq';
  // The form's own choice while it differs from the stored policy; null shows the stored one.
  const [draft, setDraft] = useState<Choice | null>(null);
  // What this form saved last, shown until the hub's list names a policy of its own again.
  const [saved, setSaved] = useState<Choice | null>(null);
  const stored = saved ?? { mode: policy?.mode ?? 'off', days: String(policy?.days ?? DEFAULT_RETENTION_DAYS) };
  const shown = draft ?? stored;
  const dirty =
    draft !== null &&
    (draft.mode !== stored.mode || (draft.mode === 'days_after_confirmation' && draft.days !== stored.days));

  useEffect(() => props.setDirty(dirty), [dirty]);
  useEffect(() => () => props.setDirty(false), []);
  useEffect(() => setSaved(null), [policy?.mode, policy?.days]);

  const segments = page?.segments ?? [];
  return (
    <div class="qv-settings-panel">
      <h2>녹음·보관</h2>
      {!dock.enabled && <p class="qv-muted">{voiceErrorText('VOICE_NATIVE_REQUIRED')}</p>}
      {dock.notice && (
        <p class="qv-muted" role="status">
          {dock.notice}
        </p>
      )}
      <Alert text={dock.error} />
      {dock.bindNotice && <Alert text={dock.bindNotice} />}
      {manager && (
        <section class="qv-card qv-staff-card" aria-labelledby="qv-recording-policy">
          <h3 id="qv-recording-policy">새 녹음 원음 보관</h3>
          <fieldset class="qv-choices">
            <legend>원음 보관 방식</legend>
            {RETENTION_MODES.map((entry) => (
              <label key={entry.mode}>
                <input
                  type="radio"
                  name="qv-retention-mode"
                  checked={shown.mode === entry.mode}
                  disabled={!dock.enabled}
                  onChange={() => setDraft({ ...shown, mode: entry.mode })}
                />
                <strong>{entry.label}</strong>
              </label>
            ))}
          </fieldset>
          {shown.mode === 'days_after_confirmation' && (
            <label class="qv-field">
              보관 일수
              <input
                inputMode="numeric"
                value={shown.days}
                disabled={!dock.enabled}
                onInput={(event) => {
                  const input = event.currentTarget as HTMLInputElement;
                  const digits = daysDigits(input.value);
                  input.value = digits;
                  setDraft({ ...shown, days: digits });
                }}
              />
            </label>
          )}
          <p class="qv-muted">{RETENTION_SCOPE_NOTE}</p>
          <div class="qv-actions">
            <button
              type="button"
              class="qv-primary"
              disabled={!dock.enabled || busy}
              onClick={() => {
                const choice = shown;
                actions.savePolicy(choice.mode, choice.days, () => {
                  setSaved(choice);
                  setDraft(null);
                });
              }}
            >
              보관 설정 저장
            </button>
            {dirty && (
              <button type="button" disabled={busy} onClick={() => setDraft(null)}>
                변경 취소
              </button>
            )}
          </div>
        </section>
      )}
      <section class="qv-card qv-staff-card" aria-labelledby="qv-recording-review">
        <h3 id="qv-recording-review">녹음 확인 목록</h3>
        <p class="qv-muted">원래 녹음한 방문에 요약을 확인하고 반영합니다. {engineLabel(page?.engineState)}</p>
        {!manager && <p class="qv-muted">{RETENTION_SCOPE_NOTE}</p>}
        {dock.enabled && page === null && !dock.error && <p class="qv-muted">녹음 목록을 불러오는 중입니다.</p>}
        {page !== null && segments.length === 0 && <p class="qv-empty">저장된 구간이 없습니다.</p>}
        {segments.length > 0 && (
          <ul class="qv-voice-jobs" aria-label="녹음 구간">
            {segments.map((segment) => (
              <VoiceJob
                key={segment.segmentId}
                dock={dock}
                segment={segment}
                label={scopeNames(dock.recordingOf(segment))}
              />
            ))}
          </ul>
        )}
        {page?.nextCursor && (
          <button type="button" disabled={busy} onClick={actions.more}>
            이전 녹음 더 보기
          </button>
        )}
      </section>
    </div>
  );
}
