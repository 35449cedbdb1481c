/**
 * "토스 POS 연결": whether the business connection hands this shop's Toss POS
 * approvals and cancellations to the cash ledger. The connection itself is set
 * up on the headquarters side; this card only reads it when opened.
 */
import { useState } from 'preact/hooks';
import { isRecord } from '../../base/records';
import { CASH_ROLES } from '../../data/cash/ledger';
import { pageExchange } from '../work/business';
import { isPcHost, useClinic } from '../work/clinic';
import { Fold } from './panels';

type State = 'checking' | 'offered' | 'absent' | 'failed';

const TEXTS: Record<State, string> = {
  checking: '본사 연결을 확인하는 중입니다.',
  offered:
    '본사 연결로 토스 POS의 승인·취소 내역을 받습니다. 수납 장부의 ‘토스 수납 도착함’과 ‘토스 실제 내역 대조’에서 고객 장부에 연결하세요.',
  absent:
    '본사 연결에서 토스 POS 내역을 아직 받지 않습니다. 토스 연동은 본사 서버에서 준비합니다. 수납은 장부에 직접 기록할 수 있습니다.',
  failed: '연결 상태를 확인하지 못했습니다. 기존 내역은 유지하며, 잠시 후 서버 내역을 다시 확인해주세요.',
};

export function PosCard() {
  const { actor } = useClinic();
  const [state, setState] = useState<State | null>(null);
  if (!actor || !CASH_ROLES.has(actor.role) || !isPcHost()) return null;

  const check = async () => {
    setState('checking');
    try {
      const status = await pageExchange(actor.id)({ action: 'status', storeId: actor.storeId });
      setState(isRecord(status) && status.tossReceipts === true ? 'offered' : 'absent');
    } catch {
      setState('failed');
    }
  };

  return (
    <Fold title="토스 POS 연결" onOpen={() => void check()}>
      {state && (
        <p role={state === 'failed' ? 'alert' : 'status'} class={state === 'failed' ? 'qv-error' : 'qv-muted'}>
          {state === 'offered' ? '연결됨 · ' : ''}
          {TEXTS[state]}
        </p>
      )}
      <p class="qv-muted">
        카드 결제·취소와 환불은 이 PC에서 처리하지 않으며, 받은 내역은 장부에 연결할 때만 기록됩니다.
      </p>
      <button type="button" class="qv-ghost" disabled={state === 'checking'} onClick={() => void check()}>
        다시 확인
      </button>
    </Fold>
  );
}
