/**
 * This device's last synchronisation with the PC hub and a retry of it: the retry asks
 * the window's scheduler for a device-wide run, which it runs once however often it
 * is asked while one waits.
 */
import { useState } from 'preact/hooks';
import { cycleOutcome, resultCounts, resultLabel } from '../../data/sync/resultLine';
import { useStore } from '../../state/store';
import { requestCustomerSync, requestFailedSync, syncActivity } from '../../state/syncRequests';
import { Alert } from './panels';

const NOT_STARTED = '지금은 기록 맞추기를 시작할 수 없습니다. PC 로그인과 연결 상태를 확인해주세요.';

export function SyncResult() {
  const activity = useStore(syncActivity);
  const [refused, setRefused] = useState(false);
  const running = activity?.running === true;
  const outcome = activity && !running ? cycleOutcome(activity) : null;
  return (
    <section class="qv-card" aria-labelledby="qv-sync-result">
      <h3 id="qv-sync-result">이 기기 기록 맞추기</h3>
      {running && <p role="status">기록을 맞추는 중입니다.</p>}
      {outcome && (
        <p role="status">
          <strong>{resultLabel(outcome)}</strong> · {resultCounts(outcome)}
        </p>
      )}
      {!activity && <p class="qv-muted">이 창에서 아직 기록 맞추기 결과가 없습니다.</p>}
      <Alert text={refused ? NOT_STARTED : null} />
      <div class="qv-toolbar">
        <button type="button" disabled={running} onClick={() => setRefused(!requestCustomerSync(null))}>
          지금 기록 맞추기
        </button>
        <button type="button" disabled={running} onClick={() => setRefused(!requestFailedSync())}>
          실패한 작업만 다시 시도
        </button>
      </div>
    </section>
  );
}
