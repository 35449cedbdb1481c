/**
 * The edit bar of a record written under the hub's edit lease: the lease state, the time the
 * separate draft was last kept, hand-over, taking the lease, the separate draft, and the offer
 * of a kept separate draft with its comparison against the latest record.
 */
import { EDIT_MESSAGES, editBarText } from '../../data/chart/editSession';
import type { EditLease } from './useEditLease';
import { seoulDateTime } from '../../data/seoul';
import './editLease.css';

interface Props<D extends object> {
  lease: EditLease<D>;
  saving: boolean;
  onHandOver: () => void;
}

export function EditLeaseBar<D extends object>({ lease, saving, onHandOver }: Props<D>) {
  const { mode, snapshot, busy, draftStoredAt, keptDraft, ackHeldBy } = lease;
  const heldElsewhere = snapshot?.state === 'held';
  return (
    <>
      <div class="qv-edit-bar" role="status">
        <span>{editBarText(mode, busy, snapshot)}</span>
        {draftStoredAt && <span> · 별도 초안 기기 보관: {draftStoredAt}</span>}
        {mode === 'editing' && snapshot?.lease?.handoffRequestedBy ? (
          <span> · {EDIT_MESSAGES.handoffRequested}</span>
        ) : null}
        {mode === 'editing' && (
          <button type="button" disabled={busy || saving} onClick={onHandOver}>
            저장 후 다른 기기에 이어주기
          </button>
        )}
        {mode === 'view' && (
          <button type="button" disabled={busy} onClick={() => void lease.acquire()}>
            편집 시작·PC 최신 확인
          </button>
        )}
        {heldElsewhere && mode === 'view' && (
          <button type="button" disabled={busy} onClick={() => void lease.requestHandoff()}>
            이어서 작성 요청
          </button>
        )}
        {mode !== 'local' && (
          <button type="button" disabled={busy} onClick={() => lease.goLocal()}>
            별도 초안 작성
          </button>
        )}
      </div>
      {ackHeldBy && !busy && (
        <div class="qv-edit-bar">
          <span>{ackHeldBy}</span>
        </div>
      )}
      {keptDraft && mode !== 'local' && (
        <div class="qv-edit-bar">
          <span>
            보관된 별도 초안 {seoulDateTime(keptDraft.updatedAt)} · 자동으로 합치거나 덮어쓰지 않습니다. PC 최신 기록과
            비교한 뒤 적용하세요.
          </span>
          <button type="button" disabled={busy} onClick={() => lease.goLocal(keptDraft.draft)}>
            초안만 열기
          </button>
          <button type="button" disabled={busy} onClick={() => void lease.compareKept()}>
            PC 최신 기록과 비교
          </button>
        </div>
      )}
    </>
  );
}
