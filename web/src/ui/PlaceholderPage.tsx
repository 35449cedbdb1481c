import type { ComponentChildren } from 'preact';

/** A screen that is not built yet: its title, so navigation can be seen working. */
export function PlaceholderPage({ title, children }: { title: string; children?: ComponentChildren }) {
  return (
    <section class="qv-page qv-work qv-placeholder" aria-labelledby="qv-page-title">
      <h1 id="qv-page-title">{title}</h1>
      {children}
    </section>
  );
}
