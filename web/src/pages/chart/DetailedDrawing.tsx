/**
 * The drawing column of the detailed chart: domain and drawing choice, the tools, the
 * symptom palette with each symptom's count, the layers that hide or show a symptom,
 * strength, brush range, zoom, the canvas of the chosen drawing with undo and clear, the
 * list of its text marks, and for the body the overview of its three drawings.
 */
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import {
  OVERVIEW_VIEWS,
  defaultBodyLayout,
  overviewHeading,
  retextMark,
  textMarks,
  toggleLayer,
  withoutMark,
  type BodyLayout,
} from '../../data/chart/layers';
import type { DetailedDraft } from '../../data/chart/store';
import {
  DOMAIN_ORDER,
  DOMAINS,
  SYMPTOMS,
  chartView,
  viewsOf,
  type Annotation,
  type ChartView,
  type DomainId,
} from '../../data/chart/views';
import { ChartDrawingCanvas, type CanvasTool } from '../../ui/ChartDrawingCanvas';
import { Choices, SymptomPalette, type Choice } from './ChoiceButtons';
import { SMALLEST_OVERVIEW_WIDTH, usePlaneFit } from './planeFit';

const DETAIL_TOOLS: readonly Choice<CanvasTool>[] = [
  { id: 'pan', label: '화면 이동' },
  { id: 'point', label: '포인트' },
  { id: 'brush', label: '영역 브러시' },
  { id: 'line', label: '선·방향' },
  { id: 'text', label: '텍스트' },
  { id: 'eraser', label: '지우개' },
];

const DOMAIN_CHOICES: readonly Choice<DomainId>[] = DOMAIN_ORDER.map((id) => ({ id, label: DOMAINS[id].label }));
const BODY_LAYOUTS: readonly Choice<BodyLayout>[] = [
  { id: 'compare', label: '전체 비교' },
  { id: 'single', label: '한 부위 크게' },
];

export const TOOL_HINTS: Readonly<Record<CanvasTool, string>> = {
  pan: '확대 후 차트 화면을 손으로 끌어 이동합니다.',
  point: '국소 부위를 1~5 강도로 표시하고, 다시 끌어 위치를 조정합니다.',
  brush: '방사통·광범위 영역을 칠합니다. 해부도 마스크 밖 배경은 칠하지 않습니다.',
  line: '진행 방향이나 방사 방향을 화살표로 기록합니다.',
  text: '직접 쓴 메모를 차트 위에 배치하고 우측 메모 목록에서 수정합니다.',
  eraser: '지울 표시를 클릭하거나 끌어 닿으면 표시 하나를 제거합니다. 전체 삭제는 아래 버튼을 사용합니다.',
};

interface Props {
  draft: DetailedDraft;
  onDraft: (change: (current: DetailedDraft) => DetailedDraft) => void;
  domain: DomainId;
  view: ChartView;
  canEdit: boolean;
  /** The text mark waiting to be placed (a typed note counts as unsaved input). */
  noteText: string;
  onNoteText: (text: string) => void;
}

export function DetailedDrawing({ draft, onDraft, domain, view, canEdit, noteText, onNoteText }: Props) {
  const [tool, setTool] = useState<CanvasTool>('brush');
  const [symptomId, setSymptomId] = useState<string>(SYMPTOMS[domain][0].id);
  const [severity, setSeverity] = useState(3);
  const [brushSize, setBrushSize] = useState(30);
  const [zoom, setZoom] = useState(1);
  const [hidden, setHidden] = useState<ReadonlySet<string>>(new Set());
  const [bodyLayout, setBodyLayout] = useState<BodyLayout | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const symptom = SYMPTOMS[domain].find((candidate) => candidate.id === symptomId) ?? SYMPTOMS[domain][0];
  const marksOf = (viewId: string) => (draft.annotationsByView[viewId] as Annotation[] | undefined) ?? [];
  const marks = marksOf(view.id);
  const setMarks = (change: (before: Annotation[]) => Annotation[]) =>
    onDraft((current) => {
      const before = (current.annotationsByView[view.id] as Annotation[] | undefined) ?? [];
      return { ...current, annotationsByView: { ...current.annotationsByView, [view.id]: change(before) } };
    });
  // The overview is the default on a wide workspace.
  useLayoutEffect(() => {
    const workspace = root.current?.closest('.qv-detailed') ?? root.current;
    if (workspace) setBodyLayout((current) => current ?? defaultBodyLayout(workspace.clientWidth));
  }, []);
  const overview = domain === 'body' && bodyLayout === 'compare';
  const fit = usePlaneFit(!overview);

  return (
    <div class="qv-detailed-drawing" ref={root}>
      <div class="qv-detailed-tools">
        <Choices
          label="차팅 분류"
          choices={DOMAIN_CHOICES}
          chosen={domain}
          onChoose={(id) => {
            onDraft((current) => ({ ...current, domain: id, activeViewId: viewsOf(id)[0].id }));
            setSymptomId(SYMPTOMS[id][0].id);
          }}
        />
        <Choices
          label="도안"
          choices={viewsOf(domain)}
          chosen={view.id}
          onChoose={(id) => onDraft((current) => ({ ...current, activeViewId: id }))}
        />
        {domain === 'body' && (
          <Choices
            label="체형 보기"
            choices={BODY_LAYOUTS}
            chosen={overview ? 'compare' : 'single'}
            onChoose={setBodyLayout}
          />
        )}
        <Choices label="그리기 도구" choices={DETAIL_TOOLS} chosen={tool} onChoose={setTool} />
        <p class="qv-hint">{TOOL_HINTS[tool]}</p>
        <SymptomPalette
          domain={domain}
          chosen={symptom.id}
          onChoose={setSymptomId}
          count={(id) => marks.filter((mark) => mark.symptom === id).length}
        />
        <div class="qv-detailed-layers" role="group" aria-label="레이어">
          {SYMPTOMS[domain].map((candidate) => (
            <label key={candidate.id} style={{ '--qv-symptom': candidate.color }}>
              <input
                type="checkbox"
                checked={!hidden.has(candidate.id)}
                onChange={() => setHidden(toggleLayer(hidden, candidate.id))}
              />{' '}
              {candidate.label} {marks.filter((mark) => mark.symptom === candidate.id).length}
            </label>
          ))}
        </div>
        <div class="qv-detailed-controls">
          <label>
            강도{' '}
            <input
              type="range"
              min={1}
              max={5}
              value={severity}
              onInput={(e) => setSeverity(Number((e.target as HTMLInputElement).value))}
            />
          </label>
          <label>
            브러시{' '}
            <input
              type="range"
              min={14}
              max={58}
              value={brushSize}
              onInput={(e) => setBrushSize(Number((e.target as HTMLInputElement).value))}
            />
          </label>
          <span class="qv-detailed-zoom">
            <button type="button" onClick={() => setZoom(Math.max(1, zoom - 0.25))}>
              −
            </button>
            <span>{Math.round(zoom * 100)}%</span>
            <button type="button" onClick={() => setZoom(Math.min(2.25, zoom + 0.25))}>
              +
            </button>
            <button type="button" onClick={() => setZoom(1)}>
              전체 맞춤
            </button>
          </span>
          <label>
            텍스트{' '}
            <input type="text" value={noteText} onInput={(e) => onNoteText((e.target as HTMLInputElement).value)} />
          </label>
        </div>
      </div>
      <div class="qv-detailed-canvas">
        {overview ? (
          <div class="qv-detailed-overview" aria-label="전체 비교 · 조회용">
            {OVERVIEW_VIEWS.map((id) => {
              const overviewView = chartView(id);
              if (!overviewView) return null;
              return (
                <OverviewCard
                  key={id}
                  view={overviewView}
                  marks={marksOf(id)}
                  hidden={hidden}
                  onOpen={() => {
                    onDraft((current) => ({ ...current, activeViewId: id }));
                    setBodyLayout('single');
                  }}
                />
              );
            })}
          </div>
        ) : (
          <div class="qv-plane" ref={fit.plane}>
            <ChartDrawingCanvas
              view={view}
              annotations={marks}
              width={fit.width * zoom}
              onAspect={fit.onAspect}
              readOnly={!canEdit}
              tool={tool}
              symptom={symptom}
              severity={severity}
              brushSize={brushSize}
              noteText={noteText}
              hidden={hidden}
              onNotePlaced={() => onNoteText('')}
              onChange={(update) => setMarks((before) => (typeof update === 'function' ? update(before) : update))}
            />
          </div>
        )}
        {!overview && (
          <div class="qv-detailed-controls">
            <button
              type="button"
              disabled={!canEdit || marks.length === 0}
              onClick={() =>
                onDraft((current) => ({
                  ...current,
                  annotationsByView: { ...current.annotationsByView, [view.id]: marks.slice(0, -1) },
                }))
              }
            >
              실행 취소
            </button>
            <button
              type="button"
              disabled={!canEdit || marks.length === 0}
              onClick={() =>
                onDraft((current) => ({
                  ...current,
                  annotationsByView: { ...current.annotationsByView, [view.id]: [] },
                }))
              }
            >
              전체 지우기
            </button>
          </div>
        )}
        {!overview && (
          <section class="qv-detailed-notes" aria-label="차트 메모">
            <h3>차트 메모</h3>
            {textMarks(marks).length > 0 && (
              <ul>
                {textMarks(marks).map((mark, index) => (
                  <li key={mark.id}>
                    <NoteField
                      label={`차트 메모 ${index + 1}`}
                      text={mark.text}
                      disabled={!canEdit}
                      onCommit={(text) =>
                        setMarks((before) => retextMark(before, mark.id, text, new Date().toISOString()))
                      }
                    />
                    <button
                      type="button"
                      disabled={!canEdit}
                      onClick={() => setMarks((before) => withoutMark(before, mark.id))}
                    >
                      삭제
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </section>
        )}
      </div>
    </div>
  );
}

/**
 * A chart note's text field. What is typed is kept in the field until it is committed (the field
 * is left or Enter pressed), so a drawing redrawn meanwhile (a resize, a new mark) does not put the
 * stored text back over it.
 */
export function NoteField(props: { label: string; text: string; disabled: boolean; onCommit(text: string): void }) {
  const [typed, setTyped] = useState<string | null>(null);
  return (
    <input
      type="text"
      aria-label={props.label}
      value={typed ?? props.text}
      disabled={props.disabled}
      onInput={(e) => setTyped((e.target as HTMLInputElement).value)}
      onChange={(e) => {
        props.onCommit((e.target as HTMLInputElement).value);
        setTyped(null);
      }}
      onBlur={() => setTyped(null)}
    />
  );
}

/** One drawing of the overview, read only and fitted whole to the room its card has; a click opens it large. */
function OverviewCard(props: {
  view: ChartView;
  marks: Annotation[];
  hidden: ReadonlySet<string>;
  onOpen: () => void;
}) {
  const fit = usePlaneFit(true, SMALLEST_OVERVIEW_WIDTH);
  return (
    <button
      type="button"
      class="qv-detailed-overview-card"
      aria-label={`${props.view.label} 크게 보기`}
      onClick={props.onOpen}
    >
      <span>
        {props.view.label} · {overviewHeading(props.marks, props.hidden)}
      </span>
      <div class="qv-overview-plane" ref={fit.plane}>
        <ChartDrawingCanvas
          view={props.view}
          annotations={props.marks}
          width={fit.width}
          onAspect={fit.onAspect}
          hidden={props.hidden}
          readOnly
        />
      </div>
    </button>
  );
}
