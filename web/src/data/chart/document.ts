/**
 * Chart documents: the dated text-and-picture records of the chart page, their
 * paragraphs and the rules a stored document must meet, and how any stored chart
 * record (documents and the older detailed chart's sessions) reads as a record of
 * the workspace.
 */
import { dottedDate, isCalendarDate, seoulDate } from '../seoul';
import type { AnnotationsByView } from './views';

export type BlockColor = 'ink' | 'blue' | 'red';

export interface Block {
  id: string;
  text: string;
  bold: boolean;
  color: BlockColor;
  size: number;
}

export const BLOCK_COLORS: Readonly<Record<BlockColor, string>> = { ink: '#14233c', blue: '#0b55d4', red: '#a82438' };
export const MIN_SIZE = 12;
export const MAX_SIZE = 32;
export const DEFAULT_SIZE = 16;
export const MAX_BLOCKS = 3000;
export const MAX_TEXT = 200_000;
export const UNKNOWN_DATE = '날짜 미상';
export const LEGACY_EMPTY_LINE = '그림·상세 입력 기록';
export const LEGACY_AUTHOR = '기존 기록';

const UUID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;
export const DOCUMENT_ID_PREFIX = 'CHART-DOC-';

export function isDocumentId(value: unknown): value is string {
  return (
    typeof value === 'string' &&
    value.startsWith(DOCUMENT_ID_PREFIX) &&
    UUID.test(value.slice(DOCUMENT_ID_PREFIX.length))
  );
}

export function newDocumentId(): string {
  return `${DOCUMENT_ID_PREFIX}${crypto.randomUUID()}`;
}

export function emptyBlock(id: string = crypto.randomUUID()): Block {
  return { id, text: '', bold: false, color: 'ink', size: DEFAULT_SIZE };
}

/** A size read from older data: the three names, a number clamped to the range, else the default. */
export function readSize(value: unknown): number {
  if (value === 'small') return 15;
  if (value === 'normal') return 16;
  if (value === 'large') return 21;
  if (typeof value === 'number' && Number.isFinite(value)) return Math.min(MAX_SIZE, Math.max(MIN_SIZE, value));
  return DEFAULT_SIZE;
}

/** Points of the compact layout to stored pixels. */
export function pointsToPixels(points: number): number {
  return Math.min(MAX_SIZE, Math.max(MIN_SIZE, points / 0.75));
}

export function pixelsToPoints(pixels: number): number {
  return Math.round(pixels * 0.75 * 2) / 2;
}

export function validBlocks(blocks: unknown): blocks is Block[] {
  if (!Array.isArray(blocks) || blocks.length < 1 || blocks.length > MAX_BLOCKS) return false;
  const ids = new Set<string>();
  let total = 0;
  for (const block of blocks) {
    if (typeof block !== 'object' || block === null) return false;
    const { id, text, bold, color, size } = block as Record<string, unknown>;
    if (typeof id !== 'string' || id.length < 1 || id.length > 128 || ids.has(id)) return false;
    ids.add(id);
    if (typeof text !== 'string' || typeof bold !== 'boolean') return false;
    if (color !== 'ink' && color !== 'blue' && color !== 'red') return false;
    if (typeof size !== 'number' || !Number.isFinite(size) || size < MIN_SIZE || size > MAX_SIZE) return false;
    total += text.length;
    if (total > MAX_TEXT) return false;
  }
  return true;
}

/** Year-month-day with hyphens naming a real calendar day. */
export const validDate = isCalendarDate;

export const parsable = (value: unknown): value is string =>
  typeof value === 'string' && value !== '' && !Number.isNaN(Date.parse(value));

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

export interface ChartDocument {
  version: 1;
  date: string;
  origin: 'pc' | 'mobile';
  authorId: string;
  authorName: string;
  at: string;
  blocks: Block[];
  originals: {
    revision: number;
    at: string;
    editorId: string;
    blocks: Block[];
    annotationsByView: AnnotationsByView;
  }[];
}

export function validDocument(value: unknown): value is ChartDocument {
  if (!isObject(value) || value.version !== 1 || !validDate(value.date)) return false;
  if (value.origin !== 'pc' && value.origin !== 'mobile') return false;
  if (typeof value.authorId !== 'string' || value.authorId === '') return false;
  if (typeof value.authorName !== 'string' || value.authorName === '') return false;
  if (!parsable(value.at) || !validBlocks(value.blocks) || !Array.isArray(value.originals)) return false;
  const revisions = new Set<number>();
  for (const entry of value.originals) {
    if (!isObject(entry) || !Number.isInteger(entry.revision) || (entry.revision as number) < 1) return false;
    if (revisions.has(entry.revision as number)) return false;
    revisions.add(entry.revision as number);
    if (!validBlocks(entry.blocks) || !isObject(entry.annotationsByView) || !parsable(entry.at)) return false;
  }
  return true;
}

/** A stored chart record is a document when its payload holds a version-1 document. */
export function isChartDocument(record: Record<string, unknown>): boolean {
  const payload = record.payload;
  return isObject(payload) && isObject(payload.document) && payload.document.version === 1;
}

// ---- Dates in Seoul --------------------------------------------------------

/** A visit's own day: its `visitedAt`, else its `date`; a date stays, a time stamp becomes its Seoul date. */
export function visitDate(visit: Record<string, unknown> | null | undefined): string | null {
  if (!visit) return null;
  for (const value of [visit.visitedAt, visit.date]) {
    if (validDate(value)) return value;
    if (parsable(value)) return seoulDate(value);
  }
  return null;
}

// ---- Workspace records -----------------------------------------------------

export interface DraftContent {
  blocks: Block[];
  drawings: AnnotationsByView;
}

export interface Draft {
  content: DraftContent;
  baseline: DraftContent;
  baseRevision: number;
  undo: DraftContent[];
  redo: DraftContent[];
  undoGroup: string | null;
  pendingDrawingText: string;
}

export type StoredRecord = Record<string, unknown> & { id: string; revision?: number };

export interface WorkspaceRecord {
  id: string;
  visitId: string | null;
  date: string;
  at: string;
  origin: 'pc' | 'mobile' | 'legacy';
  author: string;
  saved: StoredRecord | null;
  legacy: boolean;
  draft: Draft;
  history: unknown[];
  remoteDeleted?: boolean;
  /** Set on the live previews of the other device; they are never edited. */
  preview?: boolean;
}

export function emptyContent(): DraftContent {
  return { blocks: [emptyBlock()], drawings: {} };
}

/** The blocks of a legacy record: one per line of its memo and assessment. */
function legacyBlocks(record: Record<string, unknown>): Block[] {
  const payload = isObject(record.payload) ? record.payload : {};
  const memo = typeof payload.memo === 'string' ? payload.memo : '';
  const assessment = typeof record.assessment === 'string' ? record.assessment : '';
  const joined = [memo, assessment].filter((part) => part !== '').join('\n');
  const lines = joined === '' ? [LEGACY_EMPTY_LINE] : joined.split('\n');
  return lines.map((text, index) => ({ id: `legacy-${index}`, text, bold: false, color: 'ink', size: DEFAULT_SIZE }));
}

function drawingsOf(payload: Record<string, unknown>): AnnotationsByView {
  return isObject(payload.annotationsByView) ? (payload.annotationsByView as AnnotationsByView) : {};
}

/** The content a stored record shows: its document's blocks, or a legacy record's lines. */
export function storedContent(record: Record<string, unknown>): DraftContent {
  const payload = isObject(record.payload) ? record.payload : {};
  if (isChartDocument(record)) {
    const document = payload.document as Record<string, unknown>;
    const blocks = Array.isArray(document.blocks)
      ? (document.blocks as Record<string, unknown>[]).map((block) => ({
          id: String(block.id),
          text: typeof block.text === 'string' ? block.text : '',
          bold: block.bold === true,
          color: (block.color === 'blue' || block.color === 'red' ? block.color : 'ink') as BlockColor,
          size: readSize(block.size),
        }))
      : [emptyBlock()];
    return { blocks: blocks.length > 0 ? blocks : [emptyBlock()], drawings: drawingsOf(payload) };
  }
  return { blocks: legacyBlocks(record), drawings: drawingsOf(payload) };
}

/**
 * How a stored chart record reads in the workspace; `visits` finds the linked visit. The
 * workspace record shares the stored record's objects (the caller hands a record it owns,
 * as read from the database) and its baseline is its content: content is always replaced,
 * never changed in place, so nothing needs a copy.
 */
export function toWorkspaceRecord(
  record: StoredRecord,
  visits: (id: string) => Record<string, unknown> | null | undefined,
): WorkspaceRecord {
  const legacy = !isChartDocument(record);
  const payload = isObject(record.payload) ? record.payload : {};
  const document = legacy ? null : (payload.document as Record<string, unknown>);
  const at = [document?.at, record.createdAt, record.updatedAt].find(parsable) ?? '';
  const visitId = typeof record.visitId === 'string' && record.visitId !== '' ? record.visitId : null;
  let date: string | null = document && validDate(document.date) ? document.date : null;
  if (!date && visitId) date = visitDate(visits(visitId));
  if (!date && at) date = seoulDate(at);
  const content = storedContent(record);
  const origin = legacy ? 'legacy' : document?.origin === 'mobile' ? 'mobile' : 'pc';
  return {
    id: record.id,
    visitId,
    date: date ?? UNKNOWN_DATE,
    at,
    origin,
    author:
      typeof document?.authorName === 'string' && document.authorName !== '' ? document.authorName : LEGACY_AUTHOR,
    saved: record,
    legacy,
    draft: {
      content,
      baseline: content,
      baseRevision: typeof record.revision === 'number' ? record.revision : 0,
      undo: [],
      redo: [],
      undoGroup: null,
      pendingDrawingText: '',
    },
    history: Array.isArray(document?.originals) ? (document.originals as unknown[]) : [],
  };
}

// Content is never changed in place, so its text is taken once per object.
const contentTexts = new WeakMap<DraftContent, string>();

function contentText(content: DraftContent): string {
  let text = contentTexts.get(content);
  if (text === undefined) {
    text = JSON.stringify(content);
    contentTexts.set(content, text);
  }
  return text;
}

export function sameContent(a: DraftContent, b: DraftContent): boolean {
  return a === b || contentText(a) === contentText(b);
}

function hasDrawing(drawings: AnnotationsByView): boolean {
  return Object.values(drawings).some((list) => Array.isArray(list) && list.length > 0);
}

export function isDirty(record: WorkspaceRecord): boolean {
  if (record.legacy || record.preview) return false;
  if (record.saved) return !sameContent(record.draft.content, record.draft.baseline);
  return (
    record.draft.content.blocks.some((block) => block.text.trim() !== '') || hasDrawing(record.draft.content.drawings)
  );
}

export function isNotePending(record: WorkspaceRecord): boolean {
  return record.draft.pendingDrawingText.trim() !== '';
}

/** Kept in the draft notebook. */
export function isKept(record: WorkspaceRecord): boolean {
  return isDirty(record) || isNotePending(record);
}

// ---- Editing with history --------------------------------------------------

export const HISTORY_LIMIT = 50;

/**
 * The draft after a content change: the previous content becomes an undo step,
 * unless the change continues the same non-empty history group (one drawing stroke).
 */
export function changeContent(draft: Draft, content: DraftContent, group: string | null = null): Draft {
  const continues = group !== null && group !== '' && group === draft.undoGroup;
  const undo = continues ? draft.undo : [...draft.undo, draft.content].slice(-HISTORY_LIMIT);
  return { ...draft, content, undo, redo: continues ? draft.redo : [], undoGroup: group || null };
}

export function undoDraft(draft: Draft): Draft {
  if (draft.undo.length === 0) return draft;
  const previous = draft.undo[draft.undo.length - 1];
  return {
    ...draft,
    content: previous,
    undo: draft.undo.slice(0, -1),
    redo: [...draft.redo, draft.content].slice(-HISTORY_LIMIT),
    undoGroup: null,
  };
}

export function redoDraft(draft: Draft): Draft {
  if (draft.redo.length === 0) return draft;
  const next = draft.redo[draft.redo.length - 1];
  return {
    ...draft,
    content: next,
    redo: draft.redo.slice(0, -1),
    undo: [...draft.undo, draft.content].slice(-HISTORY_LIMIT),
    undoGroup: null,
  };
}

// ---- New records -----------------------------------------------------------

export interface NewRecordContext {
  origin: 'pc' | 'mobile';
  author: string;
  /** The selected visit and its day; linked only when that day is today. */
  visitId: string | null;
  visitDay: string | null;
  now?: Date;
}

/** "오늘 날짜 · 새 기록": an unsaved, clean record of today and this origin is reused. */
export function newRecord(
  records: WorkspaceRecord[],
  context: NewRecordContext,
): { records: WorkspaceRecord[]; id: string } {
  const now = context.now ?? new Date();
  const today = seoulDate(now);
  const reusable = records.find(
    (record) =>
      !record.saved &&
      !record.legacy &&
      !record.preview &&
      record.origin === context.origin &&
      record.date === today &&
      !isDirty(record),
  );
  if (reusable) return { records, id: reusable.id };
  const content = emptyContent();
  const record: WorkspaceRecord = {
    id: newDocumentId(),
    visitId: context.visitId && context.visitDay === today ? context.visitId : null,
    date: today,
    at: now.toISOString(),
    origin: context.origin,
    author: context.author,
    saved: null,
    legacy: false,
    draft: {
      content,
      baseline: content,
      baseRevision: 0,
      undo: [],
      redo: [],
      undoGroup: null,
      pendingDrawingText: '',
    },
    history: [],
  };
  return { records: [...records, record], id: record.id };
}

// ---- Reading order ---------------------------------------------------------

export function readingOrder(records: WorkspaceRecord[]): WorkspaceRecord[] {
  return [...records].sort(
    (a, b) =>
      (a.date < b.date ? 1 : a.date > b.date ? -1 : 0) ||
      (a.at < b.at ? -1 : a.at > b.at ? 1 : 0) ||
      (a.id < b.id ? -1 : a.id > b.id ? 1 : 0),
  );
}

export interface DayGroup {
  date: string;
  legacy: WorkspaceRecord[];
  pc: WorkspaceRecord[];
  mobile: WorkspaceRecord[];
}

export function groupByDay(records: WorkspaceRecord[]): DayGroup[] {
  const days: DayGroup[] = [];
  for (const record of readingOrder(records)) {
    let day = days[days.length - 1];
    if (!day || day.date !== record.date) {
      day = { date: record.date, legacy: [], pc: [], mobile: [] };
      days.push(day);
    }
    day[record.origin].push(record);
  }
  return days;
}

export const dateHeading = dottedDate;

/** "날짜 책갈피": every listed date whose text contains the query, with or without hyphens. */
export function searchDates(dates: string[], query: string): string[] {
  const wanted = query.trim().replace(/[./]/g, '-');
  if (wanted === '') return [];
  const bare = wanted.replaceAll('-', '');
  return dates.filter((date) => date.includes(wanted) || date.replaceAll('-', '').includes(bare));
}

export interface ContentHit {
  recordId: string;
  blockId: string;
  start: number;
  before: string;
  match: string;
  after: string;
}

/** Every case-insensitive occurrence of the query over all paragraphs, in reading order (legacy, pc, mobile per day). */
export function searchContent(records: WorkspaceRecord[], query: string): ContentHit[] {
  const term = query.trim().toLowerCase();
  if (term === '') return [];
  const hits: ContentHit[] = [];
  for (const day of groupByDay(records)) {
    for (const record of [...day.legacy, ...day.pc, ...day.mobile]) {
      for (const block of record.draft.content.blocks) {
        const lower = block.text.toLowerCase();
        for (let at = lower.indexOf(term); at !== -1; at = lower.indexOf(term, at + term.length)) {
          hits.push({
            recordId: record.id,
            blockId: block.id,
            start: at,
            before: block.text.slice(Math.max(0, at - 25), at),
            match: block.text.slice(at, at + term.length),
            after: block.text.slice(at + term.length, at + term.length + 65),
          });
        }
      }
    }
  }
  return hits;
}

// ---- Paragraph insertion ---------------------------------------------------

/**
 * Inserts text at a selection given as (block index, offset) pairs: the joined text is
 * cut, the insertion put in and the result split at line feeds; the first piece keeps
 * the first block's id and format, the others get new ids with that format. Returns
 * the blocks and the caret (block index, offset) after the insertion.
 */
export function insertText(
  blocks: Block[],
  start: { block: number; offset: number },
  end: { block: number; offset: number },
  inserted: string,
  newId: () => string = () => crypto.randomUUID(),
): { blocks: Block[]; caret: { block: number; offset: number } } {
  const clean = inserted.replace(/\r\n?/g, '\n');
  const first = blocks[start.block];
  const head = first.text.slice(0, start.offset);
  const tail = blocks[end.block].text.slice(end.offset);
  const pieces = (head + clean + tail).split('\n');
  const made: Block[] = pieces.map((text, index) =>
    index === 0 ? { ...first, text } : { ...first, id: newId(), text },
  );
  const caretText = (head + clean).split('\n');
  const caret = { block: start.block + caretText.length - 1, offset: caretText[caretText.length - 1].length };
  return { blocks: [...blocks.slice(0, start.block), ...made, ...blocks.slice(end.block + 1)], caret };
}
