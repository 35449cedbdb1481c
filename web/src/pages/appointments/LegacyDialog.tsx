/**
 * The settlement of appointments an older app version wrote: each older original beside the new
 * appointment it becomes under the current operating settings, at most 100 at a time, added with
 * a reason and a confirmation. The older originals stay on this device.
 */
import { useMemo, useState } from 'preact/hooks';
import {
  LEGACY_MESSAGES,
  MAX_LEGACY_AT_ONCE,
  adoptLegacy,
  adoptionPlan,
  adoptionRequest,
  legacyLines,
} from '../../data/appointments/legacy';
import { REVIEW_MESSAGES } from '../../data/appointments/review';
import type { Finding } from '../../data/appointments/save';
import { clock, type AppointmentSettings } from '../../data/appointments/settings';
import { str, type AnyRecord } from '../../data/customers/common';
import { Dialog } from '../work/Dialog';
import { submitEdit } from '../../state/storageJournal';
import { messageOf, useClinic, writeDeviceId } from '../work/clinic';
import { dateTitle } from './calendar';

function OlderSummary(props: { record: AnyRecord }) {
  const r = props.record;
  const start = typeof r.start === 'number' ? clock(r.start) : '시간 미확인';
  return (
    <div>
      <p>
        {/^\d{4}-\d{2}-\d{2}$/.test(str(r.date)) ? dateTitle(str(r.date)) : str(r.date) || '날짜 미확인'} {start} ·{' '}
        {str(r.customerName) || '고객 미확인'} · {r.status === 'cancelled' ? '취소됨' : '예약됨'}
      </p>
      <ul>
        {legacyLines(r).map((line, i) => (
          <li key={i}>
            {line.programName || '과거 프로그램'} · {line.therapistName || line.therapistId || '담당자 미확인'} ·{' '}
            {line.roomName || line.roomId || '관리실 미확인'} ·{' '}
            {typeof line.duration === 'number' ? `${line.duration}분` : '시간 미확인'}
          </li>
        ))}
      </ul>
    </div>
  );
}

export function LegacyDialog(props: {
  legacy: AnyRecord[];
  settings: AppointmentSettings;
  programs: AnyRecord[];
  onClose(): void;
  onAdopted(message: string): void;
}) {
  const { db, actor } = useClinic();
  const [reason, setReason] = useState('');
  const [confirmed, setConfirmed] = useState(false);
  const [error, setError] = useState<{ text: string; findings: Finding[] } | null>(null);
  const [saving, setSaving] = useState(false);
  const batch = props.legacy.slice(0, MAX_LEGACY_AT_ONCE);
  const preview = useMemo(() => {
    let n = 0;
    const plan = adoptionPlan(batch, props.settings, props.programs, {
      actorId: actor?.id ?? '',
      at: '',
      newId: () => `preview-${n++}`,
    });
    return new Map(plan.records.map((record) => [str((record as unknown as AnyRecord).adoptedFrom), record]));
  }, [props.legacy, props.settings, props.programs]);

  const submit = async () => {
    if (!db || saving) return;
    setSaving(true);
    setError(null);
    try {
      const request = adoptionRequest(batch, { reason, confirmed, settingsRevision: props.settings.revision });
      const writer = { actor, deviceId: writeDeviceId(), deviceKnown: true };
      const { records, findings } = await submitEdit('appointment-legacy', [request], writer.deviceId, () =>
        adoptLegacy(db, request, writer),
      );
      props.onAdopted(
        `업데이트 전 예약 ${records.length}건을 새 예약으로 추가했습니다. 기존 원본은 보관됩니다.` +
          (findings.length > 0 ? ` 겹침·운영 확인 ${findings.length}건은 달력에서 확인해주세요.` : ''),
      );
    } catch (failure) {
      const findings = (failure as { findings?: Finding[] }).findings;
      setError({
        text: messageOf(failure, '저장하지 못했습니다. 입력은 유지됩니다.'),
        findings: Array.isArray(findings) ? findings : [],
      });
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog
      title={REVIEW_MESSAGES.title}
      eyebrow={`${LEGACY_MESSAGES.title}${props.legacy.length}건`}
      wide
      onClose={props.onClose}
    >
      <p class="qv-muted">{LEGACY_MESSAGES.hint}</p>
      {props.legacy.length > MAX_LEGACY_AT_ONCE && <p class="qv-notice">{LEGACY_MESSAGES.limit}</p>}
      <div class="qv-stack">
        {batch.map((record) => {
          const adopted = preview.get(str(record.id));
          return (
            <div class="qv-compare" key={str(record.id)}>
              <section aria-label="이 기기 원본">
                <h3>이 기기 원본</h3>
                <OlderSummary record={record} />
              </section>
              <section aria-label="추가할 새 예약">
                <h3>추가할 새 예약</h3>
                {record.status === 'cancelled' ? (
                  <p class="qv-muted">취소된 예약은 추가하지 않고 원본만 보관합니다.</p>
                ) : adopted ? (
                  <div>
                    <p>
                      {dateTitle(adopted.date)} {clock(adopted.start)}–{clock(adopted.end)} · {adopted.customerName}
                    </p>
                    <ul>
                      {adopted.segments.map((s, i) => (
                        <li key={i}>
                          {s.programName} · {s.therapistName} · {s.roomName} · {s.duration}분
                        </li>
                      ))}
                    </ul>
                  </div>
                ) : (
                  <p class="qv-error">현재 운영 설정으로 옮길 수 없습니다.</p>
                )}
              </section>
            </div>
          );
        })}
      </div>
      <label class="qv-field">
        <span>변경 사유</span>
        <input maxLength={500} value={reason} onInput={(e) => (setError(null), setReason(e.currentTarget.value))} />
      </label>
      <label>
        <input
          type="checkbox"
          checked={confirmed}
          onChange={(e) => (setError(null), setConfirmed(e.currentTarget.checked))}
        />{' '}
        {LEGACY_MESSAGES.confirm}
      </label>
      {error && (
        <div role="alert" class="qv-error">
          <p class="qv-error">{error.text}</p>
          {error.findings.length > 0 && (
            <ul>
              {error.findings.map((f, i) => (
                <li key={i}>{f.message}</li>
              ))}
            </ul>
          )}
        </div>
      )}
      <div class="qv-actions">
        <button type="button" class="qv-ghost" onClick={props.onClose}>
          닫기
        </button>
        <button type="button" class="qv-button" disabled={saving} onClick={() => void submit()}>
          새 예약으로 추가
        </button>
      </div>
    </Dialog>
  );
}
