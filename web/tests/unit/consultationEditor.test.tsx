// The consultation items editor saves all items together. An edit made while a save runs was not
// part of that save: it stays marked as unsaved (the page still asks before it is left, and the
// save button offers it), instead of being taken as saved when the earlier save ends.
import { render } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ConsultationEditor } from '../../src/pages/settings/ConsultationEditor';
import { waitFor } from '../support/waits';

let root: HTMLElement;
let finishSave: () => void = () => undefined;
const save = vi.fn(
  () =>
    new Promise<void>((resolve) => {
      finishSave = resolve;
    }),
);
const setDirty = vi.fn();

const buttons = () => [...root.querySelectorAll('button')];
const named = (name: string) => buttons().find((button) => button.textContent?.trim() === name)!;
const firstDown = () => buttons().find((button) => button.getAttribute('aria-label')?.endsWith(' 아래로'))!;
const lastDirty = () => setDirty.mock.calls.at(-1)?.[0];

beforeEach(() => {
  save.mockClear();
  setDirty.mockClear();
  root = document.createElement('div');
  document.body.append(root);
  render(<ConsultationEditor stored={null} save={save} setDirty={setDirty} />, root);
});

afterEach(() => {
  render(null, root);
  root.remove();
});

describe('saving the consultation items', () => {
  it('keeps an edit made during a save marked as unsaved', async () => {
    firstDown().click();
    await waitFor(() => expect(named('상담 항목 저장').disabled).toBe(false));
    named('상담 항목 저장').click();
    await waitFor(() => expect(save).toHaveBeenCalledTimes(1));

    firstDown().click();
    finishSave();
    await waitFor(() => expect(named('상담 항목 저장').disabled).toBe(false));
    expect(lastDirty()).toBe(true);

    named('상담 항목 저장').click();
    await waitFor(() => expect(save).toHaveBeenCalledTimes(2));
    finishSave();
    await waitFor(() => expect(lastDirty()).toBe(false));
    expect(named('상담 항목 저장').disabled).toBe(true);
  });

  it('clears the mark when nothing changed during the save', async () => {
    firstDown().click();
    await waitFor(() => expect(lastDirty()).toBe(true));
    named('상담 항목 저장').click();
    await waitFor(() => expect(save).toHaveBeenCalledTimes(1));
    finishSave();
    await waitFor(() => expect(lastDirty()).toBe(false));
  });
});
