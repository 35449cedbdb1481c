/** The store's booking calendar: day, week and month views, the editor, the settings and the exchange status. */
import { useEffect, useMemo, useState } from 'preact/hooks';
import { exchangeStatusText, type OperationEntry, type ReplicaState } from '../../data/appointments/exchange';
import {
  REVIEW_MESSAGES,
  comparisonOf,
  firstLinkRecords,
  firstLinkOffered,
  recordBaseline,
  reviewItems,
} from '../../data/appointments/review';
import type { AppointmentRecord } from '../../data/appointments/link';
import { APPOINTMENT_MESSAGES } from '../../data/appointments/save';
import { defaultSettings, weekdayOf, type AppointmentSettings } from '../../data/appointments/settings';
import { customerRows } from '../../data/customers/list';
import type { PageProps } from '../types';
import { Dialog } from '../work/Dialog';
import { submitEdit } from '../../state/storageJournal';
import { isPcHost, messageOf, useClinic, useRecords, writeDeviceId, type AnyRecord } from '../work/clinic';
import { ReviewDialog } from './ReviewDialog';
import { LegacyDialog } from './LegacyDialog';
import { LEGACY_MESSAGES, isCurrentAppointment, legacyAppointments } from '../../data/appointments/legacy';
import { withoutKeptOriginals } from '../../data/appointments/kept';
import { OUTSIDE_BOOKING_TITLE, OutsideBookingPanel } from './OutsideBooking';
import { currentHost } from '../../state/host';
import '../work/work.css';
import './appointments.css';
import { AppointmentEditor, type EditorStart } from './AppointmentEditor';
import { AppointmentSettingsEditor } from './AppointmentSettings';
import {
  SCALES,
  dateTitle,
  filterOf,
  filterRecords,
  filterValue,
  moveDate,
  weekDates,
  type ResourceFilter,
  type Scale,
  type View,
} from './calendar';
import { lastPassResult, requestExchange, runExchangePass, type PassStatus } from './exchangePass';
import { seoulDate } from '../../data/seoul';
import { AppointmentDetail } from './AppointmentDetail';
import { MonthGrid, TimeGrid } from './CalendarGrids';

const STORES = [
  'localAppointments',
  'localAppointmentSettings',
  'localAppointmentEvents',
  'appointmentTransactions',
  'appointmentReplicaState',
  'customers',
  'visits',
  'programs',
  'bundlePurchases',
];

export default function AppointmentsPage(props: PageProps) {
  const { db, actor } = useClinic();
  const { stores, loading, error, reload } = useRecords(db, STORES);
  const [date, setDate] = useState(seoulDate());
  const [view, setView] = useState<View>(() => (window.innerWidth <= 700 ? 'day' : 'week'));
  const [group, setGroup] = useState<'therapist' | 'room'>('therapist');
  const [showCancelled, setShowCancelled] = useState(false);
  const [scale, setScale] = useState<Scale>('large');
  const [filter, setFilter] = useState<ResourceFilter | null>(null);
  const [editor, setEditor] = useState<{ existing: AppointmentRecord | null; start: EditorStart } | null>(null);
  const [detail, setDetail] = useState<AppointmentRecord | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [pass, setPass] = useState<{ status: PassStatus; code: string | null }>({ status: 'confirmed', code: null });
  const storeId = actor?.storeId ?? '';

  const settings: AppointmentSettings = useMemo(
    () =>
      ((stores.localAppointmentSettings ?? []).find((s) => s.id === storeId) as AppointmentSettings | undefined) ??
      defaultSettings(storeId),
    [stores, storeId],
  );
  // Records of an older app version are listed for adoption, not drawn on the calendar.
  const records = useMemo(
    () =>
      withoutKeptOriginals(stores.localAppointments ?? []).filter(
        (r) => r.storeId === storeId && isCurrentAppointment(r),
      ) as unknown as AppointmentRecord[],
    [stores, storeId],
  );
  const shown = filterRecords(
    records.filter((r) => r.status === 'booked' || showCancelled),
    filter,
  );
  const customers = useMemo(
    () =>
      customerRows(
        (stores.customers ?? []).filter((c) => c.storeId === storeId),
        stores.visits ?? [],
      ),
    [stores, storeId],
  );
  const programs = (stores.programs ?? []).filter((p) => p.storeId === storeId) as AnyRecord[];
  const pending = (stores.appointmentTransactions ?? []).filter(
    (t) => t.storeId === storeId && t.state === 'pending',
  ).length;
  const canSettings = props.role === 'director' || props.role === 'hq';
  const entries = (stores.appointmentTransactions ?? []) as unknown as OperationEntry[];
  const replica = ((stores.appointmentReplicaState ?? []).find((r) => r.id === storeId) ?? null) as ReplicaState | null;
  const reviews = reviewItems(entries, storeId);
  const legacy = useMemo(() => legacyAppointments(stores.localAppointments ?? [], entries, storeId), [stores, storeId]);
  const [legacyOpen, setLegacyOpen] = useState(false);
  const linkOffered = !loading && firstLinkOffered(replica, entries, storeId, props.role, isPcHost());
  const [reviewOpen, setReviewOpen] = useState(false);
  const [outsideOpen, setOutsideOpen] = useState(false);
  // The store PC and Windows tablets open the outside booking service's page.
  const outsideOffered = currentHost().native && currentHost().platform === 'windows';
  const [firstLink, setFirstLink] = useState<{ comparison: string; reason: string; error: string | null } | null>(null);
  const storedSettings =
    ((stores.localAppointmentSettings ?? []).find((s) => s.id === storeId) as AppointmentSettings | undefined) ?? null;
  const confirmFirstLink = async () => {
    if (!db || !firstLink) return;
    try {
      const request = { reason: firstLink.reason, comparison: firstLink.comparison };
      const writer = { actor, deviceId: writeDeviceId(), deviceKnown: true, pcHost: isPcHost() };
      await submitEdit('appointment-first-link', [request], writer.deviceId, () => recordBaseline(db, request, writer));
      setFirstLink(null);
      setNotice('최초 연결 기준을 등록했습니다. PC로 전달합니다.');
      reload();
      exchange();
    } catch (failure) {
      setFirstLink({ ...firstLink, error: messageOf(failure, '저장하지 못했습니다. 입력은 유지됩니다.') });
    }
  };

  // A work window hands its request to the main window, which alone exchanges with the hub.
  const exchange = () => {
    if (!db) return;
    if (props.secondary) return requestExchange();
    setPass({ status: 'sending', code: null });
    void runExchangePass(db).then(setPass);
  };
  useEffect(() => {
    if (!db || props.secondary) return;
    exchange();
    const finished = () => {
      const result = lastPassResult();
      if (result) setPass(result);
    };
    window.addEventListener('qv-appointments-updated', finished);
    return () => window.removeEventListener('qv-appointments-updated', finished);
  }, [db]);

  const dates = view === 'day' ? [date] : weekDates(date);

  const newAt = (start: EditorStart) => {
    if (!settings.configured) return setNotice(APPOINTMENT_MESSAGES.noSettings);
    setEditor({ existing: null, start: { ...start, customerId: props.customer } });
  };

  const statusLine = exchangeStatusText(pass.status === 'review' ? 'confirmed' : pass.status, pending);

  return (
    <section class="qv-page qv-work qv-appointments" aria-labelledby="qv-page-title">
      <div class="qv-work-head">
        <h1 id="qv-page-title">예약</h1>
        <div class="qv-toolbar" role="group" aria-label="보기">
          {(
            [
              ['day', '일간'],
              ['week', '주간'],
              ['month', '월간'],
            ] as const
          ).map(([id, text]) => (
            <button type="button" key={id} class="qv-ghost" aria-pressed={view === id} onClick={() => setView(id)}>
              {text}
            </button>
          ))}
        </div>
        {view === 'day' && !filter && (
          <div class="qv-toolbar" role="group" aria-label="묶음">
            <button
              type="button"
              class="qv-ghost"
              aria-pressed={group === 'therapist'}
              onClick={() => setGroup('therapist')}
            >
              담당자별
            </button>
            <button type="button" class="qv-ghost" aria-pressed={group === 'room'} onClick={() => setGroup('room')}>
              관리실별
            </button>
          </div>
        )}
        <button
          type="button"
          class="qv-button"
          disabled={!settings.configured}
          onClick={() => newAt({ date, start: settings.week[weekdayOf(date)]?.open ?? 540 })}
        >
          새 예약
        </button>
        {canSettings && (
          <button type="button" class="qv-ghost" onClick={() => setSettingsOpen(true)}>
            운영 설정
          </button>
        )}
        {outsideOffered && (
          <button type="button" class="qv-ghost" onClick={() => setOutsideOpen(true)}>
            {OUTSIDE_BOOKING_TITLE}
          </button>
        )}
      </div>
      <div class="qv-toolbar">
        <button type="button" class="qv-ghost" aria-label="이전" onClick={() => setDate(moveDate(date, view, -1))}>
          ◀
        </button>
        <button type="button" class="qv-ghost" onClick={() => setDate(seoulDate())}>
          오늘
        </button>
        <button type="button" class="qv-ghost" aria-label="다음" onClick={() => setDate(moveDate(date, view, 1))}>
          ▶
        </button>
        <strong>
          {view === 'month'
            ? `${date.slice(0, 4)}년 ${Number(date.slice(5, 7))}월`
            : view === 'day'
              ? dateTitle(date)
              : `${dateTitle(dates[0])} – ${dateTitle(dates[6])}`}
        </strong>
        <label>
          <input type="checkbox" checked={showCancelled} onChange={(e) => setShowCancelled(e.currentTarget.checked)} />{' '}
          취소 포함
        </label>
        <label>
          <span>담당자·관리실</span>
          <select value={filterValue(filter)} onChange={(e) => setFilter(filterOf(e.currentTarget.value, settings))}>
            <option value="">전체</option>
            <optgroup label="담당자">
              {settings.therapists.map((t) => (
                <option key={t.id} value={filterValue({ kind: 'therapist', id: t.id })}>
                  {t.name}
                  {t.active ? '' : ' (사용 중지)'}
                </option>
              ))}
            </optgroup>
            <optgroup label="관리실">
              {settings.rooms.map((r) => (
                <option key={r.id} value={filterValue({ kind: 'room', id: r.id })}>
                  {r.name}
                  {r.active ? '' : ' (사용 중지)'}
                </option>
              ))}
            </optgroup>
          </select>
        </label>
        {view !== 'month' && (
          <div class="qv-toolbar" role="group" aria-label="크기">
            {SCALES.map(([id, text]) => (
              <button type="button" key={id} class="qv-ghost" aria-pressed={scale === id} onClick={() => setScale(id)}>
                {text}
              </button>
            ))}
          </div>
        )}
        <button type="button" class="qv-ghost" onClick={() => (reload(), exchange())}>
          예약 새로고침
        </button>
        {linkOffered && (
          <button
            type="button"
            class="qv-ghost"
            onClick={() =>
              setFirstLink({
                comparison: comparisonOf(
                  replica,
                  firstLinkRecords(stores.localAppointments ?? [], storeId) as unknown as AppointmentRecord[],
                  storedSettings,
                ),
                reason: '',
                error: null,
              })
            }
          >
            {REVIEW_MESSAGES.firstLink}
          </button>
        )}
        {reviews.length > 0 && (
          <button type="button" class="qv-button qv-warn" onClick={() => setReviewOpen(true)}>
            확인이 필요한 예약 {reviews.length}건
          </button>
        )}
        {legacy.length > 0 && settings.configured && (
          <button type="button" class="qv-button qv-warn" onClick={() => setLegacyOpen(true)}>
            {LEGACY_MESSAGES.title}
            {legacy.length}건
          </button>
        )}
        {statusLine && (
          <span class="qv-muted" role="status">
            {statusLine}
          </span>
        )}
      </div>
      {!settings.configured && <p class="qv-notice">{APPOINTMENT_MESSAGES.noSettings}</p>}
      {notice && (
        <p role="status" class="qv-ok">
          {notice}
        </p>
      )}
      {error ? <p class="qv-error">예약 목록을 불러오지 못했습니다.</p> : null}
      {!loading && view !== 'month' && (
        <TimeGrid
          view={view}
          date={date}
          dates={dates}
          settings={settings}
          shown={shown}
          group={group}
          filter={filter}
          scale={scale}
          onNew={newAt}
          onOpen={setDetail}
        />
      )}
      {!loading && view === 'month' && (
        <MonthGrid
          date={date}
          records={filterRecords(records, filter)}
          settings={settings}
          onDay={(d) => (setDate(d), setView('day'))}
        />
      )}
      {editor && (
        <AppointmentEditor
          settings={settings}
          programs={programs}
          customers={customers}
          purchases={stores.bundlePurchases ?? []}
          records={records}
          existing={editor.existing}
          start={editor.start}
          onClose={() => setEditor(null)}
          onSaved={(saved, message) => {
            setEditor(null);
            setNotice(message);
            if (saved[0]) setDate(saved[0].date);
            reload();
            exchange();
          }}
        />
      )}
      {settingsOpen && (
        <AppointmentSettingsEditor
          settings={settings}
          records={records}
          onClose={() => setSettingsOpen(false)}
          onSaved={() => {
            setSettingsOpen(false);
            setNotice('예약 운영 설정을 저장했습니다.');
            reload();
            exchange();
          }}
        />
      )}
      {firstLink && (
        <Dialog title={REVIEW_MESSAGES.firstLink} onClose={() => setFirstLink(null)}>
          <p>{REVIEW_MESSAGES.firstLinkConfirm}</p>
          <p class="qv-muted">
            이 PC의 예약 {records.length}건 · 운영 설정 {storedSettings?.configured ? '저장됨' : '저장 전'}
          </p>
          <label class="qv-field">
            <span>연결 사유</span>
            <textarea
              maxLength={500}
              value={firstLink.reason}
              onInput={(e) => setFirstLink({ ...firstLink, reason: e.currentTarget.value, error: null })}
            />
          </label>
          {firstLink.error && (
            <p class="qv-error" role="alert">
              {firstLink.error}
            </p>
          )}
          <div class="qv-actions">
            <button type="button" class="qv-ghost" onClick={() => setFirstLink(null)}>
              닫기
            </button>
            <button type="button" class="qv-button" onClick={() => void confirmFirstLink()}>
              연결 기준 등록
            </button>
          </div>
        </Dialog>
      )}
      {outsideOpen && <OutsideBookingPanel onClose={() => setOutsideOpen(false)} />}
      {reviewOpen && reviews.length > 0 && (
        <ReviewDialog
          items={reviews}
          settings={settings}
          cursor={replica?.cursor ?? 0}
          onClose={() => setReviewOpen(false)}
          onSettled={(message) => {
            setReviewOpen(false);
            setNotice(message);
            reload();
            exchange();
          }}
        />
      )}
      {legacyOpen && legacy.length > 0 && (
        <LegacyDialog
          legacy={legacy}
          settings={settings}
          programs={programs}
          onClose={() => setLegacyOpen(false)}
          onAdopted={(message) => {
            setLegacyOpen(false);
            setNotice(message);
            reload();
            exchange();
          }}
        />
      )}
      {detail && (
        <AppointmentDetail
          record={detail}
          settings={settings}
          events={stores.localAppointmentEvents ?? []}
          onClose={() => setDetail(null)}
          onIntake={() => props.openIntake(detail.customerId, detail.id)}
          onChange={() => {
            setEditor({ existing: detail, start: { date: detail.date, start: detail.start } });
            setDetail(null);
          }}
        />
      )}
    </section>
  );
}
