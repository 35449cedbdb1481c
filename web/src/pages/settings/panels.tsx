/** What the device section's panels share: answers as records, folds and alerts. */
import { useRef, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';

export type Answer = Record<string, unknown>;

export const record = (value: unknown): Answer =>
  value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Answer) : {};

/**
 * A collapsed panel; its content exists (and polls) only while it is open. With
 * `closeQuestion` set, closing it asks first and stays open when declined.
 */
export function Fold(props: {
  title: string;
  onOpen?: () => void;
  closeQuestion?: string | null;
  children: ComponentChildren;
}) {
  const opened = useRef(false);
  const [open, setOpen] = useState(false);
  return (
    <details
      class="qv-fold"
      onToggle={(event) => {
        const now = (event.currentTarget as HTMLDetailsElement).open;
        setOpen(now);
        if (now && !opened.current) {
          opened.current = true;
          props.onOpen?.();
        }
      }}
    >
      <summary
        onClick={(event) => {
          if (open && props.closeQuestion && !window.confirm(props.closeQuestion)) event.preventDefault();
        }}
      >
        {props.title}
      </summary>
      {open && <div class="qv-fold-body">{props.children}</div>}
    </details>
  );
}

export function Alert(props: { text: string | null }) {
  return props.text ? (
    <p class="qv-alert" role="alert">
      {props.text}
    </p>
  ) : null;
}
