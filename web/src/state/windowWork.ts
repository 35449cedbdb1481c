/**
 * What this window has open: unsaved changes, a running voice recording, and the
 * savers that keep a page's draft when the program exits. The shell and the pages
 * write it; the sign-in, sign-out and exit steps read it.
 */
import { createStore } from './store';

/** Keeps the open page's draft; resolves true when the draft is kept. */
export type ExitSaver = () => Promise<boolean>;

export interface WindowWork {
  dirty: boolean;
  recording: boolean;
  /** The open page's exit saver, when the page can keep a draft. */
  exitSaver: ExitSaver | null;
}

export const windowWork = createStore<WindowWork>({ dirty: false, recording: false, exitSaver: null });

export function setWindowWork(change: Partial<WindowWork>): void {
  const current = windowWork.get();
  const next = { ...current, ...change };
  if (next.dirty === current.dirty && next.recording === current.recording && next.exitSaver === current.exitSaver)
    return;
  windowWork.set(next);
}

/**
 * An open dialog or modal: a page cannot keep its draft while one is open, unless the page's exit
 * saver keeps what the dialog holds (marked `data-kept-on-exit`).
 */
export function modalOpen(root: ParentNode = document): boolean {
  return (
    root.querySelector('dialog[open]:not([data-kept-on-exit]), [aria-modal="true"]:not([data-kept-on-exit])') !== null
  );
}
