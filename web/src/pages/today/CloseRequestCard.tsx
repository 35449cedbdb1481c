/**
 * "마감 확인 요청": any signed-in staff member asks the shop's manager to check a
 * business day's close again. The request is kept on this PC (the manager sees
 * it in the daily close) and handed to the shop's other devices through the
 * close request exchange; its note never goes to headquarters.
 */
import { useState } from 'preact/hooks';
import { requestCorrection } from '../../data/business/dailyClose';
import { CLOSE_MESSAGES } from '../../data/business/dailySnapshot';
import { BUSINESS_KINDS, BUSINESS_STORE } from '../../data/business/keys';
import { str, type WriteActor } from '../../data/customers/common';
import type { ClinicDatabase } from '../../data/clinicDb';
import { hubStatus } from '../../native/commands/hub';
import { newIntentId, sendCloseRequests } from '../work/business';
import { announceLocalChange, codeOf, messageOf, useRecords, writeDeviceId } from '../work/clinic';
import { koreanDateTime, seoulDate } from '../../data/seoul';

const NOTE_LIMIT = 500;

const time = (iso: unknown) => koreanDateTime(iso);

export function CloseRequestCard(props: { db: ClinicDatabase | null; actor: WriteActor; date: string }) {
  const { stores, reload } = useRecords(props.db, [BUSINESS_STORE]);
  const [note, setNote] = useState('');
  const [intent, setIntent] = useState(() => newIntentId('recheck'));
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  const future = props.date > seoulDate();
  const mine = (stores[BUSINESS_STORE] ?? []).filter(
    (r) =>
      r.kind === BUSINESS_KINDS.dailyCloseRequest &&
      r.storeId === props.actor.storeId &&
      r.businessDate === props.date &&
      r.requestedBy === props.actor.id,
  );

  const send = async () => {
    if (!props.db) return;
    setBusy(true);
    setMessage(null);
    try {
      let realmId: string | null = null;
      try {
        realmId = (await hubStatus()).realmId;
      } catch {
        // Without the hub the request stays on this PC.
      }
      await requestCorrection(
        props.db,
        { businessDate: props.date, intentId: intent, note },
        { actor: props.actor, deviceId: writeDeviceId(), realmId },
      );
      setNote('');
      setIntent(newIntentId('recheck'));
      announceLocalChange();
      let shared = true;
      try {
        await sendCloseRequests(props.db, props.actor.storeId);
      } catch {
        shared = false;
      }
      setMessage({
        ok: true,
        text: shared
          ? '매장관리자에게 확인 요청을 남겼습니다.'
          : '매장관리자에게 확인 요청을 남겼습니다. 다른 기기에는 PC 연결이 확인되면 전달합니다.',
      });
      reload();
    } catch (failure) {
      const code = codeOf(failure);
      setMessage({
        ok: false,
        text: CLOSE_MESSAGES[code] ?? messageOf(failure, CLOSE_MESSAGES.DAILY_CLOSE_REQUEST_INVALID),
      });
    } finally {
      setBusy(false);
    }
  };

  return (
    <section class="qv-card" aria-labelledby="qv-close-request-title">
      <h2 id="qv-close-request-title">마감 확인 요청</h2>
      <p class="qv-muted">
        {props.date}의 판매·예약 기록을 매장관리자가 다시 확인하도록 요청합니다. 이 메모는 본사에 보내지 않습니다.
      </p>
      <label class="qv-field">
        <span>확인할 내용 (선택, {NOTE_LIMIT}자 이내)</span>
        <textarea
          aria-label="확인 요청 메모"
          rows={2}
          maxLength={NOTE_LIMIT}
          value={note}
          onInput={(e) => setNote(e.currentTarget.value)}
        />
      </label>
      {future && <p class="qv-muted">오늘 이후 날짜는 요청할 수 없습니다.</p>}
      <div class="qv-actions">
        <button type="button" class="qv-button" disabled={busy || future || !props.db} onClick={() => void send()}>
          확인 요청 남기기
        </button>
      </div>
      {message && (
        <p role={message.ok ? 'status' : 'alert'} class={message.ok ? 'qv-ok' : 'qv-error'}>
          {message.text}
        </p>
      )}
      {mine.length > 0 && (
        <ul aria-label="내가 남긴 확인 요청">
          {mine.map((r) => (
            <li key={str(r.id)}>
              {time(r.createdAt)} · {str(r.note) || '내역 재확인 요청'} ·{' '}
              {r.reviewedByCloseId ? '매장관리자 확인 완료' : '매장관리자 확인 전'}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
