import type { ComponentChildren } from 'preact';

/** A modal panel over the page, labelled by its title. */
export function Dialog(props: {
  title: string;
  eyebrow?: string;
  onClose?: () => void;
  /** An operation of the dialog runs that its close would not interrupt: the close waits for it. */
  closeDisabled?: boolean;
  wide?: boolean;
  children: ComponentChildren;
}) {
  return (
    <div class="qv-dialog-layer" role="presentation">
      <section
        class={`qv-dialog${props.wide ? ' qv-dialog-wide' : ''}`}
        role="dialog"
        aria-modal="true"
        aria-label={props.title}
      >
        <header class="qv-dialog-head">
          <div>
            {props.eyebrow && <p class="qv-eyebrow">{props.eyebrow}</p>}
            <h2>{props.title}</h2>
          </div>
          {props.onClose && (
            <button
              type="button"
              class="qv-icon-button"
              aria-label="닫기"
              disabled={props.closeDisabled}
              onClick={props.onClose}
            >
              ×
            </button>
          )}
        </header>
        {props.children}
      </section>
    </div>
  );
}
