/** What this window is: the main window or a work window for one page. */
import { ClientError } from '../base/errors';
import { isWindowLabel } from '../data/pages';
import { setWorkspaceCoordination } from '../data/workspaceLock';
import { desktopWorkWindowContext } from '../native/commands/shell';
import { createStore } from '../state/store';
import { setStorageJournalWindow } from '../state/storageJournal';

export interface WindowContext {
  label: string;
  secondary: boolean;
  available: boolean;
}

export const WORK_WINDOW_INVALID_MESSAGE = '업무 창을 확인하지 못했습니다. 기존 작성 내용은 유지됩니다.';
export const BROWSER_WINDOW_CONTEXT: WindowContext = Object.freeze({
  label: 'main',
  secondary: false,
  available: false,
});

export const windowContext = createStore<WindowContext>(BROWSER_WINDOW_CONTEXT);

function coordinationSupported(): boolean {
  return typeof navigator !== 'undefined' && 'locks' in navigator && typeof BroadcastChannel === 'function';
}

export async function loadWindowContext(native: boolean): Promise<WindowContext> {
  if (!native) {
    windowContext.set(BROWSER_WINDOW_CONTEXT);
    return BROWSER_WINDOW_CONTEXT;
  }
  const answer = await desktopWorkWindowContext();
  if (!answer || !isWindowLabel(answer.label)) {
    throw new ClientError('WORK_WINDOW_INVALID', WORK_WINDOW_INVALID_MESSAGE);
  }
  const context: WindowContext = {
    label: answer.label,
    secondary: answer.label !== 'main',
    available: answer.available === true && coordinationSupported(),
  };
  windowContext.set(context);
  setStorageJournalWindow(context.label);
  setWorkspaceCoordination(context.available);
  return context;
}
