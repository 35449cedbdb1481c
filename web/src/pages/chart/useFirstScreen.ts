/**
 * How many records of a long chart to render: a first screen's worth at once, then, right after
 * that screen is painted, all of them. The first records show before the others are built; the
 * rendered page ends the same as a page rendered whole.
 */
import { useLayoutEffect, useState } from 'preact/hooks';

/** More records than a tall window shows at once. */
export const FIRST_SCREEN_RECORDS = 12;

export function useFirstScreen(total: number): number {
  const [all, setAll] = useState(false);
  const waiting = !all && total > FIRST_SCREEN_RECORDS;
  // The rest is built in the task after the frame that paints the first screen. The frame is asked
  // for as the first screen is committed (a layout effect), not from an effect: effects run after a
  // frame of their own, so the rest would wait for a second frame. (Nor when the page's other
  // opening work goes idle: a busy window never is.)
  useLayoutEffect(() => {
    if (!waiting) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setAll(true), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      if (timer !== null) clearTimeout(timer);
    };
  }, [waiting]);
  return all ? total : Math.min(total, FIRST_SCREEN_RECORDS);
}
