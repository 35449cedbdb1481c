/** The store's appointment operating settings: hours, breaks, closed days, therapists, rooms, grid and colours. */
import { useState } from 'preact/hooks';
import type { AppointmentRecord } from '../../data/appointments/link';
import { affectedCount, saveSettings } from '../../data/appointments/save';
import {
  PALETTE,
  SETTINGS_MESSAGES,
  SLOT_CHOICES,
  clock,
  entryColor,
  type AppointmentSettings as Settings,
} from '../../data/appointments/settings';
import { Dialog } from '../work/Dialog';
import { messageOf, useClinic, writeDeviceId } from '../work/clinic';
import { WEEKDAY_NAMES } from './calendar';
import { submitEdit } from '../../state/storageJournal';

const toMinutes = (text: string) => {
  const match = /^(\d{1,2}):(\d{2})$/.exec(text.trim());
  return match ? Number(match[1]) * 60 + Number(match[2]) : NaN;
};

export function AppointmentSettingsEditor(props: {
  settings: Settings;
  records: AppointmentRecord[];
  onClose(): void;
  onSaved(settings: Settings): void;
}) {
  const { db, actor } = useClinic();
  const [draft, setDraft] = useState<Settings>(() => structuredClone(props.settings));
  const [closedText, setClosedText] = useState(props.settings.closedDates.join(', '));
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const withDates = (): Settings => ({
    ...draft,
    closedDates: closedText
      .split(/[,\s]+/)
      .map((d) => d.trim())
      .filter(Boolean),
  });
  const affected = affectedCount(props.records, withDates());

  const save = async () => {
    if (!db || !actor || saving) return;
    setSaving(true);
    setError(null);
    try {
      const settings = withDates();
      const writeContext = { actor, deviceId: writeDeviceId(), deviceKnown: true };
      const saved = await submitEdit('appointment-settings', [settings], writeContext.deviceId, () =>
        saveSettings(db, settings, writeContext),
      );
      props.onSaved(saved);
    } catch (failure) {
      setError(`${SETTINGS_MESSAGES.failed} ${messageOf(failure, '')}`.trim());
    } finally {
      setSaving(false);
    }
  };

  const setDay = (index: number, patch: Partial<Settings['week'][number]>) =>
    setDraft((d) => ({ ...d, week: d.week.map((day, i) => (i === index ? { ...day, ...patch } : day)) }));
  const list = (kind: 'therapists' | 'rooms') =>
    draft[kind] as Array<{ id: string; name: string; active: boolean; color?: string }>;
  const setEntry = (kind: 'therapists' | 'rooms', index: number, patch: Record<string, unknown>) =>
    setDraft((d) => ({ ...d, [kind]: list(kind).map((e, i) => (i === index ? { ...e, ...patch } : e)) }));
  const addEntry = (kind: 'therapists' | 'rooms') => {
    const used = new Set(list(kind).map((e) => entryColor(kind, e)));
    const color = PALETTE.find(([c]) => !used.has(c))?.[0] ?? PALETTE[0][0];
    const id = `${kind === 'therapists' ? 'therapist' : 'room'}-${crypto.randomUUID().slice(0, 8)}`;
    const base = kind === 'therapists' ? { days: [1, 2, 3, 4, 5, 6], from: 0, to: 1440 } : {};
    setDraft((d) => ({ ...d, [kind]: [...list(kind), { id, name: '', active: true, color, ...base }] }));
  };

  return (
    <Dialog title="예약 운영 설정" wide onClose={props.onClose}>
      <div class="qv-table-wrap">
        <table class="qv-table" aria-label="요일별 영업시간">
          <thead>
            <tr>
              <th>요일</th>
              <th>휴무</th>
              <th>시작</th>
              <th>마감</th>
              <th>휴게 시작</th>
              <th>휴게 종료</th>
            </tr>
          </thead>
          <tbody>
            {draft.week.map((day, index) => (
              <tr key={index}>
                <td>{WEEKDAY_NAMES[index]}</td>
                <td>
                  <input
                    type="checkbox"
                    aria-label={`${WEEKDAY_NAMES[index]}요일 휴무`}
                    checked={day.closed}
                    onChange={(e) => setDay(index, { closed: e.currentTarget.checked })}
                  />
                </td>
                {(['open', 'close', 'breakStart', 'breakEnd'] as const).map((key) => (
                  <td key={key}>
                    <input
                      size={5}
                      disabled={day.closed}
                      value={day[key] === null ? '' : clock(day[key] as number)}
                      onChange={(e) => {
                        const text = e.currentTarget.value.trim();
                        setDay(index, { [key]: text === '' && key.startsWith('break') ? null : toMinutes(text) });
                      }}
                    />
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <div class="qv-form-grid">
        <label class="qv-field">
          <span>시간 눈금</span>
          <select
            value={draft.slotMinutes}
            onChange={(e) => setDraft({ ...draft, slotMinutes: Number(e.currentTarget.value) })}
          >
            {SLOT_CHOICES.map((m) => (
              <option key={m} value={m}>
                {m}분
              </option>
            ))}
          </select>
        </label>
        <label class="qv-field">
          <span>별도 휴무일 (YYYY-MM-DD, 쉼표로 구분)</span>
          <input value={closedText} onInput={(e) => setClosedText(e.currentTarget.value)} />
        </label>
        <label class="qv-field">
          <span>매장 테마 색상</span>
          <select
            value={draft.appearance.accent}
            onChange={(e) => setDraft({ ...draft, appearance: { accent: e.currentTarget.value } })}
          >
            {!PALETTE.some(([c]) => c === draft.appearance.accent) && (
              <option value={draft.appearance.accent}>기본 색상</option>
            )}
            {PALETTE.map(([c, name]) => (
              <option key={c} value={c}>
                {name}
              </option>
            ))}
          </select>
        </label>
      </div>
      {(['therapists', 'rooms'] as const).map((kind) => (
        <section class="qv-card" key={kind}>
          <h3>{kind === 'therapists' ? '담당자' : '관리실'}</h3>
          {list(kind).map((entry, index) => (
            <div class="qv-toolbar" key={entry.id}>
              <span class="qv-badge" style={`background:${entryColor(kind, entry)};color:#fff`}>
                ●
              </span>
              <input
                aria-label={`${kind === 'therapists' ? '담당자' : '관리실'} 이름`}
                value={entry.name}
                maxLength={60}
                onInput={(e) => setEntry(kind, index, { name: e.currentTarget.value })}
              />
              <select
                value={entryColor(kind, entry)}
                aria-label="색상"
                onChange={(e) => setEntry(kind, index, { color: e.currentTarget.value })}
              >
                {PALETTE.map(([c, name]) => (
                  <option key={c} value={c}>
                    {name}
                  </option>
                ))}
              </select>
              <label>
                <input
                  type="checkbox"
                  checked={entry.active}
                  onChange={(e) => setEntry(kind, index, { active: e.currentTarget.checked })}
                />{' '}
                사용
              </label>
              {kind === 'therapists' && (
                <div class="qv-chips" role="group" aria-label={`${entry.name} 근무 요일`}>
                  {WEEKDAY_NAMES.map((name, day) => {
                    const days = (entry as unknown as { days: number[] }).days ?? [];
                    return (
                      <button
                        type="button"
                        key={name}
                        class="qv-chip"
                        aria-pressed={days.includes(day)}
                        onClick={() =>
                          setEntry(kind, index, {
                            days: days.includes(day) ? days.filter((d) => d !== day) : [...days, day].sort(),
                          })
                        }
                      >
                        {name}
                      </button>
                    );
                  })}
                </div>
              )}
            </div>
          ))}
          <button type="button" class="qv-ghost" onClick={() => addEntry(kind)}>
            {kind === 'therapists' ? '담당자 추가' : '관리실 추가'}
          </button>
        </section>
      ))}
      {affected > 0 && (
        <p class="qv-muted">
          현재 조건에서 확인할 기존 예약 {affected}건이 있습니다. 예약은 삭제되지 않으며 달력에 ‘운영 확인’으로
          표시됩니다.
        </p>
      )}
      {error && (
        <p role="alert" class="qv-error">
          {error}
        </p>
      )}
      <div class="qv-actions">
        <button type="button" class="qv-ghost" onClick={props.onClose}>
          닫기
        </button>
        <button type="button" class="qv-button" disabled={saving} onClick={() => void save()}>
          운영 설정 저장
        </button>
      </div>
    </Dialog>
  );
}
