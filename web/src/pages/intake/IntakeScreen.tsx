import type { ScreenProps } from '../screens';
import { PlaceholderPage } from '../../ui/PlaceholderPage';

export default function IntakeScreen(props: ScreenProps) {
  return (
    <PlaceholderPage title="첫 방문 설문">
      <button type="button" class="qv-button" onClick={props.onLeave}>
        관리 화면으로
      </button>
    </PlaceholderPage>
  );
}
