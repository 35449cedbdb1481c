/**
 * "본사 프로그램 제안": a headquarters proposal of a program's price and duration to a store
 * of the account, on the programs of the store's latest received monthly aggregate.
 */
import { useEffect, useState } from 'preact/hooks';
import type { BusinessBinding } from '../../data/business/binding';
import type { ClinicDatabase } from '../../data/clinicDb';
import { proposalTargets, saveProposal } from '../../data/business/proposals';
import { str, type AnyRecord, type WriteActor } from '../../data/customers/common';
import { session } from '../../state/session';
import { Dialog } from '../work/Dialog';
import { messageOf, writeDeviceId } from '../work/clinic';
import { Problem } from '../work/parts';

type Targets = Awaited<ReturnType<typeof proposalTargets>>;
const digits = (value: string) => (/^\d+$/.test(value.trim()) ? Number(value.trim()) : Number.NaN);

export function ProposalEditor(props: {
  db: ClinicDatabase;
  actor: WriteActor;
  binding: BusinessBinding;
  onClose(saved: boolean): void;
}) {
  const [targets, setTargets] = useState<Targets | null>(null);
  const [storeId, setStoreId] = useState('');
  const [programId, setProgramId] = useState('');
  const [price, setPrice] = useState('');
  const [duration, setDuration] = useState('');
  const [reason, setReason] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    proposalTargets(props.db, props.actor.storeId, { binding: props.binding, actorId: props.actor.id }).then(
      setTargets,
      () => setTargets([]),
    );
  }, []);

  const target = targets?.find((candidate) => candidate.storeId === storeId) ?? targets?.[0] ?? null;
  const program: AnyRecord | null =
    target?.programs.find((candidate) => str(candidate.id) === programId) ?? target?.programs[0] ?? null;
  const choose = (next: AnyRecord | null) => {
    setProgramId(str(next?.id));
    setPrice(next ? String(next.price ?? '') : '');
    setDuration(next ? String(next.duration ?? '') : '');
  };
  useEffect(() => {
    if (program && str(program.id) !== programId) choose(program);
  }, [program ? str(program.id) : '']);

  const save = async () => {
    if (!target || !program) return setError('해당 매장의 최신 프로그램 집계를 받은 뒤 제안해주세요.');
    setBusy(true);
    setError(null);
    try {
      await saveProposal(
        props.db,
        {
          targetStoreId: target.storeId,
          programId: str(program.id),
          programRevision: Number(program.revision),
          price: digits(price),
          duration: digits(duration),
          reason,
        },
        {
          actor: props.actor,
          currentActor: () => session.get().actor,
          deviceId: writeDeviceId(),
          binding: props.binding,
        },
      );
      props.onClose(true);
    } catch (failure) {
      setError(messageOf(failure, '운영 내용을 보관하지 못했습니다.'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog title="본사 프로그램 제안" onClose={busy ? undefined : () => props.onClose(false)} wide>
      <form class="qv-stack" aria-label="프로그램 제안 편집" onSubmit={(e) => (e.preventDefault(), void save())}>
        {targets !== null && targets.length === 0 && (
          <p class="qv-muted">현재 본사 계정에 연결된 매장을 선택해주세요.</p>
        )}
        <div class="qv-form-grid">
          <label class="qv-field">
            <span>매장</span>
            <select value={target?.storeId ?? ''} onChange={(e) => (setStoreId(e.currentTarget.value), choose(null))}>
              {(targets ?? []).map((candidate) => (
                <option key={candidate.storeId} value={candidate.storeId}>
                  {candidate.name}
                </option>
              ))}
            </select>
          </label>
          <label class="qv-field">
            <span>프로그램</span>
            <select
              value={str(program?.id)}
              onChange={(e) =>
                choose(target?.programs.find((candidate) => str(candidate.id) === e.currentTarget.value) ?? null)
              }
            >
              {(target?.programs ?? []).map((candidate) => (
                <option key={str(candidate.id)} value={str(candidate.id)}>
                  {str(candidate.name)}
                </option>
              ))}
            </select>
          </label>
          <label class="qv-field">
            <span>제안 가격(원)</span>
            <input inputMode="numeric" value={price} onInput={(e) => setPrice(e.currentTarget.value)} />
          </label>
          <label class="qv-field">
            <span>제안 시간(분)</span>
            <input inputMode="numeric" value={duration} onInput={(e) => setDuration(e.currentTarget.value)} />
          </label>
        </div>
        <label class="qv-field">
          <span>제안 사유</span>
          <textarea maxLength={1000} value={reason} onInput={(e) => setReason(e.currentTarget.value)} />
        </label>
        <Problem text={error} />
        <div class="qv-actions">
          <button type="button" class="qv-ghost" disabled={busy} onClick={() => props.onClose(false)}>
            취소
          </button>
          <button type="submit" class="qv-button" disabled={busy}>
            저장
          </button>
        </div>
      </form>
    </Dialog>
  );
}
