/**
 * The review of appointment operations the PC could not take: the PC's records
 * and this device's side by side (and both operating settings when they
 * differ), settled by keeping the PC's version or by submitting corrected
 * device records. The other side's originals stay kept.
 */
import { useState } from 'preact/hooks';
import type { AppointmentRecord } from '../../data/appointments/link';
import {
  REVIEW_MESSAGES,
  reviewRequest,
  submitReview,
  type RecordCorrection,
  type ReviewItem,
} from '../../data/appointments/review';
import { clock, type AppointmentSettings } from '../../data/appointments/settings';
import { Dialog } from '../work/Dialog';
import { submitEdit } from '../../state/storageJournal';
import { messageOf, useClinic, writeDeviceId } from '../work/clinic';
import { dateTitle } from './calendar';

function RecordSummary(props: { record: AppointmentRecord | undefined }) {
  const r = props.record;
  if (!r) return <p class="qv-muted">없음</p>;
  return (
    <div>
      <p>
        {dateTitle(r.date)} {clock(r.start)}–{clock(r.end)} · {r.customerName} ·{' '}
        {r.status === 'booked' ? '예약됨' : '취소됨'}
      </p>
      <ul>
        {r.segments.map((s, i) => (
          <li key={i}>
            {s.programName} · {s.therapistName} · {s.roomName} · {s.duration}분
          </li>
        ))}
      </ul>
      {r.note && <p class="qv-muted">{r.note}</p>}
    </div>
  );
}

function SettingsSummary(props: { settings: AppointmentSettings | null }) {
  const s = props.settings;
  if (!s) return <p class="qv-muted">없음</p>;
  return (
    <p>
      시간 눈금 {s.slotMinutes}분 · 담당자{' '}
      {s.therapists
        .filter((t) => t.active)
        .map((t) => t.name)
        .join(', ')}{' '}
      · 관리실{' '}
      {s.rooms
        .filter((r) => r.active)
        .map((r) => r.name)
        .join(', ')}
    </p>
  );
}

const correctionOf = (r: AppointmentRecord): RecordCorrection => ({
  id: r.id,
  date: r.date,
  start: r.start,
  status: r.status,
  note: r.note ?? '',
  segments: r.segments.map((s) => ({ therapistId: s.therapistId, roomId: s.roomId, duration: s.duration })),
});

const parseClock = (text: string): number => {
  const match = /^(\d{1,2}):(\d{2})$/.exec(text.trim());
  return match ? Number(match[1]) * 60 + Number(match[2]) : NaN;
};

export function ReviewDialog(props: {
  items: ReviewItem[];
  settings: AppointmentSettings;
  cursor: number;
  onClose(): void;
  onSettled(message: string): void;
}) {
  const { db, actor } = useClinic();
  const [choice, setChoice] = useState<'pc' | 'device'>('pc');
  const [reason, setReason] = useState('');
  const [confirmed, setConfirmed] = useState(false);
  const [selected, setSelected] = useState<Record<string, RecordCorrection>>({});
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const therapists = props.settings.therapists.filter((t) => t.active);
  const rooms = props.settings.rooms.filter((r) => r.active);

  const update = (id: string, change: (c: RecordCorrection) => RecordCorrection) =>
    setSelected((all) => ({ ...all, [id]: change(all[id]) }));

  const submit = async () => {
    if (!db) return;
    setSaving(true);
    setError(null);
    try {
      const request = reviewRequest(props.items, {
        choice,
        corrections: choice === 'device' ? Object.values(selected) : [],
        reason,
        confirmed,
        cursor: props.cursor,
      });
      const writer = { actor, deviceId: writeDeviceId(), deviceKnown: true };
      await submitEdit('appointment-review', [request], writer.deviceId, () => submitReview(db, request, writer));
      props.onSettled(
        choice === 'pc'
          ? 'PC 예약을 사용하도록 제출했습니다. 기기 원본은 보관됩니다.'
          : '수정한 기기 예약을 제출했습니다.',
      );
    } catch (failure) {
      setError(messageOf(failure, '저장하지 못했습니다. 입력은 유지됩니다.'));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog
      title={REVIEW_MESSAGES.title}
      eyebrow={`확인이 필요한 예약 ${props.items.length}건`}
      wide
      onClose={props.onClose}
    >
      {props.items.map((item) => {
        const ids = [...new Set([...item.pcRecords, ...item.deviceRecords].map((r) => r.id))];
        return (
          <div class="qv-stack" key={item.entry.id}>
            {ids.map((id) => {
              const mine = item.deviceRecords.find((r) => r.id === id);
              const correction = selected[id];
              return (
                <div class="qv-compare" key={id}>
                  <section aria-label="PC 예약">
                    <h3>PC 예약</h3>
                    <RecordSummary record={item.pcRecords.find((r) => r.id === id)} />
                  </section>
                  <section aria-label="이 기기 예약">
                    <h3>이 기기 예약</h3>
                    <RecordSummary record={mine} />
                    {choice === 'device' && mine && (
                      <label>
                        <input
                          type="checkbox"
                          checked={Boolean(correction)}
                          onChange={(e) => {
                            const on = e.currentTarget.checked;
                            setSelected((all) => {
                              const next = { ...all };
                              if (on) next[id] = correctionOf(mine);
                              else delete next[id];
                              return next;
                            });
                          }}
                        />{' '}
                        이 예약을 수정하여 제출
                      </label>
                    )}
                    {choice === 'device' && correction && (
                      <div class="qv-form-grid">
                        <label class="qv-field">
                          <span>예약 날짜</span>
                          <input
                            type="date"
                            value={correction.date}
                            onInput={(e) => {
                              const value = e.currentTarget.value;
                              update(id, (c) => ({ ...c, date: value }));
                            }}
                          />
                        </label>
                        <label class="qv-field">
                          <span>시작 시간</span>
                          <input
                            value={clock(correction.start)}
                            onChange={(e) => {
                              const value = parseClock(e.currentTarget.value);
                              update(id, (c) => ({ ...c, start: value }));
                            }}
                          />
                        </label>
                        <label class="qv-field">
                          <span>상태</span>
                          <select
                            value={correction.status}
                            onChange={(e) => {
                              const value = e.currentTarget.value as RecordCorrection['status'];
                              update(id, (c) => ({ ...c, status: value }));
                            }}
                          >
                            <option value="booked">예약됨</option>
                            <option value="cancelled">취소됨</option>
                          </select>
                        </label>
                        {correction.segments.map((segment, index) => (
                          <div class="qv-program-row" key={index}>
                            <label class="qv-field">
                              <span>{`${mine?.segments[index]?.programName ?? '프로그램'} 담당자`}</span>
                              <select
                                value={segment.therapistId}
                                onChange={(e) => {
                                  const value = e.currentTarget.value;
                                  update(id, (c) => ({
                                    ...c,
                                    segments: c.segments.map((s, i) =>
                                      i === index ? { ...s, therapistId: value } : s,
                                    ),
                                  }));
                                }}
                              >
                                {therapists.map((t) => (
                                  <option key={t.id} value={t.id}>
                                    {t.name}
                                  </option>
                                ))}
                              </select>
                            </label>
                            <label class="qv-field">
                              <span>관리실</span>
                              <select
                                value={segment.roomId}
                                onChange={(e) => {
                                  const value = e.currentTarget.value;
                                  update(id, (c) => ({
                                    ...c,
                                    segments: c.segments.map((s, i) => (i === index ? { ...s, roomId: value } : s)),
                                  }));
                                }}
                              >
                                {rooms.map((r) => (
                                  <option key={r.id} value={r.id}>
                                    {r.name}
                                  </option>
                                ))}
                              </select>
                            </label>
                            <label class="qv-field">
                              <span>관리 시간(분)</span>
                              <input
                                type="number"
                                value={segment.duration}
                                onInput={(e) => {
                                  const value = Number(e.currentTarget.value);
                                  update(id, (c) => ({
                                    ...c,
                                    segments: c.segments.map((s, i) => (i === index ? { ...s, duration: value } : s)),
                                  }));
                                }}
                              />
                            </label>
                          </div>
                        ))}
                        <label class="qv-field">
                          <span>메모</span>
                          <input
                            value={correction.note}
                            onInput={(e) => {
                              const value = e.currentTarget.value;
                              update(id, (c) => ({ ...c, note: value }));
                            }}
                          />
                        </label>
                      </div>
                    )}
                  </section>
                </div>
              );
            })}
            {(item.pcSettings || item.deviceSettings) && (
              <div class="qv-compare">
                <section aria-label="PC 운영 설정">
                  <h3>PC 운영 설정</h3>
                  <SettingsSummary settings={item.pcSettings} />
                </section>
                <section aria-label="이 기기 운영 설정">
                  <h3>이 기기 운영 설정</h3>
                  <SettingsSummary settings={item.deviceSettings} />
                </section>
              </div>
            )}
          </div>
        );
      })}
      <fieldset class="qv-stack">
        <legend>결정</legend>
        <label>
          <input type="radio" name="qv-review-choice" checked={choice === 'pc'} onChange={() => setChoice('pc')} />{' '}
          {REVIEW_MESSAGES.usePc}
        </label>
        <label>
          <input
            type="radio"
            name="qv-review-choice"
            checked={choice === 'device'}
            onChange={() => setChoice('device')}
          />{' '}
          {REVIEW_MESSAGES.useDevice}
        </label>
      </fieldset>
      <label class="qv-field">
        <span>변경 사유</span>
        <textarea maxLength={500} value={reason} onInput={(e) => setReason(e.currentTarget.value)} />
      </label>
      <label>
        <input type="checkbox" checked={confirmed} onChange={(e) => setConfirmed(e.currentTarget.checked)} />{' '}
        {choice === 'device' ? REVIEW_MESSAGES.confirmDevice : REVIEW_MESSAGES.confirmPc}
      </label>
      {error && (
        <p class="qv-error" role="alert">
          {error}
        </p>
      )}
      <div class="qv-actions">
        <button type="button" class="qv-ghost" onClick={props.onClose}>
          닫기
        </button>
        <button type="button" class="qv-button" disabled={saving} onClick={() => void submit()}>
          결정 제출
        </button>
      </div>
    </Dialog>
  );
}
