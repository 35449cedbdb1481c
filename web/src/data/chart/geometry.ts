/**
 * The body drawing canvas without the DOM: the anatomy mask found in an image's
 * pixels, the shapes of the marks, and the eraser's hit test. Coordinates here are
 * canvas pixels unless a name says normalised.
 */
import type { Annotation } from './views';

export interface Point {
  x: number;
  y: number;
}

/** Anatomy mask: 1 for a pixel of the figure, 0 for the page around it. */
export interface Mask {
  width: number;
  height: number;
  cells: Uint8Array;
}

/**
 * The pixels of the figure in an RGBA image: the page is what a 4-neighbour fill
 * from the border's background pixels reaches, background being nearly transparent
 * or close to the top row's colour, grey-free and bright.
 */
export function anatomyMask(rgba: Uint8ClampedArray, width: number, height: number): Mask {
  const cells = new Uint8Array(width * height);
  if (width === 0 || height === 0) return { width, height, cells };
  const last = (width - 1) * 4;
  const ref = [0, 1, 2].map((c) => (rgba[c] + rgba[last + c]) / 2);
  const background = (i: number) => {
    const o = i * 4;
    if (rgba[o + 3] < 16) return true;
    const r = rgba[o];
    const g = rgba[o + 1];
    const b = rgba[o + 2];
    const distance = Math.hypot(r - ref[0], g - ref[1], b - ref[2]);
    const spread = Math.max(r, g, b) - Math.min(r, g, b);
    return distance < 30 && spread < 15 && (r + g + b) / 3 > 238;
  };
  const reached = new Uint8Array(width * height);
  const stack: number[] = [];
  const seed = (i: number) => {
    if (!reached[i] && background(i)) {
      reached[i] = 1;
      stack.push(i);
    }
  };
  for (let x = 0; x < width; x++) {
    seed(x);
    seed((height - 1) * width + x);
  }
  for (let y = 0; y < height; y++) {
    seed(y * width);
    seed(y * width + width - 1);
  }
  while (stack.length > 0) {
    const i = stack.pop() as number;
    const x = i % width;
    if (x > 0) seed(i - 1);
    if (x < width - 1) seed(i + 1);
    if (i >= width) seed(i - width);
    if (i < width * (height - 1)) seed(i + width);
  }
  for (let i = 0; i < cells.length; i++) cells[i] = reached[i] ? 0 : 1;
  return { width, height, cells };
}

/** True when the canvas point lies on the figure (a mask of another size is scaled). */
export function onAnatomy(mask: Mask | null, point: Point, canvasWidth: number, canvasHeight: number): boolean {
  if (!mask) return false;
  const x = Math.floor((point.x / canvasWidth) * mask.width);
  const y = Math.floor((point.y / canvasHeight) * mask.height);
  if (x < 0 || y < 0 || x >= mask.width || y >= mask.height) return false;
  return mask.cells[y * mask.width + x] === 1;
}

export const clamp01 = (value: number) => Math.min(1, Math.max(0, value));

export const opacityOf = (severity: number) => 0.16 + 0.1 * severity;
export const pointRadius = (severity: number) => 9 + 1.5 * severity;
export const lineWidth = (severity: number) => 2 + 0.7 * severity;

/** The two back corners of a line's arrow head. */
export function arrowHead(start: Point, end: Point, width: number): [Point, Point] {
  const angle = Math.atan2(end.y - start.y, end.x - start.x);
  const back = 9 + width;
  const corner = (turn: number) => ({
    x: end.x - back * Math.cos(angle + turn),
    y: end.y - back * Math.sin(angle + turn),
  });
  return [corner(Math.PI / 6), corner(-Math.PI / 6)];
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/**
 * The lines of a note: split at line feeds, each word-wrapped at spaces within 176 pixels
 * as `measure` gives text widths.
 */
export function noteLines(text: string, measure: (text: string) => number): string[] {
  const lines: string[] = [];
  for (const paragraph of (text.trim() === '' ? '메모' : text).split('\n')) {
    let line = '';
    for (const word of paragraph.split(' ')) {
      const next = line === '' ? word : `${line} ${word}`;
      if (line !== '' && measure(next) > 176) {
        lines.push(line);
        line = word;
      } else line = next;
    }
    lines.push(line);
  }
  return lines;
}

/** The note's box: left edge at the point − 4, bottom at the point, kept 4 pixels inside the canvas. */
export function noteBox(
  at: Point,
  lines: string[],
  measure: (text: string) => number,
  canvas: { width: number; height: number },
): Box {
  const widest = Math.max(0, ...lines.map(measure));
  const width = Math.min(202, Math.max(widest, 48) + 20);
  const height = 16 + 15 * lines.length;
  const x = Math.min(Math.max(4, at.x - 4), Math.max(4, canvas.width - 4 - width));
  const y = Math.min(Math.max(4, at.y - height), Math.max(4, canvas.height - 4 - height));
  return { x, y, width, height };
}

export function pointToSegment(p: Point, a: Point, b: Point): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const length = dx * dx + dy * dy;
  const t = length === 0 ? 0 : Math.min(1, Math.max(0, ((p.x - a.x) * dx + (p.y - a.y) * dy) / length));
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

function cross(o: Point, a: Point, b: Point): number {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

export function segmentsCross(a: Point, b: Point, c: Point, d: Point): boolean {
  const d1 = cross(c, d, a);
  const d2 = cross(c, d, b);
  const d3 = cross(a, b, c);
  const d4 = cross(a, b, d);
  return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

export function segmentToSegment(a: Point, b: Point, c: Point, d: Point): number {
  if (segmentsCross(a, b, c, d)) return 0;
  return Math.min(pointToSegment(a, c, d), pointToSegment(b, c, d), pointToSegment(c, a, b), pointToSegment(d, a, b));
}

function segmentToBox(a: Point, b: Point, box: Box): number {
  const inside = (p: Point) => p.x >= box.x && p.x <= box.x + box.width && p.y >= box.y && p.y <= box.y + box.height;
  if (inside(a) || inside(b)) return 0;
  const corners = [
    { x: box.x, y: box.y },
    { x: box.x + box.width, y: box.y },
    { x: box.x + box.width, y: box.y + box.height },
    { x: box.x, y: box.y + box.height },
  ];
  return Math.min(...corners.map((corner, i) => segmentToSegment(a, b, corner, corners[(i + 1) % 4])));
}

function polylineDistance(p: Point, points: Point[]): number {
  if (points.length === 1) return Math.hypot(p.x - points[0].x, p.y - points[0].y);
  let best = Infinity;
  for (let i = 1; i < points.length; i++) best = Math.min(best, pointToSegment(p, points[i - 1], points[i]));
  return best;
}

export const ERASER_TOLERANCE = 8;

export interface HitContext {
  width: number;
  height: number;
  mask: Mask | null;
  hidden: ReadonlySet<string>;
  /** The canvas box of a note mark. */
  noteBox: (annotation: Annotation, at: Point) => Box;
}

const finitePoints = (annotation: Annotation) =>
  Array.isArray(annotation.points) &&
  annotation.points.length > 0 &&
  annotation.points.every((p) => Number.isFinite(p?.x) && Number.isFinite(p?.y));

/**
 * The index of the mark the eraser segment removes, or -1: brushes are tested before
 * the other marks, the smallest distance within the tolerance wins, and on a tie the
 * later tested mark.
 */
export function eraserHit(annotations: Annotation[], from: Point, to: Point, context: HitContext): number {
  const { width, height } = context;
  const px = (p: { x: number; y: number }) => ({ x: p.x * width, y: p.y * height });
  let samples: Point[] | null = null;
  const anatomySamples = () => {
    if (samples) return samples;
    const length = Math.hypot(to.x - from.x, to.y - from.y);
    const steps = Math.max(1, Math.ceil(length));
    samples = [];
    for (let i = 0; i <= steps; i++) {
      const p = { x: from.x + ((to.x - from.x) * i) / steps, y: from.y + ((to.y - from.y) * i) / steps };
      if (onAnatomy(context.mask, p, width, height)) samples.push(p);
    }
    return samples;
  };
  const distance = (annotation: Annotation): number => {
    const points = annotation.points.map(px);
    switch (annotation.tool) {
      case 'brush': {
        const runs = anatomySamples();
        if (runs.length === 0) return Infinity;
        const half = (annotation.size ?? 28) / 2;
        return Math.min(...runs.map((p) => polylineDistance(p, points))) - half;
      }
      case 'point':
        return segmentToSegment(from, to, points[0], points[0]) - (pointRadius(annotation.severity) + 1.5);
      case 'text':
        return segmentToBox(from, to, context.noteBox(annotation, points[0]));
      case 'line': {
        const start = points[0];
        const end = points[points.length - 1];
        const w = lineWidth(annotation.severity);
        const [left, right] = arrowHead(start, end, w);
        return (
          Math.min(
            segmentToSegment(from, to, start, end),
            segmentToSegment(from, to, end, left),
            segmentToSegment(from, to, left, right),
            segmentToSegment(from, to, right, end),
          ) -
          w / 2
        );
      }
      default:
        return Infinity;
    }
  };
  const order = [
    ...annotations.map((a, i) => [a, i] as const).filter(([a]) => a.tool === 'brush'),
    ...annotations.map((a, i) => [a, i] as const).filter(([a]) => a.tool !== 'brush'),
  ];
  let best = -1;
  let bestDistance = Infinity;
  for (const [annotation, index] of order) {
    if (context.hidden.has(annotation.symptom) || !finitePoints(annotation)) continue;
    const d = Math.max(0, distance(annotation));
    if (d <= ERASER_TOLERANCE && d <= bestDistance) {
      best = index;
      bestDistance = d;
    }
  }
  return best;
}

/** The newest mark of `tool` within `reach` (normalised) of the press, searching from the newest, or -1. */
export function nearestOwnMark(annotations: Annotation[], tool: 'point' | 'text', at: Point, reach: number): number {
  for (let i = annotations.length - 1; i >= 0; i--) {
    const mark = annotations[i];
    if (mark.tool !== tool || !finitePoints(mark)) continue;
    if (Math.hypot(mark.points[0].x - at.x, mark.points[0].y - at.y) <= reach) return i;
  }
  return -1;
}

/** The drawing frame's image plane: width and height in CSS pixels. */
export function planeSize(frameWidth: number, frameHeight: number, aspect: number, zoom: number) {
  const width = Math.max(120, Math.min(frameWidth - 32, (frameHeight - 32) * aspect)) * zoom;
  return { width, height: width / aspect };
}
