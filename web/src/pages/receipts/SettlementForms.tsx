/** The fields of each step of the customer settlement's flow. */
import { CASH_METHODS, METHOD_LABELS, refundableAmount } from '../../data/cash/ledger';
import { chargeVisitId, SETTLEMENT_KINDS, type ChargeView, type SourceState } from '../../data/cash/settlementView';
import { str, type AnyRecord } from '../../data/customers/common';
import { SelectField, TextField, won } from './fields';
import { seoulDate } from '../../data/seoul';

export type SettlementForm =
  | { kind: 'charge'; visitId: string; saleEntryId: string; amount: string; label: string }
  | { kind: 'receipt'; visitId: string; date: string; method: string; amount: string }
  | { kind: 'cash'; chargeId: string; cashEntryId: string; amount: string }
  | { kind: 'benefit'; chargeId: string; benefitEntryId: string; amount: string }
  | { kind: 'reverse'; originalEntryId: string; reason: string };

export const RECEIPT_TICK = '실제로 받은 돈이며 이미 적은 수납이 아닌지 확인했습니다.';
export const RECEIPT_MEMO = '방문 정산에서 확인한 수납';

export interface FormSources {
  visits: AnyRecord[];
  sales: AnyRecord[];
  /** The customer's active receipts and every entry of the customer (for what stays refundable). */
  receipts: AnyRecord[];
  cash: AnyRecord[];
  charges: ChargeView[];
  uses: SourceState[];
  reversible: AnyRecord[];
  chargedVisit(visitId: string): boolean;
}

/** A field of the form and what is wrong with its value. */
export interface FieldProblem {
  field: 'amount' | 'date';
  text: string;
}

const AMOUNT_LABELS: Record<string, string> = {
  charge: '청구액',
  receipt: '받은 금액',
  cash: '충당액',
  benefit: '충당액',
};

/**
 * What keeps the form from being sent, checked in the page before anything is saved: an amount
 * that is not whole won written in digits ("8만원", "80,000원"), a receipt of 0원, a day of
 * receipt after today.
 */
export function formProblem(form: SettlementForm, today: string): FieldProblem | null {
  if (form.kind === 'reverse') return null;
  const label = AMOUNT_LABELS[form.kind];
  const amount = form.amount.trim();
  if (amount === '') return { field: 'amount', text: `${label}을 입력해주세요.` };
  if (!/^\d+$/.test(amount) || !Number.isSafeInteger(Number(amount)))
    return { field: 'amount', text: `${label}은 숫자로만 입력해주세요. 예: 8만원은 80000` };
  if (form.kind !== 'charge' && Number(amount) < 1)
    return { field: 'amount', text: `${label}은 1원 이상이어야 합니다.` };
  if (form.kind === 'receipt') {
    if (!/^\d{4}-\d{2}-\d{2}$/.test(form.date)) return { field: 'date', text: '받은 날짜를 선택해주세요.' };
    if (form.date > today) return { field: 'date', text: `받은 날짜는 오늘(${today})보다 늦을 수 없습니다.` };
  }
  return null;
}

const visitLabel = (v: AnyRecord) => `${str(v.date)} · ${str(v.round) || '방문'}`;
const chargeLabel = (c: ChargeView) => `${str((c.entry.command as AnyRecord).label)} · 남은 ${won(c.outstanding)}`;

/** Uses that can still cover the charge: active, of the charge's visit, with something left. */
export function usesFor(charge: ChargeView | undefined, uses: SourceState[]): SourceState[] {
  if (!charge) return [];
  const visitId = chargeVisitId(charge.entry);
  return uses.filter(
    (u) =>
      u.state === 'active' &&
      visitId !== '' &&
      str(u.visitId) === visitId &&
      (u.pass ? u.available === null : (u.available ?? 0) > 0),
  );
}

export function SettlementFields(props: {
  form: SettlementForm;
  sources: FormSources;
  problem: FieldProblem | null;
  set(change: Partial<SettlementForm>): void;
}) {
  const { form, sources, set } = props;
  const problemOf = (field: FieldProblem['field']) => (props.problem?.field === field ? props.problem.text : null);
  const amountField = (value: string, label: string, name = label) => (
    <TextField
      label={`${label}(원)`}
      name={name}
      numeric
      value={value}
      problem={problemOf('amount')}
      onInput={(amount) => set({ amount })}
    />
  );
  const chargeSelect = (value: string) => (
    <SelectField label="청구" name="충당할 청구" value={value} onChange={(chargeId) => set({ chargeId })}>
      {sources.charges.map((c) => (
        <option key={str(c.entry.id)} value={str(c.entry.id)}>
          {chargeLabel(c)}
        </option>
      ))}
    </SelectField>
  );
  switch (form.kind) {
    case 'charge':
      return (
        <>
          <SelectField label="방문" name="청구 방문" value={form.visitId} onChange={(visitId) => set({ visitId })}>
            <option value="">방문 선택</option>
            {sources.visits.map((v) => (
              <option key={str(v.id)} value={str(v.id)} disabled={sources.chargedVisit(str(v.id))}>
                {visitLabel(v)}
              </option>
            ))}
          </SelectField>
          <SelectField label="판매 원기록" value={form.saleEntryId} onChange={(saleEntryId) => set({ saleEntryId })}>
            <option value="">선택 안 함</option>
            {sources.sales.map((s) => (
              <option key={str(s.id)} value={str(s.id)}>
                {str(s.saleDate)} · {str(s.nameSnapshot) || '프로그램 미지정'} ·{' '}
                {won(Number(s.internalSaleAmount ?? 0))}
              </option>
            ))}
          </SelectField>
          {amountField(form.amount, '청구액')}
          <TextField label="청구 이름" maxLength={120} value={form.label} onInput={(label) => set({ label })} />
        </>
      );
    case 'receipt':
      return (
        <>
          <SelectField label="방문" name="받은 돈의 방문" value={form.visitId} onChange={(visitId) => set({ visitId })}>
            <option value="">방문 연결 없음</option>
            {sources.visits.map((v) => (
              <option key={str(v.id)} value={str(v.id)}>
                {visitLabel(v)}
              </option>
            ))}
          </SelectField>
          <TextField
            label="받은 날짜"
            type="date"
            max={seoulDate()}
            value={form.date}
            problem={problemOf('date')}
            onInput={(date) => set({ date })}
          />
          <SelectField label="수단" name="받은 수단" value={form.method} onChange={(method) => set({ method })}>
            {CASH_METHODS.map((m) => (
              <option key={m} value={m}>
                {METHOD_LABELS[m]}
              </option>
            ))}
          </SelectField>
          {amountField(form.amount, '받은 금액')}
        </>
      );
    case 'cash':
      return (
        <>
          {chargeSelect(form.chargeId)}
          <SelectField
            label="수납"
            name="충당할 수납"
            value={form.cashEntryId}
            onChange={(cashEntryId) => set({ cashEntryId })}
          >
            <option value="">수납 선택</option>
            {sources.receipts.map((r) => (
              <option key={str(r.id)} value={str(r.id)}>
                {str(r.date)} · {METHOD_LABELS[r.method as keyof typeof METHOD_LABELS] ?? '수단 확인'} ·{' '}
                {won(refundableAmount(r, sources.cash))}
              </option>
            ))}
          </SelectField>
          {amountField(form.amount, '충당액')}
        </>
      );
    case 'benefit': {
      const charge = sources.charges.find((c) => c.entry.id === form.chargeId);
      const uses = usesFor(charge, sources.uses);
      return (
        <>
          {chargeSelect(form.chargeId)}
          <SelectField
            label="이용권 사용분"
            name="충당할 이용권 사용분"
            value={form.benefitEntryId}
            onChange={(benefitEntryId) => set({ benefitEntryId })}
          >
            <option value="">{uses.length === 0 ? '이 방문의 사용 기록이 없습니다' : '사용 기록 선택'}</option>
            {uses.map((u) => (
              <option key={u.id} value={u.id}>
                {u.date} · {u.label || '혜택 계정'} ·{' '}
                {u.pass ? '횟수권 사용' : `사용 ${won(u.budget)} · 남은 ${won(u.available)}`}
              </option>
            ))}
          </SelectField>
          {amountField(form.amount, '충당액', '이용권 충당액')}
        </>
      );
    }
    case 'reverse':
      return (
        <>
          <SelectField
            label="정정할 기록"
            value={form.originalEntryId}
            onChange={(originalEntryId) => set({ originalEntryId })}
          >
            <option value="">기록 선택</option>
            {sources.reversible.map((e) => (
              <option key={str(e.id)} value={str(e.id)}>
                {SETTLEMENT_KINDS[str(e.kind)]} · {won(Number((e.command as AnyRecord).amount ?? 0))}
              </option>
            ))}
          </SelectField>
          <TextField
            label="사유"
            name="정정 사유"
            maxLength={120}
            value={form.reason}
            onInput={(reason) => set({ reason })}
          />
        </>
      );
  }
}
