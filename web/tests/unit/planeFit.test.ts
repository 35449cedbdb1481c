import { describe, expect, it } from 'vitest';
import {
  NATURAL_DRAWING_WIDTH,
  SMALLEST_DRAWING_WIDTH,
  SMALLEST_OVERVIEW_WIDTH,
  fittedDrawingWidth,
} from '../../src/pages/chart/planeFit';

describe('the detailed chart drawing fits its plane', () => {
  it.each([
    ['a large plane keeps the natural width', { width: 800, height: 900 }, 0.5, NATURAL_DRAWING_WIDTH],
    ['a short plane gives the width its height allows', { width: 800, height: 400 }, 0.5, 200],
    ['a narrow plane gives its own width', { width: 250, height: 900 }, 0.5, 250],
    ['a tiny plane stops at the smallest width', { width: 800, height: 100 }, 0.5, SMALLEST_DRAWING_WIDTH],
    ['fractions round down so the drawing never overflows', { width: 800, height: 301 }, 0.5, 150],
    ['before the image is known', { width: 800, height: 300 }, null, NATURAL_DRAWING_WIDTH],
    ['before the plane is measured', null, 0.5, NATURAL_DRAWING_WIDTH],
    ['an unreadable aspect', { width: 800, height: 300 }, Number.NaN, NATURAL_DRAWING_WIDTH],
  ])('%s', (_, room, aspect, width) => {
    expect(fittedDrawingWidth(room, aspect)).toBe(width);
  });

  it('an overview drawing may be smaller than a drawing to mark, but not smaller than its own floor', () => {
    expect(fittedDrawingWidth({ width: 200, height: 150 }, 2 / 3, SMALLEST_OVERVIEW_WIDTH)).toBe(100);
    expect(fittedDrawingWidth({ width: 200, height: 30 }, 2 / 3, SMALLEST_OVERVIEW_WIDTH)).toBe(
      SMALLEST_OVERVIEW_WIDTH,
    );
  });
});
