/** "오늘의 업무": the working day's appointments and visits, leading into customers, charting, records and sales. */
import { useMemo, useState } from 'preact/hooks';
import type { AppointmentRecord } from '../../data/appointments/link';
import { addDays, seoulDate } from '../../data/seoul';
import { clock } from '../../data/appointments/settings';
import { str } from '../../data/customers/common';
import {
  TODAY_TEXTS,
  bookingText,
  buildTodayRows,
  cashText,
  settlementText,
  type CashState,
  type TodayRow,
} from '../../data/today';
import type { PageProps } from '../types';
import { useClinic, useRecords } from '../work/clinic';
import '../work/work.css';
import { CloseRequestCard } from './CloseRequestCard';
import { useCashLedger } from './useCashLedger';
import { isCurrentAppointment } from '../../data/appointments/legacy';
import { LongText } from '../../ui/LongText';

const STORES = ['customers', 'visits', 'careRecords', 'chartSessions', 'salesLedgerEntries', 'localAppointments'];

/** The "수납 기록" cell: the cash status, then the settlement status when the ledger supplies charges. */
function cashColumn(row: TodayRow, cash: CashState): string {
  const settlement = settlementText(row, cash);
  const status = cashText(row, cash);
  return settlement === null || settlement === status ? status : `${status} · ${settlement}`;
}

export default function TodayPage(props: PageProps) {
  const { db, actor } = useClinic();
  const { stores, loading, error, reload } = useRecords(db, STORES);
  const [date, setDate] = useState(seoulDate());
  const [withCancelled, setWithCancelled] = useState(false);
  const director = props.role === 'director';
  const { cash, reload: reloadCash } = useCashLedger(db, actor, director);
  const rows = useMemo(
    () =>
      actor
        ? buildTodayRows({
            storeId: actor.storeId,
            date,
            customers: stores.customers ?? [],
            visits: stores.visits ?? [],
            appointments: error
              ? null
              : ((stores.localAppointments ?? []).filter(isCurrentAppointment) as unknown as AppointmentRecord[]),
            careRecords: stores.careRecords ?? [],
            chartSessions: stores.chartSessions ?? [],
            salesEntries: stores.salesLedgerEntries ?? [],
            includeCancelled: withCancelled,
          })
        : [],
    [stores, date, withCancelled, actor, error],
  );

  const go = (row: TodayRow, page: 'customers' | 'chart' | 'records' | 'benefits' | 'receipts') => {
    props.selectCustomer(str(row.customer.id), row.visit ? str(row.visit.id) : null);
    props.openPage(page);
  };

  return (
    <section class="qv-page qv-work" aria-labelledby="qv-page-title">
      <div class="qv-work-head">
        <h1 id="qv-page-title">오늘의 업무</h1>
        <button type="button" class="qv-ghost" onClick={() => props.openPage('appointments')}>
          예약 달력 열기
        </button>
      </div>
      <p class="qv-muted">{TODAY_TEXTS.notice}</p>
      <div class="qv-toolbar">
        <button type="button" class="qv-ghost" aria-label="전날" onClick={() => setDate(addDays(date, -1))}>
          ◀
        </button>
        <input
          type="date"
          aria-label="업무 날짜"
          value={date}
          onInput={(e) => e.currentTarget.value && setDate(e.currentTarget.value)}
        />
        <button type="button" class="qv-ghost" aria-label="다음날" onClick={() => setDate(addDays(date, 1))}>
          ▶
        </button>
        <button type="button" class="qv-ghost" onClick={() => setDate(seoulDate())}>
          오늘
        </button>
        <label>
          <input type="checkbox" checked={withCancelled} onChange={(e) => setWithCancelled(e.currentTarget.checked)} />{' '}
          취소 예약 포함
        </label>
        <button
          type="button"
          class="qv-ghost"
          onClick={() => {
            reload();
            if (director) reloadCash();
          }}
        >
          목록 새로고침
        </button>
      </div>
      {!actor && <p class="qv-muted">{TODAY_TEXTS.inactive}</p>}
      {loading && <p class="qv-muted">{TODAY_TEXTS.loading}</p>}
      {error ? <p class="qv-error">{TODAY_TEXTS.failed}</p> : null}
      {director && cash.state === 'failed' && (
        <p role="alert" class="qv-error">
          {TODAY_TEXTS.cashFailedNotice}
        </p>
      )}
      <div class="qv-table-wrap">
        <table class="qv-table" aria-label="오늘의 업무 목록">
          <thead>
            <tr>
              <th>시간·고객</th>
              <th>예약·방문</th>
              <th>차팅·판매 기록</th>
              {director && <th>수납 기록</th>}
              <th>업무 열기</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((row) => (
              <tr key={row.key} data-row={row.key}>
                <td>
                  {row.time === null ? '방문 기록' : clock(row.time)} ·{' '}
                  <strong>
                    <LongText text={str(row.customer.name) || '이름 정보 없음'} max="12em" />
                  </strong>
                </td>
                <td class="qv-wrap">{bookingText(row)}</td>
                <td class="qv-wrap">
                  {row.chart} · {row.sale}
                </td>
                {director && <td class="qv-wrap">{cashColumn(row, cash)}</td>}
                <td class="qv-wrap">
                  <div class="qv-row-actions">
                    <button type="button" class="qv-ghost" onClick={() => go(row, 'customers')}>
                      고객
                    </button>
                    {row.appointment && !row.visit && !row.removedVisit && row.appointment.status === 'booked' && (
                      <button
                        type="button"
                        class="qv-button"
                        onClick={() => props.openIntake(str(row.customer.id), row.appointment!.id)}
                      >
                        방문 기록 연결
                      </button>
                    )}
                    {row.visit && (
                      <>
                        <button type="button" class="qv-ghost" onClick={() => go(row, 'chart')}>
                          차팅
                        </button>
                        <button type="button" class="qv-ghost" onClick={() => go(row, 'records')}>
                          방문 이력
                        </button>
                        <button type="button" class="qv-ghost" onClick={() => go(row, 'benefits')}>
                          판매·혜택
                        </button>
                        {director && (
                          <button type="button" class="qv-ghost" onClick={() => go(row, 'receipts')}>
                            수납·대조
                          </button>
                        )}
                      </>
                    )}
                  </div>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
        {!loading && rows.length === 0 && (
          <p class="qv-muted" style="padding:12px">
            {TODAY_TEXTS.empty}
          </p>
        )}
      </div>
      {actor && <CloseRequestCard db={db} actor={actor} date={date} />}
    </section>
  );
}
