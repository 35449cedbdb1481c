/**
 * A pop-up of the menu bar (the 파일 menu, the signed-in name's menu) closes as a menu does: on
 * Escape and on a press anywhere outside it.
 */
import type { RefObject } from 'preact';
import { useEffect } from 'preact/hooks';

export function useDismiss(root: RefObject<HTMLElement>, open: boolean, close: () => void) {
  useEffect(() => {
    if (!open) return;
    const press = (event: Event) => {
      if (root.current && !root.current.contains(event.target as Node)) close();
    };
    const key = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      const focusInside = root.current?.contains(document.activeElement) ?? false;
      close();
      // Focus stays on the menu's own button, not on the item that is gone.
      if (focusInside) root.current?.querySelector<HTMLElement>('summary, button')?.focus();
    };
    document.addEventListener('pointerdown', press, true);
    document.addEventListener('keydown', key, true);
    return () => {
      document.removeEventListener('pointerdown', press, true);
      document.removeEventListener('keydown', key, true);
    };
  }, [open]);
}
