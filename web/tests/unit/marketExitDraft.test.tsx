// The store analysis page on a full exit: the open goal editor's input is kept on the device as
// a draft (the exit answers that the drafts were kept), and the editor opened again for that
// month starts from what was typed; a price being edited cannot be kept, and the exit says so.
import { render } from 'preact';
import { describe, expect, it, vi } from 'vitest';
import { exitProbeReply } from '../../src/exit/workExit';
import { signIn, signOut } from '../../src/state/session';
import { windowWork } from '../../src/state/windowWork';
import { CSV_DIRECTOR } from '../support/csvFile';
import { pageFixture, shellProps } from '../support/pageFixture';
import { waitFor } from '../support/waits';

vi.mock('../../src/state/host', async (original) => ({
  ...(await original<typeof import('../../src/state/host')>()),
  currentHost: () => ({ packaged: true, native: false, platform: 'windows', deviceKind: 'desktop_client', pc: true }),
}));

const { default: MarketPage } = await import('../../src/pages/market/MarketPage');

const ID = `exit_${'0123456789abcdef'.repeat(2)}`;
// Loading the page's month reads several stores; the first drawing takes longer beside other files.
const WAIT_MS = 10_000;

const fixture = pageFixture('qv-market-exit', { before: () => signIn(CSV_DIRECTOR), after: signOut });

function openPage() {
  render(<MarketPage {...shellProps('market')} />, fixture.root);
}

const button = (text: string) =>
  [...fixture.root.querySelectorAll<HTMLButtonElement>('button')].find(
    (candidate) => candidate.textContent?.trim() === text && !candidate.disabled,
  );

/** Presses `text` once the page offers it enabled. */
async function press(text: string) {
  await waitFor(() => expect(button(text)).toBeTruthy(), WAIT_MS);
  button(text)!.click();
}

const dialog = (title: string) => fixture.root.querySelector<HTMLElement>(`[role=dialog][aria-label="${title}"]`);

/** The goal editor's region field. */
const regionField = () =>
  [...(dialog('운영 목표')?.querySelectorAll<HTMLLabelElement>('label') ?? [])]
    .find((label) => label.querySelector('span')?.textContent === '지역')
    ?.querySelector('input') ?? null;

async function openGoalEditor(): Promise<HTMLInputElement> {
  await press('목표·운영 여건 설정');
  await waitFor(() => expect(regionField()).toBeTruthy(), WAIT_MS);
  return regionField()!;
}

function type(field: HTMLInputElement, text: string) {
  field.value = text;
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

async function keptRegions(): Promise<string[]> {
  const meta = await fixture.database.readAll<{ id: string; value: { form?: { region?: string } } }>('syncMeta');
  return meta
    .filter((entry) => entry.id.startsWith('market-plan-draft:'))
    .map((entry) => entry.value.form?.region ?? '');
}

describe('the store analysis page on a full exit', () => {
  it("keeps the open goal editor's input as a draft, and the editor opened again starts from it", async () => {
    openPage();
    type(await openGoalEditor(), '성수동 종료 전 입력');
    await waitFor(() => expect(regionField()?.value).toBe('성수동 종료 전 입력'));
    await waitFor(() => expect(windowWork.get().dirty).toBe(true));

    const reply = await exitProbeReply(ID, 'full_exit');
    expect(reply).toMatchObject({ dirty: true, draftsPreserved: true });
    expect(await keptRegions()).toEqual(['성수동 종료 전 입력']);

    // The program started again: the page opens anew and so does the editor, with the draft.
    render(null, fixture.root);
    openPage();
    expect((await openGoalEditor()).value).toBe('성수동 종료 전 입력');
    // Closed without saving, the draft is dropped: the next editor starts from the stored plan.
    await press('취소');
    await waitFor(async () => expect(await keptRegions()).toEqual([]));
    expect((await openGoalEditor()).value).not.toBe('성수동 종료 전 입력');
  });

  it('answers that nothing was kept while a price is being edited', async () => {
    openPage();
    await press('가격 기록 추가');
    await waitFor(() => expect(dialog('공개 가격 기록')).toBeTruthy(), WAIT_MS);
    await waitFor(() => expect(windowWork.get().dirty).toBe(true));
    const reply = await exitProbeReply(ID, 'full_exit');
    expect(reply).toMatchObject({ dirty: true, draftsPreserved: false });
  });
});
