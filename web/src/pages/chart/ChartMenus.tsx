/**
 * The chart page's menus in the PC layout ("파일", "편집", "보기", then "서식" in the text
 * chart or "그림" in the picture chart) and the status dialog "차트 저장·연결 상태".
 * Every entry runs an action the page also offers elsewhere.
 */
import type { ComponentChildren } from 'preact';
import { pure } from '../../ui/pure';
import { StripMenu } from '../../ui/StripMenu';
import { ChartDialog } from './ChartDialog';

export interface MenuActions {
  newRecord: () => void;
  save: () => void;
  openDetailed: () => void;
  undo: () => void;
  redo: () => void;
  findContent: () => void;
  findDate: () => void;
  showText: () => void;
  showPicture: () => void;
  toggleReference: () => void;
  toggleCompare: () => void;
  showStatus: () => void;
  bold: () => void;
  macros: () => void;
  formatting: () => void;
  pictureTools: () => void;
  togglePictureCompare: () => void;
  fit: () => void;
}

interface Props {
  mode: 'text' | 'picture';
  /** A save of the chart runs: the save entry waits for it. */
  saving: boolean;
  reference: boolean;
  compare: boolean;
  pictureCompare: boolean;
  actions: MenuActions;
}

function Menu({ label, children }: { label: string; children: ComponentChildren }) {
  return (
    <StripMenu label={label} pageClass="qv-chart-menu">
      {children}
    </StripMenu>
  );
}

function Item({
  label,
  shortcut,
  disabled,
  onClick,
}: {
  label: string;
  shortcut?: string;
  disabled?: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      role="menuitem"
      aria-label={label}
      aria-keyshortcuts={shortcut?.replace('Ctrl', 'Control')}
      disabled={disabled}
      onClick={onClick}
    >
      {label}
      {shortcut && <span class="qv-shortcut">{shortcut}</span>}
    </button>
  );
}

/** The menus; drawn again only when one of their props changes (`actions` should keep its identity). */
export const ChartMenus = pure(function ChartMenus({
  mode,
  saving,
  reference,
  compare,
  pictureCompare,
  actions,
}: Props) {
  return (
    <nav class="qv-chart-menus" aria-label="차트 메뉴">
      <Menu label="파일">
        <Item label="오늘 날짜 · 새 기록" shortcut="Ctrl+D" onClick={actions.newRecord} />
        <Item label="차트 저장" shortcut="Ctrl+S" disabled={saving} onClick={actions.save} />
        <Item label="상세 입력 열기" onClick={actions.openDetailed} />
      </Menu>
      <Menu label="편집">
        <Item label="되돌리기" shortcut="Ctrl+Z" onClick={actions.undo} />
        <Item label="다시 실행" shortcut="Ctrl+Y" onClick={actions.redo} />
        <Item label="내용 찾기" shortcut="Ctrl+F" onClick={actions.findContent} />
        <Item label="날짜 찾기" onClick={actions.findDate} />
      </Menu>
      <Menu label="보기">
        <Item label="글 차트" onClick={actions.showText} />
        <Item label="그림 차트" onClick={actions.showPicture} />
        <Item
          label={reference ? '지난 저장 기록 닫기' : '지난 저장 기록 함께 보기'}
          onClick={actions.toggleReference}
        />
        <Item label={compare ? '상대 기기 글 차트 닫기' : 'PC·휴대폰 글 차트 비교'} onClick={actions.toggleCompare} />
        <Item label="저장·연결 상태" onClick={actions.showStatus} />
      </Menu>
      {mode === 'text' ? (
        <Menu label="서식">
          <Item label="문단 굵게" shortcut="Ctrl+B" onClick={actions.bold} />
          <Item label="문구·매크로" onClick={actions.macros} />
          <Item label="글자 크기·색상" onClick={actions.formatting} />
        </Menu>
      ) : (
        <Menu label="그림">
          <Item label="방향·표시·강도 선택" onClick={actions.pictureTools} />
          <Item
            label={pictureCompare ? '그림 작성으로 돌아가기' : 'PC·휴대폰 그림 비교'}
            onClick={actions.togglePictureCompare}
          />
          <Item label="화면에 맞추기" onClick={actions.fit} />
        </Menu>
      )}
    </nav>
  );
});

export const PENDING_NOTES_PREFIX = '그림에 아직 배치하지 않은 메모 ';
export const PENDING_NOTES_SUFFIX =
  '건이 있습니다. 기기 초안 보관이 완료되면 다시 열어 이어 쓸 수 있습니다. 그림에 배치한 뒤 차트를 저장해야 정식 기록에 포함됩니다.';

interface StatusProps {
  saveState: string;
  notice: string | null;
  pendingNotes: number;
  liveState: string;
  syncDetail: string;
  onClose: () => void;
}

export function ChartStatusDialog({ saveState, notice, pendingNotes, liveState, syncDetail, onClose }: StatusProps) {
  return (
    <ChartDialog label="차트 저장·연결 상태" onClose={onClose}>
      <h2>차트 저장·연결 상태</h2>
      <dl class="qv-status-list">
        <dt>저장 상태</dt>
        <dd>{saveState}</dd>
        <dt>마지막 안내</dt>
        <dd>{notice ?? '없음'}</dd>
        <dt>입력 중 공유</dt>
        <dd>{liveState}</dd>
        <dt>연결·전달</dt>
        <dd>{syncDetail}</dd>
      </dl>
      {pendingNotes > 0 && (
        <p class="qv-chart-notice">
          {PENDING_NOTES_PREFIX}
          {pendingNotes}
          {PENDING_NOTES_SUFFIX}
        </p>
      )}
      <button type="button" onClick={onClose}>
        닫기
      </button>
    </ChartDialog>
  );
}
