/**
 * "일별 마감": the day's snapshot from this PC's records, its confirmation by the
 * shop's manager, the history of confirmed revisions and their delivery to
 * headquarters through the business exchange.
 */
import { useEffect, useState } from 'preact/hooks';
import type { ClinicDatabase } from '../../data/clinicDb';
import {
  deliveryLabel,
  confirmClose,
  loadDay,
  requestDates,
  STATE_LABELS,
  type DayView,
  type Delivery,
  type DeliveryNames,
} from '../../data/business/dailyClose';
import {
  closeFailureText,
  deliveryMessage,
  deliveryOf,
  heldCode,
  pushPendingCloses,
} from '../../data/business/closeDelivery';
import { handToCustody, refreshCustody, reviewCandidates } from '../../data/business/custody';
import { str, type AnyRecord, type WriteActor } from '../../data/customers/common';
import { hubStatus } from '../../native/commands/hub';
import { newIntentId, pageExchange, receiveCloseRequests, sendCloseRequests } from '../work/business';
import { DeliveryReview } from './DeliveryReview';
import { announceLocalChange, codeOf, messageOf, writeDeviceId } from '../work/clinic';
import { seoulDate, shopDateTimeOr } from '../../data/seoul';
import { LongText } from '../../ui/LongText';

const won = (value: number) => `${value.toLocaleString('ko-KR')}원`;
const newIntent = () => newIntentId('close');

function closeMessage(failure: unknown, stage: 'confirm' | 'delivery' = 'confirm'): string {
  return closeFailureText(codeOf(failure), stage, messageOf(failure, '') || null);
}

const time = (iso: unknown) => shopDateTimeOr(iso, '');

export function DailyCloseSection(props: { db: ClinicDatabase | null; actor: WriteActor }) {
  const [date, setDate] = useState(seoulDate());
  const [day, setDay] = useState<DayView | null>(null);
  const [intent, setIntent] = useState(newIntent());
  const [ticked, setTicked] = useState(false);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  const [connection, setConnection] = useState<string | null>(null);
  const [requestDays, setRequestDays] = useState<string[]>([]);
  const [custody, setCustody] = useState(false);
  const [reviewable, setReviewable] = useState(false);
  const exchange = () => pageExchange(props.actor.id);

  const delivery = async (): Promise<Delivery & DeliveryNames> => {
    try {
      const status = await exchange()({ action: 'status', storeId: props.actor.storeId });
      const found = deliveryOf(status);
      setConnection(found.configured ? null : deliveryMessage('HQ_NOT_CONFIGURED'));
      setCustody(found.custody);
      return {
        deliveryMode: found.deliveryMode,
        deliveryTarget: found.deliveryTarget,
        deliveryStoreName: found.deliveryStoreName,
        deliveryTargetCode: found.deliveryTargetCode,
      };
    } catch (failure) {
      setConnection(deliveryMessage(codeOf(failure)));
      setCustody(false);
      return { deliveryMode: 'legacy', deliveryTarget: null, deliveryStoreName: null, deliveryTargetCode: null };
    }
  };

  const load = async (keepMessage = false) => {
    if (!props.db) return;
    if (!keepMessage) setMessage(null);
    setTicked(false);
    try {
      try {
        await receiveCloseRequests(props.db, props.actor.storeId);
      } catch {
        // Without the hub the requests kept on this PC are shown.
      }
      setRequestDays(await requestDates(props.db, props.actor.storeId));
      const current = await delivery();
      setDay(await loadDay(props.db, props.actor.storeId, date, current));
      setReviewable((await reviewCandidates(props.db, props.actor.storeId, date, current)).length > 0);
    } catch (failure) {
      setDay(null);
      setMessage({ ok: false, text: closeMessage(failure) });
    }
  };
  useEffect(() => {
    void load();
  }, [date, props.db]);
  // A pass of the business exchange may have delivered closes meanwhile.
  useEffect(() => {
    const reload = () => void load(true);
    window.addEventListener('qv-business-updated', reload);
    return () => window.removeEventListener('qv-business-updated', reload);
  }, [date, props.db]);

  /** One delivery attempt and the exchange of re-check requests; failures keep the closes pending. */
  const deliver = async (): Promise<string | null> => {
    try {
      await sendCloseRequests(props.db!, props.actor.storeId);
      const status = deliveryOf(await exchange()({ action: 'status', storeId: props.actor.storeId }));
      if (status.custody) {
        await handToCustody(props.db!, exchange(), props.actor, props.actor.storeId, status);
        await refreshCustody(props.db!, exchange(), props.actor.storeId);
      } else {
        await pushPendingCloses(props.db!, exchange(), props.actor, props.actor.storeId);
      }
      return null;
    } catch (failure) {
      return closeMessage(failure, 'delivery');
    }
  };

  const confirm = async () => {
    if (!props.db || !day) return;
    setBusy(true);
    try {
      const current = await delivery();
      await confirmClose(
        props.db,
        {
          businessDate: day.businessDate,
          intentId: intent,
          sourceBasis: day.sourceBasis,
          preview: day.snapshot,
          reviewedRequestIds: day.openRequests.map((r) => str(r.id)),
          expectedRevision: Number((day.latest?.close as AnyRecord | undefined)?.revision ?? 0),
          deliveryMode: day.deliveryMode,
          deliveryTarget: day.deliveryTarget,
          confirmed: ticked,
        },
        current,
        { actor: props.actor, deviceId: writeDeviceId(), realmId: (await hubStatus()).realmId },
      );
      setIntent(newIntent());
      window.dispatchEvent(new CustomEvent('qv-daily-close-ready'));
      announceLocalChange();
      const problem = await deliver();
      setMessage({
        ok: problem === null,
        text: problem ?? '마감을 이 PC에 저장했습니다. 본사에 도착하면 수신 확인으로 바뀝니다.',
      });
      await load(true);
    } catch (failure) {
      setMessage({ ok: false, text: closeMessage(failure) });
    } finally {
      setBusy(false);
    }
  };

  const snapshot = day?.snapshot;
  const latest = day?.latest ?? null;
  const latestClose = latest?.close as AnyRecord | undefined;
  const canConfirm = day && (day.state === 'unclosed' || day.state === 'correction_needed');
  return (
    <div class="qv-card" aria-labelledby="qv-daily-close-title">
      <h2 id="qv-daily-close-title">일별 마감</h2>
      <p class="qv-muted">
        확인한 날짜의 실적만 본사에 전달 · 마감은 해당 매장의 매장관리자가 확정합니다. 본사는 받은 확정본을 확인합니다.
      </p>
      <div class="qv-toolbar qv-actions">
        <label class="qv-field">
          <span>마감 날짜</span>
          <input
            type="date"
            aria-label="마감 날짜"
            value={date}
            max={seoulDate()}
            onInput={(e) => setDate(e.currentTarget.value)}
          />
        </label>
        <button type="button" class="qv-ghost" disabled={busy} onClick={() => void load()}>
          새 내용 확인
        </button>
      </div>
      {requestDays.length > 0 && (
        <div class="qv-toolbar" role="group" aria-label="미확인 요청 날짜">
          <span class="qv-muted">미확인 요청 날짜</span>
          {requestDays.map((d) => (
            <button type="button" class="qv-ghost" key={d} aria-pressed={d === date} onClick={() => setDate(d)}>
              {d}
            </button>
          ))}
        </div>
      )}
      {connection && <p class="qv-muted">{connection}</p>}
      {message && (
        <p role={message.ok ? 'status' : 'alert'} class={message.ok ? 'qv-ok' : 'qv-error'}>
          {message.text}
        </p>
      )}
      {day && snapshot && (
        <div class="qv-stack">
          <p>
            <span class="qv-badge" aria-label="마감 상태">
              {day.state === 'received' && latest && deliveryLabel(latest, day) !== '본사 수신 확인'
                ? '이전 연결 수신 확인'
                : STATE_LABELS[day.state]}
            </span>{' '}
            {latestClose && (
              <span class="qv-muted">
                {String(latestClose.revision)}차 확정 · {time(latestClose.confirmedAt)}
              </span>
            )}
          </p>
          <dl class="qv-pairs">
            <dt>현재 내부 판매</dt>
            <dd>{won(snapshot.total.amount)}</dd>
            <dt>판매 기록</dt>
            <dd>{snapshot.total.records}건</dd>
            <dt>예약 / 취소</dt>
            <dd>
              {snapshot.reservations.booked}건 / {snapshot.reservations.cancelled}건
            </dd>
            <dt>직전 확정 금액</dt>
            <dd>
              {latestClose
                ? won(Number((latestClose.snapshot as AnyRecord as { total: { amount: number } }).total.amount))
                : '미마감'}
            </dd>
          </dl>
          {day.state === 'correction_needed' && (
            <p class="qv-error">
              확정 후 원본 내역이 바뀌었거나 확인 요청이 있습니다. 수정 마감을 확정하기 전까지 본사의 이전 확정본은
              그대로 유지됩니다.
            </p>
          )}
          {day.state === 'pending_delivery' && heldCode(latest) && (
            <p class="qv-error" role="alert">
              {deliveryMessage(heldCode(latest)!)}
            </p>
          )}
          {day.state === 'pending_delivery' && latest && (
            <p class="qv-muted">
              {deliveryLabel(latest, day)} ·{' '}
              {custody
                ? 'PC 연결 서비스가 켜져 있으면 직원 잠금 중에도 전달을 이어갑니다.'
                : '확정한 관리자의 전달 준비 후 자동으로 보냅니다. 아직 본사에 도착한 상태는 아닙니다.'}
            </p>
          )}
          {day.deliveryMode === 'central' && day.deliveryTarget === null && (
            <p class="qv-muted">
              본사 계정 연결 확인 전입니다. 지금 확정하면 이 PC에만 보관하며 자동 전달은 시작하지 않습니다.
            </p>
          )}
          {reviewable && props.db && (
            <DeliveryReview
              db={props.db}
              actor={props.actor}
              businessDate={day.businessDate}
              current={{ deliveryMode: day.deliveryMode, deliveryTarget: day.deliveryTarget }}
              done={(text) => {
                setMessage({ ok: true, text });
                void load(true);
              }}
            />
          )}
          {day.openRequests.length > 0 && (
            <div>
              <h3>매장 내부 확인 요청 {day.openRequests.length}건</h3>
              <ul>
                {day.openRequests.map((r) => (
                  <li key={str(r.id)}>
                    {str(r.requesterName)} · {time(r.createdAt)} · {str(r.note) || '내역 재확인 요청'}
                  </li>
                ))}
              </ul>
            </div>
          )}
          <h3>본사에 전달할 집계 확인</h3>
          <p class="qv-muted">
            고객 이름·연락처·차트·예약 메모는 제외합니다. 카드 승인·정산액이 아니라 이 PC에 도착한 내부판매 기록
            기준입니다.
          </p>
          {snapshot.staff.length === 0 ? (
            <p class="qv-muted">이 날짜의 내부판매 기록이 없습니다. 확정하면 0건·0원으로 전달합니다.</p>
          ) : (
            <table class="qv-table" aria-label="직원별 집계">
              <thead>
                <tr>
                  <th>직원</th>
                  <th>판매 기록</th>
                  <th>고객</th>
                  <th>내부 판매</th>
                  <th>할인</th>
                </tr>
              </thead>
              <tbody>
                {snapshot.staff.map((row) => (
                  <tr key={row.staffId}>
                    <td>
                      <LongText text={row.name} />
                    </td>
                    <td>{row.records}건</td>
                    <td>{row.customers}명</td>
                    <td>{won(row.amount)}</td>
                    <td>{won(row.discount)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
          {canConfirm && (
            <div class="qv-stack">
              <label class="qv-field">
                <span>
                  <input type="checkbox" checked={ticked} onChange={(e) => setTicked(e.currentTarget.checked)} />{' '}
                  {day.businessDate}의 판매·예약과 휴대폰 반영 상태를 확인했습니다.
                </span>
              </label>
              <p class="qv-muted">
                확정하면 이 확정본의 자동 전달을 요청합니다. 새 통계나 수정 마감은 자동으로 만들지 않습니다.
              </p>
              <div class="qv-actions">
                <button type="button" class="qv-button" disabled={busy || !ticked} onClick={() => void confirm()}>
                  {day.state === 'unclosed' ? '일별 마감 확정' : '수정 마감 확정'}
                </button>
              </div>
            </div>
          )}
          {day.history.length > 0 && (
            <div>
              <h3>확정 이력 {day.history.length}개 버전</h3>
              <table class="qv-table" aria-label="확정 이력">
                <thead>
                  <tr>
                    <th>버전</th>
                    <th>확정 시각</th>
                    <th>금액</th>
                    <th>전달</th>
                  </tr>
                </thead>
                <tbody>
                  {[...day.history].reverse().map((record) => {
                    const close = record.close as AnyRecord as {
                      revision: number;
                      confirmedAt: string;
                      snapshot: { total: { amount: number } };
                    };
                    return (
                      <tr key={str(record.id)}>
                        <td>{close.revision}차</td>
                        <td>{time(close.confirmedAt)}</td>
                        <td>{won(close.snapshot.total.amount)}</td>
                        <td>{deliveryLabel(record, day)}</td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
