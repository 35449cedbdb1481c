import { render } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SCREEN_MODULES } from '../../src/pages/registry';
import { mount } from '../../src/shell/mount';
import { LazyScreen, preloadScreen } from '../../src/ui/LazyScreen';

const LOADING = '불러오는 중';
const FAILED = '화면을 불러오지 못했습니다. 다시 시도해 주세요.';

const settle = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

// A screen module of its own per case: the loaded modules are kept by their loader.
const screen = (text: string) => {
  const load = vi.fn(() => Promise.resolve({ default: (props: { who: string }) => <p>{`${text} ${props.who}`}</p> }));
  return load;
};

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
  vi.restoreAllMocks();
});

describe('screens loaded on demand', () => {
  it('a preloaded screen is drawn in the first render, with its module loaded once', async () => {
    const load = screen('PRELOADED');
    preloadScreen(load);
    await settle();
    render(<LazyScreen load={load} props={{ who: 'A' }} />, root);
    expect(root.textContent).toBe('PRELOADED A');
    render(<LazyScreen load={load} props={{ who: 'B' }} />, root);
    expect(root.textContent).toBe('PRELOADED B');
    await settle();
    expect(root.textContent).toBe('PRELOADED B');
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('a screen not loaded yet shows the loading line first, then the screen; shown again, at once', async () => {
    const load = screen('LATER');
    render(<LazyScreen load={load} props={{ who: 'A' }} />, root);
    expect(root.textContent).toBe(LOADING);
    await settle();
    expect(root.textContent).toBe('LATER A');
    render(null, root);
    render(<LazyScreen load={load} props={{ who: 'B' }} />, root);
    expect(root.textContent).toBe('LATER B');
  });

  it('switching to another screen draws the new one, not the old one under the new props', async () => {
    const first = screen('FIRST');
    const second = screen('SECOND');
    render(<LazyScreen load={first} props={{ who: 'A' }} />, root);
    await settle();
    render(<LazyScreen load={second} props={{ who: 'B' }} />, root);
    expect(root.textContent).toBe(LOADING);
    await settle();
    expect(root.textContent).toBe('SECOND B');
  });

  it('a preload that failed leaves the failure to the screen, which says so', async () => {
    const load = vi.fn(() => Promise.reject(new Error('no module')));
    preloadScreen(load);
    await settle();
    render(<LazyScreen load={load} props={{}} />, root);
    expect(root.textContent).toBe(LOADING);
    await settle();
    expect(root.querySelector('[role=alert]')?.textContent).toBe(FAILED);
  });

  it('a window starts loading the sign-in screen before its context and privacy state are in', async () => {
    const signIn = vi.spyOn(SCREEN_MODULES, 'signIn');
    const started = mount(root);
    expect(signIn).toHaveBeenCalledTimes(1);
    await started;
  });
});
