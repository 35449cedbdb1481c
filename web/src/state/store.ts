import { useEffect, useState } from 'preact/hooks';

/** A value that components can watch; every window-wide state (`state/`) is one. */
export interface Store<T> {
  get(): T;
  set(next: T): void;
  subscribe(listener: (value: T) => void): () => void;
}

export function createStore<T>(initial: T): Store<T> {
  let value = initial;
  const listeners = new Set<(value: T) => void>();
  return {
    get: () => value,
    set(next) {
      if (Object.is(next, value)) return;
      value = next;
      for (const listener of [...listeners]) listener(value);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** The store's current value; the component renders again whenever it changes. */
export function useStore<T>(store: Store<T>): T {
  const [, rerender] = useState(0);
  const value = store.get();
  useEffect(() => {
    const unsubscribe = store.subscribe(() => rerender((count) => count + 1));
    // A change between this render and the subscription would otherwise be missed.
    if (!Object.is(store.get(), value)) rerender((count) => count + 1);
    return unsubscribe;
  }, [store]);
  return value;
}
