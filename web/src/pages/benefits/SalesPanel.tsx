/**
 * "내부 판매 기록": the customer's hand-recorded internal sales — the current ones,
 * the cancelled ones to restore, and for each its correction, cancel and history.
 */
import { useState } from 'preact/hooks';
import type { ClinicDatabase } from '../../data/clinicDb';
import { str, type WriteActor } from '../../data/customers/common';
import { cancelledSales, currentSales } from '../../data/sales/ledger';
import type { AnyRecord } from '../work/clinic';
import { SaleAnswerDialog } from './SaleAnswerDialog';
import { SaleForm } from './SaleForm';
import { won } from './saleForms';
import { SaleHistory } from './SaleHistory';

type Open =
  | { kind: 'form' }
  | { kind: 'answer'; action: 'cancel' | 'restore' | 'correct'; entry: AnyRecord }
  | { kind: 'history'; entry: AnyRecord };

export function SalesPanel(props: {
  db: ClinicDatabase | null;
  actor: WriteActor | null;
  deviceId: string;
  customerId: string;
  entries: AnyRecord[];
  programs: AnyRecord[];
  visits: { visit: AnyRecord; label: string }[];
  staff: AnyRecord[];
  onDirty(dirty: boolean): void;
  onSaved(): void;
}) {
  const [open, setOpen] = useState<Open | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [showCancelled, setShowCancelled] = useState(false);
  const current = currentSales(props.entries);
  const cancelled = cancelledSales(props.entries);
  const total = current.reduce((sum, e) => sum + Number(e.internalSaleAmount ?? 0), 0);
  const enabled = !!props.actor && !!props.db;
  const programName = (id: unknown, fallback: unknown) =>
    str(props.programs.find((p) => p.id === id)?.name) || str(fallback) || '관리 프로그램';
  const staffName = (id: unknown) => str(props.staff.find((s) => s.id === id)?.displayName) || '직원';
  const closed = (saved: string | null) => {
    setOpen(null);
    if (saved) {
      setNotice(saved);
      props.onSaved();
    }
  };
  const action = (label: string, next: Open, disabled = !enabled) => (
    <button type="button" class="qv-ghost" disabled={disabled} onClick={() => setOpen(next)}>
      {label}
    </button>
  );

  return (
    <section class="qv-card" aria-label="내부 판매 기록">
      <h2>내부 판매 기록</h2>
      <p class="qv-muted">
        결제 처리가 아닙니다. 실제 결제 처리와 분리된 직원용 수기 기록이며, 매장 기기 사이에는 다른 고객 기록처럼
        동기화됩니다.
      </p>
      <dl class="qv-pairs">
        <dt>기록 건수</dt>
        <dd>{current.length}건</dd>
        <dt>수기 입력 합계</dt>
        <dd>{won.format(total)}원</dd>
        <dt>최근 프로그램</dt>
        <dd>{current[0] ? programName(current[0].programId, current[0].nameSnapshot) : '아직 없음'}</dd>
      </dl>
      {!enabled && <p class="qv-muted">직원 actor와 저장 함수 연결 전이라 내부판매 입력은 비활성 상태입니다.</p>}
      {notice && (
        <p role="status" class="qv-ok">
          {notice}
        </p>
      )}
      {action('내부 판매 기록 입력', { kind: 'form' })}
      {current.length > 0 && (
        <ul class="qv-list" aria-label="현재 내부 판매">
          {current.map((entry) => (
            <li key={str(entry.id)}>
              {str(entry.saleDate)} · {programName(entry.programId, entry.nameSnapshot)} ·{' '}
              {won.format(Number(entry.internalSaleAmount))}원{' '}
              {action('정정', { kind: 'answer', action: 'correct', entry })}
              {action('취소', { kind: 'answer', action: 'cancel', entry })}
              {action('이력', { kind: 'history', entry }, false)}
            </li>
          ))}
        </ul>
      )}
      {cancelled.length > 0 && (
        <div>
          <button type="button" class="qv-link" onClick={() => setShowCancelled(!showCancelled)}>
            취소 기록 {cancelled.length}건 · 필요 시 복원
          </button>
          {showCancelled && (
            <ul class="qv-list" aria-label="취소된 내부 판매">
              {cancelled.map((entry) => (
                <li key={str(entry.id)}>
                  {str(entry.saleDate)} · {programName(entry.programId, entry.nameSnapshot)}{' '}
                  {action('복원', { kind: 'answer', action: 'restore', entry })}
                  {action('이력', { kind: 'history', entry }, false)}
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
      {open?.kind === 'form' && props.db && props.actor && (
        <SaleForm
          db={props.db}
          actor={props.actor}
          deviceId={props.deviceId}
          customerId={props.customerId}
          programs={props.programs}
          visits={props.visits}
          onDirty={props.onDirty}
          onClose={closed}
        />
      )}
      {open?.kind === 'answer' && props.db && props.actor && (
        <SaleAnswerDialog
          db={props.db}
          actor={props.actor}
          deviceId={props.deviceId}
          customerId={props.customerId}
          action={open.action}
          entry={open.entry}
          programs={props.programs}
          onDirty={props.onDirty}
          onClose={closed}
        />
      )}
      {open?.kind === 'history' && (
        <SaleHistory
          sale={open.entry}
          entries={props.entries}
          staffName={staffName}
          programName={programName}
          onClose={() => setOpen(null)}
        />
      )}
    </section>
  );
}
