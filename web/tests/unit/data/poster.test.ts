import { describe, expect, it } from 'vitest';
import {
  layout,
  newDocument,
  pageHeight,
  priceText,
  unitsPerPoint,
  type PosterItem,
} from '../../../src/data/programs/poster';

const item = (fields: Partial<PosterItem> = {}): PosterItem => ({
  id: 'i',
  name: '전신 케어',
  category: '체형',
  description: '',
  composition: '',
  durationMinutes: 60,
  priceKRW: 80_000,
  priceLabel: '1회',
  ...fields,
});

describe('poster layout', () => {
  it('writes prices and ranges as the shop reads them', () => {
    const table: [Partial<PosterItem>, string][] = [
      [{ priceDisplay: { min: 60_000, max: 120_000 } }, '6만~12만원'],
      [{ priceDisplay: { min: 65_000, max: 120_000 } }, '65,000~120,000원'],
      [{ priceDisplay: { min: 120_000, max: 65_000 } }, '가격대 확인 필요'],
      [{ priceDisplay: { min: 50_000, max: 50_000 } }, '50,000원'],
      [{ priceDisplay: { min: null, max: 50_000 } }, '가격대 미입력'],
      [{ priceDisplay: { min: 5_000, max: 20_000 } }, '5,000~20,000원'],
      [{}, '80,000원'],
      [{ priceKRW: null }, '가격 미입력'],
    ];
    for (const [fields, text] of table) expect(priceText(item(fields)), JSON.stringify(fields)).toBe(text);
  });

  it('converts points to units by the page width in millimetres', () => {
    expect(unitsPerPoint('a3-portrait')).toBeCloseTo((25.4 / 72) * (1000 / 297), 6);
    expect(pageHeight('a3-portrait')).toBeCloseTo((1000 * 420) / 297, 6);
  });

  it('flows items onto new pages and stops on a price range that cannot be shown or an item longer than a page', () => {
    const doc = {
      ...newDocument('라온 바디'),
      items: Array.from({ length: 30 }, (_, i) => item({ id: `i${i}`, name: `프로그램 ${i + 1}` })),
    };
    const pages = layout(doc);
    expect(pages.length).toBeGreaterThan(1);
    for (const page of pages) {
      expect(page.blocks[0].text).toBe('라온 바디');
      for (const block of page.blocks) expect(block.y).toBeLessThanOrEqual(page.height - 62 + 0.001);
    }
    const names = pages.flatMap((p) => p.blocks.filter((b) => /^프로그램 \d/.test(b.text)).map((b) => b.text));
    expect(names).toHaveLength(30);
    expect(() => layout({ ...doc, items: [item({ priceDisplay: { min: 120_000, max: 65_000 } })] })).toThrow(
      expect.objectContaining({ code: 'DESIGN_OUTPUT_STOPPED' }),
    );
    const long = item({ name: '긴 설명', description: '아주 긴 설명 '.repeat(2000) });
    expect(() => layout({ ...doc, items: [long] })).toThrow(
      '‘긴 설명’의 설명이 한 쪽을 넘습니다. 글자 크기나 설명을 줄여주세요.',
    );
    const huge = { ...doc, appearance: { ...doc.appearance, titlePt: 4000 } };
    expect(() => layout(huge)).toThrow(/출력 안전영역을 넘습니다/);
  });
});
