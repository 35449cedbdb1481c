/** "수납·환급 기록": the entry form with its frozen request, the entries and the period totals. */
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { ClinicDatabase } from '../../data/clinicDb';
import {
  activeEntries,
  CASH_MESSAGES,
  CASH_METHODS,
  isRuleRejection,
  KIND_LABELS,
  METHOD_LABELS,
  periodTotals,
  refundableAmount,
  saveCashEntry,
  type CashRequest,
} from '../../data/cash/ledger';
import { submitEdit } from '../../state/storageJournal';
import { str, type AnyRecord, type WriteActor } from '../../data/customers/common';
import { announceLocalChange, codeOf, messageOf, writeDeviceId } from '../work/clinic';
import { PeriodFields } from './PeriodFields';
import { Notice, useUnsaved, won } from './fields';
import { seoulDate } from '../../data/seoul';
import { LongText } from '../../ui/LongText';

const PAGE = 30;

type Form = {
  kind: 'receipt' | 'refund' | 'void';
  date: string;
  method: string;
  amount: string;
  visitId: string;
  referenceId: string;
  memo: string;
};

const emptyForm = (visitId: string | null): Form => ({
  kind: 'receipt',
  date: seoulDate(),
  method: 'card',
  amount: '',
  visitId: visitId ?? '',
  referenceId: '',
  memo: '',
});

export function LedgerSection(props: {
  db: ClinicDatabase | null;
  actor: WriteActor;
  entries: AnyRecord[];
  customers: AnyRecord[];
  customerId: string;
  visits: AnyRecord[];
  visitId: string | null;
  reload(): void;
  onPending(pending: boolean): void;
  onUnsaved(unsaved: boolean): void;
}) {
  const [form, setForm] = useState<Form>(emptyForm(props.visitId));
  const [frozen, setFrozen] = useState<CashRequest | null>(null);
  const [unknown, setUnknown] = useState(false);
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const monthStart = `${seoulDate().slice(0, 8)}01`;
  const [period, setPeriod] = useState({ from: monthStart, to: seoulDate() });
  const [page, setPage] = useState(0);
  useEffect(() => props.onPending(frozen !== null || busy), [frozen, busy]);
  // A refused amount (or void reason) is corrected where it is typed: the field, open again once
  // the request is let go, takes the focus rather than the page (the save had disabled it).
  const amountField = useRef<HTMLInputElement>(null);
  const memoField = useRef<HTMLInputElement>(null);
  const [refused, setRefused] = useState(0);
  useLayoutEffect(() => {
    if (refused === 0 || frozen !== null) return;
    (form.kind === 'void' ? memoField : amountField).current?.focus();
  }, [refused]);
  useUnsaved(form.amount.trim() !== '' || form.memo.trim() !== '', props.onUnsaved);

  const customer = props.customers.find((c) => c.id === props.customerId) ?? null;
  const mine = props.entries.filter((e) => !props.customerId || e.customerId === props.customerId);
  const active = activeEntries(mine);
  const voided = new Set(mine.filter((e) => e.kind === 'void').map((e) => str(e.referenceId)));
  const sorted = [...mine].sort((a, b) =>
    `${str(b.date)}|${str(b.createdAt)}` < `${str(a.date)}|${str(a.createdAt)}` ? -1 : 1,
  );
  const visits = props.visits.filter((v) => v.customerId === props.customerId);
  const references =
    form.kind === 'refund'
      ? active.filter((e) => e.kind === 'receipt' && refundableAmount(e, mine) > 0)
      : form.kind === 'void'
        ? active
        : [];
  const name = (id: unknown) => str(props.customers.find((c) => c.id === id)?.name) || '고객';

  let totals: ReturnType<typeof periodTotals> | null = null;
  let totalsError = '';
  try {
    if (period.from > period.to) totalsError = '시작 날짜가 종료 날짜보다 늦습니다. 조회 기간을 확인해주세요.';
    else totals = periodTotals(props.entries, period.from, period.to, props.customerId || null);
  } catch (failure) {
    totalsError = messageOf(failure, CASH_MESSAGES.data);
  }

  const build = (): CashRequest => {
    const request: CashRequest = {
      requestId: crypto.randomUUID(),
      storeId: props.actor.storeId,
      customerId: props.customerId,
      kind: form.kind,
      date: form.date,
    };
    if (form.kind !== 'void') {
      request.method = form.method as CashRequest['method'];
      request.amount = /^\d+$/.test(form.amount.trim()) ? Number(form.amount.trim()) : Number.NaN;
      if (form.visitId) request.visitId = form.visitId;
    }
    if (form.kind !== 'receipt') request.referenceId = form.referenceId;
    if (form.memo.trim()) request.memo = form.memo.trim();
    return request;
  };

  const submit = async () => {
    if (!props.db || !props.customerId) return setMessage({ ok: false, text: CASH_MESSAGES.customer });
    const request = frozen ?? build();
    setFrozen(request);
    setBusy(true);
    try {
      const db = props.db;
      const writer = { actor: props.actor, deviceId: writeDeviceId() };
      const { idempotent } = await submitEdit('cash-ledger', [request], writer.deviceId, () =>
        saveCashEntry(db, request, writer),
      );
      setFrozen(null);
      setUnknown(false);
      setForm(emptyForm(props.visitId));
      setMessage({ ok: true, text: idempotent ? '같은 요청의 저장 결과를 확인했습니다.' : CASH_MESSAGES.saved });
      announceLocalChange();
      props.reload();
    } catch (failure) {
      const code = codeOf(failure);
      if (isRuleRejection(code) || code === 'CASH_REQUEST_CHANGED' || code === 'CASH_AUTH') {
        setFrozen(null);
        setUnknown(false);
        if (code === 'CASH_INPUT_AMOUNT') setRefused((count) => count + 1);
      } else {
        setUnknown(true);
      }
      setMessage({ ok: false, text: messageOf(failure, CASH_MESSAGES.unconfirmed) });
    } finally {
      setBusy(false);
    }
  };

  const set = (change: Partial<Form>) => setForm({ ...form, ...change });
  const shown = sorted.slice(page * PAGE, page * PAGE + PAGE);
  const pages = Math.max(1, Math.ceil(sorted.length / PAGE));

  return (
    <div class="qv-stack">
      <div class="qv-card">
        <h2>수납·환급 기록</h2>
        {!customer ? (
          <p class="qv-muted">기록할 고객을 먼저 선택해주세요.</p>
        ) : (
          <form
            class="qv-form-grid"
            aria-label="장부 기록"
            onSubmit={(e) => {
              e.preventDefault();
              void submit();
            }}
          >
            <label class="qv-field">
              <span>종류</span>
              <select
                aria-label="종류"
                value={form.kind}
                disabled={frozen !== null}
                onChange={(e) => set({ kind: e.currentTarget.value as Form['kind'], referenceId: '' })}
              >
                {Object.entries(KIND_LABELS).map(([id, label]) => (
                  <option key={id} value={id}>
                    {label}
                  </option>
                ))}
              </select>
            </label>
            <label class="qv-field">
              <span>기록 날짜</span>
              <input
                type="date"
                aria-label="기록 날짜"
                value={form.date}
                disabled={frozen !== null}
                onInput={(e) => set({ date: e.currentTarget.value })}
              />
            </label>
            {form.kind !== 'void' && (
              <>
                <label class="qv-field">
                  <span>수단</span>
                  <select
                    aria-label="수단"
                    value={form.method}
                    disabled={frozen !== null}
                    onChange={(e) => set({ method: e.currentTarget.value })}
                  >
                    {CASH_METHODS.map((method) => (
                      <option key={method} value={method}>
                        {METHOD_LABELS[method]}
                      </option>
                    ))}
                  </select>
                </label>
                <label class="qv-field">
                  <span>금액(원)</span>
                  <input
                    ref={amountField}
                    aria-label="금액"
                    inputMode="numeric"
                    value={form.amount}
                    disabled={frozen !== null}
                    onInput={(e) => set({ amount: e.currentTarget.value })}
                  />
                </label>
              </>
            )}
            {form.kind === 'receipt' && (
              <label class="qv-field">
                <span>연결 방문</span>
                <select
                  aria-label="연결 방문"
                  value={form.visitId}
                  disabled={frozen !== null}
                  onChange={(e) => set({ visitId: e.currentTarget.value })}
                >
                  <option value="">방문 연결 없음</option>
                  {visits.map((v) => (
                    <option key={str(v.id)} value={str(v.id)}>
                      {str(v.date)} · {str(v.round) || '방문'}
                    </option>
                  ))}
                </select>
              </label>
            )}
            {form.kind !== 'receipt' && (
              <label class="qv-field">
                <span>{form.kind === 'refund' ? '원수납' : '취소할 기록'}</span>
                <select
                  aria-label={form.kind === 'refund' ? '원수납' : '취소할 기록'}
                  value={form.referenceId}
                  disabled={frozen !== null}
                  onChange={(e) => set({ referenceId: e.currentTarget.value })}
                >
                  <option value="">선택</option>
                  {references.map((e) => (
                    <option key={str(e.id)} value={str(e.id)}>
                      {str(e.date)} {KIND_LABELS[str(e.kind)]} {won(Number(e.amount))}
                      {e.kind === 'receipt' && form.kind === 'refund'
                        ? ` · 남은 ${won(refundableAmount(e, mine))}`
                        : ''}
                    </option>
                  ))}
                </select>
              </label>
            )}
            <label class="qv-field">
              <span>{form.kind === 'void' ? '취소 사유' : '메모'}</span>
              <input
                ref={memoField}
                aria-label={form.kind === 'void' ? '취소 사유' : '메모'}
                maxLength={500}
                value={form.memo}
                disabled={frozen !== null}
                onInput={(e) => set({ memo: e.currentTarget.value })}
              />
            </label>
            <div class="qv-actions">
              <button type="submit" class="qv-button" disabled={busy}>
                {unknown ? '같은 요청으로 저장 결과 확인' : '장부에 저장'}
              </button>
            </div>
          </form>
        )}
        <Notice message={message} />
      </div>

      <div class="qv-card">
        <h2>기간별 수납·환급 합계 · 취소 기록 제외</h2>
        <div class="qv-toolbar qv-actions">
          <PeriodFields name="합계" period={period} onChange={setPeriod} />
          <span class="qv-muted">{customer ? `${str(customer.name)} 고객` : '매장 전체'}</span>
        </div>
        {totalsError ? (
          <p role="alert" class="qv-error">
            {totalsError}
          </p>
        ) : (
          totals && (
            <table class="qv-table" aria-label="기간별 합계">
              <thead>
                <tr>
                  <th>수단</th>
                  <th>수납</th>
                  <th>환급</th>
                  <th>수납 − 환급</th>
                </tr>
              </thead>
              <tbody>
                {CASH_METHODS.map((method) => (
                  <tr key={method}>
                    <td>{METHOD_LABELS[method]}</td>
                    <td>{won(totals!.methods[method].receipt)}</td>
                    <td>{won(totals!.methods[method].refund)}</td>
                    <td>{won(totals!.methods[method].net)}</td>
                  </tr>
                ))}
                <tr>
                  <th>합계</th>
                  <th>{won(totals.total.receipt)}</th>
                  <th>{won(totals.total.refund)}</th>
                  <th>{won(totals.total.net)}</th>
                </tr>
              </tbody>
            </table>
          )
        )}
      </div>

      <div class="qv-card">
        <h2>장부 기록</h2>
        {sorted.length === 0 ? (
          <p class="qv-muted">아직 장부 기록이 없습니다.</p>
        ) : (
          <table class="qv-table" aria-label="장부 기록 목록">
            <thead>
              <tr>
                <th>날짜</th>
                <th>고객</th>
                <th>종류</th>
                <th>수단</th>
                <th>금액</th>
                <th>상태</th>
                <th>메모</th>
              </tr>
            </thead>
            <tbody>
              {shown.map((e) => (
                <tr key={str(e.id)}>
                  <td>{str(e.date)}</td>
                  <td>
                    <LongText text={name(e.customerId)} />
                  </td>
                  <td>{KIND_LABELS[str(e.kind)]}</td>
                  <td>{e.method ? METHOD_LABELS[e.method as 'card'] : '-'}</td>
                  <td>{e.amount ? won(Number(e.amount)) : '-'}</td>
                  <td>
                    {e.kind === 'void' ? '취소 기록' : voided.has(str(e.id)) ? '기록 취소 · 합계 제외' : '유효 기록'}
                  </td>
                  <td>{str(e.memo)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        {pages > 1 && (
          <div class="qv-actions">
            <button type="button" class="qv-ghost" disabled={page === 0} onClick={() => setPage(page - 1)}>
              이전
            </button>
            <span class="qv-muted">
              {page + 1} / {pages}
            </span>
            <button type="button" class="qv-ghost" disabled={page + 1 >= pages} onClick={() => setPage(page + 1)}>
              다음
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
