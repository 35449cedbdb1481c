import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import { useDialogFocus } from '../../ui/useDialogFocus';

/**
 * A modal panel over the page, labelled by its title. It opens with the focus on its first field
 * and gives the focus back when it closes; Escape closes it as its close button does (after typing,
 * only when `onClose` asks first).
 */
export function Dialog(props: {
  title: string;
  eyebrow?: string;
  onClose?: () => void;
  /** An operation of the dialog runs that its close would not interrupt: the close waits for it. */
  closeDisabled?: boolean;
  /** `onClose` asks before it drops typed input, so Escape may close the dialog after typing too. */
  closeAsks?: boolean;
  wide?: boolean;
  /** The page's exit saver keeps what this dialog holds as a draft (an exit need not refuse it). */
  keptOnExit?: boolean;
  children: ComponentChildren;
}) {
  const panel = useRef<HTMLElement>(null);
  useDialogFocus(panel, { close: props.onClose, closeDisabled: props.closeDisabled, closeAsks: props.closeAsks });
  return (
    <div class="qv-dialog-layer" role="presentation">
      <section
        ref={panel}
        tabIndex={-1}
        class={`qv-dialog${props.wide ? ' qv-dialog-wide' : ''}`}
        role="dialog"
        aria-modal="true"
        aria-label={props.title}
        data-kept-on-exit={props.keptOnExit ? '' : undefined}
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
