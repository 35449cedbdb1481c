/**
 * A dialog of the chart pages, drawn in the page beside the chart: it opens with the focus on its
 * first field, gives the focus back when it closes, and Escape closes it as its close button does
 * (never over typed input).
 */
import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import { useDialogFocus } from '../../ui/useDialogFocus';

export function ChartDialog(props: {
  label: string;
  /** Further classes beside "qv-chart-dialog". */
  class?: string;
  /** Closes the dialog; a dialog without it is left by its own buttons only. */
  onClose?: () => void;
  children: ComponentChildren;
}) {
  const self = useRef<HTMLDialogElement>(null);
  useDialogFocus(self, { close: props.onClose });
  return (
    <dialog open ref={self} class={`qv-chart-dialog${props.class ? ` ${props.class}` : ''}`} aria-label={props.label}>
      {props.children}
    </dialog>
  );
}
