import type { ComponentType } from 'preact';
import { useEffect, useState } from 'preact/hooks';

type Loader<P> = () => Promise<{ default: ComponentType<P> }>;

/** Modules already loaded, by their loader: a screen shown again (or preloaded) draws at once. */
const loaded = new Map<unknown, ComponentType<never>>();

function loadInto<P>(load: Loader<P>): Promise<ComponentType<P>> {
  return load().then((module) => {
    loaded.set(load, module.default as ComponentType<never>);
    return module.default;
  });
}

/**
 * Starts loading a screen the window will show first, so its module arrives while the start-up's
 * other steps run; a failure is left to the screen's own load to show.
 */
export function preloadScreen<P>(load: Loader<P>): void {
  loadInto(load).catch(() => undefined);
}

/** Renders the default export of a module loaded on demand. */
export function LazyScreen<P extends object>({ load, props }: { load: Loader<P>; props: P }) {
  const ready = () => {
    const Component = loaded.get(load) as ComponentType<P> | undefined;
    return Component ? { load, Component } : null;
  };
  const [component, setComponent] = useState<{ load: unknown; Component: ComponentType<P> } | null>(ready);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let alive = true;
    setFailed(false);
    if (loaded.has(load)) return;
    loadInto(load).then(
      (Component) => alive && setComponent({ load, Component }),
      () => alive && setFailed(true),
    );
    return () => {
      alive = false;
    };
  }, [load]);
  if (failed) {
    return (
      <p role="alert" class="qv-notice">
        화면을 불러오지 못했습니다. 다시 시도해 주세요.
      </p>
    );
  }
  const current = component && component.load === load ? component : ready();
  if (!current)
    return (
      <p role="status" class="qv-loading">
        불러오는 중
      </p>
    );
  const { Component } = current;
  return <Component {...props} />;
}
