/**
 * The chart page's keys: inside the editor Ctrl+D (new record), Ctrl+Shift+D (the time),
 * Ctrl+S, Ctrl+B, Ctrl+Z, Ctrl+Y or Ctrl+Shift+Z and Ctrl+F; on the page outside the
 * editor Ctrl+S (also in inputs), Ctrl+F and Ctrl+D, none while a dialog is open.
 */
import type { RefObject } from 'preact';
import { useEffect } from 'preact/hooks';
import { type WorkspaceRecord } from '../../data/chart/document';
import type { BlockEditorHandle } from './BlockEditor';
import type { ChartWorkspace } from './useChartWorkspace';
import { seoulTime } from '../../data/seoul';

interface Keys {
  active: WorkspaceRecord | null;
  mode: 'text' | 'picture';
  editor: { current: BlockEditorHandle | null };
  searchInput: RefObject<HTMLInputElement>;
  searchOrigin: { current: string | null };
  workspace: ChartWorkspace;
  startNew: () => void;
  save: () => void;
  toggleBold: () => void;
}

/** Installs the page keys; answers the editor's key handler. */
export function useChartKeys(keys: Keys): (event: KeyboardEvent) => boolean {
  const { active, mode, editor, searchInput, searchOrigin, workspace, startNew, save, toggleBold } = keys;
  const onKey = (event: KeyboardEvent): boolean => {
    const ctrl = event.ctrlKey || event.metaKey;
    if (!ctrl || !active) return false;
    const key = event.key.toLowerCase();
    if (key === 'd' && event.shiftKey) {
      editor.current?.insert(seoulTime());
      return true;
    }
    if (key === 'd') {
      startNew();
      return true;
    }
    if (key === 's') {
      save();
      return true;
    }
    if (key === 'b') {
      toggleBold();
      return true;
    }
    if (key === 'z' && event.shiftKey) {
      workspace.redo(active.id);
      return true;
    }
    if (key === 'z') {
      workspace.undo(active.id);
      return true;
    }
    if (key === 'y') {
      workspace.redo(active.id);
      return true;
    }
    if (key === 'f') {
      searchOrigin.current = active.id;
      searchInput.current?.focus();
      return true;
    }
    return false;
  };

  // Page keys outside the editor: save (also in inputs) and a new record.
  useEffect(() => {
    const onPageKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.isComposing) return;
      if (document.querySelector('dialog[open]')) return;
      const target = event.target as HTMLElement | null;
      if (target?.closest('.qv-editor')) return;
      const key = event.key.toLowerCase();
      if (key === 's') {
        event.preventDefault();
        save();
      } else if (key === 'f' && mode === 'text') {
        event.preventDefault();
        searchOrigin.current = workspace.activeId;
        searchInput.current?.focus();
      } else if (key === 'd' && mode === 'text' && !target?.closest('input, textarea, select')) {
        event.preventDefault();
        startNew();
      }
    };
    window.addEventListener('keydown', onPageKey);
    return () => window.removeEventListener('keydown', onPageKey);
  });

  return onKey;
}
