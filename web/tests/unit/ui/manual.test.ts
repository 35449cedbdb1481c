import { afterEach, describe, expect, it, vi } from 'vitest';
import { waitFor } from '../../support/waits';
import { USER_MANUAL, manualMatches, selectedAfter, type ManualDocument } from '../../../src/data/manual/document';
import { manualPageHtml } from '../../../src/data/manual/page';
import { MANUAL_FAILED, MANUAL_NO_MATCH, bindUserManual } from '../../../src/ui/manualDialog';

const small: ManualDocument = {
  title: '쿼베인 사용설명서',
  edition: '시험판',
  intro: '소개',
  sections: [
    { id: 'first', title: '첫째', summary: '고객을 찾습니다.', steps: ['검색합니다.'], notes: [] },
    { id: 'second', title: '둘째', summary: '기록을 저장합니다.', steps: ['저장을 누릅니다.'], notes: ['확인'] },
    { id: 'third', title: '셋째 <b>굵게</b>', summary: '환불', steps: ['저장 후 환불합니다.'], notes: [] },
  ],
};

describe('manual document', () => {
  it('has unique hyphenated ids and plain text in every topic', () => {
    const ids = USER_MANUAL.sections.map((s) => s.id);
    expect(new Set(ids).size).toBe(ids.length);
    for (const section of USER_MANUAL.sections) {
      expect(section.id).toMatch(/^[a-z]+(-[a-z]+)*$/);
      expect(section.steps.length).toBeGreaterThan(0);
      for (const text of [section.title, section.summary, ...section.steps, ...section.notes]) {
        expect(text).not.toMatch(/[<>]/);
      }
    }
    expect(USER_MANUAL.title).toBe('쿼베인 사용설명서');
  });

  it.each<[string, string | null, string[], string | null]>([
    ['', 'first', ['first', 'second', 'third'], 'first'],
    ['저장', 'second', ['second', 'third'], 'second'],
    ['저장', 'first', ['second', 'third'], 'second'],
    ['  환불 ', null, ['third'], 'third'],
    ['없는말', 'second', [], null],
  ])('searching %j from %s', (query, selected, ids, next) => {
    const matches = manualMatches(small.sections, query);
    expect(matches.map((s) => s.id)).toEqual(ids);
    expect(selectedAfter(matches, selected)).toBe(next);
  });

  it('escapes every text on the printable page and links each topic', () => {
    const html = manualPageHtml(small);
    expect(html).toContain('셋째 &lt;b&gt;굵게&lt;/b&gt;');
    expect(html).not.toContain('<b>');
    expect(html).toContain('<a href="#second">둘째</a>');
    expect(html).toContain('시험판 · 인쇄하거나 PDF로 보관할 수 있습니다.');
    expect(html).toContain('<h3>함께 확인하세요</h3>');
  });
});

describe('manual dialog', () => {
  afterEach(() => {
    document.body.replaceChildren();
    vi.unstubAllGlobals();
  });

  const setup = (data?: ManualDocument) => {
    const trigger = document.createElement('button');
    trigger.textContent = '사용설명서';
    const container = document.createElement('div');
    document.body.append(trigger, container);
    const unbind = bindUserManual(trigger, { container, data });
    return { trigger, container, unbind };
  };
  const topics = (container: HTMLElement) => [...container.querySelectorAll('nav button')].map((b) => b.textContent);
  const search = (container: HTMLElement, text: string) => {
    const input = container.querySelector('input')!;
    input.value = text;
    input.dispatchEvent(new Event('input'));
  };

  it('searches, shows the no-result line, and closes on Escape with focus back on the trigger', async () => {
    const { trigger, container } = setup(small);
    trigger.click();
    trigger.click();
    expect(container.querySelectorAll('[role=dialog]')).toHaveLength(1);
    expect(document.activeElement?.getAttribute('aria-label')).toBe('사용설명서 닫기');
    await Promise.resolve();
    expect(topics(container)).toEqual(['첫째', '둘째', '셋째 <b>굵게</b>']);
    expect(container.querySelector('b')).toBeNull();
    search(container, '없는말');
    expect(topics(container)).toEqual([]);
    expect(container.querySelector('article')!.textContent).toBe(MANUAL_NO_MATCH);
    search(container, '');
    expect(topics(container)).toHaveLength(3);
    container.querySelector('input')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(container.querySelector('[role=dialog]')).toBeNull();
    expect(document.activeElement).toBe(trigger);
  });

  it('shows the failure line for a failed load and drops a load that ends after closing', async () => {
    let finish: (value: Response) => void = () => undefined;
    const fetches = vi
      .fn()
      .mockResolvedValueOnce(new Response('', { status: 404 }))
      .mockReturnValueOnce(new Promise<Response>((resolve) => (finish = resolve)));
    vi.stubGlobal('fetch', fetches);
    const { trigger, container, unbind } = setup();
    trigger.click();
    await waitFor(() => expect(container.querySelector('[role=alert]')?.textContent).toBe(MANUAL_FAILED));
    container.querySelector<HTMLButtonElement>('[aria-label="사용설명서 닫기"]')!.click();
    trigger.click();
    container.querySelector<HTMLButtonElement>('[aria-label="사용설명서 닫기"]')!.click();
    finish(new Response(JSON.stringify(small)));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(container.children).toHaveLength(0);
    expect(fetches).toHaveBeenCalledWith('./user-manual.json', { cache: 'no-store' });
    unbind();
    trigger.click();
    expect(container.children).toHaveLength(0);
  });
});
