import { describe, expect, it } from 'vitest';
import {
  anatomyMask,
  eraserHit,
  nearestOwnMark,
  noteBox,
  noteLines,
  planeSize,
  type Mask,
} from '../../../src/data/chart/geometry';
import type { Annotation } from '../../../src/data/chart/views';

/** A white page with a closed grey ring around a white inside, and a light figure block. */
function fixture(width = 20, height = 20): Uint8ClampedArray {
  const rgba = new Uint8ClampedArray(width * height * 4).fill(255);
  const paint = (x: number, y: number, [r, g, b]: number[]) => rgba.set([r, g, b, 255], (y * width + x) * 4);
  for (let i = 4; i <= 15; i++) {
    paint(i, 4, [80, 90, 100]);
    paint(i, 15, [80, 90, 100]);
    paint(4, i, [80, 90, 100]);
    paint(15, i, [80, 90, 100]);
  }
  paint(1, 1, [250, 250, 250]);
  return rgba;
}

describe('anatomy mask', () => {
  const mask = anatomyMask(fixture(), 20, 20);
  const at = (x: number, y: number) => mask.cells[y * 20 + x];

  it.each([
    ['the page at the border', 0, 0, 0],
    ['a near-white page pixel', 1, 1, 0],
    ['the outline', 4, 10, 1],
    ['the white inside a closed outline', 10, 10, 1],
    ['the page between outline and border', 2, 10, 0],
  ])('%s', (_name, x, y, expected) => expect(at(x, y)).toBe(expected));

  it('transparent pixels are page, whatever their colour', () => {
    const rgba = new Uint8ClampedArray(4 * 4 * 4);
    expect(Array.from(anatomyMask(rgba, 4, 4).cells)).toEqual(new Array(16).fill(0));
  });
});

const mark = (overrides: Partial<Annotation>): Annotation => ({
  id: crypto.randomUUID(),
  tool: 'point',
  symptom: 'pain',
  label: '통증·압통',
  color: '#e45d65',
  severity: 2,
  size: 24,
  text: '통증·압통',
  points: [{ x: 0.5, y: 0.5 }],
  ...overrides,
});

describe('eraser hit test', () => {
  const full: Mask = { width: 100, height: 100, cells: new Uint8Array(100 * 100).fill(1) };
  const context = (hidden: string[] = [], mask: Mask | null = full) => ({
    width: 100,
    height: 100,
    mask,
    hidden: new Set(hidden),
    noteBox: (annotation: Annotation, at: { x: number; y: number }) =>
      noteBox(
        at,
        noteLines(annotation.text, (t) => t.length * 6),
        (t) => t.length * 6,
        { width: 100, height: 100 },
      ),
  });
  const point = mark({});
  const brush = mark({
    tool: 'brush',
    symptom: 'tension',
    points: [
      { x: 0.1, y: 0.1 },
      { x: 0.3, y: 0.1 },
    ],
    size: 10,
  });
  const line = mark({
    tool: 'line',
    points: [
      { x: 0.1, y: 0.9 },
      { x: 0.9, y: 0.9 },
    ],
    severity: 1,
  });

  it.each([
    ['a press on a point', point, { x: 50, y: 50 }, { x: 50, y: 50 }, [], 0],
    ['a press 20 px beside a point of radius 12', point, { x: 70, y: 50 }, { x: 70, y: 50 }, [], 0],
    ['a press 25 px beside a point', point, { x: 75, y: 50 }, { x: 75, y: 50 }, [], -1],
    ['a hidden point', point, { x: 50, y: 50 }, { x: 50, y: 50 }, ['pain'], -1],
    ['a drag crossing a line', line, { x: 50, y: 80 }, { x: 50, y: 99 }, [], 0],
    ['a press near a brush', brush, { x: 20, y: 18 }, { x: 20, y: 18 }, [], 0],
  ] as const)('%s', (_name, annotation, from, to, hidden, expected) => {
    expect(eraserHit([annotation], from, to, context([...hidden]))).toBe(expected);
  });

  it('a brush is not hit from off the figure', () => {
    const empty: Mask = { width: 100, height: 100, cells: new Uint8Array(100 * 100) };
    expect(eraserHit([brush], { x: 20, y: 10 }, { x: 20, y: 10 }, context([], empty))).toBe(-1);
  });

  it('removes one mark: the closest, the later one on a tie, brushes tested first', () => {
    const a = mark({ points: [{ x: 0.5, y: 0.5 }] });
    const b = mark({ points: [{ x: 0.5, y: 0.5 }] });
    expect(eraserHit([a, b], { x: 50, y: 50 }, { x: 50, y: 50 }, context())).toBe(1);
    const under = mark({ tool: 'brush', points: [{ x: 0.5, y: 0.5 }], size: 30 });
    expect(eraserHit([a, under], { x: 50, y: 50 }, { x: 50, y: 50 }, context())).toBe(0);
  });

  it('marks with missing or non-finite points are skipped', () => {
    expect(
      eraserHit(
        [mark({ points: [] }), mark({ points: [{ x: Number.NaN, y: 0.5 }] })],
        { x: 50, y: 50 },
        { x: 50, y: 50 },
        context(),
      ),
    ).toBe(-1);
  });
});

describe('moving marks and sizing the drawing', () => {
  it('a press near an existing point moves the newest one within reach', () => {
    const marks = [
      mark({ points: [{ x: 0.5, y: 0.5 }] }),
      mark({ points: [{ x: 0.52, y: 0.5 }] }),
      mark({ tool: 'text', points: [{ x: 0.5, y: 0.5 }] }),
    ];
    expect(nearestOwnMark(marks, 'point', { x: 0.51, y: 0.5 }, 0.045)).toBe(1);
    expect(nearestOwnMark(marks, 'point', { x: 0.6, y: 0.5 }, 0.045)).toBe(-1);
    expect(nearestOwnMark(marks, 'text', { x: 0.58, y: 0.5 }, 0.085)).toBe(2);
  });

  it('a note box is kept 4 pixels inside the canvas', () => {
    const measure = (t: string) => t.length * 6;
    const box = noteBox({ x: 98, y: 5 }, ['메모'], measure, { width: 100, height: 100 });
    expect(box).toEqual({ x: 28, y: 4, width: 68, height: 31 });
    expect(noteLines('', measure)).toEqual(['메모']);
  });

  it.each([
    [800, 600, 2 / 3, 1, 378.6666666666667],
    [200, 1000, 2 / 3, 2, 336],
    [100, 100, 1, 1, 120],
  ])('a %sx%s frame with aspect %s at zoom %s is %s wide', (w, h, aspect, zoom, width) => {
    expect(planeSize(w, h, aspect, zoom).width).toBeCloseTo(width);
  });
});
