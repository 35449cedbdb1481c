// A chart note is stored when its field is left; a redraw of the drawing while the field still has
// the user's typing (a resize, a new mark) must not put the stored text back over it.
import { render } from 'preact';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { NoteField } from '../../src/pages/chart/DetailedDrawing';

let root: HTMLElement;
let stored = '왼쪽 어깨 메모';
const commits: string[] = [];

/** Draws the field as the drawing does: its text is what is stored now. */
function draw() {
  render(
    <NoteField
      label="차트 메모 1"
      text={stored}
      disabled={false}
      onCommit={(text) => {
        commits.push(text);
        if (text.trim() !== '') stored = text.trim();
        draw();
      }}
    />,
    root,
  );
}

const field = () => root.querySelector('input')!;
function type(text: string) {
  field().value = text;
  field().dispatchEvent(new Event('input', { bubbles: true }));
}
const leave = () => {
  field().dispatchEvent(new Event('change', { bubbles: true }));
  field().dispatchEvent(new FocusEvent('blur'));
};
const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  stored = '왼쪽 어깨 메모';
  commits.length = 0;
  root = document.createElement('div');
  document.body.append(root);
  draw();
});

afterEach(() => {
  render(null, root);
  root.remove();
});

describe('a chart note field', () => {
  it('keeps what is typed through a redraw and stores it when left', async () => {
    type('오른쪽 어깨 메모');
    await settled();
    draw();
    await settled();
    expect(field().value).toBe('오른쪽 어깨 메모');
    leave();
    await settled();
    expect(commits).toEqual(['오른쪽 어깨 메모']);
    expect(field().value).toBe('오른쪽 어깨 메모');
  });

  it('shows the stored text again when left empty', async () => {
    type('');
    await settled();
    leave();
    await settled();
    expect(field().value).toBe('왼쪽 어깨 메모');
  });

  it('follows the stored text once nothing is being typed', async () => {
    stored = '목 뒤 메모';
    draw();
    await settled();
    expect(field().value).toBe('목 뒤 메모');
  });
});
