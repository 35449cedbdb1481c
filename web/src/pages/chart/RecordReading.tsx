/** A chart record as it reads when it is not being written: its paragraphs and its drawings. */
import { useState } from 'preact/hooks';
import { DEFAULT_SIZE, type Block } from '../../data/chart/document';
import { chartView, markCount, type Annotation, type AnnotationsByView } from '../../data/chart/views';
import { ChartDrawingCanvas } from '../../ui/ChartDrawingCanvas';

export function RecordText({ blocks }: { blocks: readonly Block[] }) {
  return (
    <div class="qv-record-text">
      {blocks.map((block) => (
        <p
          key={block.id}
          data-block={block.id}
          class={`qv-block-${block.color}${block.bold ? ' qv-block-bold' : ''}`}
          style={block.size === DEFAULT_SIZE ? undefined : `font-size:${block.size}px`}
        >
          {block.text === '' ? ' ' : block.text}
        </p>
      ))}
    </div>
  );
}

/**
 * "그림 표시 N개 보기": one read-only view per drawing that has marks. The views are made
 * when the list opens: a chart of many records draws none of its hidden pictures. The list opens
 * by a plain button: a disclosure element costs the engine a shadow tree of its own per record.
 */
export function RecordDrawings({ drawings }: { drawings: AnnotationsByView }) {
  const [open, setOpen] = useState(false);
  const marks = markCount(drawings);
  if (marks === 0) return null;
  // The button stands in the record itself, with no wrapper of its own to build and style in every
  // record of a long chart; the opened list follows it.
  return (
    <>
      <button
        type="button"
        class="qv-record-drawings-toggle"
        aria-expanded={open}
        onClick={() => setOpen((now) => !now)}
      >
        {`그림 표시 ${marks}개 보기`}
      </button>
      {open && (
        <div class="qv-record-drawings qv-record-drawing-list">
          {Object.entries(drawings).map(([viewId, list]) => {
            const view = chartView(viewId);
            if (!view || !Array.isArray(list) || list.length === 0) return null;
            return (
              <figure key={viewId}>
                <figcaption>{view.label}</figcaption>
                <ChartDrawingCanvas view={view} annotations={list as Annotation[]} width={180} readOnly />
              </figure>
            );
          })}
        </div>
      )}
    </>
  );
}
