/** The appointment editor: customer, date and time, consecutive programs, repetition, and changes with scope and reason. */
import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { AppointmentRecord } from '../../data/appointments/link';
import {
  APPOINTMENT_MESSAGES,
  saveAppointment,
  type Finding,
  type SaveInput,
  type SegmentInput,
} from '../../data/appointments/save';
import { clock, type AppointmentSettings } from '../../data/appointments/settings';
import { rankCustomerMatches, type CustomerRow } from '../../data/customers/list';
import { Dialog } from '../work/Dialog';
import { codeOf, messageOf, useClinic, writeDeviceId, type AnyRecord } from '../work/clinic';
import { submitEdit } from '../../state/storageJournal';
import { showFocus } from '../../ui/showFocus';
import { BundleImport } from './BundleImport';

export interface EditorStart {
  date: string;
  start: number;
  therapistId?: string;
  roomId?: string;
  customerId?: string | null;
}

const num = (value: string) => (value.trim() === '' ? NaN : Number(value));

export function AppointmentEditor(props: {
  settings: AppointmentSettings;
  programs: AnyRecord[];
  customers: CustomerRow[];
  /** The store's bundle purchases, for taking a customer's bundle into the program rows. */
  purchases: AnyRecord[];
  existing: AppointmentRecord | null;
  /** Every appointment of the store, for the records a change's scope covers. */
  records: AppointmentRecord[];
  start: EditorStart;
  onClose(): void;
  onSaved(records: AppointmentRecord[], message: string): void;
}) {
  const { db, actor } = useClinic();
  const { settings, existing } = props;
  const therapists = settings.therapists.filter((t) => t.active);
  const rooms = settings.rooms.filter((r) => r.active);
  const activePrograms = props.programs.filter((p) => p.active !== false);
  const firstProgram = activePrograms[0];
  const [customerId, setCustomerId] = useState<string>(existing?.customerId ?? props.start.customerId ?? '');
  const [query, setQuery] = useState('');
  const [date, setDate] = useState(existing?.date ?? props.start.date);
  const [start, setStart] = useState(existing?.start ?? props.start.start);
  const [rows, setRows] = useState<Array<Record<keyof SegmentInput, string>>>(() =>
    existing
      ? existing.segments.map((s) => ({
          programId: s.programId,
          duration: String(s.duration),
          buffer: String(s.buffer),
          therapistId: s.therapistId,
          roomId: s.roomId,
        }))
      : [
          {
            programId: String(firstProgram?.id ?? ''),
            duration: String(firstProgram?.durationMinutes ?? 60),
            buffer: String(firstProgram?.preparationMinutes ?? 0),
            therapistId: props.start.therapistId ?? therapists[0]?.id ?? '',
            roomId: props.start.roomId ?? rooms[0]?.id ?? '',
          },
        ],
  );
  const [repeatCount, setRepeatCount] = useState('1');
  const [intervalWeeks, setIntervalWeeks] = useState('1');
  const [note, setNote] = useState(existing?.note ?? '');
  const [reason, setReason] = useState('');
  const [scope, setScope] = useState<'one' | 'future' | 'all'>('one');
  const [error, setError] = useState<string | null>(null);
  const [findings, setFindings] = useState<Finding[]>([]);
  const [saving, setSaving] = useState(false);
  const [touched, setTouched] = useState(false);

  const customer = props.customers.find((c) => c.id === customerId) ?? null;
  // "변경" gives way to an empty customer search, which takes the keys typed right after it.
  const search = useRef<HTMLInputElement>(null);
  const changingCustomer = useRef(false);
  useLayoutEffect(() => {
    if (!changingCustomer.current || !search.current) return;
    changingCustomer.current = false;
    showFocus(search.current);
  }, [customer === null]);
  const hits = useMemo(() => rankCustomerMatches(props.customers, query).slice(0, 6), [query, props.customers]);
  const times = useMemo(() => {
    const list: number[] = [];
    for (let m = 0; m < 1440; m += settings.slotMinutes) list.push(m);
    if (!list.includes(start)) list.push(start);
    return list.sort((a, b) => a - b);
  }, [settings.slotMinutes, start]);

  const edit = (fn: () => void) => {
    setTouched(true);
    fn();
  };
  const setRow = (index: number, key: keyof SegmentInput, value: string) =>
    edit(() =>
      setRows((list) =>
        list.map((row, i) => {
          if (i !== index) return row;
          const next = { ...row, [key]: value };
          if (key === 'programId') {
            const program = props.programs.find((p) => p.id === value);
            if (program) {
              next.duration = String(program.durationMinutes ?? row.duration);
              next.buffer = String(program.preparationMinutes ?? 0);
            }
          }
          return next;
        }),
      ),
    );

  const close = () => {
    if (touched && !window.confirm('저장하지 않은 예약 변경을 버리고 이동할까요?')) return;
    props.onClose();
  };

  const submit = async (action: 'save' | 'cancel') => {
    if (!db || !actor || saving) return;
    if (action === 'cancel' && !window.confirm('선택 범위의 예약을 취소할까요? 취소 사유와 이력은 보관됩니다.')) return;
    const input: SaveInput = {
      ...(existing ? { id: existing.id, scope, expectedRevisions: {} } : {}),
      action,
      date,
      start,
      customerId,
      segments: rows.map((row) => ({
        programId: row.programId,
        duration: num(row.duration),
        buffer: num(row.buffer),
        therapistId: row.therapistId,
        roomId: row.roomId,
      })),
      ...(existing ? {} : { repeatCount: num(repeatCount), intervalWeeks: num(intervalWeeks) }),
      note,
      reason,
      settingsRevision: settings.revision,
    };
    if (existing) {
      // Every record in the chosen scope is checked against the revision this editor saw.
      input.expectedRevisions = Object.fromEntries(
        (existingScope ?? [existing]).map((record: AppointmentRecord) => [record.id, record.revision]),
      );
    }
    setSaving(true);
    setError(null);
    setFindings([]);
    try {
      const writeContext = { actor, deviceId: writeDeviceId(), deviceKnown: true };
      const result = await submitEdit('appointment', [input], writeContext.deviceId, () =>
        saveAppointment(db, input, writeContext),
      );
      props.onSaved(
        result.records,
        `${result.records.length}건 ${action === 'cancel' ? '취소' : '저장'} 완료 · 이 기기에 보관됨`,
      );
    } catch (failure) {
      setError(messageOf(failure, '저장하지 못했습니다. 입력은 유지됩니다.'));
      if (codeOf(failure) === 'OVERLAP')
        setFindings(((failure as { findings?: Finding[] }).findings ?? []) as Finding[]);
    } finally {
      setSaving(false);
    }
  };

  const existingScope: AppointmentRecord[] | null = existing
    ? scope === 'one' || !existing.seriesId
      ? [existing]
      : props.records.filter(
          (r) =>
            r.seriesId === existing.seriesId && r.status === 'booked' && (scope === 'all' || r.date >= existing.date),
        )
    : null;

  return (
    <Dialog title={existing ? '예약 변경' : '새 예약'} wide onClose={close} closeAsks>
      <div class="qv-form-grid">
        <div class="qv-field">
          <span>고객</span>
          {customer ? (
            <div class="qv-toolbar">
              <strong>{customer.name}</strong>
              <span class="qv-muted">{String(customer.customer.phone ?? '')}</span>
              {!existing && (
                <button
                  type="button"
                  class="qv-ghost"
                  onClick={() =>
                    edit(() => {
                      changingCustomer.current = true;
                      setCustomerId('');
                      setQuery('');
                    })
                  }
                >
                  변경
                </button>
              )}
            </div>
          ) : (
            <>
              <input
                ref={search}
                type="search"
                aria-label="예약 고객 찾기"
                placeholder="이름 또는 연락처"
                value={query}
                onInput={(e) => setQuery(e.currentTarget.value)}
              />
              <ul class="qv-list">
                {hits.map((row) => (
                  <li key={row.id}>
                    <button type="button" class="qv-list-item" onClick={() => edit(() => setCustomerId(row.id))}>
                      {row.name} · {String(row.customer.phone ?? '')}
                    </button>
                  </li>
                ))}
              </ul>
            </>
          )}
        </div>
        <label class="qv-field">
          <span>예약 날짜</span>
          <input type="date" value={date} onInput={(e) => edit(() => setDate(e.currentTarget.value))} />
        </label>
        <label class="qv-field">
          <span>시작 시간</span>
          <select value={start} onChange={(e) => edit(() => setStart(Number(e.currentTarget.value)))}>
            {times.map((m) => (
              <option key={m} value={m}>
                {clock(m)}
              </option>
            ))}
          </select>
        </label>
      </div>
      <div class="qv-stack">
        {rows.map((row, index) => (
          <div class="qv-program-row" key={index}>
            <label class="qv-field">
              <span>{index === 0 ? '프로그램' : `연속 프로그램 ${index + 1}`}</span>
              <select value={row.programId} onChange={(e) => setRow(index, 'programId', e.currentTarget.value)}>
                {!activePrograms.some((p) => p.id === row.programId) && (
                  <option value={row.programId}>
                    {existing?.segments.find((s) => s.programId === row.programId)?.programName ?? '프로그램 선택'}
                  </option>
                )}
                {activePrograms.map((p) => (
                  <option key={String(p.id)} value={String(p.id)}>
                    {String(p.name)}
                  </option>
                ))}
              </select>
            </label>
            <label class="qv-field">
              <span>관리 시간(분)</span>
              <input
                inputMode="numeric"
                value={row.duration}
                onInput={(e) => setRow(index, 'duration', e.currentTarget.value)}
              />
            </label>
            <label class="qv-field">
              <span>정리 시간(분)</span>
              <input
                inputMode="numeric"
                value={row.buffer}
                onInput={(e) => setRow(index, 'buffer', e.currentTarget.value)}
              />
            </label>
            <label class="qv-field">
              <span>담당자</span>
              <select value={row.therapistId} onChange={(e) => setRow(index, 'therapistId', e.currentTarget.value)}>
                {therapists.map((t) => (
                  <option key={t.id} value={t.id}>
                    {t.name}
                  </option>
                ))}
              </select>
            </label>
            <label class="qv-field">
              <span>관리실</span>
              <select value={row.roomId} onChange={(e) => setRow(index, 'roomId', e.currentTarget.value)}>
                {rooms.map((r) => (
                  <option key={r.id} value={r.id}>
                    {r.name}
                  </option>
                ))}
              </select>
            </label>
            {rows.length > 1 ? (
              <button
                type="button"
                class="qv-ghost"
                onClick={() => edit(() => setRows(rows.filter((_, i) => i !== index)))}
              >
                빼기
              </button>
            ) : (
              <span />
            )}
          </div>
        ))}
        <BundleImport
          customerId={customerId}
          storeId={settings.storeId}
          purchases={props.purchases}
          programs={props.programs}
          place={{
            therapistId: rows[0]?.therapistId ?? therapists[0]?.id ?? '',
            roomId: rows[0]?.roomId ?? rooms[0]?.id ?? '',
          }}
          onRows={(taken) => edit(() => setRows(taken))}
        />
        {rows.length < 12 && (
          <div>
            <button
              type="button"
              class="qv-ghost"
              onClick={() => edit(() => setRows([...rows, { ...rows[rows.length - 1] }]))}
            >
              연속 프로그램 추가
            </button>
          </div>
        )}
      </div>
      {!existing ? (
        <div class="qv-form-grid">
          <label class="qv-field">
            <span>예약 횟수</span>
            <input
              inputMode="numeric"
              value={repeatCount}
              onInput={(e) => edit(() => setRepeatCount(e.currentTarget.value))}
            />
          </label>
          <label class="qv-field">
            <span>반복 간격</span>
            <input
              inputMode="numeric"
              value={intervalWeeks}
              onInput={(e) => edit(() => setIntervalWeeks(e.currentTarget.value))}
            />
          </label>
          <p class="qv-muted">주 간격. 모든 날짜의 겹침을 함께 확인합니다.</p>
        </div>
      ) : (
        <div class="qv-form-grid">
          {existing.seriesId && (
            <div class="qv-chips" role="group" aria-label="반복 예약 변경 범위">
              {(
                [
                  ['one', '이번 예약만'],
                  ['future', '이 예약과 이후 예약'],
                  ['all', '전체 반복 예약'],
                ] as const
              ).map(([id, text]) => (
                <button type="button" key={id} class="qv-chip" aria-pressed={scope === id} onClick={() => setScope(id)}>
                  {text}
                </button>
              ))}
            </div>
          )}
          <label class="qv-field">
            <span>변경·취소 사유</span>
            <input maxLength={500} value={reason} onInput={(e) => edit(() => setReason(e.currentTarget.value))} />
          </label>
        </div>
      )}
      <label class="qv-field">
        <span>메모</span>
        <textarea rows={2} maxLength={1000} value={note} onInput={(e) => edit(() => setNote(e.currentTarget.value))} />
      </label>
      {error && (
        <div role="alert" class="qv-error">
          <p class="qv-error">{error}</p>
          {findings.length > 0 && (
            <ul>
              {findings.map((f, i) => (
                <li key={i}>
                  {f.date} · {f.message}
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
      <p class="qv-muted">예약 저장으로 차팅·판매·이용권 차감은 만들어지지 않습니다.</p>
      <div class="qv-actions">
        {existing && (
          <button type="button" class="qv-ghost" disabled={saving} onClick={() => void submit('cancel')}>
            예약 취소
          </button>
        )}
        <button type="button" class="qv-ghost" onClick={close}>
          닫기
        </button>
        <button type="button" class="qv-button" disabled={saving || !customerId} onClick={() => void submit('save')}>
          예약 저장
        </button>
      </div>
    </Dialog>
  );
}

export { APPOINTMENT_MESSAGES };
