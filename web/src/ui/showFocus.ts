/**
 * Moving the focus to where the user types or looks next, as a keyboard move would show it: the
 * element comes into sight (with what belongs to it, a form or the message about it), takes the
 * focus and shows the focus mark until it loses the focus.
 *
 * The mark is the page's own: the engine draws its focus ring (`:focus-visible`) only for a focus
 * the keyboard moved, so a button the page focused after a click looked like every other, and a
 * focus moved by `focus()` alone scrolls only the element itself into sight, leaving a form below
 * its first field or a message beside it out of the window.
 */
import type { RefObject } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

/** The attribute that marks an element given the focus by showFocus (styles.css draws the ring). */
export const FOCUS_MARK = 'data-focus-shown';

/**
 * Brings `along` (when given) and then `element` into sight by the least scrolling, focuses
 * `element` without a further scroll and marks it until it loses the focus.
 */
export function showFocus(element: HTMLElement, along?: Element | null): void {
  along?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  element.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  element.focus({ preventScroll: true });
  if (document.activeElement !== element) return;
  element.setAttribute(FOCUS_MARK, '');
  element.addEventListener('blur', () => element.removeAttribute(FOCUS_MARK), { once: true });
}

/**
 * Gives the focus back to `opener` when the focus is still inside `closing` (or was lost with it),
 * not when something else took it meanwhile, and only to an opener still on screen and usable. An
 * opener disabled while `closing` was open is enabled again later in the same drawing: it gets
 * the focus once that drawing is done.
 */
export function focusBack(closing: Element, opener: HTMLElement | null): void {
  const active = document.activeElement;
  const inside = active === null || active === document.body || closing.contains(active);
  if (!inside || !opener) return;
  const give = () => {
    if (opener.isConnected && !opener.closest('[inert]')) opener.focus();
  };
  if (!opener.matches(':disabled')) return give();
  queueMicrotask(() => {
    const now = document.activeElement;
    if (now === null || now === document.body) give();
  });
}

/**
 * A form the page opens in place (below a list, not over it): on opening it comes into sight with
 * its first field focused; on closing, the focus goes back to `opener`, the control that opened
 * it. The caller takes the opener when it is pressed: a control disabled while the form is open
 * has lost the focus by the time the form is drawn.
 */
export function useOpenedForm(form: RefObject<HTMLElement>, opener: HTMLElement | null): void {
  const openedBy = useRef(opener);
  useLayoutEffect(() => {
    const element = form.current;
    if (!element) return;
    const first = element.querySelector<HTMLElement>('input, select, textarea');
    if (first) showFocus(first, element);
    return () => focusBack(element, openedBy.current);
  }, []);
}

/** The control that has the focus now, for a form or panel it opens to give the focus back to. */
export function focusedControl(): HTMLElement | null {
  return document.activeElement instanceof HTMLElement && document.activeElement !== document.body
    ? document.activeElement
    : null;
}
