/**
 * The body drawing canvas: one drawing with its marks, drawn over the image, and the
 * pointer tools that add, move and erase marks. Marks are kept in normalised
 * coordinates, so the same list shows at any size. Brushes paint only the figure:
 * the anatomy mask found in the image's pixels clips them.
 */
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  anatomyMask,
  arrowHead,
  clamp01,
  eraserHit,
  lineWidth,
  nearestOwnMark,
  noteBox,
  noteLines,
  onAnatomy,
  opacityOf,
  pointRadius,
  type Mask,
  type Point,
} from '../data/chart/geometry';
import { annotationId, type Annotation, type ChartView, type Symptom } from '../data/chart/views';
import './chartDrawing.css';

export type CanvasTool = 'pan' | 'point' | 'brush' | 'line' | 'text' | 'eraser';

export type AnnotationsUpdate = Annotation[] | ((previous: Annotation[]) => Annotation[]);

export interface ChartDrawingCanvasProps {
  view: ChartView;
  annotations: Annotation[];
  onChange?: (update: AnnotationsUpdate, group?: string) => void;
  tool?: CanvasTool;
  symptom?: Symptom;
  severity?: number;
  brushSize?: number;
  noteText?: string;
  onNotePlaced?: () => void;
  hidden?: ReadonlySet<string>;
  readOnly?: boolean;
  /** The image plane's width in CSS pixels; the height follows the image's aspect. */
  width: number;
  /** Told the image's aspect (natural width / height) once it has loaded. */
  onAspect?: (aspect: number) => void;
}

const FONT = '"Noto Sans KR", sans-serif, "Noto Color Emoji"';
const NO_HIDDEN: ReadonlySet<string> = new Set();
const images = new Map<string, Promise<HTMLImageElement>>();

function loadImage(src: string): Promise<HTMLImageElement> {
  let loading = images.get(src);
  if (!loading) {
    loading = new Promise((resolve, reject) => {
      const image = new Image();
      image.onload = () => resolve(image);
      image.onerror = () => reject(new Error(src));
      image.src = src;
    });
    loading.catch(() => images.delete(src));
    images.set(src, loading);
  }
  return loading;
}

const masks = new Map<string, Mask>();
let brushLayer: HTMLCanvasElement | null = null;

function maskFor(image: HTMLImageElement, src: string, width: number, height: number): Mask | null {
  const w = Math.round(width);
  const h = Math.round(height);
  if (w <= 0 || h <= 0) return null;
  const key = `${src}@${w}x${h}`;
  const known = masks.get(key);
  if (known) return known;
  const surface = document.createElement('canvas');
  surface.width = w;
  surface.height = h;
  const context = surface.getContext('2d', { willReadFrequently: true });
  if (!context) return null;
  context.drawImage(image, 0, 0, w, h);
  const mask = anatomyMask(context.getImageData(0, 0, w, h).data, w, h);
  masks.set(key, mask);
  return mask;
}

// One clip surface per mask, shared by every drawing of that size: it is only ever read.
const maskCanvases = new WeakMap<Mask, HTMLCanvasElement>();

function maskCanvas(mask: Mask): HTMLCanvasElement {
  const known = maskCanvases.get(mask);
  if (known) return known;
  const surface = document.createElement('canvas');
  surface.width = mask.width;
  surface.height = mask.height;
  const context = surface.getContext('2d') as CanvasRenderingContext2D;
  const pixels = context.createImageData(mask.width, mask.height);
  const words = new Uint32Array(pixels.data.buffer);
  for (let i = 0; i < mask.cells.length; i++) if (mask.cells[i]) words[i] = 0xffffffff;
  context.putImageData(pixels, 0, 0);
  maskCanvases.set(mask, surface);
  return surface;
}

const maskImages = new WeakMap<HTMLCanvasElement, string>();

/** The clip as a CSS mask image, made once per mask surface. */
function maskImage(clip: HTMLCanvasElement): string {
  let url = maskImages.get(clip);
  if (url === undefined) {
    url = `url("${clip.toDataURL()}")`;
    maskImages.set(clip, url);
  }
  return url;
}

/**
 * The brush stroke being drawn: its points so far and a layer above the drawing that shows it.
 * Each pointer move adds one segment to the layer; the stroke joins the marks when the pointer
 * lifts, so a move neither copies the mark list nor redraws the other marks. The layer paints
 * opaque and takes the stroke's opacity as a whole, so overlapping segments do not darken, and
 * the figure's mask clips it as the finished stroke is clipped.
 */
interface LiveStroke {
  mark: Annotation;
  points: Point[];
  layer: HTMLCanvasElement;
  paint: CanvasRenderingContext2D;
  last: Point;
}

// The layer of the last stroke, kept once it is taken off the page for the next stroke to paint
// on: a new canvas's first segment costs more than a whole stroke's moves (its surface is made
// then). A layer still on the page (a finished stroke not yet drawn below) is never taken.
let spareLayer: HTMLCanvasElement | null = null;

function strokeLayer(width: number, height: number): HTMLCanvasElement {
  const spare = spareLayer;
  if (spare && !spare.isConnected) {
    spareLayer = null;
    if (spare.width !== width || spare.height !== height) {
      spare.width = width;
      spare.height = height;
    } else {
      const paint = spare.getContext('2d');
      paint?.setTransform(1, 0, 0, 1, 0, 0);
      paint?.clearRect(0, 0, width, height);
    }
    return spare;
  }
  const layer = document.createElement('canvas');
  layer.width = width;
  layer.height = height;
  return layer;
}

/** Takes a stroke's layer off the page; the next stroke may paint on it. */
function dropLayer(layer: HTMLCanvasElement): void {
  layer.remove();
  spareLayer = layer;
}

function openLiveStroke(
  under: HTMLCanvasElement,
  mark: Annotation,
  at: Point,
  size: { width: number; height: number },
  clip: HTMLCanvasElement | null,
): LiveStroke | null {
  const layer = strokeLayer(under.width, under.height);
  const style = layer.style;
  style.position = 'absolute';
  style.inset = '0';
  style.width = `${size.width}px`;
  style.height = `${size.height}px`;
  style.pointerEvents = 'none';
  style.opacity = String(opacityOf(mark.severity));
  const image = clip ? maskImage(clip) : '';
  style.setProperty('-webkit-mask-image', image);
  style.setProperty('-webkit-mask-size', clip ? '100% 100%' : '');
  style.setProperty('mask-image', image);
  style.setProperty('mask-size', clip ? '100% 100%' : '');
  const paint = layer.getContext('2d');
  if (!paint) return null;
  const ratio = under.width / Math.max(1, size.width);
  paint.setTransform(ratio, 0, 0, ratio, 0, 0);
  paint.lineCap = 'round';
  paint.lineJoin = 'round';
  paint.lineWidth = mark.size ?? 28;
  paint.strokeStyle = mark.color;
  paint.beginPath();
  paint.moveTo(at.x, at.y);
  paint.lineTo(at.x + 0.1, at.y);
  paint.stroke();
  under.after(layer);
  return { mark, points: [...mark.points], layer, paint, last: at };
}

function extendLiveStroke(stroke: LiveStroke, at: Point, n: Point): void {
  stroke.points.push(n);
  const paint = stroke.paint;
  paint.beginPath();
  paint.moveTo(stroke.last.x, stroke.last.y);
  paint.lineTo(at.x, at.y);
  paint.stroke();
  stroke.last = at;
}

const noteFont = (context: CanvasRenderingContext2D) => {
  context.font = `600 11px ${FONT}`;
  return (text: string) => context.measureText(text).width;
};

/** Draws the marks on `context` (CSS pixel units) in the order the canvas rules give. */
export function drawAnnotations(
  context: CanvasRenderingContext2D,
  annotations: Annotation[],
  size: { width: number; height: number },
  hidden: ReadonlySet<string>,
  clip: HTMLCanvasElement | null,
): void {
  const shown = annotations.filter(
    (mark) => !hidden.has(mark.symptom) && Array.isArray(mark.points) && mark.points.length > 0,
  );
  const px = (p: { x: number; y: number }) => ({ x: p.x * size.width, y: p.y * size.height });
  const brushes = shown.filter((mark) => mark.tool === 'brush');
  if (brushes.length > 0) {
    // One off-screen layer for every render: creating a surface per pointer move costs more than the strokes.
    brushLayer ??= document.createElement('canvas');
    const layer = brushLayer;
    const width = Math.max(1, Math.round(size.width));
    const height = Math.max(1, Math.round(size.height));
    if (layer.width !== width || layer.height !== height) {
      layer.width = width;
      layer.height = height;
    }
    const paint = layer.getContext('2d') as CanvasRenderingContext2D;
    paint.globalCompositeOperation = 'source-over';
    paint.globalAlpha = 1;
    paint.clearRect(0, 0, width, height);
    paint.lineCap = 'round';
    paint.lineJoin = 'round';
    for (const mark of brushes) {
      const points = mark.points.map(px);
      paint.globalAlpha = opacityOf(mark.severity);
      paint.strokeStyle = mark.color;
      paint.lineWidth = mark.size ?? 28;
      paint.beginPath();
      paint.moveTo(points[0].x, points[0].y);
      if (points.length === 1) paint.lineTo(points[0].x + 0.1, points[0].y);
      for (const p of points.slice(1)) paint.lineTo(p.x, p.y);
      paint.stroke();
    }
    if (clip) {
      paint.globalAlpha = 1;
      paint.globalCompositeOperation = 'destination-in';
      paint.drawImage(clip, 0, 0, layer.width, layer.height);
    }
    context.drawImage(layer, 0, 0, size.width, size.height);
  }
  for (const mark of shown) {
    const a = opacityOf(mark.severity);
    const points = mark.points.map(px);
    context.save();
    if (mark.tool === 'point') {
      const p = points[0];
      context.globalAlpha = Math.min(a + 0.35, 1);
      context.fillStyle = mark.color;
      context.beginPath();
      context.arc(p.x, p.y, pointRadius(mark.severity), 0, Math.PI * 2);
      context.fill();
      context.globalAlpha = 1;
      context.strokeStyle = '#ffffff';
      context.lineWidth = 3;
      context.stroke();
      context.fillStyle = '#ffffff';
      context.font = `bold 10px ${FONT}`;
      context.textAlign = 'center';
      context.textBaseline = 'middle';
      context.fillText(String(mark.severity), p.x, p.y);
    } else if (mark.tool === 'line') {
      const start = points[0];
      const end = points[points.length - 1];
      const w = lineWidth(mark.severity);
      context.globalAlpha = Math.min(a + 0.28, 0.95);
      context.strokeStyle = mark.color;
      context.fillStyle = mark.color;
      context.lineWidth = w;
      context.lineCap = 'round';
      context.beginPath();
      context.moveTo(start.x, start.y);
      context.lineTo(end.x, end.y);
      context.stroke();
      const [left, right] = arrowHead(start, end, w);
      context.beginPath();
      context.moveTo(end.x, end.y);
      context.lineTo(left.x, left.y);
      context.lineTo(right.x, right.y);
      context.closePath();
      context.fill();
    } else if (mark.tool === 'text') {
      const measure = noteFont(context);
      const lines = noteLines(mark.text, measure);
      const box = noteBox(points[0], lines, measure, size);
      context.globalAlpha = 0.96;
      context.fillStyle = '#ffffff';
      context.beginPath();
      context.roundRect(box.x, box.y, box.width, box.height, 6);
      context.fill();
      context.globalAlpha = 1;
      context.strokeStyle = mark.color;
      context.lineWidth = 1.5;
      context.stroke();
      context.fillStyle = '#17324f';
      context.textBaseline = 'top';
      lines.forEach((line, i) => context.fillText(line, box.x + 10, box.y + 8 + 15 * i));
    }
    context.restore();
  }
}

export function ChartDrawingCanvas(props: ChartDrawingCanvasProps) {
  const { view, annotations, width } = props;
  const hidden = props.hidden ?? NO_HIDDEN;
  const tool: CanvasTool = props.readOnly ? 'pan' : (props.tool ?? 'pan');
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const [image, setImage] = useState<HTMLImageElement | null>(null);
  const aspect = image ? image.naturalWidth / image.naturalHeight : 2 / 3;
  const height = width / aspect;
  const gesture = useRef<{ pointer: number; group: string; last: Point; index: number; erased: boolean } | null>(null);
  const latest = useRef(props);
  latest.current = props;
  const live = useRef<LiveStroke | null>(null);
  // A finished stroke's layer stays until the drawing below shows the stroke.
  const finished = useRef<HTMLCanvasElement | null>(null);

  useEffect(() => {
    let current = true;
    loadImage(view.image).then(
      (loaded) => {
        if (!current) return;
        setImage(loaded);
        latest.current.onAspect?.(loaded.naturalWidth / loaded.naturalHeight);
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [view.image]);

  const mask = useMemo(() => (image ? maskFor(image, view.image, width, height) : null), [image, width, height]);
  const clip = useMemo(() => (mask ? maskCanvas(mask) : null), [mask]);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const ratio = window.devicePixelRatio || 1;
    const pixelWidth = Math.max(1, Math.round(width * ratio));
    const pixelHeight = Math.max(1, Math.round(height * ratio));
    // Setting a canvas's size, even to the size it has, makes its surface again: a drawing of the
    // same size is cleared instead.
    const resized = canvas.width !== pixelWidth || canvas.height !== pixelHeight;
    if (resized) {
      canvas.width = pixelWidth;
      canvas.height = pixelHeight;
    }
    const context = canvas.getContext('2d');
    if (!context) return;
    if (!resized) {
      context.setTransform(1, 0, 0, 1, 0, 0);
      context.clearRect(0, 0, pixelWidth, pixelHeight);
    }
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    drawAnnotations(context, annotations, { width, height }, hidden, clip);
    if (finished.current) dropLayer(finished.current);
    finished.current = null;
  }, [annotations, hidden, width, height, clip]);

  useEffect(
    () => () => {
      // Unmounted while a stroke was being drawn: keep it rather than lose it.
      const stroke = live.current;
      live.current = null;
      if (finished.current) dropLayer(finished.current);
      if (stroke) {
        dropLayer(stroke.layer);
        latest.current.onChange?.((list) => [...list, { ...stroke.mark, points: stroke.points }]);
      }
    },
    [],
  );

  const position = (event: PointerEvent): Point => {
    const rect = (canvasRef.current as HTMLCanvasElement).getBoundingClientRect();
    return {
      x: Math.min(Math.max(0, event.clientX - rect.left), rect.width),
      y: Math.min(Math.max(0, event.clientY - rect.top), rect.height),
    };
  };
  const normal = (p: Point): Point => ({ x: clamp01(p.x / width), y: clamp01(p.y / height) });

  const erase = (from: Point, to: Point) => {
    const active = gesture.current;
    if (!active || active.erased) return;
    const measureContext = canvasRef.current?.getContext('2d');
    const index = eraserHit(latest.current.annotations, from, to, {
      width,
      height,
      mask,
      hidden,
      noteBox: (mark, at) => {
        const measure = measureContext ? noteFont(measureContext) : (text: string) => text.length * 11;
        return noteBox(at, noteLines(mark.text, measure), measure, { width, height });
      },
    });
    if (index === -1) return;
    active.erased = true;
    const removed = latest.current.annotations[index];
    latest.current.onChange?.((list) => list.filter((mark) => mark.id !== removed.id), active.group);
  };

  const onPointerDown = (event: PointerEvent) => {
    const current = latest.current;
    if (tool === 'pan' || gesture.current || !current.onChange) return;
    const at = position(event);
    const n = normal(at);
    const group = `drawing-${crypto.randomUUID()}`;
    const start = (index: number) => {
      gesture.current = { pointer: event.pointerId, group, last: at, index, erased: false };
      (event.currentTarget as HTMLCanvasElement).setPointerCapture?.(event.pointerId);
      event.preventDefault();
    };
    if (tool === 'eraser') {
      start(-1);
      erase(at, at);
      return;
    }
    if (tool === 'point' || tool === 'text') {
      const index = nearestOwnMark(current.annotations, tool, n, tool === 'point' ? 0.045 : 0.085);
      if (index !== -1) {
        start(index);
        return;
      }
    }
    if (tool === 'text' && (current.noteText ?? '').trim() === '') return;
    if (tool === 'brush' && !onAnatomy(mask, at, width, height)) return;
    const symptom = current.symptom;
    if (!symptom) return;
    const now = Date.now();
    const mark: Annotation = {
      id: annotationId(now),
      tool,
      symptom: symptom.id,
      label: symptom.label,
      color: symptom.color,
      severity: current.severity ?? 2,
      size: current.brushSize ?? 24,
      text: tool === 'text' ? (current.noteText ?? '').trim() : symptom.label,
      points: tool === 'line' ? [n, n] : [n],
      createdAt: new Date(now).toISOString(),
    };
    start(current.annotations.length);
    if (tool === 'brush') {
      const canvas = canvasRef.current as HTMLCanvasElement;
      live.current = openLiveStroke(canvas, mark, at, { width, height }, clip);
      if (live.current) return;
    }
    current.onChange((list) => [...list, mark], group);
    if (tool === 'text') {
      gesture.current = null;
      current.onNotePlaced?.();
    }
  };

  const onPointerMove = (event: PointerEvent) => {
    const active = gesture.current;
    if (!active || active.pointer !== event.pointerId) return;
    const at = position(event);
    const n = normal(at);
    if (tool === 'eraser') {
      erase(active.last, at);
      active.last = at;
      return;
    }
    active.last = at;
    const stroke = live.current;
    if (stroke) {
      if (onAnatomy(mask, at, width, height)) extendLiveStroke(stroke, at, n);
      return;
    }
    const id = latest.current.annotations[active.index]?.id;
    if (!id) return;
    if (tool === 'brush') {
      if (!onAnatomy(mask, at, width, height)) return;
      latest.current.onChange?.(
        (list) => list.map((mark) => (mark.id === id ? { ...mark, points: [...mark.points, n] } : mark)),
        active.group,
      );
    } else if (tool === 'line') {
      latest.current.onChange?.(
        (list) => list.map((mark) => (mark.id === id ? { ...mark, points: [mark.points[0], n] } : mark)),
        active.group,
      );
    } else if (tool === 'point' || tool === 'text') {
      latest.current.onChange?.(
        (list) =>
          list.map((mark) => (mark.id === id ? { ...mark, points: [n], updatedAt: new Date().toISOString() } : mark)),
        active.group,
      );
    }
  };

  const onPointerEnd = (event: PointerEvent) => {
    const active = gesture.current;
    if (active?.pointer !== event.pointerId) return;
    gesture.current = null;
    const stroke = live.current;
    if (!stroke) return;
    live.current = null;
    if (finished.current) dropLayer(finished.current);
    const onChange = latest.current.onChange;
    if (!onChange) {
      dropLayer(stroke.layer);
      return;
    }
    finished.current = stroke.layer;
    onChange((list) => [...list, { ...stroke.mark, points: stroke.points }], active.group);
  };

  return (
    <div
      class={`qv-drawing qv-drawing-${tool}`}
      style={{ width: `${width}px`, height: `${height}px` }}
      data-view={view.id}
      data-marks={annotations.length}
      data-ready={mask ? 'true' : undefined}
    >
      <img src={view.image} alt={view.label} width={width} height={height} draggable={false} />
      <canvas
        ref={canvasRef}
        aria-label={`${view.label} 그림`}
        style={{ width: `${width}px`, height: `${height}px`, touchAction: tool === 'pan' ? 'auto' : 'none' }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerEnd}
        onPointerCancel={onPointerEnd}
      />
    </div>
  );
}
