/** The forms of "혜택 지급·조정" and of a ledger row's cancel, restore or correction. */
import { ACTION_LABELS, ADJUST_REASONS } from '../../data/benefits/model';
import { showDate, showRemaining, showValue } from '../../data/benefits/view';
import { str, type AnyRecord } from '../../data/customers/common';
import type { AdjustDialog, LedgerDialog } from './dialogs';

function ErrorLine(props: { error: string | null }) {
  return props.error ? (
    <p role="alert" class="qv-error">
      {props.error}
    </p>
  ) : null;
}

function ReasonFields(props: {
  reason: string;
  note: string;
  label: string;
  onReason(reason: string): void;
  onNote(note: string): void;
}) {
  return (
    <>
      <label class="qv-field">
        <span>{props.label}</span>
        <select value={props.reason} onChange={(e) => props.onReason(e.currentTarget.value)}>
          {ADJUST_REASONS.map(([id, text]) => (
            <option key={id} value={id}>
              {text}
            </option>
          ))}
        </select>
      </label>
      <label class="qv-field">
        <span>메모</span>
        <input value={props.note} onInput={(e) => props.onNote(e.currentTarget.value)} />
      </label>
    </>
  );
}

export function AdjustForm(props: {
  dialog: AdjustDialog;
  accounts: AnyRecord[];
  manager: boolean;
  onChange(d: AdjustDialog): void;
  onSave(): void;
}) {
  const d = props.dialog;
  return (
    <div class="qv-stack">
      <label class="qv-field">
        <span>혜택</span>
        <select value={d.accountId} onChange={(e) => props.onChange({ ...d, accountId: e.currentTarget.value })}>
          {props.accounts.map((a) => (
            <option key={str(a.id)} value={str(a.id)}>
              {str(a.name)} · {showRemaining(a.currentValue, a.unit)}
            </option>
          ))}
        </select>
      </label>
      <label class="qv-field">
        <span>구분</span>
        <select
          value={d.action}
          onChange={(e) => props.onChange({ ...d, action: e.currentTarget.value as AdjustDialog['action'] })}
        >
          <option value="grant">지급</option>
          <option value="increase">조정 · 늘리기</option>
          <option value="decrease">조정 · 줄이기</option>
        </select>
      </label>
      <label class="qv-field">
        <span>수량·금액</span>
        <input
          inputMode="decimal"
          value={d.amount}
          onInput={(e) => props.onChange({ ...d, amount: e.currentTarget.value })}
        />
      </label>
      {d.action !== 'grant' ? (
        <ReasonFields
          label="조정 사유"
          reason={d.reason}
          note={d.note}
          onReason={(reason) => props.onChange({ ...d, reason })}
          onNote={(note) => props.onChange({ ...d, note })}
        />
      ) : (
        <label class="qv-field">
          <span>메모</span>
          <input value={d.note} onInput={(e) => props.onChange({ ...d, note: e.currentTarget.value })} />
        </label>
      )}
      {props.manager && (
        <>
          <label>
            <input
              type="checkbox"
              checked={d.approve}
              onChange={(e) => props.onChange({ ...d, approve: e.currentTarget.checked })}
            />{' '}
            음수 예외 승인 (원장·실장)
          </label>
          {d.approve && (
            <label class="qv-field">
              <span>승인 사유</span>
              <input
                value={d.approveReason}
                onInput={(e) => props.onChange({ ...d, approveReason: e.currentTarget.value })}
              />
            </label>
          )}
        </>
      )}
      <ErrorLine error={d.error} />
      <button type="button" class="qv-button" onClick={props.onSave}>
        저장
      </button>
    </div>
  );
}

export function LedgerActionForm(props: {
  dialog: LedgerDialog;
  entry: AnyRecord | null;
  accountName: string;
  onChange(d: LedgerDialog): void;
  onSave(): void;
}) {
  const d = props.dialog;
  const entry = props.entry;
  return (
    <div class="qv-stack">
      {entry && (
        <p>
          {props.accountName} · {ACTION_LABELS[str(entry.action)]} {showValue(entry.delta, entry.unit, true)} ·{' '}
          {showDate(entry.occurredAt)}
        </p>
      )}
      {d.action === 'correct' && (
        <label class="qv-field">
          <span>정정 후 변동량</span>
          <input
            inputMode="decimal"
            value={d.replacement}
            onInput={(e) => props.onChange({ ...d, replacement: e.currentTarget.value })}
          />
        </label>
      )}
      <ReasonFields
        label="사유"
        reason={d.reason}
        note={d.note}
        onReason={(reason) => props.onChange({ ...d, reason })}
        onNote={(note) => props.onChange({ ...d, note })}
      />
      <ErrorLine error={d.error} />
      <button type="button" class="qv-button" onClick={props.onSave}>
        {ACTION_LABELS[d.action]} 저장
      </button>
    </div>
  );
}
