/** "내부 판매 기록 입력": a new internal sale of a program, with its amounts as the staff enter them. */
import { useState } from 'preact/hooks';
import type { ClinicDatabase } from '../../data/clinicDb';
import { str, type WriteActor } from '../../data/customers/common';
import { SALE_AMOUNTS } from '../../data/sales/history';
import { recordSale } from '../../data/sales/ledger';
import { submitEdit } from '../../state/storageJournal';
import { Dialog } from '../work/Dialog';
import { messageOf, type AnyRecord } from '../work/clinic';
import { saleIntent, snapshotOfProgram, typedAmounts } from './saleForms';
import { seoulDate } from '../../data/seoul';

export function SaleForm(props: {
  db: ClinicDatabase;
  actor: WriteActor;
  deviceId: string;
  customerId: string;
  programs: AnyRecord[];
  visits: { visit: AnyRecord; label: string }[];
  onDirty(dirty: boolean): void;
  onClose(saved: string | null): void;
}) {
  const active = props.programs.filter((p) => p.active !== false && !p.deletedAt);
  const first = active[0];
  const price = String(first?.price ?? '');
  const [intent] = useState(() => saleIntent('internal-sale'));
  const [programId, setProgramId] = useState(str(first?.id));
  const [visitId, setVisitId] = useState(str(props.visits[0]?.visit.id));
  const [date, setDate] = useState(seoulDate());
  const [amounts, setAmounts] = useState<Record<string, string>>({
    listPrice: price,
    internalSaleAmount: price,
    discountAmount: '0',
    mileageAmount: '0',
    serviceAmount: '0',
  });
  const [note, setNote] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [dirty, setDirty] = useState(false);
  const edit = (apply: () => void) => {
    apply();
    setError(null);
    setDirty(true);
    props.onDirty(true);
  };

  const save = async () => {
    if (!programId) return setError('프로그램을 선택하세요.');
    if (!date) return setError('기록일을 선택하세요.');
    const values = typedAmounts(amounts);
    if (!values) return setError('금액은 0 이상 숫자로 입력하세요.');
    try {
      const request = {
        intentId: intent,
        customerId: props.customerId,
        visitId: visitId || null,
        programId,
        programSnapshot: snapshotOfProgram(props.programs.find((p) => p.id === programId)),
        occurredAt: `${date}T00:00:00.000Z`,
        ...values,
        note,
      };
      const writer = { actor: props.actor, deviceId: props.deviceId };
      await submitEdit('sale-record', [request], writer.deviceId ?? '', () => recordSale(props.db, request, writer));
      props.onDirty(false);
      props.onClose('고객 내부 판매 기록을 저장했습니다.');
    } catch (failure) {
      setError(messageOf(failure, '내부 판매 기록을 저장하지 못했습니다.'));
    }
  };

  const close = () => {
    if (dirty && !window.confirm('입력 중인 내부 판매 기록이 저장되지 않았습니다. 닫으시겠습니까?')) return;
    props.onDirty(false);
    props.onClose(null);
  };

  return (
    <Dialog title="내부 판매 기록 입력" onClose={close}>
      <div class="qv-stack">
        <label class="qv-field">
          <span>프로그램</span>
          <select
            value={programId}
            onChange={(e) => {
              const id = e.currentTarget.value;
              const chosen = String(active.find((p) => p.id === id)?.price ?? '');
              edit(() => {
                setProgramId(id);
                setAmounts((current) => ({ ...current, listPrice: chosen, internalSaleAmount: chosen }));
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
          <select
            value={visitId}
            onChange={(e) => {
              const id = e.currentTarget.value;
              edit(() => setVisitId(id));
            }}
          >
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
          <input
            type="date"
            value={date}
            onInput={(e) => {
              const text = e.currentTarget.value;
              edit(() => setDate(text));
            }}
          />
        </label>
        <div class="qv-form-grid">
          {SALE_AMOUNTS.map(([key, text]) => (
            <label key={key} class="qv-field">
              <span>{text}</span>
              <input
                inputMode="numeric"
                value={amounts[key]}
                onInput={(e) => {
                  const value = e.currentTarget.value;
                  edit(() => setAmounts((current) => ({ ...current, [key]: value })));
                }}
              />
            </label>
          ))}
        </div>
        <p class="qv-muted">혜택 마일리지(P) 내역과 자동 연결하지 않는 내부판매 기준값입니다.</p>
        <label class="qv-field">
          <span>메모</span>
          <input
            value={note}
            onInput={(e) => {
              const text = e.currentTarget.value;
              edit(() => setNote(text));
            }}
          />
        </label>
        {error && (
          <p role="alert" class="qv-error">
            {error}
          </p>
        )}
        <button type="button" class="qv-button" onClick={save}>
          내부 판매 저장
        </button>
      </div>
    </Dialog>
  );
}
