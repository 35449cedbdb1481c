import type { ScreenProps } from '../screens';
import { PlaceholderPage } from '../../ui/PlaceholderPage';
import '../work/work.css';

export default function NoticesScreen(props: ScreenProps) {
  return (
    <PlaceholderPage title="공지사항">
      <button type="button" class="qv-button" onClick={props.onLeave}>
        관리 화면으로
      </button>
    </PlaceholderPage>
  );
}
