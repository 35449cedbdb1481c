/**
 * The detailed chart's drawing aids: symptom layers that can be hidden, the list of a
 * drawing's text marks, and the body overview that shows the three body drawings at once.
 */
import type { Annotation } from './views';

/** The body drawings of the overview, in this order. */
export const OVERVIEW_VIEWS = ['front', 'back', 'sides'] as const;
/** The overview is the default when the detailed chart's workspace is at least this wide. */
export const OVERVIEW_MIN_WIDTH = 1040;

export type BodyLayout = 'compare' | 'single';

export function defaultBodyLayout(workspaceWidth: number): BodyLayout {
  return workspaceWidth >= OVERVIEW_MIN_WIDTH ? 'compare' : 'single';
}

/** The heading of one drawing of the overview: "N개 표시", with " · M개 숨김" when symptoms are hidden. */
export function overviewHeading(marks: readonly Annotation[], hidden: ReadonlySet<string>): string {
  const concealed = marks.filter((mark) => hidden.has(mark.symptom)).length;
  const shown = `${marks.length - concealed}개 표시`;
  return hidden.size > 0 ? `${shown} · ${concealed}개 숨김` : shown;
}

/** The text marks of a drawing, in drawing order. */
export function textMarks(marks: readonly Annotation[]): Annotation[] {
  return marks.filter((mark) => mark.tool === 'text');
}

/** The marks with the text mark `id` given a new (trimmed) note; a blank note leaves the mark as it was. */
export function retextMark(marks: readonly Annotation[], id: string, text: string, at: string): Annotation[] {
  const note = text.trim();
  if (note === '') return [...marks];
  return marks.map((mark) => (mark.id === id && mark.tool === 'text' ? { ...mark, text: note, updatedAt: at } : mark));
}

/** The marks without the mark `id`. */
export function withoutMark(marks: readonly Annotation[], id: string): Annotation[] {
  return marks.filter((mark) => mark.id !== id);
}

/** Shows a hidden symptom or hides a shown one. */
export function toggleLayer(hidden: ReadonlySet<string>, symptom: string): Set<string> {
  const next = new Set(hidden);
  if (!next.delete(symptom)) next.add(symptom);
  return next;
}
