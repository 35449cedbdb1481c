/**
 * Freezing a window while the program exits: the private surface becomes inert and
 * hidden from assistive technology, every dialog and modal (also those opened
 * meanwhile) becomes inert, key presses never reach the page, and a status panel
 * covers it all. Unfreezing restores exactly what was there.
 */
import { createStore } from '../state/store';

export const FREEZE_TITLE = '프로그램을 안전하게 종료하고 있습니다';
export const FREEZE_TEXT = '기록 연결 서비스를 닫고 있습니다. 창이 닫힐 때까지 잠시 기다려 주세요.';

const MODAL_SELECTOR = 'dialog, [aria-modal="true"]';

export const windowFrozen = createStore(false);

interface Saved {
  element: Element;
  inert: boolean;
  ariaHidden: string | null;
}

let active: {
  saved: Saved[];
  observer: MutationObserver | null;
  panel: HTMLElement;
  swallow: (event: KeyboardEvent) => void;
} | null = null;

function surface(): HTMLElement | null {
  return document.getElementById('root');
}

function makeInert(element: Element, saved: Saved[], hide: boolean): void {
  if (saved.some((entry) => entry.element === element)) return;
  const html = element as HTMLElement;
  saved.push({ element, inert: html.inert === true, ariaHidden: element.getAttribute('aria-hidden') });
  html.inert = true;
  if (hide) element.setAttribute('aria-hidden', 'true');
}

export function freezeWindow(): void {
  if (active) return;
  const saved: Saved[] = [];
  const root = surface();
  if (root) makeInert(root, saved, true);
  for (const modal of document.querySelectorAll(MODAL_SELECTOR)) makeInert(modal, saved, false);
  const observer =
    typeof MutationObserver === 'function'
      ? new MutationObserver(() => {
          if (!active) return;
          for (const modal of document.querySelectorAll(MODAL_SELECTOR)) makeInert(modal, active.saved, false);
        })
      : null;
  observer?.observe(document.body, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ['open', 'aria-modal'],
  });
  const swallow = (event: KeyboardEvent) => {
    event.preventDefault();
    event.stopImmediatePropagation();
  };
  window.addEventListener('keydown', swallow, true);
  window.addEventListener('keyup', swallow, true);
  const panel = document.createElement('div');
  panel.className = 'qv-exit-freeze';
  panel.setAttribute('role', 'status');
  const title = document.createElement('strong');
  title.textContent = FREEZE_TITLE;
  const text = document.createElement('p');
  text.textContent = FREEZE_TEXT;
  panel.append(title, text);
  document.body.append(panel);
  active = { saved, observer, panel, swallow };
  windowFrozen.set(true);
}

export function unfreezeWindow(): void {
  if (!active) return;
  const { saved, observer, panel, swallow } = active;
  active = null;
  observer?.disconnect();
  window.removeEventListener('keydown', swallow, true);
  window.removeEventListener('keyup', swallow, true);
  panel.remove();
  for (const entry of saved.reverse()) {
    (entry.element as HTMLElement).inert = entry.inert;
    if (entry.ariaHidden === null) entry.element.removeAttribute('aria-hidden');
    else entry.element.setAttribute('aria-hidden', entry.ariaHidden);
  }
  windowFrozen.set(false);
}
