/**
 * "이전 마감 · 전달 대상 확인": the date's confirmed revisions that were confirmed
 * for another headquarters connection, compared through the delivery box's
 * preview and handed over to the current connection only after consent.
 */
import { useState } from 'preact/hooks';
import type { ClinicDatabase } from '../../data/clinicDb';
import {
  approveDelivery,
  CUSTODY_MESSAGES,
  EARLIER_LABELS,
  previewDelivery,
  refreshCustody,
  type DeliveryPreview,
} from '../../data/business/custody';
import type { Delivery } from '../../data/business/dailyClose';
import { deliveryMessage } from '../../data/business/closeDelivery';
import type { WriteActor } from '../../data/customers/common';
import { pageExchange } from '../work/business';
import { codeOf } from '../work/clinic';
import { Problem } from '../work/parts';

const won = (value: number) => `${value.toLocaleString('ko-KR')}원`;
const reviewMessage = (failure: unknown) => {
  const code = codeOf(failure);
  return CUSTODY_MESSAGES[code] ?? deliveryMessage(code);
};

export function DeliveryReview(props: {
  db: ClinicDatabase;
  actor: WriteActor;
  businessDate: string;
  current: Delivery;
  done(message: string): void;
}) {
  const [preview, setPreview] = useState<DeliveryPreview | null>(null);
  const [consent, setConsent] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const exchange = () => pageExchange(props.actor.id);

  const open = async () => {
    setBusy(true);
    setFailure(null);
    setConsent(false);
    try {
      setPreview(await previewDelivery(props.db, exchange(), props.actor.storeId, props.businessDate, props.current));
    } catch (error) {
      setPreview(null);
      setFailure(reviewMessage(error));
    } finally {
      setBusy(false);
    }
  };

  const approve = async () => {
    if (!preview) return;
    setBusy(true);
    setFailure(null);
    try {
      await approveDelivery(props.db, exchange(), props.actor, props.actor.storeId, preview, props.current, consent);
      setPreview(null);
      try {
        await refreshCustody(props.db, exchange(), props.actor.storeId);
      } catch {
        // The box keeps the closes; its receipts are read on the next check.
      }
      props.done('현재 본사 연결로 전달을 승인했습니다. 원문과 이전 수신 기록은 유지됩니다.');
    } catch (error) {
      setFailure(reviewMessage(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div class="qv-stack" role="region" aria-label="이전 마감 전달 대상 확인">
      <p class="qv-muted">
        이전 본사 연결에서 확정한 마감입니다. 새 본사로 자동 전송하지 않고 원본을 보관합니다. 전달 대상 재확인이
        필요합니다.
      </p>
      <div class="qv-actions">
        <button type="button" class="qv-ghost" disabled={busy} onClick={() => void open()}>
          이전 마감 · 전달 대상 확인
        </button>
      </div>
      <Problem text={failure} />
      {preview && (
        <>
          <table class="qv-table" aria-label="전달할 확정본">
            <thead>
              <tr>
                <th>버전</th>
                <th>금액</th>
                <th>이전 전달</th>
              </tr>
            </thead>
            <tbody>
              {preview.items.map((item) => (
                <tr key={item.closeId}>
                  <td>{item.revision}차</td>
                  <td>{won(item.amount)}</td>
                  <td>{EARLIER_LABELS[item.earlier]}</td>
                </tr>
              ))}
            </tbody>
          </table>
          <label class="qv-field">
            <span>
              <input type="checkbox" checked={consent} onChange={(e) => setConsent(e.currentTarget.checked)} /> 비교한
              확정본을 현재 본사 연결로 전달하는 데 동의합니다.
            </span>
          </label>
          <div class="qv-actions">
            <button type="button" class="qv-button" disabled={busy || !consent} onClick={() => void approve()}>
              전달 승인
            </button>
          </div>
        </>
      )}
    </div>
  );
}
