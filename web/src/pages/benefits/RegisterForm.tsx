/** The form of "고객 혜택 등록": kind, name, value, programs, validity and a membership's limits. */
import { BENEFIT_TYPES, benefitKind } from '../../data/benefits/model';
import { str, type AnyRecord } from '../../data/customers/common';
import { EXTRA_CARE_TYPES } from '../../data/benefits/extraCare';
import type { RegisterDialog } from './dialogs';

export function RegisterForm(props: {
  dialog: RegisterDialog;
  programs: AnyRecord[];
  /** The customer's internal balances a balance-deduction rule may draw on. */
  balances: AnyRecord[];
  onChange(d: RegisterDialog): void;
  onSave(): void;
}) {
  const d = props.dialog;
  const periodic = d.type === 'pass' || d.type === 'membership';
  return (
    <div class="qv-stack">
      <label class="qv-field">
        <span>혜택 종류</span>
        <select
          value={d.type}
          onChange={(e) => {
            const type = e.currentTarget.value;
            props.onChange({ ...d, type, name: type === 'mileage' && !d.name ? '마일리지' : d.name });
          }}
        >
          {BENEFIT_TYPES.map((kind) => (
            <option key={kind.type} value={kind.type}>
              {kind.label}
            </option>
          ))}
        </select>
      </label>
      <label class="qv-field">
        <span>혜택 이름</span>
        <input value={d.name} onInput={(e) => props.onChange({ ...d, name: e.currentTarget.value })} />
      </label>
      <label class="qv-field">
        <span>
          등록{' '}
          {benefitKind(d.type).unit === 'session' ? '횟수' : benefitKind(d.type).unit === 'point' ? '마일리지' : '금액'}
        </span>
        <input
          inputMode="decimal"
          value={d.value}
          onInput={(e) => props.onChange({ ...d, value: e.currentTarget.value })}
        />
      </label>
      {periodic && (
        <fieldset class="qv-chips" aria-label="사용 가능 프로그램">
          <legend>사용 가능 프로그램</legend>
          {props.programs.map((program) => {
            const id = str(program.id);
            const on = d.programs.includes(id);
            return (
              <button
                key={id}
                type="button"
                class="qv-chip"
                aria-pressed={on ? 'true' : 'false'}
                onClick={() =>
                  props.onChange({ ...d, programs: on ? d.programs.filter((p) => p !== id) : [...d.programs, id] })
                }
              >
                {str(program.name)}
              </button>
            );
          })}
        </fieldset>
      )}
      <div class="qv-form-grid">
        <label class="qv-field">
          <span>유효기간 시작일</span>
          <input type="date" value={d.from} onInput={(e) => props.onChange({ ...d, from: e.currentTarget.value })} />
        </label>
        <label class="qv-field">
          <span>유효기간 종료일</span>
          <input type="date" value={d.until} onInput={(e) => props.onChange({ ...d, until: e.currentTarget.value })} />
        </label>
        {d.type === 'membership' && (
          <>
            <label class="qv-field">
              <span>월 이용 한도</span>
              <input
                inputMode="numeric"
                value={d.monthly}
                onInput={(e) => props.onChange({ ...d, monthly: e.currentTarget.value })}
              />
            </label>
            <label class="qv-field">
              <span>기간 이용 한도</span>
              <input
                inputMode="numeric"
                value={d.period}
                onInput={(e) => props.onChange({ ...d, period: e.currentTarget.value })}
              />
            </label>
          </>
        )}
      </div>
      {d.type === 'membership' && (
        <fieldset class="qv-form-grid" aria-label="추가관리 규칙">
          <legend>추가관리 규칙</legend>
          <label class="qv-field">
            <span>규칙</span>
            <select value={d.ruleType} onChange={(e) => props.onChange({ ...d, ruleType: e.currentTarget.value })}>
              {EXTRA_CARE_TYPES.map(([type, label]) => (
                <option key={type} value={type}>
                  {label}
                </option>
              ))}
            </select>
          </label>
          {d.ruleType !== 'none' && (
            <label class="qv-field">
              <span>{d.ruleType === 'percentage_discount' ? '할인율(%)' : '차감액(원)'}</span>
              <input
                inputMode="decimal"
                value={d.ruleValue}
                onInput={(e) => props.onChange({ ...d, ruleValue: e.currentTarget.value })}
              />
            </label>
          )}
          {d.ruleType === 'balance_deduction' && (
            <label class="qv-field">
              <span>차감할 내부 잔액</span>
              <select
                value={d.ruleSource}
                onChange={(e) => props.onChange({ ...d, ruleSource: e.currentTarget.value })}
              >
                <option value="">내부 잔액 선택</option>
                {props.balances.map((account) => (
                  <option key={str(account.id)} value={str(account.id)}>
                    {str(account.name)}
                  </option>
                ))}
              </select>
            </label>
          )}
        </fieldset>
      )}
      {d.error && (
        <p role="alert" class="qv-error">
          {d.error}
        </p>
      )}
      <button type="button" class="qv-button" onClick={props.onSave}>
        혜택 등록
      </button>
    </div>
  );
}
