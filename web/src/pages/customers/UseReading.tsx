/**
 * The director's separate reading of restricted records, read-only: each record's written
 * fields under their labels, a memo's text, a chart's paragraphs and drawings with its earlier
 * originals. The reading lives only in this component's owner; closing the reading or the
 * dialog drops it.
 */
import { chartView, markCount, type Annotation } from '../../data/chart/views';
import {
  READING_GONE,
  type ReadingField,
  type ReadingItem,
  type ReadingVersion,
} from '../../data/customers/useReading';
import { ChartDrawingCanvas } from '../../ui/ChartDrawingCanvas';
import { KIND_LABELS, when } from './DataRequestResult';

function Version(props: { version: ReadingVersion }) {
  const { blocks, drawings } = props.version;
  const lines = blocks.filter((block) => block.text.trim() !== '');
  return (
    <>
      {lines.length === 0 ? (
        <p class="qv-muted">적힌 글이 없습니다.</p>
      ) : (
        <div class="qv-use-reading-text">
          {lines.map((block) => (
            <p key={block.id} class={block.bold ? 'qv-use-reading-bold' : undefined}>
              {block.text}
            </p>
          ))}
        </div>
      )}
      {markCount(drawings) > 0 && (
        <div class="qv-use-reading-drawings" aria-label={`그림 표시 ${markCount(drawings)}개`}>
          {Object.entries(drawings).map(([viewId, marks]) => {
            const view = chartView(viewId);
            if (!view || !Array.isArray(marks) || marks.length === 0) return null;
            return (
              <figure key={viewId}>
                <figcaption>
                  {view.label} · 표시 {marks.length}개
                </figcaption>
                <ChartDrawingCanvas view={view} annotations={marks as Annotation[]} width={160} readOnly />
              </figure>
            );
          })}
        </div>
      )}
    </>
  );
}

/** A record's written fields, each under its label. */
function Fields(props: { fields: ReadingField[] }) {
  return (
    <dl class="qv-use-reading-fields">
      {props.fields.map((field, index) => (
        <div key={index}>
          <dt>{field.label}</dt>
          <dd>{field.text}</dd>
        </div>
      ))}
    </dl>
  );
}

function Item(props: { item: ReadingItem }) {
  const { item } = props;
  const title = item.field ? item.label : (KIND_LABELS[item.kind] ?? '기록');
  return (
    <li class="qv-use-reading-item">
      <h5>
        {title}
        {item.date ? ` · ${item.date}` : ''}
      </h5>
      {item.fields === null ? (
        <p class="qv-muted">{READING_GONE}</p>
      ) : item.chart ? (
        <>
          <Version version={item.chart.current} />
          {item.fields.length > 0 && <Fields fields={item.fields} />}
          {item.chart.originals.map((original, index) => (
            <section
              key={`${original.revision ?? index}`}
              class="qv-use-reading-original"
              aria-label={`이전 원문 ${original.revision ?? ''}`.trim()}
            >
              <h6>
                이전 원문{original.revision !== null ? ` · ${original.revision}번째 저장` : ''}
                {original.at ? ` · ${when(original.at)}` : ''}
              </h6>
              <Version version={original} />
            </section>
          ))}
        </>
      ) : item.fields.length === 0 ? (
        <p class="qv-muted">적힌 글이 없습니다.</p>
      ) : item.field ? (
        <div class="qv-use-reading-text">
          {item.fields.map((field, index) => (
            <p key={index}>{field.text}</p>
          ))}
        </div>
      ) : (
        <Fields fields={item.fields} />
      )}
    </li>
  );
}

export function UseReading(props: { purpose: string; items: ReadingItem[]; onClose(): void }) {
  return (
    <section class="qv-card qv-use-reading" aria-label="관리자 별도 열람">
      <h4>관리자 별도 열람 · {props.purpose}</h4>
      <p class="qv-muted">이 열람은 상담용 재개가 아닙니다. 창을 닫으면 이 화면의 열람 내용을 비웁니다.</p>
      {props.items.length === 0 && <p class="qv-muted">열람할 기록이 없습니다.</p>}
      <ul class="qv-use-reading-list">
        {props.items.map((item) => (
          <Item key={item.key} item={item} />
        ))}
      </ul>
      <div class="qv-actions">
        <button type="button" class="qv-ghost" onClick={props.onClose}>
          열람 닫기
        </button>
      </div>
    </section>
  );
}
