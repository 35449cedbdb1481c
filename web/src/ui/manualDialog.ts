/**
 * The user manual's dialog, bound to a trigger button. Plain DOM so the printable page
 * and pages outside the staff application can use it too (`/user-manual.js`). Every
 * text goes in as text, never as markup.
 */
import { manualMatches, selectedAfter, type ManualDocument } from '../data/manual/document';

export interface ManualOptions {
  /** Where the overlay is added. */
  container: HTMLElement;
  /** The manual; when absent it is fetched from "./user-manual.json" without caching. */
  data?: ManualDocument;
}

export const MANUAL_LOADING = '설명서를 불러오는 중입니다.';
export const MANUAL_FAILED = '설명서를 열지 못했습니다. 창을 닫고 다시 열어주세요. 작성 중인 내용은 그대로 유지됩니다.';
export const MANUAL_NO_MATCH = '검색 결과가 없습니다. 다른 단어로 찾아보세요.';

async function fetchManual(): Promise<ManualDocument> {
  const response = await fetch('./user-manual.json', { cache: 'no-store' });
  if (!response.ok) throw new Error(`manual ${response.status}`);
  return (await response.json()) as ManualDocument;
}

function element<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attributes: Record<string, string> = {},
  text?: string,
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  if (text !== undefined) node.textContent = text;
  return node;
}

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** Binds the manual to `trigger`; the returned function unbinds it and removes an open dialog. */
export function bindUserManual(trigger: HTMLElement, options: ManualOptions): () => void {
  let bound = true;
  let close: (() => void) | null = null;

  const open = () => {
    if (!bound || close) return;
    const overlay = element('div', { class: 'qv-manual-backdrop' });
    const dialog = element('div', {
      class: 'qv-manual',
      role: 'dialog',
      'aria-modal': 'true',
      'aria-label': options.data?.title ?? '쿼베인 사용설명서',
    });
    const header = element('header', { class: 'qv-manual-head' });
    const heading = element('div');
    heading.append(element('h2', {}, '사용설명서'), element('p', {}, '고객 · 차팅 · 매출 · 동기화'));
    const closeButton = element(
      'button',
      { type: 'button', class: 'qv-ghost', 'aria-label': '사용설명서 닫기' },
      '닫기',
    );
    header.append(heading, closeButton);
    const search = element('input', {
      type: 'search',
      class: 'qv-manual-search',
      'aria-label': '사용설명서 검색',
      placeholder: '설명서 검색 · 예: 저장, 환불, 오류',
    });
    const toc = element('nav', { class: 'qv-manual-toc', 'aria-label': '설명서 목차' });
    const content = element('article', {
      class: 'qv-manual-content',
      'aria-label': '선택한 사용 안내',
      tabindex: '-1',
    });
    content.append(element('p', {}, MANUAL_LOADING));
    const body = element('div', { class: 'qv-manual-body' });
    body.append(toc, content);
    dialog.append(header, search, body);
    overlay.append(dialog);

    let manual: ManualDocument | null = null;
    let selected: string | null = null;

    const render = () => {
      if (!manual) return;
      const matches = manualMatches(manual.sections, search.value);
      selected = selectedAfter(matches, selected);
      const list = element('ol');
      for (const section of matches) {
        const item = element('li');
        const button = element('button', { type: 'button', class: 'qv-manual-topic' }, section.title);
        if (section.id === selected) button.setAttribute('aria-current', 'true');
        button.addEventListener('click', () => {
          selected = section.id;
          render();
          content.focus();
        });
        item.append(button);
        list.append(item);
      }
      toc.replaceChildren(...(matches.length > 0 ? [list] : []));
      const section = matches.find((s) => s.id === selected);
      if (!section) {
        content.replaceChildren(element('p', { class: 'qv-manual-empty' }, MANUAL_NO_MATCH));
      } else {
        const steps = element('ol', { class: 'qv-manual-steps' });
        for (const step of section.steps) steps.append(element('li', {}, step));
        const parts: HTMLElement[] = [element('h3', {}, section.title), element('p', {}, section.summary), steps];
        if (section.notes.length > 0) {
          const aside = element('aside', { class: 'qv-manual-notes' });
          const notes = element('ul');
          for (const note of section.notes) notes.append(element('li', {}, note));
          aside.append(element('h4', {}, '함께 확인하세요'), notes);
          parts.push(aside);
        }
        content.replaceChildren(...parts);
      }
      content.scrollTop = 0;
    };

    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        close?.();
        return;
      }
      if (event.key !== 'Tab') return;
      const focusable = [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
        (node) => node.getClientRects().length > 0,
      );
      if (focusable.length === 0) return;
      const first = focusable[0];
      const last = focusable[focusable.length - 1];
      const active = document.activeElement;
      if (event.shiftKey && (active === first || !dialog.contains(active))) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (active === last || !dialog.contains(active))) {
        event.preventDefault();
        first.focus();
      }
    };

    close = () => {
      overlay.remove();
      close = null;
      if (trigger.isConnected && !trigger.closest('[inert]')) trigger.focus();
    };
    closeButton.addEventListener('click', () => close?.());
    overlay.addEventListener('click', (event) => {
      if (event.target === overlay) close?.();
    });
    overlay.addEventListener('keydown', onKey);
    search.addEventListener('input', render);

    options.container.append(overlay);
    closeButton.focus();

    const load = options.data ? Promise.resolve(options.data) : fetchManual();
    const shownOverlay = overlay;
    load.then(
      (document) => {
        // A load that ends after the dialog was closed is dropped.
        if (!shownOverlay.isConnected) return;
        manual = document;
        dialog.setAttribute('aria-label', document.title);
        render();
      },
      () => {
        if (!shownOverlay.isConnected) return;
        content.replaceChildren(element('p', { class: 'qv-alert', role: 'alert' }, MANUAL_FAILED));
      },
    );
  };

  trigger.addEventListener('click', open);
  return () => {
    bound = false;
    trigger.removeEventListener('click', open);
    close?.();
  };
}
