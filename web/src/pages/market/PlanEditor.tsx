/**
 * "운영 목표": the month's goal and working conditions with its program targets. Numbers are
 * kept as typed until saved, so a half-typed value is never replaced under the cursor.
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import { MAX_TARGETS, type PlanDraft } from '../../data/business/goals';
import type { PlanForm } from '../../data/business/planDrafts';
import { str, type AnyRecord } from '../../data/customers/common';
import { Dialog } from '../work/Dialog';

const FIELDS: Array<[keyof PlanDraft, string]> = [
  ['revenueTarget', '월 매출 목표(원)'],
  ['expectedSpend', '평균 객단가(원)'],
  ['workingDays', '운영 일수'],
  ['workingMinutes', '하루 실제 관리시간(분)'],
  ['resources', '동시 관리 인원·룸'],
  ['averageDuration', '방문당 평균 관리시간(분)'],
];

type Row = { programId: string; targetVisits: string; expectedSpend: string };

const digits = (value: string) => (/^\d+$/.test(value.trim()) ? Number(value.trim()) : Number.NaN);

export function PlanEditor(props: {
  plan: PlanDraft;
  programs: AnyRecord[];
  saving: boolean;
  error: string | null;
  onSave(plan: AnyRecord): void;
  onClose(): void;
  /** What was typed before and kept as a draft: the editor starts from it. */
  kept?: PlanForm | null;
  /** Given the editor's fields as typed now, for the page's exit saver (null once it closes). */
  formForExit?(take: (() => PlanForm) | null): void;
}) {
  const kept = props.kept ?? null;
  const [region, setRegion] = useState(kept?.region ?? props.plan.region);
  const [numbers, setNumbers] = useState<Record<string, string>>(() =>
    Object.fromEntries(FIELDS.map(([key]) => [key, kept?.numbers[key] ?? String(props.plan[key])])),
  );
  const [rows, setRows] = useState<Row[]>(
    kept?.rows ??
      props.plan.programTargets.map((target) => ({
        programId: target.programId,
        targetVisits: String(target.targetVisits),
        expectedSpend: String(target.expectedSpend),
      })),
  );
  const form = useRef<PlanForm>({ region, numbers, rows });
  form.current = { region, numbers, rows };
  useEffect(() => {
    props.formForExit?.(() => form.current);
    return () => props.formForExit?.(null);
  }, []);
  const active = props.programs.filter((program) => program.active !== false && !program.deletedAt);
  const priceOf = (id: string) => String(props.programs.find((program) => program.id === id)?.price ?? 0);
  const taken = new Set(rows.map((row) => row.programId));
  const nextProgram = active.find((program) => !taken.has(str(program.id)));

  // A refusal stays shown only until the form is changed again.
  const snapshot = JSON.stringify([region, numbers, rows]);
  const [savedSnapshot, setSavedSnapshot] = useState<string | null>(null);
  const save = () => {
    setSavedSnapshot(snapshot);
    props.onSave({
      month: props.plan.month,
      region,
      ...Object.fromEntries(FIELDS.map(([key]) => [key, digits(numbers[key])])),
      programTargets: rows.map((row) => ({
        programId: row.programId,
        targetVisits: digits(row.targetVisits),
        expectedSpend: digits(row.expectedSpend),
      })),
    });
  };

  return (
    <Dialog
      title="운영 목표"
      eyebrow="목표·운영 여건 설정"
      onClose={props.saving ? undefined : props.onClose}
      wide
      keptOnExit
    >
      <form class="qv-stack" aria-label="운영 목표 편집" onSubmit={(e) => (e.preventDefault(), save())}>
        <div class="qv-form-grid">
          <label class="qv-field">
            <span>지역</span>
            <input value={region} maxLength={160} onInput={(e) => setRegion(e.currentTarget.value)} />
          </label>
          {FIELDS.map(([key, label]) => (
            <label class="qv-field" key={key}>
              <span>{label}</span>
              <input
                inputMode="numeric"
                value={numbers[key]}
                onInput={(e) => setNumbers({ ...numbers, [key]: e.currentTarget.value })}
              />
            </label>
          ))}
        </div>
        <h3>프로그램 목표</h3>
        <table class="qv-table" aria-label="프로그램 목표 편집">
          <thead>
            <tr>
              <th>프로그램</th>
              <th>목표 방문</th>
              <th>예상 금액(원)</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {rows.map((row, index) => (
              <tr key={row.programId}>
                <td>
                  <select
                    aria-label="목표 프로그램"
                    value={row.programId}
                    onChange={(e) => {
                      const programId = e.currentTarget.value;
                      const next = [...rows];
                      next[index] = { ...row, programId, expectedSpend: priceOf(programId) };
                      setRows(next);
                    }}
                  >
                    {props.programs
                      .filter((program) => program.id === row.programId || !taken.has(str(program.id)))
                      .filter((program) => program.id === row.programId || program.active !== false)
                      .map((program) => (
                        <option key={str(program.id)} value={str(program.id)}>
                          {str(program.name)}
                        </option>
                      ))}
                  </select>
                </td>
                <td>
                  <input
                    aria-label="목표 방문"
                    inputMode="numeric"
                    value={row.targetVisits}
                    onInput={(e) => {
                      const next = [...rows];
                      next[index] = { ...row, targetVisits: e.currentTarget.value };
                      setRows(next);
                    }}
                  />
                </td>
                <td>
                  <input
                    aria-label="예상 금액"
                    inputMode="numeric"
                    value={row.expectedSpend}
                    onInput={(e) => {
                      const next = [...rows];
                      next[index] = { ...row, expectedSpend: e.currentTarget.value };
                      setRows(next);
                    }}
                  />
                </td>
                <td>
                  <button type="button" class="qv-ghost" onClick={() => setRows(rows.filter((_, i) => i !== index))}>
                    제외
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
        <div class="qv-row-actions">
          <button
            type="button"
            class="qv-ghost"
            disabled={!nextProgram || rows.length >= MAX_TARGETS}
            onClick={() =>
              nextProgram &&
              setRows([
                ...rows,
                { programId: str(nextProgram.id), targetVisits: '10', expectedSpend: priceOf(str(nextProgram.id)) },
              ])
            }
          >
            프로그램 목표 추가
          </button>
        </div>
        <p class="qv-muted">
          목표 설정은 프로그램 가격·예약·혜택을 바꾸지 않습니다. 예상 금액은 할인 등을 고려해 직접 정해주세요.
        </p>
        {props.error && savedSnapshot === snapshot && (
          <p role="alert" class="qv-error">
            {props.error}
          </p>
        )}
        <div class="qv-actions">
          <button type="button" class="qv-ghost" disabled={props.saving} onClick={props.onClose}>
            취소
          </button>
          <button type="submit" class="qv-button" disabled={props.saving}>
            저장
          </button>
        </div>
      </form>
    </Dialog>
  );
}
