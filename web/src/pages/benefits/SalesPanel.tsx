/** "내부 판매 기록": the customer's hand-recorded internal sales, with cancel, correct and restore. */
import { useEffect, useState } from 'preact/hooks';
import type { ClinicDatabase } from '../../data/clinicDb';
import { str, type WriteActor } from '../../data/customers/common';
import { cancelledSales, currentSales, recordSale, reverseSale, SALE_ACTION_WORDS } from '../../data/sales/ledger';
import { writeDeviceId, messageOf, type AnyRecord } from '../work/clinic';
import { Dialog } from '../work/Dialog';

const REASONS: Record<string, string[]> = {
  cancel: ['입력 오류', '고객 요청', '프로그램 변경', '기타'],
  correct: ['금액 오입력', '할인·마일리지 조정', '프로그램 변경', '기타'],
  restore: ['취소 오류', '고객 요청 변경', '기록 복구', '기타'],
};

const AMOUNTS: [string, string][] = [
  ['listPrice', '정가'],
  ['internalSaleAmount', '내부 판매액'],
  ['discountAmount', '할인'],
  ['mileageAmount', '마일리지 사용액(원)'],
  ['serviceAmount', '서비스'],
];

const won = new Intl.NumberFormat('ko-KR');
const BASE36 = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ';

function saleIntent(prefix: string): string {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  return `${prefix}-${Date.now().toString(36)}-${[...bytes].map((b) => BASE36[b % 36]).join('')}`;
}

type Form = {
  intent: string;
  programId: string;
  visitId: string;
  date: string;
  amounts: Record<string, string>;
  note: string;
  error: string | null;
};

type Answer = { intent: string; action: string; entry: AnyRecord; reason: string; note: string; error: string | null };

export function SalesPanel(props: {
  db: ClinicDatabase | null;
  actor: WriteActor | null;
  customerId: string;
  entries: AnyRecord[];
  programs: AnyRecord[];
  visits: { visit: AnyRecord; label: string }[];
  staff: AnyRecord[];
  onDirty(dirty: boolean): void;
  onSaved(): void;
}) {
  const [form, setForm] = useState<Form | null>(null);
  const [answer, setAnswer] = useState<Answer | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [showCancelled, setShowCancelled] = useState(false);
  useEffect(() => props.onDirty(form !== null || answer !== null), [form, answer]);
  const current = currentSales(props.entries);
  const cancelled = cancelledSales(props.entries);
  const total = current.reduce((sum, e) => sum + Number(e.internalSaleAmount ?? 0), 0);
  const active = props.programs.filter((p) => p.active !== false && !p.deletedAt);
  const enabled = !!props.actor && !!props.db;
  const programName = (id: unknown, fallback: unknown) =>
    str(props.programs.find((p) => p.id === id)?.name) || str(fallback);

  const open = () => {
    const first = active[0];
    const price = String(first?.price ?? '');
    const now = new Date();
    const date = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
    setForm({
      intent: saleIntent('internal-sale'),
      programId: str(first?.id),
      visitId: str(props.visits[0]?.visit.id),
      date,
      amounts: {
        listPrice: price,
        internalSaleAmount: price,
        discountAmount: '0',
        mileageAmount: '0',
        serviceAmount: '0',
      },
      note: '',
      error: null,
    });
  };

  const save = async (f: Form) => {
    if (!f.programId) return setForm({ ...f, error: '프로그램을 선택하세요.' });
    if (!f.date) return setForm({ ...f, error: '기록일을 선택하세요.' });
    const values = Object.fromEntries(AMOUNTS.map(([key]) => [key, Number(f.amounts[key])]));
    if (AMOUNTS.some(([key]) => f.amounts[key].trim() === '' || !(values[key] >= 0))) {
      return setForm({ ...f, error: '금액은 0 이상 숫자로 입력하세요.' });
    }
    const program = props.programs.find((p) => p.id === f.programId);
    try {
      await recordSale(
        props.db!,
        {
          intentId: f.intent,
          customerId: props.customerId,
          visitId: f.visitId || null,
          programId: f.programId,
          programSnapshot: {
            nameSnapshot: str(program?.name),
            categorySnapshot: str(program?.category),
            durationSnapshot: (program?.durationMinutes as number | undefined) ?? null,
            listPriceSnapshot: (program?.price as number | undefined) ?? null,
          },
          occurredAt: `${f.date}T00:00:00.000Z`,
          ...values,
          note: f.note,
        },
        { actor: props.actor, deviceId: writeDeviceId() },
      );
      setForm(null);
      setNotice('고객 내부 판매 기록을 저장했습니다.');
      props.onSaved();
    } catch (failure) {
      setForm({ ...f, error: messageOf(failure, '내부 판매 기록을 저장하지 못했습니다.') });
    }
  };

  const saveAnswer = async (a: Answer) => {
    const word = SALE_ACTION_WORDS[a.action];
    if (!a.reason) return setAnswer({ ...a, error: `${word} 사유를 선택하세요.` });
    if (a.reason === '기타' && !a.note.trim()) return setAnswer({ ...a, error: '기타 사유를 짧게 입력하세요.' });
    try {
      await reverseSale(
        props.db!,
        {
          customerId: props.customerId,
          action: a.action as 'cancel' | 'restore',
          originalEntryId: str(a.entry.id),
          intentId: a.intent,
          reasonCode: a.action,
          reasonNote: a.note.trim() ? `${a.reason} · ${a.note.trim()}` : a.reason,
        },
        { actor: props.actor, deviceId: writeDeviceId() },
      );
      setAnswer(null);
      setNotice(`내부 판매 ${word} 기록을 연결했습니다.`);
      props.onSaved();
    } catch (failure) {
      setAnswer({ ...a, error: messageOf(failure, '내부 판매 연결 기록을 저장하지 못했습니다.') });
    }
  };

  const closeForm = () => {
    if (!window.confirm('입력 중인 내부 판매 기록이 저장되지 않았습니다. 닫으시겠습니까?')) return;
    setForm(null);
  };
  const closeAnswer = () => {
    if (!window.confirm('입력 중인 취소·정정·복원 내용이 저장되지 않았습니다. 닫으시겠습니까?')) return;
    setAnswer(null);
  };
  const startAnswer = (action: string, entry: AnyRecord) =>
    setAnswer({ intent: saleIntent(`${action}-internal-sale`), action, entry, reason: '', note: '', error: null });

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
      <button type="button" class="qv-ghost" disabled={!enabled} onClick={open}>
        내부 판매 기록 입력
      </button>
      {current.length > 0 && (
        <ul class="qv-list" aria-label="현재 내부 판매">
          {current.map((entry) => (
            <li key={str(entry.id)}>
              {str(entry.saleDate)} · {programName(entry.programId, entry.nameSnapshot)} ·{' '}
              {won.format(Number(entry.internalSaleAmount))}원{' '}
              <button type="button" class="qv-ghost" disabled={!enabled} onClick={() => startAnswer('cancel', entry)}>
                취소
              </button>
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
            <ul class="qv-list">
              {cancelled.map((entry) => (
                <li key={str(entry.id)}>
                  {str(entry.saleDate)} · {programName(entry.programId, entry.nameSnapshot)}{' '}
                  <button
                    type="button"
                    class="qv-ghost"
                    disabled={!enabled}
                    onClick={() => startAnswer('restore', entry)}
                  >
                    복원
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
      {form && (
        <Dialog title="내부 판매 기록 입력" onClose={closeForm}>
          <div class="qv-stack">
            <label class="qv-field">
              <span>프로그램</span>
              <select
                value={form.programId}
                onChange={(e) => {
                  const program = active.find((p) => p.id === e.currentTarget.value);
                  const price = String(program?.price ?? '');
                  setForm({
                    ...form,
                    programId: e.currentTarget.value,
                    amounts: { ...form.amounts, listPrice: price, internalSaleAmount: price },
                  });
                }}
              >
                {active.map((p) => (
                  <option key={str(p.id)} value={str(p.id)}>
                    {str(p.name)}
                  </option>
                ))}
              </select>
            </label>
            <label class="qv-field">
              <span>연결 방문</span>
              <select value={form.visitId} onChange={(e) => setForm({ ...form, visitId: e.currentTarget.value })}>
                <option value="">방문 연결 없음</option>
                {props.visits.map(({ visit, label }) => (
                  <option key={str(visit.id)} value={str(visit.id)}>
                    {label}
                  </option>
                ))}
              </select>
            </label>
            <label class="qv-field">
              <span>기록일</span>
              <input type="date" value={form.date} onInput={(e) => setForm({ ...form, date: e.currentTarget.value })} />
            </label>
            <div class="qv-form-grid">
              {AMOUNTS.map(([key, text]) => (
                <label key={key} class="qv-field">
                  <span>{text}</span>
                  <input
                    inputMode="numeric"
                    value={form.amounts[key]}
                    onInput={(e) => setForm({ ...form, amounts: { ...form.amounts, [key]: e.currentTarget.value } })}
                  />
                </label>
              ))}
            </div>
            <p class="qv-muted">혜택 마일리지(P) 내역과 자동 연결하지 않는 내부판매 기준값입니다.</p>
            <label class="qv-field">
              <span>메모</span>
              <input value={form.note} onInput={(e) => setForm({ ...form, note: e.currentTarget.value })} />
            </label>
            {form.error && (
              <p role="alert" class="qv-error">
                {form.error}
              </p>
            )}
            <button type="button" class="qv-button" onClick={() => save(form)}>
              내부 판매 저장
            </button>
          </div>
        </Dialog>
      )}
      {answer && (
        <Dialog title={`내부 판매 ${SALE_ACTION_WORDS[answer.action]}`} onClose={closeAnswer}>
          <div class="qv-stack">
            <div class="qv-chips" role="group" aria-label="사유">
              {REASONS[answer.action].map((reason) => (
                <button
                  key={reason}
                  type="button"
                  class="qv-chip"
                  aria-pressed={answer.reason === reason ? 'true' : 'false'}
                  onClick={() => setAnswer({ ...answer, reason })}
                >
                  {reason}
                </button>
              ))}
            </div>
            <label class="qv-field">
              <span>메모</span>
              <input value={answer.note} onInput={(e) => setAnswer({ ...answer, note: e.currentTarget.value })} />
            </label>
            {answer.error && (
              <p role="alert" class="qv-error">
                {answer.error}
              </p>
            )}
            <button type="button" class="qv-button" onClick={() => saveAnswer(answer)}>
              {SALE_ACTION_WORDS[answer.action]} 저장
            </button>
          </div>
        </Dialog>
      )}
    </section>
  );
}
