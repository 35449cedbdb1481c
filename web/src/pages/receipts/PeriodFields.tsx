/** The start and end dates of a receipts report's period ("시작", "종료"). */
export interface Period {
  from: string;
  to: string;
}

/** `name` labels both fields for assistive technology: "<name> 시작", "<name> 종료". */
export function PeriodFields({
  name,
  period,
  onChange,
}: {
  name: string;
  period: Period;
  onChange: (period: Period) => void;
}) {
  return (
    <>
      <label class="qv-field">
        <span>시작</span>
        <input
          type="date"
          aria-label={`${name} 시작`}
          value={period.from}
          onInput={(e) => onChange({ ...period, from: e.currentTarget.value })}
        />
      </label>
      <label class="qv-field">
        <span>종료</span>
        <input
          type="date"
          aria-label={`${name} 종료`}
          value={period.to}
          onInput={(e) => onChange({ ...period, to: e.currentTarget.value })}
        />
      </label>
    </>
  );
}
