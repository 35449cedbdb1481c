/**
 * The paragraph editor of one chart record: an editable area whose block elements are
 * the paragraphs (id and format as data attributes). Typing is read back from the
 * area; line breaks, pastes and phrases are inserted through the record's paragraphs,
 * so every paragraph keeps its id and format.
 */
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { BLOCK_COLORS, insertText, readSize, type Block, type BlockColor } from '../../data/chart/document';
import { abbreviationCandidates, wordBeforeCaret, type Macro } from '../../data/chart/macros';
import { useTypingReport } from '../../ui/typing';

export interface Caret {
  block: number;
  offset: number;
}

export interface Selection {
  start: Caret;
  end: Caret;
}

export interface BlockEditorHandle {
  /** The record whose paragraphs the editor holds. */
  recordId: string;
  insert(text: string): void;
  selection(): Selection;
  /** Takes the focus with the caret at the end of the text and brings the record into view. */
  focus(): void;
}

interface Props {
  recordId: string;
  blocks: Block[];
  editable: boolean;
  macros: Macro[];
  expand: (text: string) => string;
  onBlocks: (blocks: Block[]) => void;
  onKey: (event: KeyboardEvent) => boolean;
  onSelection?: (selection: Selection) => void;
  handle?: { current: BlockEditorHandle | null };
}

function render(area: HTMLElement, blocks: Block[]): void {
  area.replaceChildren(
    ...blocks.map((block) => {
      const element = document.createElement('div');
      element.className = 'qv-block';
      element.dataset.id = block.id;
      element.dataset.bold = String(block.bold);
      element.dataset.color = block.color;
      element.dataset.size = String(block.size);
      element.style.fontWeight = block.bold ? '700' : '400';
      element.style.color = BLOCK_COLORS[block.color];
      element.style.fontSize = `${block.size}px`;
      if (block.text === '') element.append(document.createElement('br'));
      else element.textContent = block.text;
      return element;
    }),
  );
}

/** Whether `node` is one of the area's paragraph elements (or a block the engine made in it). */
function isBlock(node: Node): boolean {
  return node.nodeName === 'DIV' || node.nodeName === 'P';
}

/** A paragraph element without text, which shows a line break. */
function emptyBlock(node: Node | null): node is HTMLElement {
  return node !== null && isBlock(node) && (node.textContent ?? '') === '';
}

/**
 * Moves what the engine put directly into the area, beside the paragraphs (text typed with the
 * caret between them), into a paragraph: the empty one it stands next to, else a new paragraph
 * with its neighbour's format. The caret stays in the text it was in.
 */
function gatherStray(area: HTMLElement): void {
  const runs: Node[][] = [];
  let run: Node[] = [];
  for (const child of Array.from(area.childNodes)) {
    if (isBlock(child)) {
      if (run.length > 0) runs.push(run);
      run = [];
    } else run.push(child);
  }
  if (run.length > 0) runs.push(run);
  const holding = runs.filter((nodes) =>
    nodes.some((node) => node.nodeName === 'BR' || (node.textContent ?? '') !== ''),
  );
  if (holding.length === 0) return;
  const selection = window.getSelection();
  const caret =
    selection && selection.rangeCount > 0 ? { node: selection.focusNode, offset: selection.focusOffset } : null;
  for (const nodes of holding) {
    const next = nodes[nodes.length - 1].nextSibling;
    const previous = nodes[0].previousSibling;
    let target: HTMLElement;
    if (emptyBlock(next)) target = next;
    else if (emptyBlock(previous)) target = previous;
    else {
      target = document.createElement('div');
      target.className = 'qv-block';
      const neighbour = (next ?? previous) as HTMLElement | null;
      if (neighbour) {
        for (const key of ['bold', 'color', 'size']) {
          if (neighbour.dataset[key] !== undefined) target.dataset[key] = neighbour.dataset[key];
        }
        target.style.cssText = neighbour.style.cssText;
      }
      area.insertBefore(target, next);
    }
    // The empty paragraph's line break goes: the text now holds the line.
    target.replaceChildren(...nodes);
  }
  if (caret?.node && caret.node !== area && area.contains(caret.node)) selection!.collapse(caret.node, caret.offset);
}

/** The lines of a block element: its text, split where the browser put breaks or nested blocks. */
function linesOf(element: Element): string[] {
  const lines = [''];
  const walk = (node: Node) => {
    for (const child of Array.from(node.childNodes)) {
      if (child.nodeType === Node.TEXT_NODE) lines[lines.length - 1] += child.textContent ?? '';
      else if (child.nodeName === 'BR') {
        if (child.nextSibling) lines.push('');
      } else if (child.nodeName === 'DIV' || child.nodeName === 'P') {
        if (lines[lines.length - 1] !== '') lines.push('');
        walk(child);
      } else walk(child);
    }
  };
  walk(element);
  return lines;
}

/** The paragraphs as the area shows them now. */
function readBack(area: HTMLElement, previous: Block[], caretBlock: number): Block[] {
  const used = new Set<string>();
  const fallback = previous[Math.min(caretBlock, previous.length - 1)] ?? previous[0];
  const blocks: Block[] = [];
  const children = Array.from(area.children);
  const elements = children.length > 0 ? children : [area];
  for (const element of elements) {
    const data = (element as HTMLElement).dataset ?? {};
    const format = {
      bold: data.bold !== undefined ? data.bold === 'true' : (fallback?.bold ?? false),
      color: (data.color === 'blue' || data.color === 'red' || data.color === 'ink'
        ? data.color
        : (fallback?.color ?? 'ink')) as BlockColor,
      size: data.size !== undefined ? readSize(Number(data.size)) : (fallback?.size ?? 16),
    };
    linesOf(element).forEach((text, index) => {
      let id = index === 0 && data.id ? data.id : '';
      if (!id || used.has(id)) id = crypto.randomUUID();
      used.add(id);
      blocks.push({ id, text, ...format });
    });
  }
  return blocks.length > 0 ? blocks : [{ id: crypto.randomUUID(), text: '', bold: false, color: 'ink', size: 16 }];
}

function caretOf(area: HTMLElement, node: Node | null, offset: number): Caret {
  const children = Array.from(area.children);
  let index = children.findIndex((child) => node !== null && (child === node || child.contains(node)));
  if (index === -1) return { block: 0, offset: 0 };
  const range = document.createRange();
  range.setStart(children[index], 0);
  try {
    range.setEnd(node as Node, offset);
  } catch {
    return { block: index, offset: 0 };
  }
  return { block: index, offset: range.toString().length };
}

function placeCaret(area: HTMLElement, caret: Caret): void {
  const element = area.children[caret.block];
  if (!element) return;
  const selection = window.getSelection();
  if (!selection) return;
  const range = document.createRange();
  const text = element.firstChild;
  if (text && text.nodeType === Node.TEXT_NODE)
    range.setStart(text, Math.min(caret.offset, text.textContent?.length ?? 0));
  else range.setStart(element, 0);
  range.collapse(true);
  selection.removeAllRanges();
  selection.addRange(range);
  // Keep the caret visible with a margin inside the scrolling area.
  (element as HTMLElement).scrollIntoView?.({ block: 'nearest' });
}

export function BlockEditor(props: Props) {
  const area = useRef<HTMLDivElement>(null);
  const shown = useRef<Block[] | null>(null);
  const lastSelection = useRef<Selection>({ start: { block: 0, offset: 0 }, end: { block: 0, offset: 0 } });
  const pendingCaret = useRef<Caret | null>(null);
  const composing = useRef(false);
  const [candidates, setCandidates] = useState<{
    macros: Macro[];
    highlight: number;
    start: number;
    block: number;
  } | null>(null);
  const latest = useRef(props);
  latest.current = props;
  // What is typed reaches the record when the keys pause, each key's paragraphs in turn (one
  // step of undo each), and at once before anything else can act on the record.
  const typing = useTypingReport<Block[]>((typed) => {
    for (const blocks of typed) latest.current.onBlocks(blocks);
  });
  /** The paragraphs as typed, reported or not. */
  const blocksNow = () => {
    const kept = typing.kept();
    return kept.length > 0 ? kept[kept.length - 1] : latest.current.blocks;
  };

  // The area is written only when the paragraphs differ from what it shows, so typing keeps its
  // caret; while typing is not reported yet, the area holds the newer paragraphs.
  useLayoutEffect(() => {
    const element = area.current;
    if (!element) return;
    if (shown.current !== props.blocks && typing.kept().length === 0) {
      const current = shown.current;
      const same = current !== null && JSON.stringify(current) === JSON.stringify(props.blocks);
      if (!same) render(element, props.blocks);
      shown.current = props.blocks;
    }
    if (pendingCaret.current) {
      placeCaret(element, pendingCaret.current);
      pendingCaret.current = null;
    }
  });

  useEffect(() => () => typing.flush(), [props.recordId]);

  const selection = (): Selection => {
    const element = area.current;
    const current = window.getSelection();
    if (!element || !current || current.rangeCount === 0 || !element.contains(current.anchorNode)) {
      return lastSelection.current;
    }
    const range = current.getRangeAt(0);
    const start = caretOf(element, range.startContainer, range.startOffset);
    const end = caretOf(element, range.endContainer, range.endOffset);
    lastSelection.current = { start, end };
    props.onSelection?.(lastSelection.current);
    return lastSelection.current;
  };

  const insertAt = (start: Caret, end: Caret, text: string) => {
    const blocks = blocksNow();
    typing.flush();
    const { onBlocks } = latest.current;
    const result = insertText(blocks, start, end, text);
    pendingCaret.current = result.caret;
    lastSelection.current = { start: result.caret, end: result.caret };
    onBlocks(result.blocks);
  };

  const insert = (text: string) => {
    const current = selection();
    insertAt(current.start, current.end, text);
    setCandidates(null);
  };

  const focus = () => {
    const element = area.current;
    if (!element) return;
    element.focus({ preventScroll: true });
    const blocks = blocksNow();
    const last = Math.max(0, blocks.length - 1);
    placeCaret(element, { block: last, offset: blocks[last]?.text.length ?? 0 });
    lastSelection.current = selection();
    // The record's head line too, not only the paragraph the caret is in.
    (element.closest('.qv-record') ?? element).scrollIntoView({ block: 'nearest' });
  };

  if (props.handle) props.handle.current = { recordId: props.recordId, insert, selection, focus };

  const refreshCandidates = (blocks: Block[] = blocksNow()) => {
    const current = selection();
    if (composing.current || current.start.block !== current.end.block || current.start.offset !== current.end.offset) {
      setCandidates(null);
      return;
    }
    const block = blocks[current.start.block];
    const word = block ? wordBeforeCaret(block.text, current.start.offset) : null;
    const found = word ? abbreviationCandidates(word.word, latest.current.macros) : [];
    setCandidates(
      found.length > 0 && word ? { macros: found, highlight: -1, start: word.start, block: current.start.block } : null,
    );
  };

  const onInput = () => {
    const element = area.current;
    if (!element || composing.current) return;
    gatherStray(element);
    const current = selection();
    const blocks = readBack(element, blocksNow(), current.start.block);
    shown.current = blocks;
    typing.type(blocks);
    // The props still hold the paragraphs before this input until the next render.
    refreshCandidates(blocks);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.isComposing || composing.current) return;
    if (candidates) {
      if (event.key === 'ArrowDown') {
        event.preventDefault();
        setCandidates({ ...candidates, highlight: (candidates.highlight + 1) % candidates.macros.length });
        return;
      }
      if (event.key === 'Escape') {
        event.preventDefault();
        setCandidates(null);
        return;
      }
      if (event.key === 'Enter' && candidates.highlight >= 0) {
        event.preventDefault();
        const macro = candidates.macros[candidates.highlight];
        const current = selection();
        insertAt({ block: candidates.block, offset: candidates.start }, current.end, latest.current.expand(macro.text));
        setCandidates(null);
        return;
      }
    }
    if (latest.current.onKey(event)) {
      event.preventDefault();
      return;
    }
    if (event.key === 'Enter') {
      event.preventDefault();
      insert('\n');
    }
  };

  return (
    <div class="qv-editor-wrap">
      <div
        ref={area}
        class="qv-editor"
        role="textbox"
        aria-multiline="true"
        aria-label="차트 글"
        contentEditable={props.editable}
        spellcheck={false}
        onInput={onInput}
        onKeyDown={onKeyDown}
        onKeyUp={(event) => {
          if (!['ArrowDown', 'Enter', 'Escape'].includes(event.key)) selection();
        }}
        onMouseUp={() => selection()}
        onCompositionStart={() => {
          composing.current = true;
        }}
        onCompositionEnd={() => {
          composing.current = false;
          onInput();
        }}
        onPaste={(event) => {
          event.preventDefault();
          insert(event.clipboardData?.getData('text/plain') ?? '');
        }}
        onDrop={(event) => event.preventDefault()}
      />
      {candidates && (
        <ul class="qv-candidates" role="listbox" aria-label="약어 선택 · ↓ 후 Enter">
          <li class="qv-candidates-title">약어 선택 · ↓ 후 Enter</li>
          {candidates.macros.map((macro, index) => (
            <li key={macro.id} role="option" aria-selected={index === candidates.highlight}>
              <strong>{macro.alias}</strong> {macro.text.split('\n')[0]}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
