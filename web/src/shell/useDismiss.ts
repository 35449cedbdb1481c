/**
 * A pop-up of the menu bar (the 파일 menu, the signed-in name's menu) closes as a menu does: on
 * Escape and on a press anywhere outside it.
 *
 * The listeners stay on the document for as long as the menu bar is drawn, and ask `isOpen` at
 * the moment of the key or press: a pop-up is on screen as soon as the browser draws it (a
 * `<details>` opens before the page hears of it), and an Escape or a press that comes before the
 * page's next frame closes it too.
 */
import type { RefObject } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

export function useDismiss(root: RefObject<HTMLElement>, isOpen: () => boolean, close: () => void) {
  const latest = useRef({ isOpen, close });
  latest.current = { isOpen, close };
  useLayoutEffect(() => {
    const press = (event: Event) => {
      if (!latest.current.isOpen()) return;
      if (root.current && !root.current.contains(event.target as Node)) latest.current.close();
    };
    const key = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || !latest.current.isOpen()) return;
      const focusInside = root.current?.contains(document.activeElement) ?? false;
      latest.current.close();
      // Focus stays on the menu's own button, not on the item that is gone.
      if (focusInside) root.current?.querySelector<HTMLElement>('summary, button')?.focus();
    };
    document.addEventListener('pointerdown', press, true);
    document.addEventListener('keydown', key, true);
    return () => {
      document.removeEventListener('pointerdown', press, true);
      document.removeEventListener('keydown', key, true);
    };
  }, []);
}
