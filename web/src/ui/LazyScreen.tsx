import type { ComponentType } from 'preact';
import { useEffect, useState } from 'preact/hooks';

/** Renders the default export of a module loaded on demand. */
export function LazyScreen<P extends object>({
  load,
  props,
}: {
  load: () => Promise<{ default: ComponentType<P> }>;
  props: P;
}) {
  const [component, setComponent] = useState<{ load: unknown; Component: ComponentType<P> } | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let alive = true;
    setFailed(false);
    load().then(
      (module) => alive && setComponent({ load, Component: module.default }),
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
  if (!component || component.load !== load)
    return (
      <p role="status" class="qv-loading">
        불러오는 중
      </p>
    );
  const { Component } = component;
  return <Component {...props} />;
}
