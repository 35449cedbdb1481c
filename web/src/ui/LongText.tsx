/**
 * A text that may be long (a customer's name of up to 120 characters from an imported list, a
 * memo, a program's or staff member's name) where lists and headings show it: one line, cut with
 * "…" past `max` (a CSS length), the whole text on hover and for screen readers.
 */
import './longText.css';

export function LongText(props: { text: string; max?: string; class?: string }) {
  return (
    <span
      class={props.class ? `qv-long-text ${props.class}` : 'qv-long-text'}
      title={props.text}
      style={props.max ? { maxWidth: props.max } : undefined}
    >
      {props.text}
    </span>
  );
}
