/** "재방문·혜택 운영 정책": the long-absence days and mixed deduction, for managers only. */
import { useEffect, useState } from 'preact/hooks';
import { longAbsenceDaysOf, saveBenefitPolicy } from '../../data/benefits/policy';
import { type BenefitContext } from '../../data/benefits/model';
import type { ClinicDatabase } from '../../data/clinicDb';
import { messageOf } from '../work/clinic';

export function PolicyCard(props: {
  db: ClinicDatabase;
  longAbsenceDays: number;
  mixedDeductionEnabled: boolean;
  context(): BenefitContext;
  onDirty(dirty: boolean): void;
  onSaved(): void;
}) {
  const [days, setDays] = useState(String(props.longAbsenceDays));
  const [mixed, setMixed] = useState(props.mixedDeductionEnabled);
  const [result, setResult] = useState<{ text: string; error: boolean } | null>(null);
  useEffect(() => {
    setDays(String(props.longAbsenceDays));
    setMixed(props.mixedDeductionEnabled);
  }, [props.longAbsenceDays, props.mixedDeductionEnabled]);
  const edit = (apply: () => void) => {
    apply();
    setResult(null);
    props.onDirty(true);
  };
  const save = async () => {
    const value = longAbsenceDaysOf(days);
    if (!Number.isSafeInteger(value) || value < 1) {
      return setResult({ text: '장기 미방문 기준은 양의 정수여야 합니다.', error: true });
    }
    try {
      await saveBenefitPolicy(props.db, { longAbsenceDays: value, mixedDeductionEnabled: mixed }, props.context());
      props.onDirty(false);
      setResult({ text: '재방문·혜택 운영 정책을 저장했습니다.', error: false });
      props.onSaved();
    } catch (failure) {
      setResult({ text: messageOf(failure, '정책을 저장하지 못했습니다. 입력값은 유지됩니다.'), error: true });
    }
  };
  return (
    <section class="qv-card" aria-label="재방문·혜택 운영 정책">
      <h2>재방문·혜택 운영 정책</h2>
      <span class="qv-badge">원장·실장 전용</span>
      <div class="qv-form-grid">
        <label class="qv-field">
          <span>장기 미방문 기준(일)</span>
          <input
            inputMode="numeric"
            value={days}
            onInput={(e) => {
              const text = e.currentTarget.value;
              edit(() => setDays(text));
            }}
          />
        </label>
        <label>
          <input
            type="checkbox"
            checked={mixed}
            onChange={(e) => {
              const on = e.currentTarget.checked;
              edit(() => setMixed(on));
            }}
          />{' '}
          복합차감 사용
        </label>
      </div>
      {result && (
        <p role={result.error ? 'alert' : 'status'} class={result.error ? 'qv-error' : 'qv-ok'}>
          {result.text}
        </p>
      )}
      <button type="button" class="qv-ghost" onClick={save}>
        정책 저장
      </button>
    </section>
  );
}
