/**
 * The edits the chart page's controls make to the active record: a format over the paragraphs the
 * editor's selection covers (bold toggled from the paragraph at the caret), a drawing of one
 * view, and the text of the picture memo being placed. Each does nothing without an active record.
 */
import type { WorkspaceRecord } from '../../data/chart/document';
import type { Annotation, ViewId } from '../../data/chart/views';
import type { AnnotationsUpdate } from '../../ui/ChartDrawingCanvas';
import type { BlockEditorHandle } from './BlockEditor';
import type { ChartWorkspace } from './useChartWorkspace';

type Block = WorkspaceRecord['draft']['content']['blocks'][number];

export function recordEdits(
  workspace: ChartWorkspace,
  active: WorkspaceRecord | null,
  editor: { current: BlockEditorHandle | null },
) {
  const formatSelected = (change: (block: Block) => object) => {
    if (!active) return;
    const selection = editor.current?.selection() ?? { start: { block: 0, offset: 0 }, end: { block: 0, offset: 0 } };
    const from = selection.start.block;
    // A selection that ends at the start of a paragraph does not take that paragraph in.
    const to = Math.max(
      from,
      selection.end.offset === 0 && selection.end.block > from ? selection.end.block - 1 : selection.end.block,
    );
    workspace.setContent(active.id, (content) => ({
      ...content,
      blocks: content.blocks.map((block, index) =>
        index >= from && index <= to ? { ...block, ...change(block) } : block,
      ),
    }));
  };
  return {
    formatSelected,
    toggleBold: () => {
      if (!active) return;
      const caret = editor.current?.selection().start.block ?? 0;
      const bold = !(active.draft.content.blocks[caret]?.bold ?? false);
      formatSelected(() => ({ bold }));
    },
    draw: (viewId: ViewId, update: AnnotationsUpdate, group?: string) => {
      if (!active) return;
      workspace.setContent(
        active.id,
        (content) => {
          const before = (content.drawings[viewId] as Annotation[] | undefined) ?? [];
          const after = typeof update === 'function' ? update(before) : update;
          return { ...content, drawings: { ...content.drawings, [viewId]: after } };
        },
        group ?? null,
      );
    },
    setNoteText: (text: string) => {
      if (!active) return;
      workspace.update(active.id, (record) => ({
        ...record,
        draft: { ...record.draft, pendingDrawingText: text },
      }));
    },
  };
}
