// The page's dialogs and the keys: a dialog opens with the focus on its first field, every time it
// opens; it gives the focus back to the control that opened it when it closes; Escape closes it as
// its close button does, but never drops typed input without the dialog's own question.
import { render } from 'preact';
import { useState } from 'preact/hooks';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Dialog } from '../../src/pages/work/Dialog';
import { VersionBadge } from '../../src/ui/AppInfo';
import { waitFor } from '../support/waits';

let root: HTMLElement;

beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
  vi.unstubAllGlobals();
});

/** A page with a button that opens a dialog of two fields behind a help button. */
function Page(props: { asks?: boolean; busy?: boolean; onClosed?: () => void; inner?: boolean }) {
  const [open, setOpen] = useState(false);
  const [innerOpen, setInnerOpen] = useState(false);
  const close = () => {
    if (props.asks && !window.confirm('입력을 버리고 닫을까요?')) return;
    setOpen(false);
    props.onClosed?.();
  };
  return (
    <>
      <button type="button" id="opener" onClick={() => setOpen(true)}>
        열기
      </button>
      {open && (
        <Dialog title="시험 창" onClose={close} closeAsks={props.asks} closeDisabled={props.busy}>
          <button type="button" id="help" onClick={() => setInnerOpen(true)}>
            도움말
          </button>
          <input name="first" />
          <input name="second" />
          <input name="find" type="search" />
          {innerOpen && (
            <Dialog title="안쪽 창" onClose={() => setInnerOpen(false)}>
              <input name="inner" />
            </Dialog>
          )}
        </Dialog>
      )}
    </>
  );
}

const $ = <T extends Element = HTMLElement>(css: string) => document.querySelector<T>(css);
const escape = (target: Element = document.activeElement ?? document.body) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
const type = (field: HTMLInputElement, value: string) => {
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
};
async function openDialog() {
  const opener = $<HTMLButtonElement>('#opener')!;
  opener.focus();
  opener.click();
  await waitFor(() => expect(document.activeElement).toBe($('input[name=first]')));
}
const closed = () => waitFor(() => expect($('[role=dialog]')).toBeNull());

describe('a dialog and the focus', () => {
  it('opens on its first field every time, and gives the focus back to its opener when closed', async () => {
    render(<Page />, root);
    for (let round = 0; round < 3; round++) {
      await openDialog();
      $<HTMLButtonElement>('button[aria-label="닫기"]')!.click();
      await closed();
      expect(document.activeElement).toBe($('#opener'));
    }
  });

  it('leaves the focus where something else took it meanwhile', async () => {
    const elsewhere = document.createElement('input');
    document.body.append(elsewhere);
    try {
      render(<Page />, root);
      await openDialog();
      elsewhere.focus();
      $<HTMLButtonElement>('button[aria-label="닫기"]')!.click();
      await closed();
      expect(document.activeElement).toBe(elsewhere);
    } finally {
      elsewhere.remove();
    }
  });
});

describe('Escape in a dialog', () => {
  it.each([
    { case: 'nothing typed', asks: false, typed: null, busy: false, confirmed: null, closes: true },
    { case: 'only a search typed', asks: false, typed: 'find', busy: false, confirmed: null, closes: true },
    { case: 'typed, the close does not ask', asks: false, typed: 'first', busy: false, confirmed: null, closes: false },
    {
      case: 'typed, the question answered "취소"',
      asks: true,
      typed: 'first',
      busy: false,
      confirmed: false,
      closes: false,
    },
    {
      case: 'typed, the question answered "확인"',
      asks: true,
      typed: 'first',
      busy: false,
      confirmed: true,
      closes: true,
    },
    {
      case: 'while the close waits for an operation',
      asks: false,
      typed: null,
      busy: true,
      confirmed: null,
      closes: false,
    },
  ])('$case', async ({ asks, typed, busy, confirmed, closes }) => {
    const confirm = vi.fn(() => confirmed ?? true);
    vi.stubGlobal('confirm', confirm);
    const onClosed = vi.fn();
    render(<Page asks={asks} busy={busy} onClosed={onClosed} />, root);
    await openDialog();
    if (typed) type($<HTMLInputElement>(`input[name=${typed}]`)!, '김하늘');
    escape();
    expect(confirm).toHaveBeenCalledTimes(confirmed === null ? 0 : 1);
    if (closes) {
      await closed();
      expect(document.activeElement).toBe($('#opener'));
      expect(onClosed).toHaveBeenCalledTimes(1);
    } else {
      // The close runs within the key's handling: not called now, it is not called at all.
      if (typed) expect($<HTMLInputElement>(`input[name=${typed}]`)!.value).toBe('김하늘');
      expect(onClosed).not.toHaveBeenCalled();
    }
  });

  it('closes only the dialog on top, and a key a field already handled closes nothing', async () => {
    const onClosed = vi.fn();
    render(<Page onClosed={onClosed} />, root);
    await openDialog();
    $<HTMLButtonElement>('#help')!.focus();
    $<HTMLButtonElement>('#help')!.click();
    await waitFor(() => expect(document.activeElement).toBe($('input[name=inner]')));
    escape();
    await waitFor(() => expect($('input[name=inner]')).toBeNull());
    expect(onClosed).not.toHaveBeenCalled();
    expect(document.activeElement).toBe($('#help'));

    const field = $<HTMLInputElement>('input[name=second]')!;
    field.addEventListener('keydown', (event) => event.preventDefault(), { once: true });
    escape(field);
    expect(onClosed).not.toHaveBeenCalled();
    escape(field);
    await closed();
    expect(onClosed).toHaveBeenCalledTimes(1);
  });
});

describe('the application information panel', () => {
  it('gives the focus back to the version button when Escape or "닫기" closes it', async () => {
    render(<VersionBadge />, root);
    const badge = $<HTMLButtonElement>('button[aria-label="앱 정보"]')!;
    for (const close of [
      () => escape(),
      () => $<HTMLButtonElement>('[role=dialog] button.qv-manual-trigger')!.click(),
    ]) {
      badge.focus();
      badge.click();
      await waitFor(() => expect(document.activeElement?.textContent).toBe('닫기'));
      close();
      await waitFor(() => expect($('[role=dialog]')).toBeNull());
      await waitFor(() => expect(document.activeElement).toBe(badge));
    }
  });
});
