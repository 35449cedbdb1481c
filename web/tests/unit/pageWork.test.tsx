import { render } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import { BasicRegistration } from '../../src/pages/customers/BasicRegistration';
import { RegionPanel } from '../../src/pages/customers/RegionPanel';
import { usePageWork, type WorkReport } from '../../src/pages/work/pageWork';
import { waitFor } from '../support/waits';

afterEach(() => {
  document.body.replaceChildren();
});

/** Whether the window would ask before unloading now. */
function unloadAsks(): boolean {
  const event = new Event('beforeunload', { cancelable: true });
  window.dispatchEvent(event);
  return event.defaultPrevented;
}

describe("a page's work", () => {
  it('marks the page unsaved at once while any part holds work, and asks before the window unloads', () => {
    const told: boolean[] = [];
    let reportFor!: (kind: string) => WorkReport;
    function Page() {
      reportFor = usePageWork((dirty) => told.push(dirty)).reportFor;
      return null;
    }
    const root = document.body.appendChild(document.createElement('div'));
    render(<Page />, root);
    expect(reportFor('import')).toBe(reportFor('import'));
    expect(unloadAsks()).toBe(false);

    reportFor('import')(true);
    expect(told).toEqual([true]);
    expect(unloadAsks()).toBe(true);
    reportFor('region')(true);
    reportFor('import')(false);
    expect(told).toEqual([true]);
    expect(unloadAsks()).toBe(true);
    reportFor('region')(false);
    expect(told).toEqual([true, false]);
    expect(unloadAsks()).toBe(false);

    // A page that goes away while a part holds work leaves the window clean.
    reportFor('registration')(true);
    render(null, root);
    expect(told).toEqual([true, false, true, false]);
    expect(unloadAsks()).toBe(false);
  });

  it('counts a half-filled registration until it is emptied', async () => {
    const told: boolean[] = [];
    const root = document.body.appendChild(document.createElement('div'));
    render(
      <BasicRegistration
        onClose={() => undefined}
        onCreated={() => undefined}
        onChoose={() => undefined}
        onWork={(busy) => told.push(busy)}
      />,
      root,
    );
    const name = root.querySelector<HTMLInputElement>('input[name=name]')!;
    name.value = '정다온';
    name.dispatchEvent(new Event('input', { bubbles: true }));
    await waitFor(() => expect(told.at(-1)).toBe(true));
    name.value = '';
    name.dispatchEvent(new Event('input', { bubbles: true }));
    await waitFor(() => expect(told.at(-1)).toBe(false));
    render(null, root);
  });

  it('counts an open region draft until it is saved or dropped', async () => {
    const told: boolean[] = [];
    const root = document.body.appendChild(document.createElement('div'));
    render(
      <RegionPanel
        db={null}
        actor={null}
        customer={{ id: 'QV-261214-AAAAAA', revision: 1 }}
        onSaved={() => undefined}
        onWork={(busy) => told.push(busy)}
      />,
      root,
    );
    const button = (name: string) =>
      [...document.querySelectorAll<HTMLButtonElement>('button')].find(
        (b) => (b.getAttribute('aria-label') ?? b.textContent) === name,
      );
    await waitFor(() => expect(button('거주 지역 지역 선택')?.disabled).toBe(false));
    button('거주 지역 지역 선택')!.click();
    await waitFor(() => expect(button('입력 지우기')).toBeDefined());
    button('입력 지우기')!.click();
    await waitFor(() => expect(told.at(-1)).toBe(true));
    await waitFor(() => expect(button('편집 취소')).toBeDefined());
    button('편집 취소')!.click();
    await waitFor(() => expect(told.at(-1)).toBe(false));
    render(null, root);
  });
});
