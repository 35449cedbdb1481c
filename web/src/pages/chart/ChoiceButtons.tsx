/**
 * The button groups of the chart's drawing toolbars: a row of choices of which one is pressed
 * (a domain, a drawing, a tool, a strength, a zoom), and the palette of a domain's symptoms in
 * their colours, with each one's mark count where the toolbar shows it.
 */
import type { ComponentChildren } from 'preact';
import { SYMPTOMS, type DomainId } from '../../data/chart/views';

export interface Choice<T> {
  id: T;
  label: ComponentChildren;
}

interface ChoicesProps<T> {
  /** The group's name for assistive technology. */
  label: string;
  choices: readonly Choice<T>[];
  /** The pressed choice, or null for none. */
  chosen: T | null;
  onChoose: (id: T) => void;
  /** Whether a choice cannot be taken now. */
  disabled?: (id: T) => boolean;
  /** Further buttons after the choices. */
  children?: ComponentChildren;
}

export function Choices<T extends string | number>(props: ChoicesProps<T>) {
  const { choices, chosen, onChoose, disabled } = props;
  return (
    <div class="qv-segmented" role="group" aria-label={props.label}>
      {choices.map((choice) => (
        <button
          key={choice.id}
          type="button"
          aria-pressed={chosen === choice.id}
          disabled={disabled?.(choice.id)}
          onClick={() => onChoose(choice.id)}
        >
          {choice.label}
        </button>
      ))}
      {props.children}
    </div>
  );
}

interface PaletteProps {
  domain: DomainId;
  chosen: string;
  onChoose: (symptomId: string) => void;
  /** The marks of a symptom, shown after its name; none when not given. */
  count?: (symptomId: string) => number;
}

export function SymptomPalette({ domain, chosen, onChoose, count }: PaletteProps) {
  return (
    <div class="qv-symptoms" role="group" aria-label="증상">
      {SYMPTOMS[domain].map((candidate) => (
        <button
          key={candidate.id}
          type="button"
          aria-pressed={chosen === candidate.id}
          style={{ '--qv-symptom': candidate.color }}
          onClick={() => onChoose(candidate.id)}
        >
          {candidate.label}
          {count && ` ${count(candidate.id)}`}
        </button>
      ))}
    </div>
  );
}
