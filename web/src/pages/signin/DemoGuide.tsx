/**
 * The demo shop's first door: the demo channel seeds its staff with fixed PINs, and the
 * central accounts of the e-mail and social sign-in do not exist there, so the screen says
 * who may sign in and with which PIN, and leads to the staff PIN sign-in.
 */
import { DEMO_STAFF_PINS } from '../../data/clinicSeed';
import { BUILD_EDITION } from '../../data/build';
import { ROLE_LABELS } from '../../data/roles';
import type { StaffMember } from '../../session/staffDirectory';

export const DEMO_GUIDE_TITLE = '데모 매장으로 시작하기';
export const DEMO_GUIDE_TEXT =
  '이 데모 매장에는 아래 직원이 미리 등록되어 있습니다. 직원을 고르고 PIN 6자리를 입력한 뒤 ‘잠금 해제’를 누르세요. 이메일·간편로그인은 중앙 계정에 연결된 매장에서 사용합니다.';
export const DEMO_PIN_START = '직원 PIN으로 시작';

/** The seeded demo staff among the listed members, in the list's order. */
export function demoMembers(members: StaffMember[]): StaffMember[] {
  if (BUILD_EDITION !== 'store') return [];
  return members.filter((member) => Object.hasOwn(DEMO_STAFF_PINS, member.id));
}

export function DemoGuide(props: { members: StaffMember[]; onStart?: () => void }) {
  return (
    <section class="qv-signin-panel qv-demo-guide" aria-labelledby="qv-demo-guide-title">
      <h2 id="qv-demo-guide-title">{DEMO_GUIDE_TITLE}</h2>
      <p>{DEMO_GUIDE_TEXT}</p>
      <table class="qv-demo-staff">
        <thead>
          <tr>
            <th scope="col">직원</th>
            <th scope="col">역할</th>
            <th scope="col">PIN</th>
          </tr>
        </thead>
        <tbody>
          {props.members.map((member) => (
            <tr key={member.id}>
              <td>{member.displayName}</td>
              <td>{ROLE_LABELS[member.role].long}</td>
              <td class="qv-demo-pin">{DEMO_STAFF_PINS[member.id]}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {props.onStart && (
        <button type="button" class="qv-button" onClick={props.onStart}>
          {DEMO_PIN_START}
        </button>
      )}
    </section>
  );
}
