/** "실제 평가 기록 비교": the chosen initial, optional mid and final assessments side by side. */
import { useState } from 'preact/hooks';
import {
  ASSESSMENT_MESSAGES,
  assessmentMemo,
  assessmentPrograms,
  type AssessmentChoices,
} from '../../data/care/assessments';
import type { HistoryEntry } from '../../data/care/history';
import { str } from '../../data/customers/common';
import { Dialog } from '../work/Dialog';

const COLUMNS = [
  ['initial', '최초 평가'],
  ['mid', '중간 평가'],
  ['final', '최종 평가'],
] as const;

export function AssessmentComparison(props: {
  choices: AssessmentChoices;
  onClose(): void;
  onOpenChart(visitId: string): void;
}) {
  const { choices } = props;
  const [picked, setPicked] = useState<Record<string, string>>({
    initial: str(choices.initial[0]?.visit.id),
    mid: '',
    final: str(choices.final[choices.final.length - 1]?.visit.id),
  });
  const entryOf = (kind: (typeof COLUMNS)[number][0]): HistoryEntry | null =>
    choices[kind].find((e) => e.visit.id === picked[kind]) ?? null;

  return (
    <Dialog title={ASSESSMENT_MESSAGES.title} wide onClose={props.onClose}>
      <div class="qv-compare qv-compare-3">
        {COLUMNS.map(([kind, title]) => {
          const entry = entryOf(kind);
          return (
            <section aria-label={title} key={kind}>
              <label class="qv-field">
                <span>{title}</span>
                <select
                  value={picked[kind]}
                  onChange={(e) => {
                    const value = e.currentTarget.value;
                    setPicked((p) => ({ ...p, [kind]: value }));
                  }}
                >
                  {kind === 'mid' && <option value="">{ASSESSMENT_MESSAGES.none}</option>}
                  {choices[kind].map((e) => (
                    <option key={str(e.visit.id)} value={str(e.visit.id)}>
                      {e.roundLabel} · {str(e.visit.date)}
                    </option>
                  ))}
                </select>
              </label>
              {entry ? (
                <>
                  <ul>
                    {assessmentPrograms(entry.careRecord).map((name, i) => (
                      <li key={i}>{name}</li>
                    ))}
                  </ul>
                  <p>{assessmentMemo(entry.careRecord)}</p>
                  <button type="button" class="qv-ghost" onClick={() => props.onOpenChart(str(entry.visit.id))}>
                    {ASSESSMENT_MESSAGES.openChart}
                  </button>
                </>
              ) : (
                <p class="qv-muted">{ASSESSMENT_MESSAGES.none}</p>
              )}
            </section>
          );
        })}
      </div>
    </Dialog>
  );
}
