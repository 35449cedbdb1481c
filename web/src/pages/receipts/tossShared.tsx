/** What the Toss sections of the receipts page share: payment cells, failure texts, the identity watch. */
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import type { ClinicDatabase } from '../../data/clinicDb';
import { METHOD_LABELS } from '../../data/cash/ledger';
import {
  loadInbox,
  TOSS_FAILURE_TEXTS,
  TOSS_METHODS,
  TOSS_TEXTS,
  zonedTime,
  type InboxRow,
  type TossPayment,
} from '../../data/cash/toss';
import { str, type AnyRecord, type WriteActor } from '../../data/customers/common';
import { codeOf, messageOf } from '../work/clinic';
import { SelectField, won } from './fields';
import { seoulDate, seoulDateTime } from '../../data/seoul';

const STATE_LABELS: Record<string, string> = { APPROVED: '승인', CANCELLED: '취소', UNDEFINED: '결과 미확인' };

/** A payment time in Korean time; a time without zone is shown as given, marked for checking. */
export function kstTime(value: string | null): string {
  if (value === null) return '-';
  const ms = zonedTime(value);
  if (ms === null) return `${value.replace('T', ' ').slice(0, 16)} (시간대 확인)`;
  return seoulDateTime(ms);
}

/** A payment time for a table cell: without the year when it is this year's. */
function shortTime(value: string | null): string {
  const full = kstTime(value);
  return full.slice(0, 5) === `${seoulDate().slice(0, 4)}-` ? full.slice(5) : full;
}

/** The cancellation's time, with its day only when it differs from the approval's. */
function cancelTime(p: TossPayment): string {
  const cancelled = kstTime(p.cancelledAt);
  return cancelled.slice(0, 10) === kstTime(p.approvedAt).slice(0, 10) ? cancelled.slice(11) : cancelled;
}

export const methodLabel = (p: TossPayment) => {
  const method = TOSS_METHODS[str(p.sourceType)];
  return method ? METHOD_LABELS[method] : '기타 수단';
};

export function PaymentCells(props: { payment: TossPayment }) {
  const p = props.payment;
  return (
    <>
      <td>{shortTime(p.approvedAt)}</td>
      <td>{won(p.amount)}</td>
      <td>{methodLabel(p)}</td>
      <td>
        {STATE_LABELS[p.state] ?? '결과 미확인'}
        {p.state === 'CANCELLED' && p.cancelledAt ? ` ${cancelTime(p)}` : ''}
      </td>
    </>
  );
}

/** Hub and Toss failures keep the last data: a particular text where there is one, else the general one. */
export function tossFailure(failure: unknown): string {
  const code = codeOf(failure);
  if (TOSS_FAILURE_TEXTS[code]) return TOSS_FAILURE_TEXTS[code];
  if (code.startsWith('HQ_') || code.startsWith('TOSS_RECEIPTS') || code.startsWith('TOSS_COMPARISON')) {
    return TOSS_TEXTS.general;
  }
  return messageOf(failure, TOSS_TEXTS.general);
}

/** Runs `drop` when the business identity changes, so no view keeps another connection's data. */
export function useIdentityChange(drop: () => void) {
  useEffect(() => {
    const listener = () => drop();
    window.addEventListener('qv-business-identity-changed', listener);
    return () => window.removeEventListener('qv-business-identity-changed', listener);
  }, []);
}

type Message = { ok: boolean; text: string } | null;

/** What the page hands to a section that writes Toss payments to customers' ledgers. */
export interface TossWorkProps {
  db: ClinicDatabase | null;
  actor: WriteActor;
  customers: AnyRecord[];
  visits: AnyRecord[];
  entries: AnyRecord[];
  /** A fetch or write runs. */
  onPending(pending: boolean): void;
  /** A form holds a chosen customer not written yet. */
  onUnsaved(unsaved: boolean): void;
}

/**
 * The inbox rows kept on this device, read once the database is open; on a change of the
 * business identity they are dropped (with `onDrop` for the section's own view) and the
 * change is said in `setMessage`.
 */
export function useInboxRows(
  db: ClinicDatabase | null,
  actor: WriteActor,
  setMessage: (message: Message) => void,
  onDrop?: () => void,
) {
  const [rows, setRows] = useState<InboxRow[] | null>(null);
  useIdentityChange(() => {
    setRows(null);
    onDrop?.();
    setMessage({ ok: false, text: TOSS_TEXTS.identityChanged });
  });
  useEffect(() => {
    if (!db) return;
    loadInbox(db, actor)
      .then(setRows)
      .catch((failure) => setMessage({ ok: false, text: tossFailure(failure) }));
  }, [db]);
  return [rows, setRows] as const;
}

/** Where a Toss payment is written: the customer, the visit and the existing receipt it stands for. */
export interface ReceiptTarget {
  customerId: string;
  visitId: string;
  existing: string;
}

/**
 * The pickers of a payment's receipt target: the customer (`customerName` names the select,
 * `children` are its options), the visit and the existing receipt. Another customer clears the
 * visit and the receipt; another visit clears the receipt.
 */
export function ReceiptTargetPickers(props: {
  customerName: string;
  visits: AnyRecord[];
  candidates: AnyRecord[];
  target: ReceiptTarget;
  onChange(target: ReceiptTarget): void;
  children: ComponentChildren;
}) {
  const { target, onChange } = props;
  return (
    <>
      <SelectField
        label="고객"
        name={props.customerName}
        value={target.customerId}
        onChange={(customerId) => onChange({ customerId, visitId: '', existing: '' })}
      >
        {props.children}
      </SelectField>
      <VisitPicker
        visits={props.visits}
        customerId={target.customerId}
        value={target.visitId}
        onChange={(visitId) => onChange({ ...target, visitId, existing: '' })}
      />
      <ExistingReceiptPicker
        candidates={props.candidates}
        value={target.existing}
        onChange={(existing) => onChange({ ...target, existing })}
      />
    </>
  );
}

/** The submit and close buttons of a section's form. */
export function FormButtons(props: { label: string; disabled: boolean; onClose: () => void }) {
  return (
    <div class="qv-actions">
      <button type="submit" class="qv-button" disabled={props.disabled}>
        {props.label}
      </button>
      <button type="button" class="qv-ghost" onClick={props.onClose}>
        닫기
      </button>
    </div>
  );
}

/** The customer's visits, newest first, as a picker ("방문 연결 없음" by default). */
function VisitPicker(props: { visits: AnyRecord[]; customerId: string; value: string; onChange(value: string): void }) {
  const visits = props.visits
    .filter((v) => v.customerId === props.customerId && !v.deletedAt)
    .sort((a, b) => str(b.date).localeCompare(str(a.date)));
  return (
    <SelectField label="방문" name="연결할 방문" value={props.value} onChange={props.onChange}>
      <option value="">방문 연결 없음</option>
      {visits.map((v) => (
        <option key={str(v.id)} value={str(v.id)}>
          {str(v.date)} · {str(v.round) || '방문'}
        </option>
      ))}
    </SelectField>
  );
}

/** Existing receipts that could stand for the payment ("새 수납으로 기록" by default). */
function ExistingReceiptPicker(props: { candidates: AnyRecord[]; value: string; onChange(value: string): void }) {
  return (
    <SelectField label="기존 수납" name="기존 수납 선택" value={props.value} onChange={props.onChange}>
      <option value="">새 수납으로 기록</option>
      {props.candidates.map((e) => (
        <option key={str(e.id)} value={str(e.id)}>
          {str(e.date)} · {won(Number(e.amount))} · 기존 기록
        </option>
      ))}
    </SelectField>
  );
}

/** The payment table of every Toss section: the payment's own columns, then the section's two. */
export function PaymentTable(props: { label: string; columns: [string, string]; children: ComponentChildren }) {
  return (
    <div class="qv-table-wrap">
      <table class="qv-table" aria-label={props.label}>
        <thead>
          <tr>
            <th>승인 시각</th>
            <th>금액</th>
            <th>수단</th>
            <th>상태</th>
            <th>{props.columns[0]}</th>
            <th>{props.columns[1]}</th>
          </tr>
        </thead>
        <tbody>{props.children}</tbody>
      </table>
    </div>
  );
}

/** Rows a section lists at once; the pager shows only when there are more. */
export const TOSS_PAGE = 30;

export function PaymentPager(props: { page: number; total: number; onPage: (page: number) => void }) {
  const { page, total, onPage } = props;
  if (total <= TOSS_PAGE) return null;
  return (
    <div class="qv-toolbar qv-actions">
      <button type="button" class="qv-ghost" disabled={page === 0} onClick={() => onPage(page - 1)}>
        이전 30건
      </button>
      <button
        type="button"
        class="qv-ghost"
        disabled={(page + 1) * TOSS_PAGE >= total}
        onClick={() => onPage(page + 1)}
      >
        다음 30건
      </button>
    </div>
  );
}
