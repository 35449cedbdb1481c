/**
 * The size of the detailed chart's drawing at 100 %: the whole drawing inside the plane the
 * window leaves it, so a small window shows the body whole instead of cutting it off.
 */
import { useLayoutEffect, useRef, useState } from 'preact/hooks';

/** The drawing's width at 100 % in a large window. */
export const NATURAL_DRAWING_WIDTH = 360;
/** Below this the marks become too small to place: the plane scrolls instead. */
export const SMALLEST_DRAWING_WIDTH = 140;
/** The overview's drawings are only looked at (a click opens one large): they may be smaller. */
export const SMALLEST_OVERVIEW_WIDTH = 60;

/**
 * The width at which a drawing of `aspect` (width / height) fits `room` (the plane's inner box):
 * at most the natural width, never below `smallest`. Before the image is known, the natural width.
 */
export function fittedDrawingWidth(
  room: { width: number; height: number } | null,
  aspect: number | null,
  smallest = SMALLEST_DRAWING_WIDTH,
): number {
  if (!room || !aspect || !(aspect > 0)) return NATURAL_DRAWING_WIDTH;
  const width = Math.min(NATURAL_DRAWING_WIDTH, room.width, room.height * aspect);
  return Math.max(smallest, Math.floor(width));
}

/**
 * The plane's ref, the fitted width, and the setter the canvas reports its image's aspect to;
 * `shown` tells when the plane is in the page (it is measured each time it appears).
 */
export function usePlaneFit(shown: boolean, smallest = SMALLEST_DRAWING_WIDTH) {
  const plane = useRef<HTMLDivElement>(null);
  const [room, setRoom] = useState<{ width: number; height: number } | null>(null);
  const [aspect, setAspect] = useState<number | null>(null);
  useLayoutEffect(() => {
    const element = plane.current;
    if (!element) return;
    const measure = () => {
      const style = getComputedStyle(element);
      const padX = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
      const padY = parseFloat(style.paddingTop) + parseFloat(style.paddingBottom);
      const next = { width: element.clientWidth - padX, height: element.clientHeight - padY };
      setRoom((held) => (held && held.width === next.width && held.height === next.height ? held : next));
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [shown]);
  return { plane, width: fittedDrawingWidth(room, aspect, smallest), onAspect: setAspect };
}
