/**
 * The customers page's menu strip in the PC layout ("파일", "찾기", "보기") and its
 * reading size. Every entry runs an action the page also offers elsewhere; the
 * entries about the selected customer are disabled until one is chosen.
 */
import type { ComponentChildren } from 'preact';
import { pure } from '../../ui/pure';
import { StripMenu } from '../../ui/StripMenu';
import { READING_SIZES } from '../../data/customers/list';
import './customers.css';

export interface CustomerMenuActions {
  register: () => void;
  importList: (() => void) | null;
  intake: () => void;
  paperForm: () => void;
  find: () => void;
  clearSearch: () => void;
  chart: () => void;
  records: () => void;
  benefits: () => void;
  appointment: () => void;
  sortByName: () => void;
  sortByVisit: () => void;
}

function Menu({ label, children }: { label: string; children: ComponentChildren }) {
  return (
    <StripMenu label={label} pageClass="qv-customers-menu">
      {children}
    </StripMenu>
  );
}

function Item(props: { label: string; shortcut?: string; disabled?: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      role="menuitem"
      aria-keyshortcuts={props.shortcut?.replace('Ctrl', 'Control')}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      {props.label}
      {props.shortcut && (
        <span class="qv-customers-shortcut" aria-hidden="true">
          {props.shortcut}
        </span>
      )}
    </button>
  );
}

/** The menus and the reading size; drawn again only when one of their props changes. */
export const CustomerMenus = pure(function CustomerMenus(props: {
  selected: boolean;
  searching: boolean;
  readingSize: number;
  onReadingSize(points: number): void;
  actions: CustomerMenuActions;
}) {
  const { actions, selected } = props;
  return (
    <div class="qv-customers-menus">
      <nav class="qv-customers-menu-strip" aria-label="고객 메뉴">
        <Menu label="파일">
          <Item label="고객 기본정보 등록" shortcut="Ctrl+N" onClick={actions.register} />
          {actions.importList && <Item label="고객 명단 가져오기 (CSV)" onClick={actions.importList} />}
          <Item label="관리사 문진 시작" onClick={actions.intake} />
          <Item label={selected ? '선택 고객 종이 양식 준비' : '빈 종이 양식 준비'} onClick={actions.paperForm} />
        </Menu>
        <Menu label="찾기">
          <Item label="이름·연락처 찾기" shortcut="Ctrl+F" onClick={actions.find} />
          <Item label="검색 초기화" disabled={!props.searching} onClick={actions.clearSearch} />
        </Menu>
        <Menu label="보기">
          <Item label="선택 고객 차트" disabled={!selected} onClick={actions.chart} />
          <Item label="선택 고객 이력" disabled={!selected} onClick={actions.records} />
          <Item label="선택 고객 판매·혜택" disabled={!selected} onClick={actions.benefits} />
          <Item label="다음 예약 작성" disabled={!selected} onClick={actions.appointment} />
          <Item label="이름순 정렬" onClick={actions.sortByName} />
          <Item label="최근 방문순 정렬" onClick={actions.sortByVisit} />
        </Menu>
      </nav>
      <label class="qv-customers-reading-size">
        <span>글자 크기</span>
        <select
          value={String(props.readingSize)}
          onChange={(event) => props.onReadingSize(Number(event.currentTarget.value))}
        >
          {READING_SIZES.map((points) => (
            <option key={points} value={String(points)}>
              {points}pt
            </option>
          ))}
        </select>
      </label>
    </div>
  );
});
