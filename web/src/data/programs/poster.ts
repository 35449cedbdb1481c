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
  /** Data URLs of PNG, JPEG or WebP pictures, already scaled down. */
  logo: string | null;
  photo: string | null;
  items: PosterItem[];
}

export const DEFAULT_APPEARANCE: PosterDocument['appearance'] = {
  titlePt: 48,
  namePt: 22,
  bodyPt: 14,
  pricePt: 22,
  spacing: 'normal',
  align: 'left',
};
export const DEFAULT_ACCENT = '#174b7d';
const HEX = /^#[0-9a-fA-F]{6}$/;
const PICTURE = /^data:image\/(png|jpeg|webp);base64,/;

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
  accent: DEFAULT_ACCENT,
  appearance: { ...DEFAULT_APPEARANCE },
  logo: null,
  photo: null,
  items: [],
});

const text = (value: unknown, max: number, fallback = '') =>
  typeof value === 'string' ? value.slice(0, max) : fallback;
const points = (value: unknown, fallback: number) =>
  typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : fallback;

/**
 * A stored document in today's shape: an older document's `fontScale` scales the
 * default point sizes, missing members take their defaults.
 */
export function normalizeDocument(raw: Record<string, unknown>): PosterDocument {
  const base = newDocument(text(raw.brand, 160));
  const scale = points(raw.fontScale, 1);
  const given = (raw.appearance ?? {}) as Record<string, unknown>;
  const appearance = {
    titlePt: points(given.titlePt, DEFAULT_APPEARANCE.titlePt * scale),
    namePt: points(given.namePt, DEFAULT_APPEARANCE.namePt * scale),
    bodyPt: points(given.bodyPt, DEFAULT_APPEARANCE.bodyPt * scale),
    pricePt: points(given.pricePt, DEFAULT_APPEARANCE.pricePt * scale),
    spacing: (['compact', 'normal', 'roomy'] as const).find((v) => v === given.spacing) ?? 'normal',
    align: given.align === 'center' ? ('center' as const) : ('left' as const),
  };
  return {
    ...base,
    id: text(raw.id, 200) || base.id,
    name: text(raw.name, 160) || base.name,
    title: text(raw.title, 160, base.title),
    subtitle: text(raw.subtitle, 500),
    footer: text(raw.footer, 500),
    layout: (['menu', 'poster', 'bundle'] as const).find((v) => v === raw.layout) ?? 'menu',
    format: (Object.keys(FORMATS) as FormatId[]).find((v) => v === raw.format) ?? 'a3-portrait',
    accent: typeof raw.accent === 'string' && HEX.test(raw.accent) ? raw.accent : DEFAULT_ACCENT,
    appearance,
    logo: typeof raw.logo === 'string' && PICTURE.test(raw.logo) ? raw.logo : null,
    photo: typeof raw.photo === 'string' && PICTURE.test(raw.photo) ? raw.photo : null,
    items: Array.isArray(raw.items) ? (raw.items as PosterItem[]) : [],
  };
}

export const SOURCE_GONE = '숨기거나 정리한 항목은 새로 적용할 수 없습니다.';
type Source = Record<string, unknown>;
const usable = (record: Source) => record.active !== false && !record.deletedAt;

/** An item from a program: its name, category, description, duration and one session's price. */
export function itemFromProgram(program: Source, key: string): PosterItem {
  if (!usable(program)) throw new ClientError('DESIGN_SOURCE_GONE', SOURCE_GONE);
  const duration = Number(program.duration ?? program.durationMinutes ?? 0);
  return {
    id: key,
    name: text(program.name, 120),
    category: text(program.category, 80),
    description: text(program.description, 2000),
    composition: '',
    durationMinutes: Number.isInteger(duration) && duration >= 1 && duration <= 1440 ? duration : null,
    priceKRW: typeof program.price === 'number' ? program.price : null,
    priceLabel: '1회',
    source: {
      kind: 'program',
      id: text(program.id, 200),
      storeId: text(program.storeId, 200),
      revision: Number(program.revision ?? 0),
    },
  };
}

/** An item from a bundle: its saved total and its slots as the composition. */
export function itemFromBundle(bundle: Source, programs: Source[], key: string): PosterItem {
  if (!usable(bundle)) throw new ClientError('DESIGN_SOURCE_GONE', SOURCE_GONE);
  const nameOf = (id: string) => text(programs.find((p) => p.id === id)?.name, 120) || '프로그램';
  const slots = Array.isArray(bundle.slots) ? (bundle.slots as Source[]) : [];
  const composition = slots
    .map((slot) => {
      const ids = Array.isArray(slot.programIds) ? (slot.programIds as string[]) : [];
      return `${text(slot.name, 60)} ${Number(slot.quantity)}회 (${ids.map(nameOf).join('/')})`;
    })
    .join('\n');
  return {
    id: key,
    name: text(bundle.name, 120),
    category: '결합상품',
    description: '',
    composition: composition.slice(0, 2000),
    durationMinutes: null,
    priceKRW: typeof bundle.price === 'number' ? bundle.price : null,
    priceLabel: '결합상품 총액',
    source: {
      kind: 'bundle',
      id: text(bundle.id, 200),
      storeId: text(bundle.storeId, 200),
      revision: Number(bundle.revision ?? 0),
    },
  };
}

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

/** A picture fitted, keeping its proportions, inside the box. */
export interface PictureBlock {
  kind: 'logo' | 'photo';
  src: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface LaidPage {
  height: number;
  blocks: TextBlock[];
  pictures: PictureBlock[];
}

export const LOGO_BOX = { width: 240, height: 110 };
const PHOTO_SHARE = { menu: 0.4, bundle: 0.4, poster: 0.62 };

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
  const headerPictures: PictureBlock[] = [];
  let y = MARGIN;
  const picture = (kind: 'logo' | 'photo', src: string, width: number, boxHeight: number, part: string) => {
    if (y + boxHeight > height - MARGIN)
      throw stop(`${part}이 출력 안전영역을 넘습니다. 글자 크기나 내용을 조정해주세요.`);
    const left = a.align === 'center' ? (PAGE_WIDTH - width) / 2 : MARGIN;
    const block = { kind, src, x: left, y, width, height: boxHeight };
    y += boxHeight + gap / 2;
    return block;
  };
  if (doc.logo) headerPictures.push(picture('logo', doc.logo, LOGO_BOX.width, LOGO_BOX.height, '로고 그림'));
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
  // The photo belongs to the first page, under the header.
  const footerLines = doc.footer.trim() ? wrap(doc.footer.trim(), body, SAFE_WIDTH) : [];
  const bottom = height - MARGIN - footerLines.length * body * LINE;
  let firstTop = top;
  let photo: PictureBlock | null = null;
  if (doc.photo) {
    y = top;
    photo = picture('photo', doc.photo, SAFE_WIDTH, SAFE_WIDTH * PHOTO_SHARE[doc.layout], '사진');
    if (photo.y + photo.height > bottom)
      throw stop('사진이 출력 안전영역을 넘습니다. 글자 크기나 내용을 조정해주세요.');
    firstTop = y + gap / 2;
  }
  if (firstTop >= bottom) throw stop('문구이 출력 안전영역을 넘습니다. 글자 크기나 내용을 조정해주세요.');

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

  const pages: TextBlock[][] = [];
  let current: TextBlock[] = [...header];
  y = firstTop;
  for (const item of doc.items) {
    let placed = itemBlocks(item, y);
    if (placed.end - gap > bottom) {
      if (y === top) throw stop(`‘${item.name}’의 설명이 한 쪽을 넘습니다. 글자 크기나 설명을 줄여주세요.`);
      pages.push(current);
      current = [...header];
      y = top;
      placed = itemBlocks(item, y);
      if (placed.end - gap > bottom)
        throw stop(`‘${item.name}’의 설명이 한 쪽을 넘습니다. 글자 크기나 설명을 줄여주세요.`);
    }
    current.push(...placed.blocks);
    y = placed.end;
  }
  pages.push(current);
  let footerY = bottom;
  const footer: TextBlock[] = footerLines.map((text) => {
    const block: TextBlock = { text, x, y: footerY + body, size: body, weight: 400, color: '#555555', align };
    footerY += body * LINE;
    return block;
  });
  return pages.map((blocks, index) => ({
    height,
    blocks: [...blocks, ...footer],
    pictures: [...headerPictures, ...(index === 0 && photo ? [photo] : [])],
  }));
}
