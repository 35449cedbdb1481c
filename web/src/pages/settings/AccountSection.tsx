/** "내 계정": who is signed in on this PC and how their PIN is changed. */
import { roleLabel } from '../../data/staff';
import { effectiveRole } from '../../data/roles';
import { useWorkActor } from '../../state/session';

export function AccountSection() {
  const actor = useWorkActor();
  const role = effectiveRole(actor);
  if (!actor || !role) return null;
  return (
    <div class="qv-settings-panel">
      <h2>내 계정</h2>
      <section class="qv-card qv-staff-card" aria-labelledby="qv-account-title">
        <h3 id="qv-account-title">로그인한 직원</h3>
        <dl class="qv-facts">
          <dt>이름</dt>
          <dd>{actor.displayName}</dd>
          <dt>역할</dt>
          <dd>{roleLabel(role)}</dd>
          <dt>직원ID</dt>
          <dd>{actor.id}</dd>
          <dt>로그인 방식</dt>
          <dd>PC 중앙 로그인</dd>
        </dl>
        <p class="qv-muted">
          PIN을 잊었거나 바꾸려면 실장·원장 또는 본사 관리자에게 ‘직원·권한’에서 PIN 초기화를 요청해 주세요.
        </p>
      </section>
    </div>
  );
}
