/**
 * Cancel, restore or correct an internal sale: a new entry answers the sale, the
 * sale itself stays as it was. A correction carries the program and amounts after
 * it, shown beside those before.
 */
import { useState } from 'preact/hooks';
import type { ClinicDatabase } from '../../data/clinicDb';
import { str, type WriteActor } from '../../data/customers/common';
import { SALE_AMOUNTS } from '../../data/sales/history';
import { reverseSale, SALE_ACTION_WORDS } from '../../data/sales/ledger';
import { Dialog } from '../work/Dialog';
import type { AnyRecord } from '../work/clinic';
import { MemoField, ProgramOptions, SaveLine, useSaleInput } from './saleDialog';
import { amountsOfEntry, saleIntent, snapshotOfProgram, typedAmounts, won } from './saleForms';

const REASONS: Record<string, string[]> = {
  cancel: ['입력 오류', '고객 요청', '프로그램 변경', '기타'],
  correct: ['금액 오입력', '할인·마일리지 조정', '프로그램 변경', '기타'],
  restore: ['취소 오류', '고객 요청 변경', '기록 복구', '기타'],
};

export function SaleAnswerDialog(props: {
  db: ClinicDatabase;
  actor: WriteActor;
  deviceId: string;
  customerId: string;
  action: 'cancel' | 'restore' | 'correct';
  entry: AnyRecord;
  programs: AnyRecord[];
  onDirty(dirty: boolean): void;
  onClose(saved: string | null): void;
}) {
  const { entry, action } = props;
  const word = SALE_ACTION_WORDS[action];
  const [intent] = useState(() => saleIntent(`${action}-internal-sale`));
  const [reason, setReason] = useState('');
  const [note, setNote] = useState('');
  const [programId, setProgramId] = useState(str(entry.programId));
  const [amounts, setAmounts] = useState(() => amountsOfEntry(entry));
  const input = useSaleInput(props, '입력 중인 취소·정정·복원 내용이 저장되지 않았습니다. 닫으시겠습니까?');
  const { edit } = input;
  // The sale's own program stays choosable when it has since been hidden.
  const choices = props.programs.filter((p) => p.active !== false && !p.deletedAt);
  const hidden = props.programs.find((p) => p.id === entry.programId && !choices.includes(p));
  const before = Object.fromEntries(SALE_AMOUNTS.map(([key]) => [key, entry[key]]));

  const save = async () => {
    if (!reason) return input.refuse(`${word} 사유를 선택하세요.`);
    if (reason === '기타' && !note.trim()) return input.refuse('기타 사유를 짧게 입력하세요.');
    let corrected: Record<string, unknown> = {};
    if (action === 'correct') {
      if (!programId) return input.refuse('정정 후 프로그램을 선택하세요.');
      const values = typedAmounts(amounts);
      if (!values) return input.refuse('정정 후 금액은 모두 0 이상 숫자로 입력하세요.');
      const program = props.programs.find((p) => p.id === programId);
      corrected = { programId, programSnapshot: snapshotOfProgram(program), ...values };
    }
    const request = {
      customerId: props.customerId,
      action,
      originalEntryId: str(entry.id),
      intentId: intent,
      reasonCode: action,
      reasonNote: note.trim() ? `${reason} · ${note.trim()}` : reason,
      ...corrected,
    };
    await input.write(
      action === 'correct' ? 'sale-correct' : 'sale-reverse',
      request,
      (writer) => reverseSale(props.db, request, writer),
      `내부 판매 ${word} 기록을 연결했습니다.`,
      '내부 판매 연결 기록을 저장하지 못했습니다.',
    );
  };

  return (
    <Dialog title={`내부 판매 ${word}`} onClose={input.close} wide={action === 'correct'}>
      <div class="qv-stack">
        <div class="qv-chips" role="group" aria-label="사유">
          {REASONS[action].map((choice) => (
            <button
              key={choice}
              type="button"
              class="qv-chip"
              aria-pressed={reason === choice ? 'true' : 'false'}
              onClick={() => edit(() => setReason(choice))}
            >
              {choice}
            </button>
          ))}
        </div>
        <MemoField note={note} onNote={(text) => edit(() => setNote(text))} />
        {action === 'correct' && (
          <>
            <label class="qv-field">
              <span>정정 후 프로그램</span>
              <select
                value={programId}
                onChange={(e) => {
                  const id = e.currentTarget.value;
                  edit(() => setProgramId(id));
                }}
              >
                <option value="">프로그램 선택</option>
                {hidden && <option value={str(hidden.id)}>{str(hidden.name)} · 현재 숨김</option>}
                <ProgramOptions programs={choices} />
              </select>
            </label>
            <div class="qv-table-wrap">
              <table class="qv-table" aria-label="정정 전후 금액">
                <thead>
                  <tr>
                    <th>항목</th>
                    <th>정정 전</th>
                    <th>정정 후</th>
                  </tr>
                </thead>
                <tbody>
                  {SALE_AMOUNTS.map(([key, label]) => (
                    <tr key={key}>
                      <td>{label}</td>
                      <td>{typeof before[key] === 'number' ? `${won.format(before[key] as number)}원` : '미기록'}</td>
                      <td>
                        <input
                          aria-label={`정정 후 ${label}`}
                          inputMode="numeric"
                          value={amounts[key]}
                          onInput={(e) => {
                            const text = e.currentTarget.value;
                            edit(() => setAmounts((current) => ({ ...current, [key]: text })));
                          }}
                        />
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          </>
        )}
        <SaveLine error={input.error} label={`${word} 저장`} onSave={save} />
      </div>
    </Dialog>
  );
}
