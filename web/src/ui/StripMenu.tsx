/**
 * One menu of a page's menu strip: a disclosure whose items close it when one is chosen.
 * `pageClass` carries the page's own look.
 */
import type { ComponentChildren } from 'preact';

export function StripMenu({
  label,
  pageClass,
  children,
}: {
  label: string;
  pageClass: string;
  children: ComponentChildren;
}) {
  return (
    <details class={`qv-menu ${pageClass}`}>
      <summary>{label}</summary>
      <div
        class="qv-menu-items"
        role="menu"
        aria-label={label}
        onClick={(event) => (event.currentTarget.parentElement as HTMLDetailsElement).removeAttribute('open')}
      >
        {children}
      </div>
    </details>
  );
}
