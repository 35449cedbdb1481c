/** "내부 판매 기록 입력": a new internal sale of a program, with its amounts as the staff enter them. */
import { useState } from 'preact/hooks';
import type { ClinicDatabase } from '../../data/clinicDb';
import { str, type WriteActor } from '../../data/customers/common';
import { SALE_AMOUNTS } from '../../data/sales/history';
import { recordSale } from '../../data/sales/ledger';
import { Dialog } from '../work/Dialog';
import type { AnyRecord } from '../work/clinic';
import { MemoField, ProgramOptions, SaveLine, useSaleInput } from './saleDialog';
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
  const input = useSaleInput(props, '입력 중인 내부 판매 기록이 저장되지 않았습니다. 닫으시겠습니까?');
  const { edit } = input;

  const save = async () => {
    if (!programId) return input.refuse('프로그램을 선택하세요.');
    if (!date) return input.refuse('기록일을 선택하세요.');
    const values = typedAmounts(amounts);
    if (!values) return input.refuse('금액은 0 이상 숫자로 입력하세요.');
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
    await input.write(
      'sale-record',
      request,
      (writer) => recordSale(props.db, request, writer),
      '고객 내부 판매 기록을 저장했습니다.',
      '내부 판매 기록을 저장하지 못했습니다.',
    );
  };

  return (
    <Dialog title="내부 판매 기록 입력" onClose={input.close}>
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
            <ProgramOptions programs={active} />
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
        <MemoField note={note} onNote={(text) => edit(() => setNote(text))} />
        <SaveLine error={input.error} label="내부 판매 저장" onSave={save} />
      </div>
    </Dialog>
  );
}
