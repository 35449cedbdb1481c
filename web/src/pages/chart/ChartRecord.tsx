/** One record of the continuous text chart: its head line and actions, then the editor or its reading. */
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

/** The record's article, keyed by its id (a render helper, so the editor stays mounted across renders). */
export function renderChartRecord(record: WorkspaceRecord, context: ChartRecordContext) {
  const writing = context.writingId === record.id && context.editable;
  return (
    <article
      key={record.id}
      class={`qv-record${writing ? ' qv-record-active' : ''}${record.preview ? ' qv-record-preview' : ''}`}
      data-record={record.id}
    >
      <header class="qv-record-head">
        <span>
          {record.author} · {record.at ? seoulTime(record.at) : ''}
          {record.legacy ? ' · 기존 상세 기록' : ''}
          {record.preview ? ' · 작성 중 · 아직 저장 안 됨' : ''}
          {!record.saved && !record.legacy && !record.preview ? ' · 저장 전' : ''}
          {isDirty(record) && record.saved ? ' · 수정 중' : ''}
        </span>
        {context.conflicts.includes(record.id) && (
          <button type="button" onClick={() => context.onConflict(record.id)}>
            겹친 수정 확인
          </button>
        )}
        {record.legacy ? (
          <button type="button" onClick={() => context.onOpenDetailed(record.id)}>
            상세 입력 열기
          </button>
        ) : (
          !writing &&
          !record.preview &&
          record.origin === context.origin &&
          context.editable && (
            <button type="button" onClick={() => context.onContinue(record.id)}>
              이어 쓰기
            </button>
          )
        )}
      </header>
      {writing ? (
        <BlockEditor
          recordId={record.id}
          blocks={record.draft.content.blocks}
          editable={context.editable}
          macros={context.macros}
          expand={context.expand}
          onBlocks={(blocks) => context.onBlocks(record.id, blocks)}
          onKey={context.onKey}
          handle={context.editor}
        />
      ) : (
        <RecordText blocks={record.draft.content.blocks} />
      )}
      <RecordDrawings drawings={record.draft.content.drawings} />
    </article>
  );
}
