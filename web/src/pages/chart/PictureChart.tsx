/** The picture chart of the chart page: one record's drawings with the tools, the domains and the views. */
import { useEffect, useRef, useState } from 'preact/hooks';
import { dateHeading, type WorkspaceRecord } from '../../data/chart/document';
import { planeSize } from '../../data/chart/geometry';
import {
  DOCUMENT_DEFAULT_SYMPTOM,
  DOMAIN_ORDER,
  DOMAINS,
  symptomOf,
  viewsOf,
  type Annotation,
  type DomainId,
  type ViewId,
} from '../../data/chart/views';
import { ChartDrawingCanvas, type AnnotationsUpdate, type CanvasTool } from '../../ui/ChartDrawingCanvas';
import { seoulTime } from '../../data/seoul';
import { Choices, SymptomPalette, type Choice } from './ChoiceButtons';

export const TOOLS: readonly Choice<CanvasTool>[] = [
  { id: 'pan', label: '보기' },
  { id: 'point', label: '포인트' },
  { id: 'brush', label: '그리기' },
  { id: 'line', label: '화살표' },
  { id: 'text', label: '그림 메모' },
  { id: 'eraser', label: '지우개' },
];
export const BRUSH_WIDTHS = [8, 16, 24, 36, 48, 58] as const;
const ZOOMS: readonly Choice<number>[] = [
  { id: 1, label: '맞춤' },
  { id: 1.5, label: '150%' },
  { id: 2, label: '200%' },
];
const LEVELS: readonly Choice<number>[] = [1, 2, 3, 4, 5].map((level) => ({ id: level, label: level }));
const DOMAIN_CHOICES: readonly Choice<DomainId>[] = DOMAIN_ORDER.map((id) => ({ id, label: DOMAINS[id].short }));

const DEVICE_LABEL = { pc: 'PC', mobile: '휴대폰', legacy: '기존' } as const;

export function recordLabel(record: WorkspaceRecord): string {
  const time = record.at ? seoulTime(record.at) : '';
  return [dateHeading(record.date), DEVICE_LABEL[record.origin], time].filter(Boolean).join(' · ');
}

interface Props {
  records: WorkspaceRecord[];
  record: WorkspaceRecord | null;
  editable: boolean;
  onSelect: (id: string) => void;
  onNew: () => void;
  onDrawing: (viewId: ViewId, update: AnnotationsUpdate, group?: string) => void;
  onNoteText: (text: string) => void;
  /** Raised by the menu's "화면에 맞추기": each new value returns the zoom to fit. */
  fitSignal?: number;
}

function useFrameSize() {
  const frame = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 600, height: 600 });
  useEffect(() => {
    const element = frame.current;
    if (!element) return;
    const measure = () => setSize({ width: element.clientWidth, height: element.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return { frame, size };
}

export function PictureChart(props: Props) {
  const { records, record, editable, onSelect, onNew, onDrawing, onNoteText } = props;
  const [domain, setDomain] = useState<DomainId>('body');
  const [viewId, setViewId] = useState<ViewId>('front');
  const [tool, setTool] = useState<CanvasTool>('brush');
  const [symptoms, setSymptoms] = useState<Record<DomainId, string>>({ ...DOCUMENT_DEFAULT_SYMPTOM });
  const [severity, setSeverity] = useState(2);
  const [brushSize, setBrushSize] = useState(24);
  const [zoom, setZoom] = useState(1);
  useEffect(() => {
    if (props.fitSignal) setZoom(1);
  }, [props.fitSignal]);
  const [overview, setOverview] = useState(false);
  const [aspect, setAspect] = useState(2 / 3);
  const { frame, size } = useFrameSize();

  const readOnly = !editable || !record || record.legacy;
  const drawings = record?.draft.content.drawings ?? {};
  const symptom = symptomOf(domain, symptoms[domain]);
  const views = viewsOf(domain);
  const view = views.find((candidate) => candidate.id === viewId) ?? views[0];
  const plane = planeSize(size.width, size.height, aspect, zoom);
  const overviewOffered = domain === 'body' && size.width >= 900;
  const selectable = records.filter((candidate) => !candidate.preview);

  const chooseDomain = (next: DomainId) => {
    setDomain(next);
    setViewId(viewsOf(next)[0].id);
  };

  const canvas = (target: typeof view, width: number, readonly: boolean) => (
    <ChartDrawingCanvas
      view={target}
      annotations={(drawings[target.id] as Annotation[] | undefined) ?? []}
      width={width}
      readOnly={readonly}
      tool={tool}
      symptom={symptom}
      severity={severity}
      brushSize={brushSize}
      noteText={record?.draft.pendingDrawingText ?? ''}
      onChange={(update, group) => onDrawing(target.id, update, group)}
      onNotePlaced={() => {
        onNoteText('');
        setTool('pan');
      }}
      onAspect={target.id === view.id ? setAspect : undefined}
    />
  );

  return (
    <section class="qv-picture" aria-label="그림 차트">
      <div class="qv-picture-bar">
        <label>
          작성본 선택{' '}
          <select value={record?.id ?? ''} onChange={(event) => onSelect((event.target as HTMLSelectElement).value)}>
            {!record && <option value="">—</option>}
            {selectable.map((candidate) => (
              <option key={candidate.id} value={candidate.id}>
                {recordLabel(candidate)}
              </option>
            ))}
          </select>
        </label>
        <button type="button" onClick={onNew} disabled={!editable}>
          오늘 새 그림
        </button>
        <Choices label="분류" choices={DOMAIN_CHOICES} chosen={domain} onChoose={chooseDomain} />
        <Choices
          label="방향"
          choices={views}
          chosen={overview ? null : view.id}
          onChoose={(id) => {
            setViewId(id);
            setOverview(false);
          }}
        >
          {overviewOffered && (
            <button type="button" aria-pressed={overview} onClick={() => setOverview(!overview)}>
              전체 방향
            </button>
          )}
        </Choices>
      </div>
      <div class="qv-picture-tools">
        <Choices
          label="도구"
          choices={TOOLS}
          chosen={tool}
          onChoose={setTool}
          disabled={(id) => readOnly && id !== 'pan'}
        />
        {/* Only the brush has a width; for the other tools its place stays, so the controls after
            it never move under the pointer when the tool changes. */}
        <label
          class={tool === 'brush' ? undefined : 'qv-idle-place'}
          aria-hidden={tool === 'brush' ? undefined : 'true'}
        >
          굵기{' '}
          <select
            value={brushSize}
            disabled={tool !== 'brush'}
            onChange={(event) => setBrushSize(Number((event.target as HTMLSelectElement).value))}
          >
            {BRUSH_WIDTHS.map((width) => (
              <option key={width} value={width}>
                {width}
              </option>
            ))}
          </select>
        </label>
        <SymptomPalette
          domain={domain}
          chosen={symptom.id}
          onChoose={(id) => setSymptoms({ ...symptoms, [domain]: id })}
        />
        <Choices label="강도" choices={LEVELS} chosen={severity} onChoose={setSeverity} />
        <Choices label="확대" choices={ZOOMS} chosen={zoom} onChoose={setZoom} />
        <label class="qv-note-input">
          그림 메모{' '}
          <input
            type="text"
            value={record?.draft.pendingDrawingText ?? ''}
            disabled={readOnly}
            onInput={(event) => onNoteText((event.target as HTMLInputElement).value)}
          />
        </label>
      </div>
      <div class="qv-picture-frame" ref={frame}>
        {!record ? (
          <p class="qv-empty">오늘 새 그림을 눌러 그림 차트를 시작하세요.</p>
        ) : overview && overviewOffered ? (
          <div class="qv-overview">
            {viewsOf('body').map((target) => (
              <figure key={target.id}>
                <figcaption>
                  {target.label} · {((drawings[target.id] as Annotation[] | undefined) ?? []).length}개 표시
                </figcaption>
                {canvas(target, Math.max(120, (size.width - 96) / 3), readOnly)}
              </figure>
            ))}
          </div>
        ) : (
          <div class="qv-plane">{canvas(view, plane.width, readOnly)}</div>
        )}
      </div>
    </section>
  );
}
