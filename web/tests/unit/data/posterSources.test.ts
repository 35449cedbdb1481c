import { describe, expect, it } from 'vitest';
import {
  itemFromBundle,
  itemFromProgram,
  layout,
  newDocument,
  normalizeDocument,
  SAFE_WIDTH,
} from '../../../src/data/programs/poster';
import { keptSize, pictureFileProblem, PICTURE_MESSAGES } from '../../../src/data/programs/posterPictures';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const programs = [
  {
    id: 'P1',
    storeId: 'S',
    name: '전신 케어',
    category: '체형',
    description: '림프 순환',
    duration: 60,
    price: 80_000,
    revision: 3,
  },
  { id: 'P2', storeId: 'S', name: '얼굴 리프팅', category: '얼굴', duration: 50, price: 70_000, revision: 1 },
  { id: 'PH', storeId: 'S', name: '숨김', active: false, price: 1 },
  { id: 'PD', storeId: 'S', name: '정리됨', deletedAt: '2026-12-01T00:00:00Z', price: 1 },
];
const bundle = {
  id: 'B1',
  storeId: 'S',
  name: '바디 10회 + 얼굴 5회',
  price: 900_000,
  revision: 2,
  slots: [
    { id: 's1', name: '바디', quantity: 10, programIds: ['P1'] },
    { id: 's2', name: '얼굴', quantity: 5, programIds: ['P1', 'P2'] },
  ],
};

describe('design items and pictures', () => {
  it('takes an item from a program or a bundle and refuses hidden or removed sources', () => {
    expect(itemFromProgram(programs[0], 'k')).toMatchObject({
      name: '전신 케어',
      category: '체형',
      description: '림프 순환',
      durationMinutes: 60,
      priceKRW: 80_000,
      priceLabel: '1회',
      source: { kind: 'program', id: 'P1', storeId: 'S', revision: 3 },
    });
    expect(itemFromBundle(bundle, programs, 'k')).toMatchObject({
      name: '바디 10회 + 얼굴 5회',
      composition: '바디 10회 (전신 케어)\n얼굴 5회 (전신 케어/얼굴 리프팅)',
      priceKRW: 900_000,
      priceLabel: '결합상품 총액',
      durationMinutes: null,
      source: { kind: 'bundle', id: 'B1', storeId: 'S', revision: 2 },
    });
    for (const gone of [programs[2], programs[3]])
      expect(() => itemFromProgram(gone, 'k')).toThrow('숨기거나 정리한 항목은 새로 적용할 수 없습니다.');
    expect(() => itemFromBundle({ ...bundle, active: false }, programs, 'k')).toThrow(/숨기거나 정리한/);
  });

  it('refuses picture files by type and size and scales the kept size to the longer side', () => {
    const files: [{ type: string; size: number }, string | null][] = [
      [{ type: 'image/png', size: 1024 }, null],
      [{ type: 'image/webp', size: 8 * 1024 * 1024 }, null],
      [{ type: 'image/jpeg', size: 8 * 1024 * 1024 + 1 }, PICTURE_MESSAGES.file],
      [{ type: 'image/gif', size: 1024 }, PICTURE_MESSAGES.file],
      [{ type: 'image/svg+xml', size: 1024 }, PICTURE_MESSAGES.file],
      [{ type: 'image/png', size: 0 }, PICTURE_MESSAGES.file],
    ];
    for (const [file, problem] of files) expect(pictureFileProblem(file), JSON.stringify(file)).toBe(problem);
    const sizes: [number, number, number, { width: number; height: number }][] = [
      [800, 600, 1000, { width: 800, height: 600 }],
      [4000, 3000, 2400, { width: 2400, height: 1800 }],
      [3000, 6000, 1000, { width: 500, height: 1000 }],
    ];
    for (const [w, h, side, kept] of sizes) expect(keptSize(w, h, side)).toEqual(kept);
  });

  it('puts the logo on every page and the photo on the first, inside the safe area', () => {
    const items = Array.from({ length: 30 }, (_, i) =>
      itemFromProgram({ ...programs[0], name: `프로그램 ${i}` }, `k${i}`),
    );
    const doc = { ...newDocument('라온'), logo: PNG, photo: PNG, items };
    const pages = layout(doc);
    expect(pages.length).toBeGreaterThan(1);
    expect(pages.map((p) => p.pictures.map((b) => b.kind))).toEqual(
      pages.map((_, i) => (i === 0 ? ['logo', 'photo'] : ['logo'])),
    );
    for (const page of pages)
      for (const picture of page.pictures) {
        expect(picture.x).toBeGreaterThanOrEqual(62);
        expect(picture.x + picture.width).toBeLessThanOrEqual(62 + SAFE_WIDTH + 0.001);
        expect(picture.y + picture.height).toBeLessThanOrEqual(page.height - 62);
      }
    // A photo on a short online page under a large title leaves no room: the output stops.
    const crowded = {
      ...doc,
      format: 'square' as const,
      layout: 'poster' as const,
      appearance: { ...doc.appearance, titlePt: 120 },
    };
    expect(() => layout(crowded)).toThrow('사진이 출력 안전영역을 넘습니다. 글자 크기나 내용을 조정해주세요.');
  });

  it('reads an older document with a font scale and drops what is not a picture', () => {
    const doc = normalizeDocument({
      id: 'D1',
      name: '봄 메뉴',
      fontScale: 1.5,
      accent: 'red',
      logo: 'data:text/html;base64,PHNjcmlwdD4=',
      photo: PNG,
      layout: 'poster',
      format: 'square',
      items: [],
    });
    expect(doc.appearance).toMatchObject({ titlePt: 72, namePt: 33, bodyPt: 21, pricePt: 33, spacing: 'normal' });
    expect([doc.accent, doc.logo, doc.photo, doc.layout, doc.format, doc.title]).toEqual([
      '#174b7d',
      null,
      PNG,
      'poster',
      'square',
      '프로그램 안내',
    ]);
  });
});
