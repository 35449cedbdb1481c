/**
 * How many records of a long chart to render: a first screen's worth at once, then, once that
 * screen is painted and the window is idle, all of them. The first records show before the
 * others are built; the rendered page ends the same as a page rendered whole.
 */
import { useEffect, useState } from 'preact/hooks';

/** More records than a tall window shows at once. */
export const FIRST_SCREEN_RECORDS = 12;

export function useFirstScreen(total: number): number {
  const [all, setAll] = useState(false);
  const waiting = !all && total > FIRST_SCREEN_RECORDS;
  // Effects run after the browser painted the commit, so the first screen is on screen first.
  useEffect(() => {
    if (!waiting) return;
    const show = () => setAll(true);
    if (typeof requestIdleCallback === 'function') {
      const id = requestIdleCallback(show, { timeout: 50 });
      return () => cancelIdleCallback(id);
    }
    const id = setTimeout(show, 0);
    return () => clearTimeout(id);
  }, [waiting]);
  return all ? total : Math.min(total, FIRST_SCREEN_RECORDS);
}
