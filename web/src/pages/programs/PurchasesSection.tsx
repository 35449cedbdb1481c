/**
 * "결합상품 등록 내역": the current bundle purchases with the sessions left on
 * each pass, and for a manager the exchange of the remaining sessions for other
 * programs with a price difference and a reason. Past uses stay as they were.
 */
import { useEffect, useState } from 'preact/hooks';
import type { ClinicDatabase } from '../../data/clinicDb';
import { str, type AnyRecord, type WriteActor } from '../../data/customers/common';
import { currentPurchases, exchangePurchase, type ExchangeLine } from '../../data/programs/bundleExchange';
import { PROGRAM_MANAGERS } from '../../data/programs/catalogue';
import { Dialog } from '../work/Dialog';
import { useProgramRevisions } from './programRevisions';
import { submitEdit } from '../../state/storageJournal';
import { announceLocalChange, messageOf, writeDeviceId } from '../work/clinic';
import { Notice, Problem, signedNumber, Tick, wholeNumber, won, type Note } from '../work/parts';
import { LongText } from '../../ui/LongText';

type Exchanging = {
  purchase: AnyRecord;
  intent: string;
  /** What the dialog showed of each old pass when it opened. */
  seen: Record<string, { revision: number; remaining: number }>;
  lines: { programId: string; quantity: string }[];
  difference: string;
  reason: string;
  ticked: boolean;
  error: string | null;
};

export function PurchasesSection(props: {
  db: ClinicDatabase | null;
  actor: WriteActor | null;
  purchases: AnyRecord[];
  accounts: AnyRecord[];
  programs: AnyRecord[];
  onDirty(dirty: boolean): void;
  reload(): void;
}) {
  const [exchanging, setExchanging] = useState<Exchanging | null>(null);
  const [note, setNote] = useState<Note>(null);
  const manager = !!props.actor && PROGRAM_MANAGERS.has(props.actor.role);
  useEffect(() => props.onDirty(exchanging !== null), [exchanging]);
  const account = (id: unknown) => props.accounts.find((a) => a.id === id);
  const remaining = (line: AnyRecord) => Number(account(line.benefitAccountId)?.currentValue ?? 0);
  const choosable = props.programs.filter((p) => p.active !== false && !p.deletedAt);
  const purchases = currentPurchases(props.purchases).sort((a, b) => str(b.createdAt).localeCompare(str(a.createdAt)));

  const open = (purchase: AnyRecord) => {
    const seen = Object.fromEntries(
      (purchase.lines as AnyRecord[]).map((line) => {
        const a = account(line.benefitAccountId);
        return [
          str(line.benefitAccountId),
          { revision: Number(a?.revision ?? 0), remaining: Number(a?.currentValue ?? 0) },
        ];
      }),
    );
    setExchanging({
      purchase,
      intent: `exchange-${crypto.randomUUID()}`,
      seen,
      lines: [{ programId: '', quantity: '' }],
      difference: '0',
      reason: '',
      ticked: false,
      error: null,
    });
  };

  const revisions = useProgramRevisions(props.db, props.programs);
  const submit = async (e: Exchanging) => {
    if (!props.db) return;
    const lines: ExchangeLine[] = e.lines.map((l) => ({ programId: l.programId, quantity: wholeNumber(l.quantity) }));
    if (lines.some((l) => !l.programId)) return setExchanging({ ...e, error: '새 구성의 프로그램을 선택해주세요.' });
    const programRevisions = Object.fromEntries(lines.map((l) => [l.programId, revisions.revisionOf(l.programId)]));
    try {
      const db = props.db;
      const request = {
        intentId: e.intent,
        purchaseId: str(e.purchase.id),
        lines,
        seen: e.seen,
        programRevisions,
        priceDifference: signedNumber(e.difference),
        reason: e.reason,
        confirmed: e.ticked,
      };
      const writer = { actor: props.actor, deviceId: writeDeviceId() };
      await submitEdit('bundle-exchange', [request], writer.deviceId, () => exchangePurchase(db, request, writer));
      setExchanging(null);
      setNote({ ok: true, text: '남은 횟수를 새 구성으로 바꿨습니다. 지난 이용 내역은 그대로입니다.' });
      announceLocalChange();
      props.reload();
    } catch (failure) {
      await revisions.afterFailure(failure);
      setExchanging({ ...e, error: messageOf(failure, '구성을 바꾸지 못했습니다. 입력은 유지됩니다.') });
    }
  };

  const setLine = (index: number, change: Partial<Exchanging['lines'][number]>) =>
    exchanging &&
    setExchanging({ ...exchanging, lines: exchanging.lines.map((l, i) => (i === index ? { ...l, ...change } : l)) });
  const difference = exchanging ? signedNumber(exchanging.difference) : 0;

  return (
    <section class="qv-card" aria-label="결합상품 등록 내역">
      <h2>결합상품 등록 내역</h2>
      <Notice note={note} />
      {purchases.length === 0 ? (
        <p class="qv-muted">고객에게 등록한 결합상품이 없습니다.</p>
      ) : (
        <table class="qv-table" aria-label="결합상품 등록 내역">
          <thead>
            <tr>
              <th>고객</th>
              <th>상품</th>
              <th>약정 금액</th>
              <th>구성·남은 횟수</th>
              {manager && <th>관리</th>}
            </tr>
          </thead>
          <tbody>
            {purchases.map((p) => (
              <tr key={str(p.id)}>
                <td>
                  <LongText text={str(p.customerName) || '고객'} />
                </td>
                <td>
                  {str(p.bundleName)}
                  {p.exchange ? <span class="qv-muted"> (구성 변경)</span> : null}
                </td>
                <td>{won(Number(p.agreedPrice ?? 0))}</td>
                <td>
                  {(p.lines as AnyRecord[])
                    .map((l) => `${str(l.name)} ${remaining(l)}/${Number(l.quantity)}회`)
                    .join(', ')}
                </td>
                {manager && (
                  <td class="qv-row-actions">
                    <button type="button" class="qv-ghost" onClick={() => open(p)}>
                      잔여 구성 변경
                    </button>
                  </td>
                )}
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {exchanging && (
        <Dialog title="잔여 구성 변경" onClose={() => setExchanging(null)} wide>
          <div class="qv-stack">
            <p>
              {str(exchanging.purchase.customerName)} · {str(exchanging.purchase.bundleName)} · 약정{' '}
              {won(Number(exchanging.purchase.agreedPrice ?? 0))}
            </p>
            <ul class="qv-list" aria-label="정리할 잔여 구성">
              {(exchanging.purchase.lines as AnyRecord[]).map((l) => (
                <li key={str(l.benefitAccountId)}>
                  {str(l.name)}: 남은 {exchanging.seen[str(l.benefitAccountId)]?.remaining ?? 0}회 → 0회
                </li>
              ))}
            </ul>
            {exchanging.lines.map((line, index) => (
              <div key={index} class="qv-form-grid" role="group" aria-label={`새 구성 ${index + 1}`}>
                <label class="qv-field">
                  <span>프로그램</span>
                  <select
                    aria-label={`새 구성 ${index + 1} 프로그램`}
                    value={line.programId}
                    onChange={(e) => setLine(index, { programId: e.currentTarget.value })}
                  >
                    <option value="">프로그램 선택</option>
                    {choosable.map((p) => (
                      <option key={str(p.id)} value={str(p.id)}>
                        {str(p.name)}
                      </option>
                    ))}
                  </select>
                </label>
                <label class="qv-field">
                  <span>횟수</span>
                  <input
                    aria-label={`새 구성 ${index + 1} 횟수`}
                    inputMode="numeric"
                    value={line.quantity}
                    onInput={(e) => setLine(index, { quantity: e.currentTarget.value })}
                  />
                </label>
              </div>
            ))}
            <div class="qv-actions">
              <button
                type="button"
                class="qv-ghost"
                disabled={exchanging.lines.length >= 12}
                onClick={() =>
                  setExchanging({ ...exchanging, lines: [...exchanging.lines, { programId: '', quantity: '' }] })
                }
              >
                새 구성 추가
              </button>
            </div>
            <div class="qv-form-grid">
              <label class="qv-field">
                <span>가격 차액(원, 환불·할인은 -)</span>
                <input
                  aria-label="가격 차액"
                  inputMode="numeric"
                  value={exchanging.difference}
                  onInput={(e) => setExchanging({ ...exchanging, difference: e.currentTarget.value })}
                />
              </label>
              <label class="qv-field">
                <span>변경 사유</span>
                <textarea
                  aria-label="변경 사유"
                  maxLength={1000}
                  value={exchanging.reason}
                  onInput={(e) => setExchanging({ ...exchanging, reason: e.currentTarget.value })}
                />
              </label>
            </div>
            <Tick checked={exchanging.ticked} onChange={(ticked) => setExchanging({ ...exchanging, ticked })}>
              고객·잔여 구성·변경 후 약정 금액(
              {Number.isNaN(difference)
                ? '차액 확인 필요'
                : won(Number(exchanging.purchase.agreedPrice ?? 0) + difference)}
              )을 확인했습니다.
            </Tick>
            <Problem text={exchanging.error} />
            <div class="qv-actions">
              <button type="button" class="qv-button" onClick={() => void submit(exchanging)}>
                구성 변경 저장
              </button>
            </div>
          </div>
        </Dialog>
      )}
    </section>
  );
}
