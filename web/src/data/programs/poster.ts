/**
 * The layout engine of program menus and posters: a document of items laid out
 * on pages 1,000 units wide with margins of 62, items flowing down and starting
 * a new page when the next does not fit. Text is measured with a fixed advance
 * per character class, so a layout is the same wherever it is computed; an item
 * that does not fit an empty page, a text outside the safe area or a price range
 * that cannot be shown stops the output rather than printing something wrong.
 */
import { ClientError } from '../../base/errors';

export const PAGE_WIDTH = 1000;
export const MARGIN = 62;
export const SAFE_WIDTH = PAGE_WIDTH - 2 * MARGIN;

export const FORMATS = {
  'a3-portrait': { label: 'A3 세로', width: 3508, height: 4961, widthMm: 297, heightMm: 420 },
  'a3-landscape': { label: 'A3 가로', width: 4961, height: 3508, widthMm: 420, heightMm: 297 },
  square: { label: '온라인 정사각형', width: 1080, height: 1080, widthMm: 1080 * 0.2646, heightMm: 1080 * 0.2646 },
  portrait: { label: '온라인 세로', width: 1080, height: 1350, widthMm: 1080 * 0.2646, heightMm: 1350 * 0.2646 },
} as const;
export type FormatId = keyof typeof FORMATS;

export type PriceLabel = '1회' | '결합상품 총액' | '직접 입력';

export interface PosterItem {
  id: string;
  name: string;
  category: string;
  description: string;
  composition: string;
  durationMinutes: number | null;
  priceKRW: number | null;
  priceLabel: PriceLabel;
  priceDisplay?: { min: number | null; max: number | null };
  source?: { kind: 'program' | 'bundle'; id: string; storeId: string; revision: number };
}

export interface PosterDocument {
  schemaVersion: 1;
  id: string;
  name: string;
  brand: string;
  title: string;
  subtitle: string;
  footer: string;
  layout: 'menu' | 'poster' | 'bundle';
  format: FormatId;
  accent: string;
  appearance: {
    titlePt: number;
    namePt: number;
    bodyPt: number;
    pricePt: number;
    spacing: 'compact' | 'normal' | 'roomy';
    align: 'left' | 'center';
  };
  items: PosterItem[];
}

export const newDocument = (brand: string): PosterDocument => ({
  schemaVersion: 1,
  id: `DESIGN-${Date.now().toString(36)}`,
  name: '새 프로그램 메뉴판',
  brand: brand.slice(0, 160),
  title: '프로그램 안내',
  subtitle: '',
  footer: '',
  layout: 'menu',
  format: 'a3-portrait',
  accent: '#174b7d',
  appearance: { titlePt: 48, namePt: 22, bodyPt: 14, pricePt: 22, spacing: 'normal', align: 'left' },
  items: [],
});

const grouped = (value: number) => value.toLocaleString('ko-KR');

/** The price shown for an item. */
export function priceText(item: Pick<PosterItem, 'priceKRW' | 'priceDisplay'>): string {
  const range = item.priceDisplay;
  if (range) {
    const { min, max } = range;
    if (min === null || max === null || min === undefined || max === undefined) return '가격대 미입력';
    if (min > max) return '가격대 확인 필요';
    if (min === max) return `${grouped(min)}원`;
    if (min >= 10_000 && min % 10_000 === 0 && max % 10_000 === 0) return `${min / 10_000}만~${max / 10_000}만원`;
    return `${grouped(min)}~${grouped(max)}원`;
  }
  return typeof item.priceKRW === 'number' ? `${grouped(item.priceKRW)}원` : '가격 미입력';
}

/** Units per point for a format: pt × 25.4 / 72 × 1,000 / page width in mm. */
export const unitsPerPoint = (format: FormatId) => (25.4 / 72) * (PAGE_WIDTH / FORMATS[format].widthMm);
export const pageHeight = (format: FormatId) => (PAGE_WIDTH * FORMATS[format].heightMm) / FORMATS[format].widthMm;

/** The advance of one character at size 1: full width for Hangul and CJK, narrower for the rest. */
function advance(char: string): number {
  const code = char.codePointAt(0) ?? 0;
  if (code >= 0x1100 && code <= 0xffdc) return 1;
  if (char === ' ') return 0.3;
  return 0.56;
}

export const textWidth = (text: string, size: number) => [...text].reduce((sum, c) => sum + advance(c), 0) * size;

/** Lines of `text` wrapped at word boundaries (a word wider than the line is cut). */
export function wrap(text: string, size: number, width: number): string[] {
  const lines: string[] = [];
  for (const paragraph of text.split('\n')) {
    let line = '';
    for (const word of paragraph.split(/(\s+)/)) {
      const next = line + word;
      if (textWidth(next.trimEnd(), size) <= width) {
        line = next;
        continue;
      }
      if (line.trim()) lines.push(line.trimEnd());
      line = '';
      for (const char of word.trimStart()) {
        if (textWidth(line + char, size) > width) {
          lines.push(line);
          line = '';
        }
        line += char;
      }
    }
    if (line.trim() || paragraph === '') lines.push(line.trimEnd());
  }
  return lines.filter((l, i, all) => l !== '' || i < all.length - 1);
}

export interface TextBlock {
  text: string;
  x: number;
  y: number;
  size: number;
  weight: 400 | 700;
  color: string;
  align: 'left' | 'right' | 'center';
}

export interface LaidPage {
  height: number;
  blocks: TextBlock[];
}

const GAPS = { compact: 0.6, normal: 1, roomy: 1.5 };
const LINE = 1.35;

const stop = (message: string) => new ClientError('DESIGN_OUTPUT_STOPPED', message);

/** Lays the document out; stops with the first reason the output cannot be made. */
export function layout(doc: PosterDocument): LaidPage[] {
  const unit = unitsPerPoint(doc.format);
  const height = pageHeight(doc.format);
  const a = doc.appearance;
  const [title, name, body, price] = [a.titlePt, a.namePt, a.bodyPt, a.pricePt].map((pt) => pt * unit);
  const gap = 24 * GAPS[a.spacing];
  const x = a.align === 'center' ? PAGE_WIDTH / 2 : MARGIN;
  const align = a.align === 'center' ? 'center' : 'left';

  for (const item of doc.items) {
    if (priceText(item) === '가격대 확인 필요')
      throw stop(`‘${item.name}’의 가격대를 확인해주세요. 최소 가격이 최대 가격보다 큽니다.`);
  }
  const checkWidth = (text: string, size: number, part: string) => {
    if (textWidth(text, size) > SAFE_WIDTH + 0.001)
      throw stop(`${part}이 출력 안전영역을 넘습니다. 글자 크기나 내용을 조정해주세요.`);
  };

  // The header on every page: brand, title and subtitle.
  const header: TextBlock[] = [];
  let y = MARGIN;
  const put = (text: string, size: number, weight: 400 | 700, color: string, part: string, into: TextBlock[]) => {
    for (const line of wrap(text, size, SAFE_WIDTH)) {
      checkWidth(line, size, part);
      if (y + size > height - MARGIN)
        throw stop(`${part}이 출력 안전영역을 넘습니다. 글자 크기나 내용을 조정해주세요.`);
      into.push({ text: line, x, y: y + size, size, weight, color, align });
      y += size * LINE;
    }
  };
  if (doc.brand.trim()) put(doc.brand.trim(), body, 700, doc.accent, '매장명', header);
  put(doc.title.trim() || '프로그램 안내', title, 700, '#111111', '제목', header);
  if (doc.subtitle.trim()) put(doc.subtitle.trim(), body, 400, '#444444', '문구', header);
  const top = y + gap;
  const footerLines = doc.footer.trim() ? wrap(doc.footer.trim(), body, SAFE_WIDTH) : [];
  const bottom = height - MARGIN - footerLines.length * body * LINE;
  if (top >= bottom) throw stop('문구이 출력 안전영역을 넘습니다. 글자 크기나 내용을 조정해주세요.');

  const itemBlocks = (item: PosterItem, start: number): { blocks: TextBlock[]; end: number } => {
    const blocks: TextBlock[] = [];
    let at = start;
    const line = (text: string, size: number, weight: 400 | 700, color: string, part: string) => {
      for (const l of wrap(text, size, SAFE_WIDTH)) {
        checkWidth(l, size, part);
        blocks.push({ text: l, x, y: at + size, size, weight, color, align });
        at += size * LINE;
      }
    };
    const duration = item.durationMinutes ? ` · ${item.durationMinutes}분` : '';
    line(`${item.name}${duration}`, name, 700, '#111111', '항목 이름');
    if (item.description.trim()) line(item.description.trim(), body, 400, '#333333', '설명');
    if (item.composition.trim()) line(item.composition.trim(), body, 400, '#333333', '구성');
    line(
      `${item.priceLabel === '직접 입력' ? '' : `${item.priceLabel} `}${priceText(item)}`,
      price,
      700,
      doc.accent,
      '가격',
    );
    return { blocks, end: at + gap };
  };

  const pages: LaidPage[] = [];
  let current: TextBlock[] = [...header];
  y = top;
  for (const item of doc.items) {
    let placed = itemBlocks(item, y);
    if (placed.end - gap > bottom) {
      if (y === top) throw stop(`‘${item.name}’의 설명이 한 쪽을 넘습니다. 글자 크기나 설명을 줄여주세요.`);
      pages.push({ height, blocks: current });
      current = [...header];
      y = top;
      placed = itemBlocks(item, y);
      if (placed.end - gap > bottom)
        throw stop(`‘${item.name}’의 설명이 한 쪽을 넘습니다. 글자 크기나 설명을 줄여주세요.`);
    }
    current.push(...placed.blocks);
    y = placed.end;
  }
  pages.push({ height, blocks: current });
  let footerY = bottom;
  const footer: TextBlock[] = footerLines.map((text) => {
    const block: TextBlock = { text, x, y: footerY + body, size: body, weight: 400, color: '#555555', align };
    footerY += body * LINE;
    return block;
  });
  return pages.map((page) => ({ ...page, blocks: [...page.blocks, ...footer] }));
}
