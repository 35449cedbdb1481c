/**
 * "빈 종이 양식 준비" / "이 고객 종이 양식 준비": the operator block and care description staff fill,
 * and the printable sheet beside them. Nothing typed here is stored, and printing records no consent.
 */
import { useState } from 'preact/hooks';
import {
  CARE_FIELDS,
  CARE_TYPES,
  EMPTY_PAPER_INPUT,
  GUARDIAN_LINES,
  OPERATOR_FIELDS,
  PAPER_FORM_TEXTS,
  customerFields,
  formSections,
  missingBeforePrint,
  missingMessage,
  policyLabel,
  type PaperFormInput,
  type PaperFormMode,
} from '../../data/customers/paperForm';
import type { AnyRecord } from '../work/clinic';
import { Dialog } from '../work/Dialog';
import './paperForm.css';

export function PaperFormDialog(props: { mode: PaperFormMode; customer: AnyRecord | null; onClose: () => void }) {
  const [input, setInput] = useState<PaperFormInput>({ ...EMPTY_PAPER_INPUT, careTypes: [] });
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  const fields = customerFields(props.mode, props.customer);
  const sections = formSections(input);
  const set = (patch: Partial<PaperFormInput>) => {
    setMessage(null);
    setInput({ ...input, ...patch });
  };
  const toggleType = (type: (typeof CARE_TYPES)[number]) =>
    set({
      careTypes: input.careTypes.includes(type)
        ? input.careTypes.filter((t) => t !== type)
        : CARE_TYPES.filter((t) => t === type || input.careTypes.includes(t)),
    });
  const print = () => {
    const problem = missingMessage(missingBeforePrint(input));
    if (problem) return setMessage({ ok: false, text: problem });
    window.print();
    setMessage({ ok: true, text: PAPER_FORM_TEXTS.printed });
  };

  return (
    <Dialog
      title={props.mode === 'blank' ? PAPER_FORM_TEXTS.blankButton : PAPER_FORM_TEXTS.customerButton}
      onClose={props.onClose}
      wide
    >
      <div class="qv-paper-layout">
        <div class="qv-stack qv-paper-inputs">
          <p class="qv-muted">
            {policyLabel(null)} · {PAPER_FORM_TEXTS.printIsNotConsent} 입력한 내용은 저장하지 않습니다.
          </p>
          <fieldset class="qv-card">
            <legend>운영 정보</legend>
            {OPERATOR_FIELDS.map(([key, label]) => (
              <label class="qv-field" key={key}>
                <span>{label}</span>
                <input
                  value={input[key] as string}
                  maxLength={60}
                  onInput={(e) => set({ [key]: e.currentTarget.value } as Partial<PaperFormInput>)}
                />
              </label>
            ))}
          </fieldset>
          <fieldset class="qv-card">
            <legend>관리 설명</legend>
            <div class="qv-chips" role="group" aria-label="관리 종류">
              {CARE_TYPES.map((type) => (
                <button
                  type="button"
                  key={type}
                  class="qv-chip"
                  aria-pressed={input.careTypes.includes(type)}
                  onClick={() => toggleType(type)}
                >
                  {type}
                </button>
              ))}
            </div>
            {CARE_FIELDS.map(([key, label]) => (
              <label class="qv-field" key={key}>
                <span>{label}</span>
                <input
                  value={input[key] as string}
                  maxLength={120}
                  onInput={(e) => set({ [key]: e.currentTarget.value } as Partial<PaperFormInput>)}
                />
              </label>
            ))}
          </fieldset>
          {message && (
            <p role={message.ok ? 'status' : 'alert'} class={message.ok ? 'qv-ok' : 'qv-error'}>
              {message.text}
            </p>
          )}
          <div class="qv-actions">
            <button type="button" class="qv-ghost" onClick={props.onClose}>
              닫기
            </button>
            <button type="button" class="qv-button" onClick={print}>
              인쇄
            </button>
          </div>
        </div>
        <article class="qv-paper-sheet" aria-label={PAPER_FORM_TEXTS.title}>
          <p class="qv-paper-family">{PAPER_FORM_TEXTS.family}</p>
          <h3>{PAPER_FORM_TEXTS.title}</h3>
          <p class="qv-paper-policy">{policyLabel(null)}</p>
          <table class="qv-paper-table" aria-label="운영 정보">
            <tbody>
              {OPERATOR_FIELDS.map(([key, label]) => (
                <tr key={key}>
                  <th>{label}</th>
                  <td>{input[key] as string}</td>
                </tr>
              ))}
            </tbody>
          </table>
          <table class="qv-paper-table" aria-label="고객 정보">
            <tbody>
              <tr>
                <th>고객 성명</th>
                <td>{fields.name}</td>
                <th>생년월일</th>
                <td>{fields.birth}</td>
                <th>연락처</th>
                <td>{fields.phone}</td>
              </tr>
            </tbody>
          </table>
          {sections.map((section) => (
            <section key={section.number} class="qv-paper-section" aria-label={`${section.number} ${section.title}`}>
              <h4>
                {section.number} {section.title}
              </h4>
              {section.number === '04' ? (
                <table class="qv-paper-table">
                  <tbody>
                    {section.lines.map((line) => (
                      <tr key={line}>
                        <th>{line}</th>
                        <td />
                      </tr>
                    ))}
                    {fields.guardian &&
                      GUARDIAN_LINES.map((line, index) => (
                        <tr key={line}>
                          <th>
                            {index === 0 ? '만 14세 미만 고객 · ' : ''}
                            {line}
                          </th>
                          <td />
                        </tr>
                      ))}
                  </tbody>
                </table>
              ) : (
                section.lines.map((line) => <p key={line}>{line}</p>)
              )}
              {section.decisions.map((decision) => (
                <p key={decision.id} class="qv-paper-decision">
                  <span>
                    {decision.label}
                    {decision.optional ? ' (선택)' : ' (필수)'}
                  </span>
                  <span>
                    {PAPER_FORM_TEXTS.agree} {PAPER_FORM_TEXTS.disagree}
                  </span>
                </p>
              ))}
            </section>
          ))}
          <p class="qv-paper-foot">{PAPER_FORM_TEXTS.printIsNotConsent}</p>
        </article>
      </div>
    </Dialog>
  );
}
