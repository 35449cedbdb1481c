/** "예약·매장 색상": the store's appointment settings (hours, therapists, rooms, colours) in the calendar's own editor. */
import { useMemo, useState } from 'preact/hooks';
import type { AppointmentRecord } from '../../data/appointments/link';
import { clock, defaultSettings, entryColor, type AppointmentSettings } from '../../data/appointments/settings';
import { AppointmentSettingsEditor } from '../appointments/AppointmentSettings';
import { WEEKDAY_NAMES } from '../appointments/calendar';
import { useClinic, useRecords } from '../work/clinic';
import { isCurrentAppointment } from '../../data/appointments/legacy';
import { withoutKeptOriginals } from '../../data/appointments/kept';

const STORES = ['localAppointmentSettings', 'localAppointments'];

export function AppointmentsSection() {
  const { db, actor } = useClinic();
  const { stores, loading, reload } = useRecords(db, STORES);
  const [open, setOpen] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const storeId = actor?.storeId ?? '';
  const settings = useMemo(
    () =>
      ((stores.localAppointmentSettings ?? []).find((s) => s.id === storeId) as AppointmentSettings | undefined) ??
      defaultSettings(storeId),
    [stores, storeId],
  );
  const records = useMemo(
    () =>
      withoutKeptOriginals(stores.localAppointments ?? []).filter(
        (r) => r.storeId === storeId && isCurrentAppointment(r),
      ) as unknown as AppointmentRecord[],
    [stores, storeId],
  );
  if (loading && !stores.localAppointmentSettings) return <p class="qv-muted">설정을 불러오는 중입니다.</p>;
  const openDays = settings.week.filter((day) => !day.closed);
  return (
    <div class="qv-settings-panel">
      <h2>예약·매장 색상</h2>
      <section class="qv-card qv-staff-card" aria-labelledby="qv-appointment-settings-title">
        <h3 id="qv-appointment-settings-title">예약 운영 설정</h3>
        <dl class="qv-facts">
          <dt>영업일</dt>
          <dd>{openDays.length > 0 ? openDays.map((day) => WEEKDAY_NAMES[day.day]).join(' · ') : '없음'}</dd>
          <dt>예약 단위</dt>
          <dd>{settings.slotMinutes}분</dd>
          <dt>영업시간</dt>
          <dd>{openDays[0] ? `${clock(openDays[0].open)}–${clock(openDays[0].close)}` : '없음'}</dd>
        </dl>
        <ul class="qv-swatches" aria-label="관리사·룸 색상">
          {[
            ...settings.therapists.map((entry) => ({ kind: 'therapists' as const, entry })),
            ...settings.rooms.map((entry) => ({ kind: 'rooms' as const, entry })),
          ]
            .filter(({ entry }) => entry.active)
            .map(({ kind, entry }) => (
              <li key={`${kind}-${entry.id}`}>
                <span class="qv-swatch" style={{ background: entryColor(kind, entry) }} aria-hidden="true" />
                {entry.name || '이름 없음'}
              </li>
            ))}
        </ul>
        {notice && (
          <p class="qv-muted" role="status">
            {notice}
          </p>
        )}
        <div class="qv-staff-tools">
          <button type="button" class="qv-button" onClick={() => setOpen(true)}>
            예약 운영 설정 열기
          </button>
        </div>
      </section>
      {open && (
        <AppointmentSettingsEditor
          settings={settings}
          records={records}
          onClose={() => setOpen(false)}
          onSaved={() => {
            setOpen(false);
            setNotice('예약 운영 설정을 저장했습니다.');
            reload();
          }}
        />
      )}
    </div>
  );
}
