import { describe, expect, it } from 'vitest';
import {
  defaultBodyLayout,
  overviewHeading,
  retextMark,
  textMarks,
  toggleLayer,
  withoutMark,
} from '../../../src/data/chart/layers';
import type { Annotation } from '../../../src/data/chart/views';

const mark = (id: string, tool: Annotation['tool'], symptom: string, text = ''): Annotation => ({
  id,
  tool,
  symptom,
  label: symptom,
  color: '#000000',
  severity: 3,
  text,
  points: [{ x: 0.5, y: 0.5 }],
});
const marks = [
  mark('a', 'point', 'pain'),
  mark('b', 'text', 'pain', '왼쪽 어깨'),
  mark('c', 'brush', 'tension'),
  mark('d', 'text', 'edema', '종아리'),
];

describe('the body overview', () => {
  it.each([
    [1039, 'single'],
    [1040, 'compare'],
    [1400, 'compare'],
    [0, 'single'],
  ] as const)('a workspace %i pixels wide opens as %s', (width, layout) => {
    expect(defaultBodyLayout(width)).toBe(layout);
  });

  it.each<[string, Annotation[], string[], string]>([
    ['nothing hidden', marks, [], '4개 표시'],
    ['one symptom hidden', marks, ['pain'], '2개 표시 · 2개 숨김'],
    ['a hidden symptom without marks still says so', marks, ['radiating'], '4개 표시 · 0개 숨김'],
    ['an empty drawing', [], [], '0개 표시'],
  ])('heading: %s', (_name, given, hidden, heading) => {
    expect(overviewHeading(given, new Set(hidden))).toBe(heading);
  });
});

describe('layers and chart notes', () => {
  it('toggling a layer hides a shown symptom and shows a hidden one', () => {
    const hidden = toggleLayer(new Set(), 'pain');
    expect([...hidden]).toEqual(['pain']);
    expect([...toggleLayer(hidden, 'pain')]).toEqual([]);
  });

  it('lists only the text marks, in drawing order', () => {
    expect(textMarks(marks).map((m) => m.id)).toEqual(['b', 'd']);
  });

  it.each<[string, string, string, string[]]>([
    ['a note gets its trimmed new text', 'b', '  오른쪽 어깨 ', ['', '오른쪽 어깨', '', '종아리']],
    ['a blank note keeps the old text', 'b', '   ', ['', '왼쪽 어깨', '', '종아리']],
    ['a mark that is no note is left alone', 'a', '바뀜', ['', '왼쪽 어깨', '', '종아리']],
  ])('%s', (_name, id, text, texts) => {
    const after = retextMark(marks, id, text, '2026-12-15T00:00:00.000Z');
    expect(after.map((m) => m.text)).toEqual(texts);
    expect(after.map((m) => m.id)).toEqual(['a', 'b', 'c', 'd']);
  });

  it('deleting a note removes that mark only', () => {
    expect(withoutMark(marks, 'b').map((m) => m.id)).toEqual(['a', 'c', 'd']);
  });
});
