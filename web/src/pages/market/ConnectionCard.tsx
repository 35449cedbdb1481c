/**
 * "본사 연결": the shop's connection to headquarters as the last exchange pass
 * left it, the pass on demand ("지금 확인"), and the automatic pass while the
 * section is open (it sends nothing unless the stored automation setting is on
 * and due). A failed pass leaves every local record usable.
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import type { BusinessBinding } from '../../data/business/binding';
import type { ClinicDatabase } from '../../data/clinicDb';
import { deliveryMessage } from '../../data/business/closeDelivery';
import { CONNECTION_MESSAGES } from '../../data/business/connection';
import { businessMessage } from '../../data/business/exchange';
import {
  PASS_MESSAGES,
  readAutomation,
  latestConnection,
  runAutomaticPass,
  type AutomaticResult,
} from '../../data/business/exchangePass';
import { str, type AnyRecord, type WriteActor } from '../../data/customers/common';
import { session } from '../../state/session';
import { pageExchange } from '../work/business';
import { codeOf } from '../work/clinic';
import { bindingKey } from './binding';

const AUTOMATIC_TICK_MS = 60_000;

const time = (iso: unknown) =>
  str(iso)
    ? new Date(str(iso)).toLocaleString('ko-KR', { timeZone: 'Asia/Seoul', dateStyle: 'short', timeStyle: 'short' })
    : '';

function passMessage(code: string): string {
  return (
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
  const running = useRef(false);

  const read = async () => {
    if (!props.db) return;
    setRecord(await latestConnection(props.db, props.actor.storeId));
    if (props.binding !== undefined) {
      setAutomation(
        await readAutomation(props.db, props.actor.storeId, { binding: props.binding, actorId: props.actor.id }),
      );
    }
  };

  /** One pass; a pass already running makes another call a no-op. */
  const pass = async (forced: boolean): Promise<AutomaticResult | null> => {
    if (!props.db || running.current) return null;
    running.current = true;
    try {
      const actorId = props.actor.id;
      const outcome = await runAutomaticPass(
        {
          db: props.db,
          actor: props.actor,
          exchange: pageExchange(actorId, forced ? 'foreground' : 'background'),
          binding: props.binding,
          assertCurrent: () => {
            if (session.get().actor?.id !== actorId)
              throw Object.assign(new Error('actor'), { code: 'BENEFIT_SESSION_CHANGED' });
          },
        },
        forced,
      );
      if (outcome.result === 'ran') window.dispatchEvent(new CustomEvent('qv-business-updated'));
      return outcome;
    } finally {
      running.current = false;
      await read();
    }
  };

  const checkNow = async () => {
    setBusy(true);
    setMessage(null);
    try {
      const outcome = await pass(true);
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
      setMessage({ ok: false, text: passMessage(codeOf(failure)) });
    } finally {
      setBusy(false);
    }
  };

  useEffect(() => {
    void read();
    // The automatic pass: quiet, and nothing is sent unless the setting is on and due.
    const timer = window.setInterval(() => void pass(false).catch(() => undefined), AUTOMATIC_TICK_MS);
    return () => window.clearInterval(timer);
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
            <dd>{passMessage(str(record.code))}</dd>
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
