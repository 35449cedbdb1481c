/**
 * "본사 연결": the shop's connection to headquarters as the last exchange pass
 * left it (read again after every pass, the main window's automatic one included)
 * and the pass on demand ("지금 확인"). A failed pass leaves every local record usable.
 */
import { useEffect, useState } from 'preact/hooks';
import type { BusinessBinding } from '../../data/business/binding';
import type { ClinicDatabase } from '../../data/clinicDb';
import { deliveryMessage } from '../../data/business/closeDelivery';
import { CONNECTION_MESSAGES } from '../../data/business/connection';
import { businessMessage } from '../../data/business/exchange';
import { PASS_MESSAGES, readAutomation, latestConnection, stepFailureText } from '../../data/business/exchangePass';
import { str, type AnyRecord, type WriteActor } from '../../data/customers/common';
import { businessPass } from '../work/businessPass';
import { codeOf } from '../work/clinic';
import { bindingKey } from './binding';
import { shopDateTimeOr } from '../../data/seoul';

const time = (iso: unknown) => shopDateTimeOr(iso, '');

function passMessage(code: string, step: unknown = null): string {
  return (
    stepFailureText(code, step) ??
    PASS_MESSAGES[code] ??
    CONNECTION_MESSAGES[code] ??
    (code.startsWith('DAILY_') ? deliveryMessage(code) : businessMessage(code))
  );
}

const STATE_TEXT: Record<string, string> = {
  connected: '본사 연결됨',
  waiting: '본사 연결 대기 · 로컬 업무 가능',
  not_configured: '본사 연결 설정 전 · 로컬 업무 가능',
};

export function ConnectionCard(props: {
  db: ClinicDatabase | null;
  actor: WriteActor;
  binding: BusinessBinding | undefined;
}) {
  const [record, setRecord] = useState<AnyRecord | null>(null);
  const [automation, setAutomation] = useState<{ enabled: boolean; intervalMinutes: number } | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);

  const read = async () => {
    if (!props.db) return;
    setRecord(await latestConnection(props.db, props.actor.storeId));
    if (props.binding !== undefined) {
      setAutomation(
        await readAutomation(props.db, props.actor.storeId, { binding: props.binding, actorId: props.actor.id }),
      );
    }
  };

  const checkNow = async () => {
    if (!props.db) return;
    setBusy(true);
    setMessage(null);
    try {
      const outcome = await businessPass(props.db, props.actor, { forced: true, binding: props.binding });
      if (outcome?.result === 'ran') {
        const { pass: result } = outcome;
        const parts = [
          result.status === 'connected'
            ? '본사 연결을 확인했습니다.'
            : '본사 연결이 설정되지 않았습니다. 매장 로컬 업무는 계속 사용할 수 있습니다.',
        ];
        if (result.delivered > 0) parts.push(`마감 ${result.delivered}건을 전달했습니다.`);
        if (result.awaitingAuthority > 0)
          parts.push(`확정한 관리자의 전달 확인을 기다리는 마감 ${result.awaitingAuthority}건이 있습니다.`);
        setMessage({ ok: true, text: parts.join(' ') });
      }
    } catch (failure) {
      setMessage({ ok: false, text: passMessage(codeOf(failure), (failure as { step?: unknown } | null)?.step) });
    } finally {
      setBusy(false);
      await read();
    }
  };

  useEffect(() => {
    const reread = () => void read().catch(() => undefined);
    reread();
    window.addEventListener('qv-business-updated', reread);
    return () => window.removeEventListener('qv-business-updated', reread);
  }, [props.db, props.actor.id, bindingKey(props.binding)]);

  const state = str(record?.status);
  const service = record?.serviceCheck as AnyRecord | null | undefined;
  return (
    <div class="qv-card" aria-labelledby="qv-hq-connection-title">
      <h2 id="qv-hq-connection-title">본사 연결</h2>
      <dl class="qv-pairs">
        <dt>연결 상태</dt>
        <dd aria-label="본사 연결 상태">{record ? (STATE_TEXT[state] ?? state) : '아직 확인하지 않았습니다'}</dd>
        {record && (
          <>
            <dt>마지막 확인</dt>
            <dd>{time(record.checkedAt)}</dd>
          </>
        )}
        {record && state !== 'connected' && str(record.code) && (
          <>
            <dt>확인 결과</dt>
            <dd>{passMessage(str(record.code), record.step)}</dd>
          </>
        )}
        {service && (
          <>
            <dt>본사 서비스 확인</dt>
            <dd>
              {service.state === 'received' ? `정상 · ${time(service.checkedAt)}` : passMessage(str(service.code))}
            </dd>
          </>
        )}
        <dt>자동 확인</dt>
        <dd>{automation?.enabled ? `${automation.intervalMinutes}분마다` : '꺼짐'}</dd>
      </dl>
      {message && (
        <p role={message.ok ? 'status' : 'alert'} class={message.ok ? 'qv-ok' : 'qv-error'}>
          {message.text}
        </p>
      )}
      <div class="qv-actions">
        <button type="button" class="qv-button" disabled={busy || !props.db} onClick={() => void checkNow()}>
          지금 확인
        </button>
      </div>
    </div>
  );
}
