/** "방문 정산 · 고객별 청구·외상": a customer's final charges, what was applied to them and what is outstanding. */
import { useEffect, useState } from 'preact/hooks';
import type { ClinicDatabase } from '../../data/clinicDb';
import { activeEntries, refundableAmount } from '../../data/cash/ledger';
import { loadSettlement, saveSettlement } from '../../data/cash/settlement';
import { CHARGE_STATUS_LABELS, SETTLEMENT_KINDS, type SettlementView } from '../../data/cash/settlementView';
import { seoulDate, str, type AnyRecord, type WriteActor } from '../../data/customers/common';
import { currentSales } from '../../data/sales/ledger';
import { announceLocalChange, codeOf, messageOf } from '../work/clinic';

const won = (value: number | null) => (value === null ? '확인 필요' : `${value.toLocaleString('ko-KR')}원`);
const UNKNOWN = '정산 요청의 결과를 확인하지 못했습니다. 같은 요청에서 결과를 확인해주세요.';

type Form =
  | { kind: 'charge'; visitId: string; saleEntryId: string; amount: string; label: string }
  | { kind: 'cash'; chargeId: string; cashEntryId: string; amount: string }
  | { kind: 'reverse'; originalEntryId: string; reason: string };

export function SettlementSection(props: {
  db: ClinicDatabase | null;
  actor: WriteActor;
  customer: AnyRecord | null;
  entries: AnyRecord[];
  sales: AnyRecord[];
  visits: AnyRecord[];
  onPending(p: boolean): void;
}) {
  const [view, setView] = useState<SettlementView | null>(null);
  const [form, setForm] = useState<Form | null>(null);
  const [frozen, setFrozen] = useState<AnyRecord | null>(null);
  const [ticked, setTicked] = useState(false);
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  const customerId = str(props.customer?.id);

  const load = async () => {
    if (!props.db || !customerId) return setView(null);
    try {
      setView(await loadSettlement(props.db, customerId));
    } catch (failure) {
      setView(null);
      setMessage({ ok: false, text: messageOf(failure, '보관한 정산 기록을 확인하지 못했습니다.') });
    }
  };
  useEffect(() => {
    void load();
  }, [customerId, props.db, props.entries.length, props.sales.length]);
  useEffect(() => props.onPending(frozen !== null), [frozen]);

  if (!props.customer) {
    return (
      <div class="qv-card">
        <h2>방문 정산 · 고객별 청구·외상</h2>
        <p class="qv-muted">정산할 고객을 먼저 선택해주세요.</p>
      </div>
    );
  }
  const visits = props.visits.filter((v) => v.customerId === customerId);
  const sales = currentSales(props.sales.filter((s) => s.customerId === customerId));
  const mine = props.entries.filter((e) => e.customerId === customerId);
  const receipts = activeEntries(mine).filter((e) => e.kind === 'receipt');
  const charges = view?.charges.filter((c) => c.status !== 'void') ?? [];
  const reversed = new Set(
    view?.entries.filter((e) => e.kind === 'reverse').map((e) => (e.command as AnyRecord).originalEntryId),
  );
  const reversible = view?.entries.filter((e) => e.kind !== 'reverse' && !reversed.has(e.id)) ?? [];

  const submit = async () => {
    if (!props.db || !view || !form) return;
    if (!ticked) return setMessage({ ok: false, text: '고객·금액·원문을 확인한 뒤 체크해주세요.' });
    const base = {
      requestId: crypto.randomUUID(),
      storeId: props.actor.storeId,
      customerId,
      customerRevision: props.customer!.revision,
      expectedRevision: view.revision,
      confirmed: true,
    };
    const amount = (text: string) => (/^\d+$/.test(text.trim()) ? Number(text.trim()) : Number.NaN);
    const request =
      frozen ??
      (form.kind === 'charge'
        ? {
            ...base,
            kind: 'charge',
            ...(form.visitId ? { visitId: form.visitId } : {}),
            ...(form.saleEntryId ? { saleEntryId: form.saleEntryId } : {}),
            date: seoulDate(),
            amount: amount(form.amount),
            label: form.label.trim(),
          }
        : form.kind === 'cash'
          ? {
              ...base,
              kind: 'cash',
              chargeId: form.chargeId,
              cashEntryId: form.cashEntryId,
              amount: amount(form.amount),
            }
          : { ...base, kind: 'reverse', originalEntryId: form.originalEntryId, reason: form.reason.trim() });
    setFrozen(request);
    try {
      const result = await saveSettlement(props.db, request, { actor: props.actor, deviceId: null });
      setView(result.view);
      setFrozen(null);
      setForm(null);
      setTicked(false);
      setMessage({
        ok: true,
        text: result.idempotent
          ? '같은 요청의 저장 결과를 확인했습니다. 중복 충당하지 않았습니다.'
          : '고객별 청구·충당 이력을 저장했습니다. 실제 결제나 혜택 사용 내역은 변경하지 않습니다.',
      });
      announceLocalChange();
    } catch (failure) {
      if (codeOf(failure) !== 'CUSTOMER_SETTLEMENT_UNCONFIRMED') setFrozen(null);
      setMessage({ ok: false, text: messageOf(failure, UNKNOWN) });
    }
  };

  const chargedVisit = (visitId: string) =>
    charges.some((c) => str((c.entry.command as AnyRecord).visitId) === visitId);
  const set = (change: Partial<Form>) => form && setForm({ ...form, ...change } as Form);

  return (
    <div class="qv-card">
      <h2>방문 정산 · 고객별 청구·외상</h2>
      {view && (
        <dl class="qv-pairs" aria-label="정산 합계">
          <dt>확정 청구</dt>
          <dd>{won(view.totals.charged)}</dd>
          <dt>수납 충당</dt>
          <dd>{won(view.totals.cash)}</dd>
          <dt>혜택 사용 충당</dt>
          <dd>{won(view.totals.benefit)}</dd>
          <dt>남은 청구액</dt>
          <dd>{won(view.totals.outstanding)}</dd>
        </dl>
      )}
      <div class="qv-toolbar qv-actions">
        <button
          type="button"
          class="qv-ghost"
          disabled={frozen !== null}
          onClick={() => setForm({ kind: 'charge', visitId: '', saleEntryId: '', amount: '', label: '' })}
        >
          1. 최종 청구 정하기
        </button>
        <button
          type="button"
          class="qv-ghost"
          disabled={frozen !== null || charges.length === 0}
          onClick={() => setForm({ kind: 'cash', chargeId: str(charges[0]?.entry.id), cashEntryId: '', amount: '' })}
        >
          3. 수납 충당
        </button>
        <button
          type="button"
          class="qv-ghost"
          disabled={frozen !== null || reversible.length === 0}
          onClick={() => setForm({ kind: 'reverse', originalEntryId: '', reason: '' })}
        >
          기록 정정
        </button>
      </div>
      {form && (
        <form class="qv-form-grid" aria-label="정산 입력" onSubmit={(e) => (e.preventDefault(), void submit())}>
          {form.kind === 'charge' && (
            <>
              <label class="qv-field">
                <span>방문</span>
                <select
                  aria-label="청구 방문"
                  value={form.visitId}
                  onChange={(e) => set({ visitId: e.currentTarget.value })}
                >
                  <option value="">방문 선택</option>
                  {visits.map((v) => (
                    <option key={str(v.id)} value={str(v.id)} disabled={chargedVisit(str(v.id))}>
                      {str(v.date)} · {str(v.round) || '방문'}
                    </option>
                  ))}
                </select>
              </label>
              <label class="qv-field">
                <span>판매 원기록</span>
                <select
                  aria-label="판매 원기록"
                  value={form.saleEntryId}
                  onChange={(e) => set({ saleEntryId: e.currentTarget.value })}
                >
                  <option value="">선택 안 함</option>
                  {sales.map((s) => (
                    <option key={str(s.id)} value={str(s.id)}>
                      {str(s.saleDate)} · {str(s.nameSnapshot) || '프로그램 미지정'} ·{' '}
                      {won(Number(s.internalSaleAmount ?? 0))}
                    </option>
                  ))}
                </select>
              </label>
              <label class="qv-field">
                <span>청구액(원)</span>
                <input
                  aria-label="청구액"
                  inputMode="numeric"
                  value={form.amount}
                  onInput={(e) => set({ amount: e.currentTarget.value })}
                />
              </label>
              <label class="qv-field">
                <span>청구 이름</span>
                <input
                  aria-label="청구 이름"
                  maxLength={120}
                  value={form.label}
                  onInput={(e) => set({ label: e.currentTarget.value })}
                />
              </label>
            </>
          )}
          {form.kind === 'cash' && (
            <>
              <label class="qv-field">
                <span>청구</span>
                <select
                  aria-label="충당할 청구"
                  value={form.chargeId}
                  onChange={(e) => set({ chargeId: e.currentTarget.value })}
                >
                  {charges.map((c) => (
                    <option key={str(c.entry.id)} value={str(c.entry.id)}>
                      {str((c.entry.command as AnyRecord).label)} · 남은 {won(c.outstanding)}
                    </option>
                  ))}
                </select>
              </label>
              <label class="qv-field">
                <span>수납</span>
                <select
                  aria-label="충당할 수납"
                  value={form.cashEntryId}
                  onChange={(e) => set({ cashEntryId: e.currentTarget.value })}
                >
                  <option value="">수납 선택</option>
                  {receipts.map((r) => (
                    <option key={str(r.id)} value={str(r.id)}>
                      {str(r.date)} · {won(refundableAmount(r, mine))}
                    </option>
                  ))}
                </select>
              </label>
              <label class="qv-field">
                <span>충당액(원)</span>
                <input
                  aria-label="충당액"
                  inputMode="numeric"
                  value={form.amount}
                  onInput={(e) => set({ amount: e.currentTarget.value })}
                />
              </label>
            </>
          )}
          {form.kind === 'reverse' && (
            <>
              <label class="qv-field">
                <span>정정할 기록</span>
                <select
                  aria-label="정정할 기록"
                  value={form.originalEntryId}
                  onChange={(e) => set({ originalEntryId: e.currentTarget.value })}
                >
                  <option value="">기록 선택</option>
                  {reversible.map((e) => (
                    <option key={str(e.id)} value={str(e.id)}>
                      {SETTLEMENT_KINDS[str(e.kind)]} · {won(Number((e.command as AnyRecord).amount ?? 0))}
                    </option>
                  ))}
                </select>
              </label>
              <label class="qv-field">
                <span>사유</span>
                <input
                  aria-label="정정 사유"
                  maxLength={120}
                  value={form.reason}
                  onInput={(e) => set({ reason: e.currentTarget.value })}
                />
              </label>
            </>
          )}
          <label class="qv-field">
            <span>
              <input type="checkbox" checked={ticked} onChange={(e) => setTicked(e.currentTarget.checked)} />{' '}
              고객·금액·원문을 확인했습니다.
            </span>
          </label>
          <div class="qv-actions">
            <button type="submit" class="qv-button">
              {frozen ? '같은 요청으로 저장 결과 확인' : '정산 저장'}
            </button>
          </div>
        </form>
      )}
      {message && (
        <p role={message.ok ? 'status' : 'alert'} class={message.ok ? 'qv-ok' : 'qv-error'}>
          {message.text}
        </p>
      )}
      {view && view.charges.length > 0 && (
        <table class="qv-table" aria-label="청구 목록">
          <thead>
            <tr>
              <th>청구</th>
              <th>금액</th>
              <th>수납 충당</th>
              <th>혜택 충당</th>
              <th>남은 금액</th>
              <th>상태</th>
            </tr>
          </thead>
          <tbody>
            {view.charges.map((c) => (
              <tr key={str(c.entry.id)}>
                <td>{str((c.entry.command as AnyRecord).label)}</td>
                <td>{won(c.amount)}</td>
                <td>{c.status === 'void' ? '-' : won(c.cash)}</td>
                <td>{c.status === 'void' ? '-' : won(c.benefit)}</td>
                <td>{c.status === 'void' ? '-' : won(c.outstanding)}</td>
                <td>
                  {CHARGE_STATUS_LABELS[c.status]}
                  {c.reasons.length > 0 && <span class="qv-muted"> · {c.reasons.join(', ')}</span>}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
