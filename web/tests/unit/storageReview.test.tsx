// The review list of edits that wait on the external drive: while a check of the list runs, the
// buttons that keep an edit as an original wait for it instead of taking a click that would be
// dropped, and a keep pressed after the check reaches the journal.
import { render } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { JournalItem } from '../../src/data/storageEdits';
import { waitFor } from '../support/waits';

const item: JournalItem = {
  edit: {
    id: 'EDIT-1',
    kind: 'shared-note',
    payload: { args: [{ customerId: 'C1', text: '강한 압 주의' }], deviceId: 'device-1' },
    database: 'clinic',
    actorId: 'STAFF-1',
    storeId: 'STORE-1',
    windowId: 'main',
    createdAt: '2026-09-24T01:00:00Z',
  },
  receipt: { id: 'EDIT-1' } as JournalItem['receipt'],
};

let pending: JournalItem[] = [];
let retained: JournalItem[] = [];
let finishReplay: () => void = () => undefined;
const retain = vi.fn(async (kept: JournalItem) => {
  pending = pending.filter((other) => other.edit.id !== kept.edit.id);
  retained = [...retained, kept];
});

vi.mock('../../src/state/storageJournal', () => ({
  journalContext: () => ({}),
  storageJournal: {
    inspect: async () => ({ items: pending, retained }),
    replay: () =>
      new Promise<{ applied: number; pending: number }>((resolve) => {
        finishReplay = () => resolve({ applied: 0, pending: pending.length });
      }),
    retain: (kept: JournalItem) => retain(kept),
  },
}));

const { StorageReview } = await import('../../src/pages/settings/StorageReview');

let root: HTMLElement;

const button = (name: string) =>
  [...root.querySelectorAll('button')].find((candidate) => candidate.textContent?.trim() === name) ?? null;
const heading = (prefix: string) =>
  [...root.querySelectorAll('h3')].find((candidate) => candidate.textContent?.startsWith(prefix))?.textContent;

beforeEach(async () => {
  pending = [item];
  retained = [];
  retain.mockClear();
  root = document.createElement('div');
  document.body.append(root);
  render(<StorageReview />, root);
  const fold = root.querySelector('details')!;
  fold.open = true;
  fold.dispatchEvent(new Event('toggle'));
  await waitFor(() => expect(heading('반영 대기')).toBe('반영 대기 1건'));
  await waitFor(() => expect(button('연결 확인하고 미반영분 다시 반영')?.disabled).toBe(false));
});

afterEach(() => {
  render(null, root);
  root.remove();
});

describe('keeping an edit as an original while the list is checked', () => {
  it('waits for a running check, then reaches the journal', async () => {
    button('자동 반영 대신 원문 보관')!.click();
    await waitFor(() => expect(button('확인 · 원문만 보관')).not.toBeNull());
    button('연결 확인하고 미반영분 다시 반영')!.click();
    await waitFor(() => expect(button('확인 · 원문만 보관')?.disabled).toBe(true));

    finishReplay();
    await waitFor(() => expect(button('확인 · 원문만 보관')?.disabled).toBe(false));
    button('확인 · 원문만 보관')!.click();
    await waitFor(() => expect(heading('반영 대기')).toBe('반영 대기 0건'));
    expect(heading('따로 보관한 원문')).toBe('따로 보관한 원문 1건');
    expect(retain).toHaveBeenCalledTimes(1);
  });

  it('offers no keep while a check runs', async () => {
    button('연결 확인하고 미반영분 다시 반영')!.click();
    await waitFor(() => expect(button('자동 반영 대신 원문 보관')?.disabled).toBe(true));
    finishReplay();
    await waitFor(() => expect(button('자동 반영 대신 원문 보관')?.disabled).toBe(false));
  });
});
