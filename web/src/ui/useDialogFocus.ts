/**
 * The focus and keys of a dialog drawn by the page: when it opens, its first field takes the focus
 * (a field marked `autofocus` first; without a field, the dialog itself), so what is typed at once
 * goes there; when it closes, the control that had the focus before it opened gets it back; Escape
 * asks it to close through `close`, the same way as its close button. Once something was typed or
 * chosen in it (beyond a search), Escape closes only a dialog whose close asks before it drops the input
 * (`closeAsks`); any other leaves the input in place, so a stray key loses nothing.
 *
 * The page's own `autofocus` attribute cannot do this: the engine honours it once per page load,
 * so a dialog opened a second time kept the focus on the button behind it.
 */
import type { RefObject } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { focusBack } from './showFocus';

/** The dialogs on screen, the one on top last. */
const OPEN_DIALOGS = 'dialog[open], [aria-modal="true"]';
const FIELDS =
  'input:not([type="hidden"]):not([disabled]), select:not([disabled]), textarea:not([disabled]), [contenteditable="true"]';

function shown(element: Element): boolean {
  return element.getClientRects().length > 0 && !element.closest('[inert]');
}

/** The field a dialog opens on: the one marked `autofocus`, else its first field; null without one. */
export function firstField(dialog: HTMLElement): HTMLElement | null {
  const marked = [...dialog.querySelectorAll<HTMLElement>('[autofocus]')].find(shown);
  if (marked) return marked;
  return [...dialog.querySelectorAll<HTMLElement>(FIELDS)].find(shown) ?? null;
}

export interface DialogFocusOptions {
  /** Closes the dialog, as its close button does; without it Escape does nothing. */
  close?: () => void;
  /** The close waits for a running operation: Escape does nothing meanwhile. */
  closeDisabled?: boolean;
  /** `close` asks before it drops typed input: Escape may call it after typing too. */
  closeAsks?: boolean;
}

export function useDialogFocus(dialog: RefObject<HTMLElement>, options: DialogFocusOptions) {
  const latest = useRef(options);
  latest.current = options;

  // Before the next key press: keys typed right after the press that opened the dialog count.
  useLayoutEffect(() => {
    const element = dialog.current;
    if (!element) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const target = firstField(element);
    if (target) target.focus();
    else {
      if (!element.hasAttribute('tabindex')) element.setAttribute('tabindex', '-1');
      element.focus();
    }

    let typed = false;
    const onInput = (event: Event) => {
      // A search typed to find something is no input to keep.
      if (!(event.target instanceof HTMLInputElement && event.target.type === 'search')) typed = true;
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented || event.isComposing) return;
      const { close, closeDisabled, closeAsks } = latest.current;
      if (!close || closeDisabled || (typed && !closeAsks)) return;
      // Only the dialog on top closes, and not one the key was meant for inside another.
      const open = document.querySelectorAll(OPEN_DIALOGS);
      if (open[open.length - 1] !== element) return;
      event.preventDefault();
      close();
    };
    element.addEventListener('input', onInput);
    element.addEventListener('change', onInput);
    document.addEventListener('keydown', onKey);
    return () => {
      element.removeEventListener('input', onInput);
      element.removeEventListener('change', onInput);
      document.removeEventListener('keydown', onKey);
      focusBack(element, opener);
    };
  }, []);
}
