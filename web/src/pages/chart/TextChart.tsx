/**
 * The continuous text chart: the finders and the formatting of the record being written beside
 * it, the records by day in this device's lane (with the other device's lane when compared), and
 * the earlier records to refer to in the PC layout.
 */
import type { RefObject } from 'preact';
import { useMemo } from 'preact/hooks';
import {
  dateHeading,
  groupByDay,
  type BlockColor,
  type DayGroup,
  type WorkspaceRecord,
} from '../../data/chart/document';
import { referenceRecords } from '../../data/chart/compare';
import type { BlockEditorHandle } from './BlockEditor';
import { ChartSearch } from './ChartSearch';
import { FormatPanel } from './FormatPanel';
import { ReferencePane } from './ReferencePane';
import type { ChartWorkspace } from './useChartWorkspace';

const DEVICE_NAME = { pc: 'PC', mobile: '휴대폰' } as const;

/** The inputs the page's menus and keys move the focus to. */
export interface ChartFinders {
  dateInput: RefObject<HTMLInputElement>;
  searchInput: RefObject<HTMLInputElement>;
  /** The record being written when the content search began. */
  searchOrigin: { current: string | null };
}

interface Props {
  workspace: ChartWorkspace;
  /** The records shown (the workspace's the staff may read and the live ones). */
  records: WorkspaceRecord[];
  /** Records the live link keeps from this staff member, left out of the reference too. */
  restricted: ReadonlySet<string>;
  /** How many records to render now (the first screen of a long chart, then all). */
  rendered: number;
  origin: 'pc' | 'mobile';
  other: 'pc' | 'mobile';
  compare: boolean;
  /** The earlier records to refer to, beside the chart. */
  reference: boolean;
  /** The PC layout: sizes in points. */
  pc: boolean;
  finders: ChartFinders;
  /** The record written in the editor now, if any. */
  writing: WorkspaceRecord | null;
  editor: { current: BlockEditorHandle | null };
  renderRecord: (record: WorkspaceRecord) => preact.JSX.Element;
  onShowOther: () => void;
  onBold: () => void;
  onFormat: (change: { color?: BlockColor; size?: number }) => void;
  onTemplate: (text: string) => void;
  onMacros: () => void;
}

export function TextChart(props: Props) {
  const { workspace, records, origin, other, compare, editor, writing, renderRecord } = props;
  // Typing in a record gives new records on every key; the days are grouped again only then.
  const days = useMemo(() => groupByDay(records), [records]);
  const shownDays = firstDays(days, props.rendered, compare ? [origin, other] : [origin]);
  // The bookmarks are the days shown: a long chart's first screen lays out a few, not hundreds.
  const dates = shownDays.map((day) => day.date);
  return (
    <div class={`qv-text-chart${props.reference ? ' qv-with-reference' : ''}`}>
      <aside class="qv-chart-side">
        <ChartSearch
          records={records}
          dates={dates}
          dateInput={props.finders.dateInput}
          searchInput={props.finders.searchInput}
          searchOrigin={props.finders.searchOrigin}
          onReturn={(id) => workspace.setActiveId(id)}
        />
        {writing && (
          <FormatPanel
            size={writing.draft.content.blocks[editor.current?.selection().start.block ?? 0]?.size ?? 16}
            onBold={props.onBold}
            onFormat={props.onFormat}
            onTemplate={props.onTemplate}
            onMacros={props.onMacros}
            points={props.pc}
          />
        )}
      </aside>
      <div class={`qv-lanes${compare ? ' qv-lanes-compare' : ''}`}>
        {!workspace.loaded && !workspace.loadError && <p class="qv-empty">차트를 불러오는 중입니다.</p>}
        {workspace.loaded && days.length === 0 && (
          <p class="qv-empty">아직 작성한 차트가 없습니다. 오늘 날짜 · 새 기록을 눌러 시작하세요.</p>
        )}
        {shownDays.map((day) => (
          <section
            key={day.date}
            class={`qv-day${writing && holds(day, writing.id) ? ' qv-day-active' : ''}`}
            data-day={day.date}
          >
            <h2 class="qv-day-head">{dateHeading(day.date)}</h2>
            {day.legacy.map(renderRecord)}
            <div class="qv-day-lanes">
              <div class="qv-lane">{day[origin].map(renderRecord)}</div>
              {compare && (
                <div class="qv-lane qv-lane-other">
                  <h3>{DEVICE_NAME[other]}</h3>
                  {day[other].map(renderRecord)}
                </div>
              )}
            </div>
            {!compare && day[other].length > 0 && (
              <button type="button" class="qv-other-lane" onClick={props.onShowOther}>
                {DEVICE_NAME[other]} 기록 {day[other].length}건 보기
              </button>
            )}
          </section>
        ))}
      </div>
      {props.reference && (
        <ReferencePane records={referenceRecords(workspace.records, workspace.activeId, props.restricted)} />
      )}
    </div>
  );
}

/** Whether the day holds the record `id` in any lane. */
function holds(day: DayGroup, id: string): boolean {
  return [day.legacy, day.pc, day.mobile].some((list) => list.some((record) => record.id === id));
}

/** The first days in reading order that hold `count` records of the shown lanes (the day reaching it included). */
function firstDays(days: DayGroup[], count: number, lanes: ('pc' | 'mobile')[]): DayGroup[] {
  let left = count;
  let end = 0;
  while (end < days.length && left > 0) {
    const day = days[end++];
    left -= day.legacy.length + lanes.reduce((sum, lane) => sum + day[lane].length, 0);
  }
  return end === days.length ? days : days.slice(0, end);
}
