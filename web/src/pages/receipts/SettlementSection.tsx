/** "방문 정산 · 고객별 청구·외상": a customer's final charges, what was applied to them and what is outstanding. */
import { useEffect, useState } from 'preact/hooks';
import type { ClinicDatabase } from '../../data/clinicDb';
import { showRemaining } from '../../data/benefits/view';
import { activeEntries, isRuleRejection, saveCashEntry } from '../../data/cash/ledger';
import { loadSettlement, saveSettlement } from '../../data/cash/settlement';
import { submitEdit } from '../../state/storageJournal';
import {
  CHARGE_STATUS_LABELS,
  chargeVisitId,
  narrowView,
  SETTLEMENT_KINDS,
  type SettlementView,
} from '../../data/cash/settlementView';
import { live, str, type AnyRecord, type WriteActor } from '../../data/customers/common';
import { currentSales } from '../../data/sales/ledger';
import { announceLocalChange, codeOf, messageOf, writeDeviceId } from '../work/clinic';
import { Notice, SelectField, Tick, typedWon, useUnsaved, won } from './fields';
import {
  formProblem,
  RECEIPT_MEMO,
  RECEIPT_TICK,
  SettlementFields,
  type FieldProblem,
  type SettlementForm,
} from './SettlementForms';
import { businessDay, seoulDate } from '../../data/seoul';
import { LongText } from '../../ui/LongText';

const UNKNOWN = '정산 요청의 결과를 확인하지 못했습니다. 같은 요청에서 결과를 확인해주세요.';
const CASH_UNKNOWN = '장부 요청의 처리 결과를 다시 확인해주세요.';
const BALANCE_NOTE =
  '현재 잔액은 실제 수납이나 이번 방문의 사용분이 아닙니다. 유효기간·프로그램 조건을 확인하고 ‘판매·이용권 사용’에서 처리하세요.';

export function SettlementSection(props: {
  db: ClinicDatabase | null;
  actor: WriteActor;
  customer: AnyRecord | null;
  entries: AnyRecord[];
  sales: AnyRecord[];
  visits: AnyRecord[];
  benefitAccounts: AnyRecord[];
  visitId: string | null;
  onPending(p: boolean): void;
  onUnsaved(unsaved: boolean): void;
  openBenefits(visitId: string | null): void;
}) {
  const [whole, setWhole] = useState<SettlementView | null>(null);
  const [form, setForm] = useState<SettlementForm | null>(null);
  const [frozen, setFrozen] = useState<AnyRecord | null>(null);
  const [ticked, setTicked] = useState(false);
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  const [problem, setProblem] = useState<FieldProblem | null>(null);
  const [visitFilter, setVisitFilter] = useState(props.visitId ?? '');
  const [fresh, setFresh] = useState<AnyRecord[]>([]);
  const customerId = str(props.customer?.id);

  const load = async () => {
    if (!props.db || !customerId) return setWhole(null);
    try {
      setWhole(await loadSettlement(props.db, customerId));
    } catch (failure) {
      setWhole(null);
      setMessage({ ok: false, text: messageOf(failure, '보관한 정산 기록을 확인하지 못했습니다.') });
    }
  };
  useEffect(() => {
    void load();
  }, [customerId, props.db, props.entries.length, props.sales.length]);
  useEffect(() => props.onPending(frozen !== null), [frozen]);
  const typed = form
    ? (['amount', 'label', 'reason'] as const).some((key) => str((form as Record<string, unknown>)[key]).trim() !== '')
    : false;
  useUnsaved(typed, props.onUnsaved);

  if (!props.customer) {
    return (
      <div class="qv-card">
        <h2>방문 정산 · 고객별 청구·외상</h2>
        <p class="qv-muted">정산할 고객을 먼저 선택해주세요.</p>
      </div>
    );
  }
  const visits = props.visits
    .filter((v) => v.customerId === customerId && live(v))
    .sort((a, b) => str(b.date).localeCompare(str(a.date)));
  const sales = currentSales(props.sales.filter((s) => s.customerId === customerId));
  // Entries saved here show at once, before the page's records are read again.
  const known = new Set(props.entries.map((e) => str(e.id)));
  const mine = [...props.entries, ...fresh.filter((e) => !known.has(str(e.id)))].filter(
    (e) => e.customerId === customerId,
  );
  const active = activeEntries(mine);
  const receipts = active.filter((e) => e.kind === 'receipt');
  const view = whole && visitFilter ? narrowView(whole, visitFilter) : whole;
  const charges = view?.charges.filter((c) => c.status !== 'void') ?? [];
  const reversed = new Set(
    view?.entries.filter((e) => e.kind === 'reverse').map((e) => (e.command as AnyRecord).originalEntryId),
  );
  const reversible = view?.entries.filter((e) => e.kind !== 'reverse' && !reversed.has(e.id)) ?? [];
  const chargedVisit = (visitId: string) =>
    (whole?.charges ?? []).some((c) => c.status !== 'void' && chargeVisitId(c.entry) === visitId);
  const sources = {
    visits,
    sales,
    receipts,
    cash: mine,
    charges,
    uses: whole ? [...whole.uses.values()] : [],
    reversible,
    chargedVisit,
  };

  const open = (next: SettlementForm) => {
    setForm(next);
    setTicked(false);
    setMessage(null);
    setProblem(null);
  };

  const saveReceipt = async (f: Extract<SettlementForm, { kind: 'receipt' }>) => {
    const request =
      frozen ??
      ({
        requestId: crypto.randomUUID(),
        storeId: props.actor.storeId,
        customerId,
        ...(f.visitId ? { visitId: f.visitId } : {}),
        kind: 'receipt',
        date: f.date,
        method: f.method,
        amount: typedWon(f.amount),
        memo: RECEIPT_MEMO,
      } as AnyRecord);
    setFrozen(request);
    try {
      const db = props.db!;
      const writer = { actor: props.actor, deviceId: writeDeviceId() };
      const { entry } = await submitEdit('cash-ledger', [request], writer.deviceId, () =>
        saveCashEntry(db, request, writer),
      );
      setFrozen(null);
      setFresh((list) => [...list, entry]);
      announceLocalChange();
      // The receipt goes straight on to its application to the visit's charge.
      const charge = charges.find((c) => f.visitId && chargeVisitId(c.entry) === f.visitId) ?? charges[0];
      const amount = Math.min(Number(entry.amount), charge?.outstanding ?? Number(entry.amount));
      if (charge) {
        open({ kind: 'cash', chargeId: str(charge.entry.id), cashEntryId: str(entry.id), amount: String(amount) });
      } else {
        setForm(null);
      }
      setMessage({ ok: true, text: '장부에 저장했습니다. 기존 판매·혜택 내역은 그대로입니다.' });
    } catch (failure) {
      if (isRuleRejection(codeOf(failure))) setFrozen(null);
      setMessage({ ok: false, text: messageOf(failure, CASH_UNKNOWN) });
    }
  };

  const submit = async () => {
    if (!props.db || !whole || !form) return;
    // A request already sent is sent again as it was, whatever the fields show now.
    const found = frozen ? null : formProblem(form, seoulDate());
    setProblem(found);
    if (found) return setMessage(null);
    if (!ticked && !frozen) {
      return setMessage({
        ok: false,
        text: form.kind === 'receipt' ? `${RECEIPT_TICK}에 체크해주세요.` : '고객·금액·원문을 확인한 뒤 체크해주세요.',
      });
    }
    if (form.kind === 'receipt') return saveReceipt(form);
    const base = {
      requestId: crypto.randomUUID(),
      storeId: props.actor.storeId,
      customerId,
      customerRevision: props.customer!.revision,
      expectedRevision: whole.revision,
      confirmed: true,
    };
    const request =
      frozen ??
      (form.kind === 'charge'
        ? {
            ...base,
            kind: 'charge',
            ...(form.visitId ? { visitId: form.visitId } : {}),
            ...(form.saleEntryId ? { saleEntryId: form.saleEntryId } : {}),
            date: seoulDate(),
            amount: typedWon(form.amount),
            label: form.label.trim(),
          }
        : form.kind === 'cash'
          ? {
              ...base,
              kind: 'cash',
              chargeId: form.chargeId,
              cashEntryId: form.cashEntryId,
              amount: typedWon(form.amount),
            }
          : form.kind === 'benefit'
            ? {
                ...base,
                kind: 'benefit',
                chargeId: form.chargeId,
                benefitEntryId: form.benefitEntryId,
                amount: typedWon(form.amount),
              }
            : { ...base, kind: 'reverse', originalEntryId: form.originalEntryId, reason: form.reason.trim() });
    setFrozen(request);
    try {
      const db = props.db;
      const writer = { actor: props.actor, deviceId: writeDeviceId() };
      const result = await submitEdit('customer-settlement', [request], writer.deviceId, () =>
        saveSettlement(db, request, writer),
      );
      setWhole(result.view);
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

  const set = (change: Partial<SettlementForm>) => {
    if (!form) return;
    setForm({ ...form, ...change } as SettlementForm);
    if (problem && problem.field in change) setProblem(null);
  };
  const firstCharge = str(charges[0]?.entry.id);
  const lastReceipt = [...receipts].sort((a, b) => str(b.date).localeCompare(str(a.date)))[0];
  const sumOf = (kind: string) => active.filter((e) => e.kind === kind).reduce((s, e) => s + Number(e.amount), 0);
  const balances = props.benefitAccounts.filter(
    (a) => a.customerId === customerId && live(a) && (a.type === 'balance' || a.type === 'pass'),
  );

  return (
    <div class="qv-card">
      <h2>방문 정산 · 고객별 청구·외상</h2>
      <dl class="qv-pairs" aria-label="고객 정산 개요">
        <dt>마지막 방문</dt>
        <dd>{visits[0] ? `${str(visits[0].date)} · ${str(visits[0].round) || '방문'}` : '방문 기록 없음'}</dd>
        <dt>마지막 수납</dt>
        <dd>{lastReceipt ? `${str(lastReceipt.date)} · ${won(Number(lastReceipt.amount))}` : '수납 기록 없음'}</dd>
        <dt>전체 수납 · 환급</dt>
        <dd>
          {won(sumOf('receipt'))} · {won(sumOf('refund'))}
        </dd>
        <dt>고객 전체 남은 청구액</dt>
        <dd>{whole ? won(whole.totals.outstanding) : '확인 필요'}</dd>
      </dl>
      {balances.length > 0 && (
        <div aria-label="현재 혜택 잔액">
          <ul class="qv-plain">
            {balances.map((a) => (
              <li key={str(a.id)}>
                {str(a.name) || '혜택 계정'} · {showRemaining(a.currentValue, a.unit)}
              </li>
            ))}
          </ul>
          <p class="qv-muted">{BALANCE_NOTE}</p>
        </div>
      )}
      <SelectField label="방문별 보기" value={visitFilter} onChange={setVisitFilter} disabled={frozen !== null}>
        <option value="">고객 전체</option>
        {visits.map((v) => (
          <option key={str(v.id)} value={str(v.id)}>
            {str(v.date)} · {str(v.round) || '방문'}
          </option>
        ))}
      </SelectField>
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
          disabled={frozen !== null || (visitFilter !== '' && chargedVisit(visitFilter))}
          onClick={() => open({ kind: 'charge', visitId: visitFilter, saleEntryId: '', amount: '', label: '' })}
        >
          1. 최종 청구 정하기
        </button>
        <button
          type="button"
          class="qv-ghost"
          disabled={frozen !== null}
          onClick={() => open({ kind: 'receipt', visitId: visitFilter, date: seoulDate(), method: 'card', amount: '' })}
        >
          2. 받은 돈 기록
        </button>
        <button
          type="button"
          class="qv-ghost"
          disabled={frozen !== null || charges.length === 0}
          onClick={() => open({ kind: 'cash', chargeId: firstCharge, cashEntryId: '', amount: '' })}
        >
          3. 수납 충당
        </button>
        <button
          type="button"
          class="qv-ghost"
          disabled={frozen !== null || charges.length === 0}
          onClick={() => open({ kind: 'benefit', chargeId: firstCharge, benefitEntryId: '', amount: '' })}
        >
          이용권 사용분 충당
        </button>
        <button
          type="button"
          class="qv-ghost"
          disabled={frozen !== null || reversible.length === 0}
          onClick={() => open({ kind: 'reverse', originalEntryId: '', reason: '' })}
        >
          기록 정정
        </button>
        <button
          type="button"
          class="qv-ghost"
          disabled={frozen !== null}
          onClick={() => props.openBenefits(visitFilter || null)}
        >
          이 고객 판매·혜택 열기
        </button>
      </div>
      {form && (
        <form
          class="qv-form-grid"
          aria-label="정산 입력"
          noValidate
          onSubmit={(e) => (e.preventDefault(), void submit())}
        >
          <SettlementFields form={form} sources={sources} problem={problem} set={set} />
          <Tick checked={ticked} onChange={setTicked}>
            {form.kind === 'receipt' ? RECEIPT_TICK : '고객·금액·원문을 확인했습니다.'}
          </Tick>
          <div class="qv-actions">
            <button type="submit" class="qv-button">
              {frozen ? '같은 요청으로 저장 결과 확인' : form.kind === 'receipt' ? '받은 돈 저장' : '정산 저장'}
            </button>
          </div>
        </form>
      )}
      <Notice message={message} />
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
                <td>
                  <LongText text={str((c.entry.command as AnyRecord).label)} />
                </td>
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
      {view && visitFilter && view.charges.length === 0 && <p class="qv-muted">이 방문의 확정 청구가 아직 없습니다.</p>}
      {view && view.entries.length > 0 && (
        <table class="qv-table" aria-label="정산 이력">
          <thead>
            <tr>
              <th>저장 시각</th>
              <th>종류</th>
              <th>금액·사유</th>
            </tr>
          </thead>
          <tbody>
            {view.entries.map((e) => (
              <tr key={str(e.id)}>
                <td>{businessDay(e.createdAt)}</td>
                <td>
                  {SETTLEMENT_KINDS[str(e.kind)]}
                  {reversed.has(e.id) ? ' · 정정됨' : ''}
                </td>
                <td>
                  {e.kind === 'reverse'
                    ? str((e.command as AnyRecord).reason)
                    : won(Number((e.command as AnyRecord).amount ?? 0))}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
