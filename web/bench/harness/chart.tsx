// The chart page's pieces bundled for the chart benchmarks: the drawing canvas driven by
// pointer events with renders flushed after each, a bare canvas for the floor, and the chart
// page opened on a customer in a clinic database of the benchmark's own.
import { options, render } from 'preact';
import { useState } from 'preact/hooks';
import { act } from 'preact/test-utils';
import { openClinicDatabase, putRecords } from '../../src/data/clinicDb';
import type { Block } from '../../src/data/chart/document';
import { CHART_VIEWS, type Annotation } from '../../src/data/chart/views';
import ChartPage from '../../src/pages/chart/ChartPage';
import { RecordText } from '../../src/pages/chart/RecordReading';
import { clinicDatabase } from '../../src/state/clinicDatabase';
import { signIn } from '../../src/state/session';
import { ChartDrawingCanvas } from '../../src/ui/ChartDrawingCanvas';

const front = CHART_VIEWS.find((view) => view.id === 'front')!;
const symptom = { id: 'tension', label: '긴장·경직', color: '#2877cc' };

/** The stroke's points in the canvas box: a zigzag over the torso. */
function strokePoints(count: number, box: DOMRect) {
  return Array.from({ length: count }, (_, i) => ({
    x: box.left + box.width * (0.4 + 0.2 * ((i % 50) / 50)),
    y: box.top + box.height * (0.25 + 0.25 * (i / count)),
  }));
}

function pointer(type: string, x: number, y: number) {
  return new PointerEvent(type, { bubbles: true, clientX: x, clientY: y, pointerId: 1, isPrimary: true });
}

async function waitImage(root: HTMLElement) {
  const image = root.querySelector('img') as HTMLImageElement;
  if (!image.complete) await new Promise((resolve) => image.addEventListener('load', resolve, { once: true }));
  await new Promise((resolve) => setTimeout(resolve, 50));
}

/** A brush canvas in a fresh root, its marks kept in state; `marks()` reads them, `changes()` counts updates. */
async function mountBrushCanvas() {
  const root = document.createElement('div');
  document.body.replaceChildren(root);
  let marks: Annotation[] = [];
  let changes = 0;
  function Host() {
    const [annotations, setAnnotations] = useState<Annotation[]>([]);
    marks = annotations;
    return (
      <ChartDrawingCanvas
        view={front}
        annotations={annotations}
        width={400}
        tool="brush"
        symptom={symptom}
        severity={2}
        brushSize={24}
        onChange={(update) => {
          changes++;
          setAnnotations((old) => (typeof update === 'function' ? update(old) : update));
        }}
      />
    );
  }
  await act(() => render(<Host />, root));
  await waitImage(root);
  await act(() => undefined);
  const canvas = root.querySelector('canvas') as HTMLCanvasElement;
  return { root, canvas, marks: () => marks, changes: () => changes };
}

/** Milliseconds for `count` pointer moves of one brush stroke, each rendered to the canvas. */
async function canvasStroke(count: number): Promise<{ ms: number; points: number }> {
  const { root, canvas, marks } = await mountBrushCanvas();
  const points = strokePoints(count, canvas.getBoundingClientRect());
  const start = performance.now();
  act(() => {
    canvas.dispatchEvent(pointer('pointerdown', points[0].x, points[0].y));
  });
  for (const p of points.slice(1)) {
    act(() => {
      canvas.dispatchEvent(pointer('pointermove', p.x, p.y));
    });
  }
  act(() => {
    canvas.dispatchEvent(pointer('pointerup', points[points.length - 1].x, points[points.length - 1].y));
  });
  const ms = performance.now() - start;
  render(null, root);
  return { ms, points: marks()[0]?.points.length ?? 0 };
}

function pixels(canvas: HTMLCanvasElement): Uint8ClampedArray {
  return (canvas.getContext('2d') as CanvasRenderingContext2D).getImageData(0, 0, canvas.width, canvas.height).data;
}

const painted = (data: Uint8ClampedArray) => data.some((value, i) => i % 4 === 3 && value > 0);

/** Whether `finished` holds the pixels of a fresh read-only drawing of `kept`. */
async function sameAsFreshDrawing(finished: Uint8ClampedArray, kept: Annotation[]): Promise<boolean> {
  const reference = document.createElement('div');
  document.body.append(reference);
  await act(() => render(<ChartDrawingCanvas view={front} annotations={kept} width={400} readOnly />, reference));
  await waitImage(reference);
  await act(() => undefined);
  const expected = pixels(reference.querySelector('canvas') as HTMLCanvasElement);
  render(null, reference);
  reference.remove();
  return finished.length === expected.length && finished.every((value, i) => value === expected[i]);
}

/**
 * One brush stroke of `count` moves, watched: how often the mark list changed, what the drawing
 * and the stroke's layer showed half-way, and whether the finished drawing equals a drawing of
 * the same marks rendered from scratch.
 */
async function brushStrokeProbe(count: number) {
  const { root, canvas, marks, changes } = await mountBrushCanvas();
  const points = strokePoints(count, canvas.getBoundingClientRect());
  act(() => {
    canvas.dispatchEvent(pointer('pointerdown', points[0].x, points[0].y));
  });
  const half = Math.floor(count / 2);
  for (const p of points.slice(1, half)) {
    act(() => {
      canvas.dispatchEvent(pointer('pointermove', p.x, p.y));
    });
  }
  const layersMidway = root.querySelectorAll('canvas').length;
  const layer = root.querySelectorAll('canvas')[1] as HTMLCanvasElement | undefined;
  const midway = {
    drawing: painted(pixels(canvas)),
    layer: layer ? painted(pixels(layer)) : false,
    changes: changes(),
  };
  for (const p of points.slice(half)) {
    act(() => {
      canvas.dispatchEvent(pointer('pointermove', p.x, p.y));
    });
  }
  act(() => {
    canvas.dispatchEvent(pointer('pointerup', points[count - 1].x, points[count - 1].y));
  });
  await act(() => undefined);
  const finished = pixels(canvas);
  const layersAfter = root.querySelectorAll('canvas').length;
  const kept = marks();
  const same = await sameAsFreshDrawing(finished, kept);
  render(null, root);
  return {
    changes: changes(),
    marks: kept.length,
    points: kept[0]?.points.length ?? 0,
    layersMidway,
    midway,
    layersAfter,
    painted: painted(finished),
    sameAsFreshDrawing: same,
  };
}

/**
 * Two brush strokes one after the other, the first lifted and drawn before the second begins:
 * whether the second stroke's layer showed anything of the first half-way, how many canvases the
 * second stroke made, and whether the finished drawing equals a fresh drawing of both marks.
 */
async function secondStrokeProbe(count: number) {
  const { root, canvas, marks } = await mountBrushCanvas();
  const points = strokePoints(count, canvas.getBoundingClientRect());
  const half = Math.floor(count / 2);
  const stroke = async (part: typeof points, midway?: () => void) => {
    act(() => {
      canvas.dispatchEvent(pointer('pointerdown', part[0].x, part[0].y));
    });
    part.slice(1).forEach((p, i) => {
      act(() => {
        canvas.dispatchEvent(pointer('pointermove', p.x, p.y));
      });
      if (i === Math.floor(part.length / 2)) midway?.();
    });
    act(() => {
      canvas.dispatchEvent(pointer('pointerup', part[part.length - 1].x, part[part.length - 1].y));
    });
    await act(() => undefined);
  };
  await stroke(points.slice(0, half));
  const made: string[] = [];
  const createElement = document.createElement;
  document.createElement = function (this: Document, name: string, options?: ElementCreationOptions) {
    made.push(name.toLowerCase());
    return createElement.call(this, name, options);
  } as typeof document.createElement;
  // Where the first stroke began, on the second stroke's layer (device pixels).
  const box = canvas.getBoundingClientRect();
  const ratio = canvas.width / box.width;
  let firstOnLayer = -1;
  let layerPainted = false;
  try {
    await stroke(points.slice(half), () => {
      const layer = root.querySelectorAll('canvas')[1] as HTMLCanvasElement | undefined;
      if (!layer) return;
      const data = pixels(layer);
      layerPainted = painted(data);
      const x = Math.round((points[0].x - box.left) * ratio);
      const y = Math.round((points[0].y - box.top) * ratio);
      firstOnLayer = data[(y * layer.width + x) * 4 + 3];
    });
  } finally {
    document.createElement = createElement;
  }
  const kept = marks();
  const finished = pixels(canvas);
  const same = await sameAsFreshDrawing(finished, kept);
  render(null, root);
  return {
    marks: kept.length,
    layerPainted,
    firstOnLayer,
    canvasesMade: made.filter((name) => name === 'canvas').length,
    sameAsFreshDrawing: same,
  };
}

/** The floor: the same moves drawn as one growing line on a bare canvas of the same size. */
async function bareStroke(count: number): Promise<{ ms: number }> {
  const canvas = document.createElement('canvas');
  const ratio = window.devicePixelRatio || 1;
  canvas.width = 400 * ratio;
  canvas.height = 600 * ratio;
  canvas.style.width = '400px';
  canvas.style.height = '600px';
  document.body.replaceChildren(canvas);
  const context = canvas.getContext('2d') as CanvasRenderingContext2D;
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  context.lineCap = 'round';
  context.lineJoin = 'round';
  context.lineWidth = 24;
  context.strokeStyle = symptom.color;
  context.globalAlpha = 0.36;
  const points = strokePoints(count, canvas.getBoundingClientRect());
  let last: { x: number; y: number } | null = null;
  const onMove = (event: PointerEvent) => {
    const box = canvas.getBoundingClientRect();
    const p = { x: event.clientX - box.left, y: event.clientY - box.top };
    context.beginPath();
    context.moveTo((last ?? p).x, (last ?? p).y);
    context.lineTo(p.x, p.y);
    context.stroke();
    last = p;
  };
  canvas.addEventListener('pointerdown', onMove);
  canvas.addEventListener('pointermove', onMove);
  const start = performance.now();
  canvas.dispatchEvent(pointer('pointerdown', points[0].x, points[0].y));
  for (const p of points.slice(1)) canvas.dispatchEvent(pointer('pointermove', p.x, p.y));
  context.getImageData(0, 0, 1, 1);
  return { ms: performance.now() - start };
}

const STAFF = { id: 'STAFF-BENCH', displayName: '벤치 관리사', role: 'therapist' as const, storeId: 'STORE-DEFAULT' };

/** Writes `count` chart documents of one customer into a new clinic database. */
async function seedChart(count: number) {
  const db = await openClinicDatabase(`bench-chart-${Date.now()}`, { announce: () => undefined });
  const customerId = 'QV-260101-BENCH';
  const records = Array.from({ length: count }, (_, i) => {
    const day = new Date(Date.UTC(2026, 0, 1) + i * 86_400_000).toISOString().slice(0, 10);
    const blocks = Array.from({ length: 6 }, (_, j) => ({
      id: `b-${i}-${j}`,
      text: `${day} 관리 기록 ${j + 1}: 어깨와 목의 긴장, 승모근 압통 2단계, 순환 관리 40분 후 가동 범위 개선`,
      bold: j === 0,
      color: 'ink',
      size: 16,
    }));
    const mark = (k: number) => ({
      id: `annotation-${i}-${k}`,
      tool: k % 2 ? 'point' : 'brush',
      symptom: 'tension',
      label: '긴장·경직',
      color: '#2877cc',
      severity: 2,
      size: 24,
      text: '긴장·경직',
      points: Array.from({ length: k % 2 ? 1 : 40 }, (_, p) => ({ x: 0.4 + p * 0.005, y: 0.3 + k * 0.05 })),
    });
    return {
      id: `CHART-DOC-00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
      customerId,
      storeId: STAFF.storeId,
      visitId: null,
      createdByStaffId: STAFF.id,
      lastEditedByStaffId: STAFF.id,
      activeDomain: 'body',
      activeViewId: 'front',
      assessment: '',
      payload: {
        records: {},
        customFields: [],
        selectedPrograms: [],
        memo: blocks.map((b) => b.text).join('\n'),
        annotationsByView: { front: [mark(0), mark(1)], back: [mark(2)] },
        document: {
          version: 1,
          date: day,
          origin: 'pc',
          authorId: STAFF.id,
          authorName: STAFF.displayName,
          at: `${day}T01:00:00.000Z`,
          blocks,
          originals: [],
        },
      },
    };
  });
  await db.run(['chartSessions', 'customers'], 'readwrite', async (tx) => {
    await putRecords(tx, 'customers', [{ id: customerId, name: '벤치 고객', storeId: STAFF.storeId }], {
      deviceId: 'D',
    });
    await putRecords(tx, 'chartSessions', records, { deviceId: 'D' });
  });
  return { db, customerId };
}

/**
 * Opens the chart page on the customer and watches it each animation frame until `count`
 * records are shown: milliseconds from mounting to the first records shown (`firstMs`) and to
 * all of them (`ms`), the number of records and of date bookmarks shown first, the records'
 * order at the end, and whether the records' drawings were built before their lists were
 * opened. `keep` leaves the page mounted.
 */
async function openChartWatched(
  db: Awaited<ReturnType<typeof seedChart>>['db'],
  customerId: string,
  count: number,
  keep = false,
) {
  const root = document.createElement('div');
  document.body.replaceChildren(root);
  clinicDatabase.set({ database: db, error: null });
  signIn({
    ...STAFF,
    authenticated: true,
    authorizationSource: 'paired-native-pin',
    realmId: 'demo-bench',
    deviceId: 'DEVICE-BENCH',
  });
  const start = performance.now();
  render(
    <ChartPage
      page="chart"
      role="therapist"
      customer={customerId}
      visit={null}
      secondary={false}
      setDirty={() => undefined}
      openPage={() => undefined}
      selectCustomer={() => undefined}
    />,
    root,
  );
  let firstMs = 0;
  let firstCount = 0;
  let firstBookmarks = 0;
  await new Promise<void>((resolve) => {
    const check = () => {
      const shown = root.querySelectorAll('.qv-record').length;
      if (shown > 0 && firstCount === 0) {
        firstCount = shown;
        firstMs = performance.now() - start;
        firstBookmarks = root.querySelectorAll('.qv-date-list button').length;
      }
      if (shown >= count) resolve();
      else requestAnimationFrame(check);
    };
    check();
  });
  const ms = performance.now() - start;
  const order = [...root.querySelectorAll<HTMLElement>('.qv-record')].map((record) => record.dataset.record ?? '');
  const drawingsBuilt = root.querySelectorAll('.qv-record-drawings canvas').length;
  if (!keep) render(null, root);
  return { ms, firstMs, firstCount, firstBookmarks, order, drawingsBuilt };
}

/** Milliseconds from mounting the chart page to all `count` records shown. */
async function openChart(db: Awaited<ReturnType<typeof seedChart>>['db'], customerId: string, count: number) {
  const { ms, firstMs } = await openChartWatched(db, customerId, count);
  return { ms, firstMs };
}

// How often a record's reading was rendered, for the tests of what a page render rebuilds.
let recordTextRenders = 0;
const diffed = options.diffed;
options.diffed = (vnode) => {
  if (vnode.type === RecordText) recordTextRenders++;
  diffed?.(vnode);
};
const recordRenders = () => recordTextRenders;

/** The computed weight, colour and size of each paragraph of a record's reading of `blocks`. */
function readingStyles(blocks: Block[]) {
  const root = document.createElement('div');
  root.className = 'qv-chart';
  document.body.replaceChildren(root);
  render(<RecordText blocks={blocks} />, root);
  const styles = [...root.querySelectorAll('p')].map((paragraph) => {
    const style = getComputedStyle(paragraph);
    return { weight: style.fontWeight, color: style.color, size: style.fontSize };
  });
  render(null, root);
  return styles;
}

/** The floor: reading the same records from IndexedDB alone. */
async function readChart(db: Awaited<ReturnType<typeof seedChart>>['db'], customerId: string) {
  const start = performance.now();
  const records = await db.run('chartSessions', 'readonly', (tx) =>
    tx.objectStore('chartSessions').index('customerId').getAll(customerId),
  );
  return { ms: performance.now() - start, count: records.length };
}

Object.assign(window, {
  qvChartBench: {
    canvasStroke,
    bareStroke,
    brushStrokeProbe,
    secondStrokeProbe,
    seedChart,
    openChart,
    openChartWatched,
    readChart,
    readingStyles,
    recordRenders,
  },
});
