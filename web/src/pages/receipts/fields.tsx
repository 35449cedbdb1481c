/** Labelled fields and amounts shared by the receipts page's forms. */
import type { ComponentChildren } from 'preact';
import { useEffect, useId } from 'preact/hooks';
import { Tick, wholeNumber } from '../work/parts';
import './receipts.css';

/** Reports a section's unsaved input to the page while it is shown; leaving the section clears it. */
export function useUnsaved(unsaved: boolean, report: (unsaved: boolean) => void) {
  useEffect(() => report(unsaved), [unsaved]);
  useEffect(() => () => report(false), []);
}

/** Whole won in Korean grouping; an unknown amount is never shown as 0원. */
export const won = (value: number | null) =>
  value === null ? '확인 필요' : `${value < 0 ? '-' : ''}${Math.abs(value).toLocaleString('ko-KR')}원`;

/** A typed whole number of won, or NaN for anything else (the save refuses it with its own text). */
export const typedWon = wholeNumber;

export { Tick };

export function SelectField(props: {
  label: string;
  name?: string;
  value: string;
  disabled?: boolean;
  onChange(value: string): void;
  children: ComponentChildren;
}) {
  return (
    <label class="qv-field">
      <span>{props.label}</span>
      <select
        aria-label={props.name ?? props.label}
        value={props.value}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.currentTarget.value)}
      >
        {props.children}
      </select>
    </label>
  );
}

export function TextField(props: {
  label: string;
  name?: string;
  value: string;
  type?: string;
  numeric?: boolean;
  maxLength?: number;
  max?: string;
  /** What is wrong with the value, shown under the field. */
  problem?: string | null;
  onInput(value: string): void;
}) {
  const problemId = useId();
  return (
    <label class="qv-field">
      <span>{props.label}</span>
      <input
        aria-label={props.name ?? props.label}
        type={props.type ?? 'text'}
        inputMode={props.numeric ? 'numeric' : undefined}
        maxLength={props.maxLength}
        max={props.max}
        value={props.value}
        aria-invalid={props.problem ? true : undefined}
        aria-describedby={props.problem ? problemId : undefined}
        onInput={(e) => props.onInput(e.currentTarget.value)}
      />
      {props.problem && (
        <span id={problemId} role="alert" class="qv-field-problem">
          {props.problem}
        </span>
      )}
    </label>
  );
}

export function Notice(props: { message: { ok: boolean; text: string } | null }) {
  if (!props.message) return null;
  return (
    <p role={props.message.ok ? 'status' : 'alert'} class={props.message.ok ? 'qv-ok' : 'qv-error'}>
      {props.message.text}
    </p>
  );
}
