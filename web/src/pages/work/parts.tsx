/** What the work pages' sections share: amounts in won, whole-number input, notices, choice buttons and ticks. */
import type { ComponentChildren } from 'preact';

export const won = (value: number) => `${value.toLocaleString('ko-KR')}원`;

/** A typed whole number, or NaN for anything else (the data layer refuses NaN with its own message). */
export const wholeNumber = (text: string) => (/^\d+$/.test(text.trim()) ? Number(text.trim()) : Number.NaN);

/** A signed whole number such as "-50000", or NaN. */
export const signedNumber = (text: string) => (/^-?\d+$/.test(text.trim()) ? Number(text.trim()) : Number.NaN);

export type Note = { ok: boolean; text: string } | null;

/** A result line: a status when it went well, an alert otherwise. */
export function Notice(props: { note: Note }) {
  if (!props.note) return null;
  return (
    <p role={props.note.ok ? 'status' : 'alert'} class={props.note.ok ? 'qv-ok' : 'qv-error'}>
      {props.note.text}
    </p>
  );
}

export function Problem(props: { text: string | null | undefined }) {
  return props.text ? (
    <p role="alert" class="qv-error">
      {props.text}
    </p>
  ) : null;
}

/** A row of buttons of which one is pressed. */
export function Choices<T extends string>(props: {
  label: string;
  options: readonly (readonly [T, string])[];
  value: T;
  onChange(value: T): void;
  children?: ComponentChildren;
}) {
  return (
    <div class="qv-toolbar qv-actions" role="group" aria-label={props.label}>
      {props.options.map(([id, text]) => (
        <button
          key={id}
          type="button"
          class={props.value === id ? 'qv-button qv-choice' : 'qv-ghost qv-choice'}
          aria-pressed={props.value === id}
          onClick={() => props.onChange(id)}
        >
          {text}
        </button>
      ))}
      {props.children}
    </div>
  );
}

/** A confirmation tick with its sentence. */
export function Tick(props: { checked: boolean; onChange(checked: boolean): void; children: ComponentChildren }) {
  return (
    <label class="qv-field">
      <span>
        <input type="checkbox" checked={props.checked} onChange={(e) => props.onChange(e.currentTarget.checked)} />{' '}
        {props.children}
      </span>
    </label>
  );
}

/** A labelled select over `[value, text]` pairs, led by the empty choice `first`. */
export function PairSelect(props: {
  label: string;
  ariaLabel?: string;
  value: string;
  first: string;
  options: readonly (readonly [string, string])[];
  onChange(value: string): void;
}) {
  return (
    <label class="qv-field">
      <span>{props.label}</span>
      <select aria-label={props.ariaLabel} value={props.value} onChange={(e) => props.onChange(e.currentTarget.value)}>
        <option value="">{props.first}</option>
        {props.options.map(([id, text]) => (
          <option key={id} value={id}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );
}
