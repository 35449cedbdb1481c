// Keys typed quickly into the chart editor or a page's field reach the page when the keys pause,
// not one page drawing per key: keys that come faster than the page draws were queued behind its
// drawings and landed in the next field after a click. Nothing typed may be lost or put back by
// that: the page gets every key's text (each its own step of undo in the chart) at the pause, and
// at once when anything else may act on it.
import { render } from 'preact';
import { useState } from 'preact/hooks';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BlockEditor, type BlockEditorHandle } from '../../src/pages/chart/BlockEditor';
import type { Block } from '../../src/data/chart/document';
import { flushTyping, TypedInput, TYPING_LONGEST_MS, TYPING_PAUSE_MS } from '../../src/ui/typing';

let root: HTMLElement;
let redraw: () => void = () => {};

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  root = document.createElement('div');
  document.body.append(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
  vi.useRealTimers();
});

/** Lets Preact draw what the last event asked for. */
const drawn = () => Promise.resolve().then(() => undefined);
/** Lets a page just drawn run its effects, as it does before the user's first key. */
async function shown() {
  await new Promise((resolve) => requestAnimationFrame(resolve));
  vi.advanceTimersByTime(TYPING_PAUSE_MS);
  await drawn();
}

// ---- The chart editor -------------------------------------------------------------------------

const texts: string[] = [];
let reported: Block[] = [];
const handle: { current: BlockEditorHandle | null } = { current: null };
const EMPTY: Block[] = [{ id: 'b1', text: '', bold: false, color: 'ink', size: 16 }];
let startWith: Block[] = EMPTY;

function ChartHarness() {
  const [blocks, setBlocks] = useState<Block[]>(startWith);
  const [, setTick] = useState(0);
  redraw = () => setTick((tick) => tick + 1);
  return (
    <BlockEditor
      recordId="r1"
      blocks={blocks}
      editable={true}
      macros={[]}
      expand={(text) => text}
      onBlocks={(next) => {
        texts.push(next.map((block) => block.text).join('\n'));
        reported = next;
        setBlocks(next);
      }}
      onKey={() => false}
      handle={handle}
    />
  );
}

const area = () => root.querySelector<HTMLElement>('[role=textbox]')!;

/** Types `text` into the editor's first paragraph one key at a time, as the engine's editing does. */
async function typeChart(text: string) {
  const paragraph = area().firstElementChild as HTMLElement;
  for (const key of text) {
    area().dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    paragraph.textContent = (paragraph.textContent ?? '') + key;
    const caret = document.createRange();
    caret.setStart(paragraph.firstChild!, paragraph.textContent.length);
    caret.collapse(true);
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(caret);
    area().dispatchEvent(new Event('input', { bubbles: true }));
    await drawn();
  }
}

const ACTS_AT_ONCE: [string, () => void][] = [
  ['a press of the pointer', () => document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))],
  ['Ctrl+S', () => area().dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true }))],
  ['Backspace', () => area().dispatchEvent(new KeyboardEvent('keydown', { key: 'Backspace', bubbles: true }))],
  ['the focus leaving', () => area().dispatchEvent(new FocusEvent('focusout', { bubbles: true }))],
  ['the exit writing the drafts', () => flushTyping()],
  ['the editor going away', () => render(null, root)],
];

describe('the chart editor', () => {
  beforeEach(async () => {
    texts.length = 0;
    reported = [];
    startWith = EMPTY;
    render(<ChartHarness />, root);
    await shown();
  });

  it('keeps the caret it was given in its paragraph when the page draws again', async () => {
    handle.current!.focus();
    const paragraph = area().firstElementChild;
    redraw();
    await drawn();
    redraw();
    await drawn();
    // The paragraph is not drawn anew under the caret: keys typed now go into it.
    expect(area().firstElementChild).toBe(paragraph);
    const caret = window.getSelection()!;
    expect(paragraph!.contains(caret.focusNode)).toBe(true);
  });

  it('gives the record every key at the pause, not a drawing per key, and keeps the typing shown', async () => {
    await typeChart('abc');
    expect(texts).toEqual([]);
    // The page drawn again for something else meanwhile leaves the typing in the editor.
    redraw();
    await drawn();
    await typeChart('d');
    expect(area().textContent).toBe('abcd');
    vi.advanceTimersByTime(TYPING_PAUSE_MS);
    await drawn();
    expect(texts).toEqual(['a', 'ab', 'abc', 'abcd']);
    expect(area().textContent).toBe('abcd');
  });

  it.each(ACTS_AT_ONCE)('gives the record what was typed at once on %s', async (_, act) => {
    await typeChart('abc');
    act();
    expect(texts).toEqual(['a', 'ab', 'abc']);
  });
});

describe('text the engine puts beside the paragraphs, outside each of them', () => {
  const paragraph = (id: string, text: string, color: Block['color'] = 'ink'): Block => ({
    id,
    text,
    bold: false,
    color,
    size: 16,
  });
  it.each([
    {
      name: 'before an empty paragraph joins it',
      blocks: [paragraph('b1', '')],
      at: 0,
      expected: [{ id: 'b1', text: 'ONELINE', color: 'ink' }],
    },
    {
      name: 'after an empty paragraph joins it',
      blocks: [paragraph('b1', '첫 줄'), paragraph('b2', '')],
      at: 2,
      expected: [
        { id: 'b1', text: '첫 줄', color: 'ink' },
        { id: 'b2', text: 'ONELINE', color: 'ink' },
      ],
    },
    {
      name: 'between two written paragraphs is a paragraph of its own, formatted as the next',
      blocks: [paragraph('b1', '첫 줄'), paragraph('b2', '둘째 줄', 'red')],
      at: 1,
      expected: [
        { id: 'b1', text: '첫 줄', color: 'ink' },
        { id: 'new', text: 'ONELINE', color: 'red' },
        { id: 'b2', text: '둘째 줄', color: 'red' },
      ],
    },
  ])('$name, and the keys after it follow it there', async ({ blocks, at, expected }) => {
    render(null, root);
    startWith = blocks;
    render(<ChartHarness />, root);
    await shown();
    // The engine's caret between the paragraphs: the key's text lands in the editor itself.
    const stray = document.createTextNode('ONE');
    area().insertBefore(stray, area().childNodes[at] ?? null);
    window.getSelection()!.collapse(stray, 3);
    area().dispatchEvent(new Event('input', { bubbles: true }));
    await drawn();
    expect(stray.parentElement?.classList.contains('qv-block')).toBe(true);
    const caret = window.getSelection()!;
    expect([caret.focusNode, caret.focusOffset]).toEqual([stray, 3]);
    // The next keys go where the caret is now, into the paragraph.
    stray.textContent = 'ONELINE';
    caret.collapse(stray, 7);
    area().dispatchEvent(new Event('input', { bubbles: true }));
    vi.advanceTimersByTime(TYPING_PAUSE_MS);
    await drawn();
    const known = new Set(blocks.map((block) => block.id));
    expect(
      reported.map((block) => ({ id: known.has(block.id) ? block.id : 'new', text: block.text, color: block.color })),
    ).toEqual(expected);
  });
});

// ---- A page's field ---------------------------------------------------------------------------

const values: string[] = [];

function FieldHarness() {
  const [query, setQuery] = useState('');
  const [, setTick] = useState(0);
  redraw = () => setTick((tick) => tick + 1);
  return (
    <>
      <TypedInput
        aria-label="찾기"
        value={query}
        onValue={(value) => {
          values.push(value);
          setQuery(value);
        }}
      />
      <button type="button" onClick={() => setQuery('')}>
        검색 초기화
      </button>
      <output>{query}</output>
    </>
  );
}

const input = () => root.querySelector('input')!;

async function typeField(text: string) {
  for (const key of text) {
    input().dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    input().value += key;
    input().dispatchEvent(new Event('input', { bubbles: true }));
    await drawn();
  }
}

describe("a page's field", () => {
  beforeEach(async () => {
    values.length = 0;
    render(<FieldHarness />, root);
    await shown();
  });

  it('gives the page its newest text at the pause and keeps the typing when the page draws meanwhile', async () => {
    await typeField('kim');
    expect(values).toEqual([]);
    redraw();
    await drawn();
    expect(input().value).toBe('kim');
    vi.advanceTimersByTime(TYPING_PAUSE_MS);
    await drawn();
    expect(values).toEqual(['kim']);
    expect(root.querySelector('output')!.textContent).toBe('kim');
    expect(input().value).toBe('kim');
  });

  it('waits for the keys to pause, and gives the text of typing that goes on without a pause', async () => {
    await typeField('k');
    vi.advanceTimersByTime(TYPING_PAUSE_MS - 10);
    await typeField('i');
    vi.advanceTimersByTime(TYPING_PAUSE_MS - 10);
    expect(values).toEqual([]);
    vi.advanceTimersByTime(10);
    expect(values).toEqual(['ki']);
    for (let typed = 0; typed < TYPING_LONGEST_MS; typed += TYPING_PAUSE_MS / 2) {
      await typeField('m');
      vi.advanceTimersByTime(TYPING_PAUSE_MS / 2);
    }
    expect(values.length).toBeGreaterThan(1);
    expect(values[1].startsWith('kimm')).toBe(true);
  });

  it('is emptied when the page empties it, after what was typed reached the page', async () => {
    await typeField('kim');
    root.querySelector('button')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    await drawn();
    root.querySelector('button')!.click();
    await drawn();
    expect(values).toEqual(['kim']);
    expect(input().value).toBe('');
    expect(root.querySelector('output')!.textContent).toBe('');
  });

  it.each([
    ['Enter', () => input().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))],
    ['the focus leaving', () => input().dispatchEvent(new FocusEvent('focusout', { bubbles: true }))],
    ['the field going away', () => render(null, root)],
  ])('gives the page what was typed at once on %s', async (_, act) => {
    await typeField('kim');
    act();
    expect(values).toEqual(['kim']);
  });
});
