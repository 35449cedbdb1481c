/** The form of "방문 혜택 차감": the program, the sources drawn on and the preview of the use. */
import { consumptionPreview, showRemaining } from '../../data/benefits/view';
import { str, type AnyRecord } from '../../data/customers/common';
import { extraCareGuidance, extraCareLabel } from '../../data/benefits/extraCare';
import type { ConsumeDialog } from './dialogs';

export function ConsumeForm(props: {
  dialog: ConsumeDialog;
  accounts: AnyRecord[];
  /** Every account of the customer, for the names an extra-care rule refers to. */
  allAccounts: AnyRecord[];
  entries: AnyRecord[];
  programs: AnyRecord[];
  visitLabel: string;
  today: string;
  mixedEnabled: boolean;
  onChange(d: ConsumeDialog): void;
  onSave(): void;
}) {
  const d = props.dialog;
  const preview = consumptionPreview({
    accounts: props.accounts,
    entries: props.entries,
    sources: d.sources,
    programId: d.programId || null,
    total: d.total,
    today: props.today,
    mixedEnabled: props.mixedEnabled,
  });
  const selected = new Set(d.sources.map((s) => s.accountId));
  const price = Number(props.programs.find((p) => p.id === d.programId)?.price ?? 0);
  const accountName = (id: string) => str(props.allAccounts.find((a) => a.id === id)?.name);
  const toggle = (account: AnyRecord) => {
    const id = str(account.id);
    if (selected.has(id)) return props.onChange({ ...d, sources: d.sources.filter((s) => s.accountId !== id) });
    const periodic = account.type === 'pass' || account.type === 'membership';
    props.onChange({
      ...d,
      sources: [
        ...d.sources,
        { accountId: id, quantity: periodic ? '1' : '', appliedValue: periodic && price ? String(price) : '' },
      ],
    });
  };
  return (
    <div class="qv-stack">
      <p>차감 연결 방문: {props.visitLabel}</p>
      <label class="qv-field">
        <span>관리 프로그램</span>
        <select value={d.programId} onChange={(e) => props.onChange({ ...d, programId: e.currentTarget.value })}>
          <option value="">프로그램 선택</option>
          {props.programs.map((program) => (
            <option key={str(program.id)} value={str(program.id)}>
              {str(program.name)}
            </option>
          ))}
        </select>
      </label>
      <fieldset class="qv-stack" aria-label="차감 출처">
        <legend>차감 출처</legend>
        {props.accounts.map((account) => {
          const id = str(account.id);
          const source = d.sources.find((s) => s.accountId === id);
          const row = preview.rows.find((r) => r.accountId === id);
          return (
            <div key={id} class="qv-program-row">
              <label>
                <input type="checkbox" checked={!!source} onChange={() => toggle(account)} /> {str(account.name)} · 잔여{' '}
                {showRemaining(account.currentValue, account.unit)}
              </label>
              {source && (
                <>
                  <input
                    aria-label={`${str(account.name)} 차감량`}
                    inputMode="decimal"
                    value={source.quantity}
                    onInput={(e) =>
                      props.onChange({
                        ...d,
                        sources: d.sources.map((s) =>
                          s.accountId === id ? { ...s, quantity: e.currentTarget.value } : s,
                        ),
                      })
                    }
                  />
                  {d.sources.length > 1 && (
                    <input
                      aria-label={`${str(account.name)} 환산액`}
                      inputMode="decimal"
                      value={source.appliedValue}
                      onInput={(e) =>
                        props.onChange({
                          ...d,
                          sources: d.sources.map((s) =>
                            s.accountId === id ? { ...s, appliedValue: e.currentTarget.value } : s,
                          ),
                        })
                      }
                    />
                  )}
                  {row && <span class={row.status === 'ok' ? 'qv-muted' : 'qv-badge qv-badge-warn'}>{row.text}</span>}
                </>
              )}
              {account.type === 'membership' && account.status === 'active' && account.extraCareRule ? (
                <span class="qv-muted" aria-label={`${str(account.name)} 추가관리 안내`}>
                  {extraCareLabel(account.extraCareRule, accountName)}
                  {extraCareGuidance(account.extraCareRule, price, accountName)
                    ? ` · ${extraCareGuidance(account.extraCareRule, price, accountName)}`
                    : ''}
                </span>
              ) : null}
            </div>
          );
        })}
      </fieldset>
      {d.sources.length > 1 && (
        <label class="qv-field">
          <span>총 이용분(원)</span>
          <input
            inputMode="decimal"
            value={d.total}
            onInput={(e) => props.onChange({ ...d, total: e.currentTarget.value })}
          />
        </label>
      )}
      {preview.errors.map((e) => (
        <p key={e.code} class="qv-muted">
          {e.text}
        </p>
      ))}
      <p class="qv-muted">한 출처라도 실패하면 모두 미반영되며 입력은 유지됩니다.</p>
      {d.error && (
        <p role="alert" class="qv-error">
          {d.error}
        </p>
      )}
      <button type="button" class="qv-button" disabled={!preview.canPost} onClick={props.onSave}>
        차감 저장
      </button>
    </div>
  );
}
