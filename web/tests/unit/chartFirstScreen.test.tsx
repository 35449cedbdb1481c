// A long chart shows its first screen, and the rest is built right after the frame that paints
// it: not before that frame (the first records would wait for all of them), and not a frame later
// (the chart would take a frame longer to be whole).
import { render } from 'preact';
import { useState } from 'preact/hooks';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FIRST_SCREEN_RECORDS, useFirstScreen } from '../../src/pages/chart/useFirstScreen';

let root: HTMLElement;
let frames: FrameRequestCallback[] = [];
let shown: number[] = [];
let drawAgain: () => void = () => {};

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  frames = [];
  shown = [];
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
  vi.stubGlobal('cancelAnimationFrame', (id: number) => {
    frames[id - 1] = () => undefined;
  });
  root = document.createElement('div');
  document.body.append(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

function Chart({ total }: { total: number }) {
  const [, setTick] = useState(0);
  drawAgain = () => setTick((tick) => tick + 1);
  const rendered = useFirstScreen(total);
  shown.push(rendered);
  return <p>{rendered}</p>;
}

/** Lets Preact draw what was asked. */
const drawn = () => Promise.resolve().then(() => undefined);

/** One frame: the frame callbacks asked so far, then the tasks they queued and the drawings they asked. */
async function frame() {
  const due = frames;
  frames = [];
  due.forEach((callback) => callback(performance.now()));
  vi.advanceTimersByTime(0);
  await drawn();
  await drawn();
}

const last = () => shown[shown.length - 1];

describe('a chart renders its first screen, then the rest after the frame that paints it', () => {
  it.each([
    { total: 0, first: 0, again: false },
    { total: 5, first: 5, again: false },
    { total: FIRST_SCREEN_RECORDS, first: FIRST_SCREEN_RECORDS, again: false },
    { total: 13, first: FIRST_SCREEN_RECORDS, again: false },
    { total: 200, first: FIRST_SCREEN_RECORDS, again: false },
    { total: 200, first: FIRST_SCREEN_RECORDS, again: true },
  ])(
    '$total records: $first first, all after one frame (drawn again before it: $again)',
    async ({ total, first, again }) => {
      render(<Chart total={total} />, root);
      expect(last()).toBe(first);
      if (again) {
        // The page drawn again before its first frame still shows its first screen only.
        drawAgain();
        await drawn();
        vi.advanceTimersByTime(0);
        await drawn();
        expect(last()).toBe(first);
      }
      await frame();
      expect(last()).toBe(total);
    },
  );
});
