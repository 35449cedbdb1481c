/** One record of the continuous text chart: its head line and actions, then the editor or its reading. */
import { Component } from 'preact';
import { isDirty, type Block, type WorkspaceRecord } from '../../data/chart/document';
import type { Macro } from '../../data/chart/macros';
import { seoulTime } from '../../data/seoul';
import { BlockEditor, type BlockEditorHandle } from './BlockEditor';
import { RecordDrawings, RecordText } from './RecordReading';

/** What the records of one chart share: the record being written and what a record's buttons do. */
export interface ChartRecordContext {
  /** The record written in the editor now, when the chart can be edited. */
  writingId: string | null;
  origin: 'pc' | 'mobile';
  editable: boolean;
  conflicts: readonly string[];
  macros: Macro[];
  expand: (text: string) => string;
  onBlocks: (recordId: string, blocks: Block[]) => void;
  onKey: (event: KeyboardEvent) => boolean;
  editor: { current: BlockEditorHandle | null };
  onConflict: (recordId: string) => void;
  onOpenDetailed: (recordId: string) => void;
  onContinue: (recordId: string) => void;
}

interface RecordProps {
  record: WorkspaceRecord;
  /** The page's current context: read when a button is pressed, so a record need not render again for it. */
  context: { current: ChartRecordContext };
  writing: boolean;
  conflicted: boolean;
  continuable: boolean;
}

/**
 * The record's article, keyed by its id (the editor stays mounted across renders). A record that
 * is not being written renders again only when it or its head's buttons change: a page render
 * does not rebuild every record of a long chart.
 */
export function renderChartRecord(record: WorkspaceRecord, context: { current: ChartRecordContext }) {
  const { writingId, editable, conflicts, origin } = context.current;
  const writing = writingId === record.id && editable;
  return (
    <ChartRecord
      key={record.id}
      record={record}
      context={context}
      writing={writing}
      conflicted={conflicts.includes(record.id)}
      continuable={!record.legacy && !writing && !record.preview && record.origin === origin && editable}
    />
  );
}

class ChartRecord extends Component<RecordProps> {
  shouldComponentUpdate(next: RecordProps) {
    const now = this.props;
    return (
      next.writing ||
      now.writing ||
      next.record !== now.record ||
      next.conflicted !== now.conflicted ||
      next.continuable !== now.continuable
    );
  }

  render({ record, context, writing, conflicted, continuable }: RecordProps) {
    const state = [
      record.legacy ? ' · 기존 상세 기록' : '',
      record.preview ? ' · 작성 중 · 아직 저장 안 됨' : '',
      !record.saved && !record.legacy && !record.preview ? ' · 저장 전' : '',
      isDirty(record) && record.saved ? ' · 수정 중' : '',
    ].join('');
    return (
      <article
        class={`qv-record${writing ? ' qv-record-active' : ''}${record.preview ? ' qv-record-preview' : ''}`}
        data-record={record.id}
      >
        <header class="qv-record-head">
          {`${record.author} · ${record.at ? seoulTime(record.at) : ''}${state}`}
          {conflicted && (
            <button type="button" onClick={() => context.current.onConflict(record.id)}>
              겹친 수정 확인
            </button>
          )}
          {record.legacy ? (
            <button type="button" onClick={() => context.current.onOpenDetailed(record.id)}>
              상세 입력 열기
            </button>
          ) : (
            continuable && (
              <button type="button" onClick={() => context.current.onContinue(record.id)}>
                이어 쓰기
              </button>
            )
          )}
        </header>
        {writing ? (
          <BlockEditor
            recordId={record.id}
            blocks={record.draft.content.blocks}
            editable={context.current.editable}
            macros={context.current.macros}
            expand={context.current.expand}
            onBlocks={(blocks) => context.current.onBlocks(record.id, blocks)}
            onKey={context.current.onKey}
            handle={context.current.editor}
          />
        ) : (
          <RecordText blocks={record.draft.content.blocks} />
        )}
        <RecordDrawings drawings={record.draft.content.drawings} />
      </article>
    );
  }
}
