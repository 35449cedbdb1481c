/**
 * "프로그램 제안 · 매장 확인": program proposals from headquarters with the shop's decision
 * ("매장 적용 확인"). Applying changes the program's price and duration; the next exchange
 * pass sends the decision.
 */
import { STORE_NOT_READY } from '../../data/business/workspace';
import { useEffect, useState } from 'preact/hooks';
import type { BusinessBinding } from '../../data/business/binding';
import type { ClinicDatabase } from '../../data/clinicDb';
import { decidePolicy, listPolicies, PROPOSAL_MESSAGES } from '../../data/business/proposals';
import { str, type AnyRecord, type WriteActor } from '../../data/customers/common';
import { session } from '../../state/session';
import { Dialog } from '../work/Dialog';
import { ProposalEditor } from './ProposalEditor';
import { messageOf, writeDeviceId } from '../work/clinic';
import { Problem } from '../work/parts';
import { bindingKey } from './binding';
import { LongText } from '../../ui/LongText';

const STATUS: Record<string, string> = { offered: '확인 대기', applied: '매장 적용', declined: '적용 안 함' };
const won = (value: unknown) => `${Number(value ?? 0).toLocaleString('ko-KR')}원`;

export function ProposalsCard(props: {
  db: ClinicDatabase | null;
  actor: WriteActor;
  binding: BusinessBinding | undefined;
}) {
  const [policies, setPolicies] = useState<AnyRecord[] | null>(null);
  const [deciding, setDeciding] = useState<AnyRecord | null>(null);
  const [decision, setDecision] = useState('');
  const [reason, setReason] = useState('');
  const [confirmed, setConfirmed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [proposing, setProposing] = useState(false);

  const reload = () => {
    if (!props.db || props.binding === undefined) return;
    listPolicies(props.db, props.actor.storeId, { binding: props.binding, actorId: props.actor.id }).then(
      setPolicies,
      () => setPolicies([]),
    );
  };
  useEffect(reload, [props.db, props.actor.id, bindingKey(props.binding)]);
  useEffect(() => {
    // An exchange pass may have received proposals or acknowledged decisions.
    window.addEventListener('qv-business-updated', reload);
    return () => window.removeEventListener('qv-business-updated', reload);
  }, [props.db, props.actor.id, bindingKey(props.binding)]);

  const open = (policy: AnyRecord) => {
    setDeciding(policy);
    setDecision('');
    setReason('');
    setConfirmed(false);
    setError(null);
  };
  const save = async () => {
    if (!deciding) return;
    if (!props.db) return setError(STORE_NOT_READY);
    setBusy(true);
    setError(null);
    try {
      await decidePolicy(
        props.db,
        { id: str(deciding.id), revision: Number(deciding.revision), decision, reason, confirmed },
        {
          actor: props.actor,
          currentActor: () => session.get().actor,
          deviceId: writeDeviceId(),
          binding: props.binding ?? null,
        },
      );
      setDeciding(null);
      setNotice(PROPOSAL_MESSAGES.saved);
      reload();
    } catch (failure) {
      setError(messageOf(failure, '매장 확인 결과를 보관하지 못했습니다.'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section class="qv-card" aria-label="프로그램 제안 · 매장 확인">
      <div class="qv-work-head">
        <h3>프로그램 제안 · 매장 확인</h3>
        {props.actor.role === 'hq' && props.db && (
          <button type="button" class="qv-button" onClick={() => (setNotice(null), setProposing(true))}>
            프로그램 제안
          </button>
        )}
      </div>
      {notice && (
        <p role="status" class="qv-ok">
          {notice}
        </p>
      )}
      {policies === null ? (
        <p class="qv-muted">제안을 불러오는 중입니다.</p>
      ) : policies.length === 0 ? (
        <p class="qv-muted">{PROPOSAL_MESSAGES.empty}</p>
      ) : (
        <table class="qv-table" aria-label="받은 제안">
          <thead>
            <tr>
              <th>프로그램</th>
              <th>제안 가격·시간</th>
              <th>사유</th>
              <th>상태</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {policies.map((policy) => (
              <tr key={str(policy.id)}>
                <td>
                  <LongText text={str(policy.programName) || '프로그램'} />
                </td>
                <td>
                  {won(policy.price)} · {Number(policy.duration ?? 0)}분
                </td>
                <td class="qv-wrap">{str(policy.reason)}</td>
                <td>
                  {STATUS[str(policy.status)] ?? '확인 대기'}
                  {policy.decisionSyncState === 'pending' && ' · 본사 전달 대기'}
                  {policy.origin === 'local' && policy.syncState === 'pending' && ' · 매장 전달 대기'}
                </td>
                <td>
                  {policy.status === 'offered' && str(policy.targetStoreId) === props.actor.storeId && (
                    <button type="button" class="qv-button" onClick={() => open(policy)}>
                      매장 적용 확인
                    </button>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {proposing && props.db && (
        <ProposalEditor
          db={props.db}
          actor={props.actor}
          binding={props.binding ?? null}
          onClose={(saved) => {
            setProposing(false);
            if (saved) {
              setNotice('운영 내용을 이 PC에 보관했습니다.');
              reload();
            }
          }}
        />
      )}
      {deciding && (
        <Dialog title="매장 적용 확인" onClose={busy ? undefined : () => setDeciding(null)}>
          <form class="qv-stack" aria-label="제안 확인" onSubmit={(e) => (e.preventDefault(), void save())}>
            <p>
              {str(deciding.programName)} · {won(deciding.price)} · {Number(deciding.duration ?? 0)}분
            </p>
            <div class="qv-row-actions" role="radiogroup" aria-label="적용 여부">
              <label>
                <input
                  type="radio"
                  name="decision"
                  checked={decision === 'apply'}
                  onChange={() => setDecision('apply')}
                />{' '}
                매장에 적용
              </label>
              <label>
                <input
                  type="radio"
                  name="decision"
                  checked={decision === 'decline'}
                  onChange={() => setDecision('decline')}
                />{' '}
                적용하지 않음
              </label>
            </div>
            <label class="qv-field">
              <span>확인 사유</span>
              <textarea maxLength={1000} value={reason} onInput={(e) => setReason(e.currentTarget.value)} />
            </label>
            <label>
              <input type="checkbox" checked={confirmed} onChange={(e) => setConfirmed(e.currentTarget.checked)} /> 제안
              내용을 확인했습니다
            </label>
            <Problem text={error} />
            <div class="qv-actions">
              <button type="button" class="qv-ghost" disabled={busy} onClick={() => setDeciding(null)}>
                취소
              </button>
              <button type="submit" class="qv-button" disabled={busy}>
                저장
              </button>
            </div>
          </form>
        </Dialog>
      )}
    </section>
  );
}
