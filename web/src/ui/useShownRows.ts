/**
 * A long list drawn a page of rows at a time: the rows above a sentinel row are drawn, and the
 * next page joins them when the sentinel comes near the view. A new list starts again from its top.
 */
import { useEffect, useRef, useState } from 'preact/hooks';

/** Rows of a page: about as many as a window's height shows of the shortest table row. */
export function pageRows(): number {
  const height = typeof window !== 'undefined' && window.innerHeight > 0 ? window.innerHeight : 960;
  return Math.max(10, Math.ceil(height / 40));
}

export interface ShownRows<T> {
  rows: T[];
  /** Rows remain below the drawn ones: draw the sentinel after the rows. */
  more: boolean;
  sentinel: { current: HTMLTableRowElement | null };
}

export function useShownRows<T>(list: T[]): ShownRows<T> {
  const [page] = useState(pageRows);
  const [state, setState] = useState({ list, count: page });
  const count = state.list === list ? state.count : page;
  const sentinel = useRef<HTMLTableRowElement>(null);
  const observing = typeof IntersectionObserver !== 'undefined';
  const more = observing && list.length > count;

  useEffect(() => {
    const target = sentinel.current;
    if (!more || !target) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) setState({ list, count: count + page });
      },
      { rootMargin: '100% 0px' },
    );
    observer.observe(target);
    return () => observer.disconnect();
  }, [list, count, more, page]);

  return { rows: more ? list.slice(0, count) : list, more, sentinel };
}
