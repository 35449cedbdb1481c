/**
 * Parts of a page that draw again only when what they show changes: a page drawn again on every
 * key typed in one of its fields leaves its menus, toolbars and lists as they are.
 */
import { Component, h, type FunctionComponent } from 'preact';
import { useMemo, useRef } from 'preact/hooks';

function sameProps(a: object, b: object): boolean {
  const before = a as Record<string, unknown>;
  const after = b as Record<string, unknown>;
  const keys = Object.keys(after);
  if (keys.length !== Object.keys(before).length) return false;
  return keys.every((key) => Object.is(before[key], after[key]));
}

/**
 * `render` as a component that draws again only when one of its props is another value than at
 * its last drawing (compared one by one, by identity); its own state and stores still draw it.
 */
export function pure<P extends object>(render: FunctionComponent<P>): FunctionComponent<P> {
  class Pure extends Component<P> {
    shouldComponentUpdate(next: P) {
      return !sameProps(this.props, next);
    }

    render(props: P) {
      return h(render, props);
    }
  }
  const component = Pure as unknown as FunctionComponent<P>;
  component.displayName = render.displayName ?? render.name;
  return component;
}

/**
 * An object of the same functions as `actions` that stays the same object from one drawing to the
 * next, each calling the function of the latest drawing: the parts given it need not draw again
 * for new handlers. The names of `actions` must stay the same.
 */
export function useLatestActions<T extends { [K in keyof T]: (...args: never[]) => unknown }>(actions: T): T {
  const latest = useRef(actions);
  latest.current = actions;
  return useMemo(() => {
    const stable = {} as Record<string, unknown>;
    for (const name of Object.keys(actions) as (keyof T & string)[]) {
      stable[name] = (...args: never[]) => latest.current[name](...args);
    }
    return stable as T;
  }, []);
}
