// Chart text typed less than the typing pause before the window locks or is asked by the exit
// probe reaches the record first: the lock makes the page read-only and would refuse it, and the
// probe would answer a window with unsaved text as clean and keep no draft of it. A lock keeps
// the chart's workspace as it is, for the same staff member to continue after the unlock, and
// keeps its drafts on the device while the window stays locked.
import { render } from 'preact';
import { describe, expect, it, vi } from 'vitest';
import { exitProbeReply } from '../../src/exit/workExit';
import { lock, unlockWindow } from '../../src/session/controller';
import { session, signIn, signOut } from '../../src/state/session';
import { windowWork } from '../../src/state/windowWork';
import { flushTyping } from '../../src/ui/typing';
import { CSV_DIRECTOR } from '../support/csvFile';
import { pageFixture, shellProps } from '../support/pageFixture';
import { waitFor } from '../support/waits';

vi.mock('../../src/state/host', async (original) => ({
  ...(await original<typeof import('../../src/state/host')>()),
  currentHost: () => ({ packaged: true, native: false, platform: 'windows', deviceKind: 'desktop_client', pc: true }),
}));

const { default: ChartPage } = await import('../../src/pages/chart/ChartPage');

const ID = `exit_${'0123456789abcdef'.repeat(2)}`;
const ACTOR = { ...CSV_DIRECTOR, realmId: 'realm-1', deviceId: 'DEVICE-1' };

const fixture = pageFixture('qv-chart-typed', { before: () => signIn(ACTOR), after: signOut });

const editor = () => fixture.root.querySelector<HTMLElement>('[role=textbox][aria-label="차트 글"]');

/** The chart page of `customer`, as the shell gives it (its unsaved flag is the window's). */
async function openChart(customer: string) {
  render(<ChartPage {...shellProps('chart', customer)} />, fixture.root);
  const newRecord = () =>
    [...fixture.root.querySelectorAll<HTMLButtonElement>('button')].find(
      (button) => button.textContent?.trim() === '오늘 날짜 · 새 기록' && !button.disabled,
    );
  await waitFor(() => expect(newRecord()).toBeTruthy());
  newRecord()!.click();
  await waitFor(() => expect(editor()?.querySelector('.qv-block')).toBeTruthy());
  // The window is clean before the keys.
  await waitFor(() => expect(windowWork.get().dirty).toBe(false));
}

/** Types `text` into the new record's paragraph as the engine's editing does; the pause has not passed. */
function typeInParagraph(text: string) {
  const paragraph = editor()!.querySelector('.qv-block')!;
  paragraph.textContent = text;
  window.getSelection()!.collapse(paragraph.firstChild, text.length);
  editor()!.dispatchEvent(new Event('input', { bubbles: true }));
}

/** The texts of the drafts kept on the device for `customer`. */
async function keptTexts(customer: string): Promise<string[]> {
  const meta = await fixture.database.readAll<{ id: string; value: { records?: unknown[] } }>('syncMeta');
  return meta
    .filter((entry) => entry.id.startsWith('chart-notebook:v1:') && entry.id.includes(customer))
    .flatMap((entry) => entry.value.records ?? [])
    .map((record) =>
      (record as { draft: { content: { blocks: { text: string }[] } } }).draft.content.blocks
        .map((block) => block.text)
        .join('\n'),
    );
}

describe('chart text typed just before', () => {
  it('the exit probe is unsaved work: the window answers dirty and keeps it as a draft', async () => {
    await openChart('CUST-EXIT');
    typeInParagraph('종료 직전 입력');
    const reply = await exitProbeReply(ID, 'full_exit');
    expect(reply).toMatchObject({ dirty: true, draftsPreserved: true });
    expect(await keptTexts('CUST-EXIT')).toEqual(['종료 직전 입력']);
  });

  it('the window locking is still the record when the same staff member unlocks', async () => {
    await openChart('CUST-LOCK');
    // The keys before reached the record and their draft is being written when the last ones come.
    typeInParagraph('잠금 직');
    flushTyping();
    typeInParagraph('잠금 직전 입력');
    lock('manual');
    expect(session.get().actor).toBeNull();
    // Locked, the page shows the record read-only, with the text.
    await waitFor(() => expect(editor()).toBeNull());
    expect(fixture.root.querySelector('.qv-record')?.textContent).toContain('잠금 직전 입력');
    unlockWindow(ACTOR);
    await waitFor(async () => expect(await keptTexts('CUST-LOCK')).toEqual(['잠금 직전 입력']));
    await waitFor(() => expect(editor()?.getAttribute('contenteditable')).toBe('true'));
    expect(editor()!.textContent).toBe('잠금 직전 입력');
  });

  it('a lock is kept as a draft while the window stays locked, and the exit of the locked window keeps it', async () => {
    await openChart('CUST-LOCKED');
    typeInParagraph('잠금 직');
    flushTyping();
    typeInParagraph('잠금 중 보관');
    lock('manual');
    expect(session.get().actor).toBeNull();
    await waitFor(async () => expect(await keptTexts('CUST-LOCKED')).toEqual(['잠금 중 보관']));
    const reply = await exitProbeReply(ID, 'full_exit');
    expect(reply).toMatchObject({ dirty: true, draftsPreserved: true });
    expect(session.get().actor).toBeNull();
  });
});
