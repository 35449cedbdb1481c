/**
 * Typing reported to a page in bursts: a field keeps what is typed in itself and tells its page
 * the values typed since the last report once the keys pause (`TYPING_PAUSE_MS`, and at least
 * every `TYPING_LONGEST_MS` while they don't), not on every key, so keys that come quickly are not queued behind the page drawing again for each of them.
 * Anything that may act on the typed text first reports it at once: a press of the pointer, a
 * key that is no plain character (Enter, Tab, Backspace, arrows, a key with Ctrl, Alt or Meta),
 * the focus leaving, the page being hidden or left, the field going away, and `flushTyping()`
 * (the exit's draft write).
 */
import { useLayoutEffect, useMemo, useRef } from 'preact/hooks';
import type { JSX } from 'preact';

/** How long keys pause before what was typed reaches the page. */
export const TYPING_PAUSE_MS = 100;
/** The longest typing goes on without reaching the page. */
export const TYPING_LONGEST_MS = 1000;

const pending = new Set<() => void>();

/** Reports every field's typing not yet reported, now. */
export function flushTyping(): void {
  for (const flush of [...pending]) flush();
}

function plainCharacter(event: KeyboardEvent): boolean {
  return event.key.length === 1 && !event.ctrlKey && !event.altKey && !event.metaKey;
}

const onKey = (event: KeyboardEvent) => {
  if (!plainCharacter(event)) flushTyping();
};
const onHidden = () => {
  if (document.visibilityState === 'hidden') flushTyping();
};
const LISTENERS: [EventTarget, string, EventListener][] = [
  [document, 'pointerdown', flushTyping],
  [document, 'mousedown', flushTyping],
  [document, 'keydown', onKey as EventListener],
  [document, 'focusout', flushTyping],
  [document, 'visibilitychange', onHidden],
  [window, 'pagehide', flushTyping],
];

function listen(on: boolean): void {
  for (const [target, type, listener] of LISTENERS) {
    if (on) target.addEventListener(type, listener, true);
    else target.removeEventListener(type, listener, true);
  }
}

export interface TypingReport<T> {
  /** Keeps `value` for the next report. */
  type(value: T): void;
  /** Reports the values kept, if any, now. */
  flush(): void;
  /** The values kept and not reported yet (the last is the newest). */
  kept(): readonly T[];
  /** Forgets the values kept without reporting them. */
  drop(): void;
}

/** Typing reported to `report` in bursts: the values typed since the last report, oldest first. */
export function useTypingReport<T>(report: (values: T[]) => void): TypingReport<T> {
  const latest = useRef(report);
  latest.current = report;
  const typing = useMemo(() => {
    let values: T[] = [];
    let timer: ReturnType<typeof setTimeout> | null = null;
    let since = 0;
    const stop = () => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      pending.delete(flush);
      if (pending.size === 0) listen(false);
    };
    function flush() {
      if (values.length === 0) return;
      const reported = values;
      values = [];
      stop();
      latest.current(reported);
    }
    return {
      type(value: T) {
        values.push(value);
        if (timer === null) {
          if (pending.size === 0) listen(true);
          pending.add(flush);
          since = Date.now();
        } else clearTimeout(timer);
        // Typing that goes on without a pause is still reported every `TYPING_LONGEST_MS`.
        const waited = Date.now() - since;
        timer = setTimeout(flush, Math.max(0, Math.min(TYPING_PAUSE_MS, TYPING_LONGEST_MS - waited)));
      },
      flush,
      kept: () => values,
      drop() {
        values = [];
        stop();
      },
    };
  }, []);
  useLayoutEffect(() => typing.flush, []);
  return typing;
}

type InputProps = Omit<JSX.InputHTMLAttributes<HTMLInputElement>, 'value' | 'onInput' | 'ref'>;

/**
 * An input whose text the page gets in bursts (`useTypingReport`): `value` is the page's text,
 * written into the field only when the page sets another text than the field reported (a reset,
 * a loaded value), and `onValue` gets the field's newest text.
 */
export function TypedInput(props: InputProps & { value: string; onValue: (value: string) => void }) {
  const { value, onValue, ...rest } = props;
  const field = useRef<HTMLInputElement>(null);
  const shown = useRef<string | null>(null);
  const typing = useTypingReport<string>((values) => {
    const text = values[values.length - 1];
    shown.current = text;
    onValue(text);
  });
  useLayoutEffect(() => {
    if (value === shown.current) return;
    shown.current = value;
    typing.drop();
    if (field.current && field.current.value !== value) field.current.value = value;
  });
  return <input ref={field} {...rest} onInput={(event) => typing.type(event.currentTarget.value)} />;
}
