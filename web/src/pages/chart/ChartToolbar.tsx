/**
 * The chart page's toolbar in its head: the text or picture view, a new record of today, the
 * save, the detailed input with recording, and the other device's records shown beside. Each
 * button runs the same action as its menu entry.
 */
import type { MenuActions } from './ChartMenus';
import { Choices, type Choice } from './ChoiceButtons';
import { pure } from '../../ui/pure';

const VIEWS: readonly Choice<'text' | 'picture'>[] = [
  { id: 'text', label: '글 차트' },
  { id: 'picture', label: '그림 차트' },
];

interface Props {
  mode: 'text' | 'picture';
  origin: 'pc' | 'mobile';
  editable: boolean;
  saving: boolean;
  compare: boolean;
  actions: MenuActions;
}

/** The toolbar; drawn again only when one of its props changes (`actions` should keep its identity). */
export const ChartToolbar = pure(function ChartToolbar({ mode, origin, editable, saving, compare, actions }: Props) {
  return (
    <div class="qv-chart-actions">
      <Choices
        label="차트 보기"
        choices={VIEWS}
        chosen={mode}
        onChoose={(view) => (view === 'text' ? actions.showText() : actions.showPicture())}
      />
      <button type="button" onClick={actions.newRecord} disabled={!editable} title="Ctrl+D">
        오늘 날짜 · 새 기록
      </button>
      <button type="button" class="qv-primary" onClick={actions.save} disabled={!editable || saving} title="Ctrl+S">
        차트 저장
      </button>
      <button type="button" onClick={actions.openDetailed}>
        상세 입력·녹음
      </button>
      <button type="button" aria-pressed={compare} onClick={actions.toggleCompare}>
        {origin === 'pc' ? '휴대폰 차트 함께 보기' : 'PC 차트 함께 보기'}
      </button>
    </div>
  );
});
