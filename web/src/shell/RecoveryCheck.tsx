/**
 * The recovery check screen: while the program runs a trial of a recovery copy (or a restart is
 * due after one), the work screens stay closed. A director or headquarters user confirms the copy
 * ("확인한 자료로 사용 시작"), anyone may return to the original data or sign in as someone else.
 */
import { useState } from 'preact/hooks';
import { archiveBinding } from '../data/archive';
import { hubArchive } from '../native/commands/hub';
import { hubRecoveryCancel } from '../native/commands/shell';
import { refreshStatus, signOut } from '../session/controller';
import { session } from '../state/session';
import { useStore } from '../state/store';
import { koreanDateTime } from '../data/seoul';
import '../pages/work/work.css';
import './recoveryCheck.css';
import { RECOVERY_FAILED_MESSAGE, recoveryAtStart, recoveryRestartDue } from './recovery';

export const RECOVERY_CONFIRM_LABEL = '이 자료를 사용할 것이며, 같은 매장의 이전 PC 프로그램은 종료했습니다.';

const archiveTime = (iso: string) => koreanDateTime(iso, '확인 전');

const countText = (counts: Record<string, number>, store: string) =>
  `${(counts[store] ?? 0).toLocaleString('ko-KR')}건`;

export function RecoveryCheck() {
  const state = useStore(recoveryAtStart);
  const { actor } = useStore(session);
  const [confirmed, setConfirmed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  if (!state) return null;

  if (state.restartRequired) {
    return (
      <section class="qv-card qv-stack qv-recovery-check" aria-labelledby="qv-recovery-title">
        <h1 id="qv-recovery-title">자료 전환을 준비했습니다</h1>
        <p>모든 창에서 프로그램을 종료한 뒤 다시 시작해주세요.</p>
      </section>
    );
  }

  const run = async (work: () => Promise<unknown>) => {
    if (busy) return;
    setBusy(true);
    setFailed(false);
    try {
      await work();
      recoveryRestartDue();
    } catch {
      setFailed(true);
    } finally {
      setBusy(false);
    }
  };
  const manager = actor !== null && (actor.role === 'director' || actor.role === 'hq');
  const selection = state.selection;
  const counts = selection?.counts ?? {};
  const complete = () =>
    run(async () => {
      if (!actor) throw new Error('no actor');
      const expected = archiveBinding(await refreshStatus(), actor.id);
      await hubArchive({ expected, request: { action: 'recovery.complete', confirmed: true } });
    });
  const cancel = () => run(() => hubRecoveryCancel(state.trialId));

  return (
    <section class="qv-card qv-stack qv-recovery-check" aria-labelledby="qv-recovery-title">
      <h1 id="qv-recovery-title">복구 자료 확인</h1>
      <p class="qv-muted">
        복구한 자료로 잠시 열었습니다. 확인을 마치기 전에는 업무 화면과 동기화를 시작하지 않습니다.
      </p>
      <dl class="qv-facts" aria-label="복구 자료">
        <dt>보관 시각</dt>
        <dd>{archiveTime(selection?.createdAt ?? '')}</dd>
        <dt>매장</dt>
        <dd>{selection?.storeId || '확인 전'}</dd>
        <dt>고객</dt>
        <dd>{countText(counts, 'customers')}</dd>
        <dt>방문</dt>
        <dd>{countText(counts, 'visits')}</dd>
        <dt>예약</dt>
        <dd>{countText(counts, 'localAppointments')}</dd>
      </dl>
      {state.verifyError || failed ? (
        <p class="qv-alert" role="alert">
          {RECOVERY_FAILED_MESSAGE}
        </p>
      ) : null}
      {manager && !state.verifyError ? (
        <>
          <label class="qv-check">
            <input
              type="checkbox"
              checked={confirmed}
              onChange={(event) => setConfirmed((event.currentTarget as HTMLInputElement).checked)}
            />
            {RECOVERY_CONFIRM_LABEL}
          </label>
          <button type="button" class="qv-button" disabled={!confirmed || busy} onClick={complete}>
            확인한 자료로 사용 시작
          </button>
        </>
      ) : !manager ? (
        <p class="qv-muted">사용 시작은 운영 관리 계정으로 확인해주세요.</p>
      ) : null}
      <div class="qv-toolbar">
        <button type="button" class="qv-ghost" disabled={busy} onClick={() => void signOut('explicit_logout')}>
          다른 직원으로 로그인
        </button>
        <button type="button" class="qv-ghost" disabled={busy} onClick={cancel}>
          전환 취소 · 기존 자료로 돌아가기
        </button>
      </div>
    </section>
  );
}
