/**
 * "토스 누적 내역": headquarters' cumulative Toss payments in pages of 30, each
 * with the work it still needs, posted one by one to a customer's ledger. The
 * automatic check runs only while this section is shown and stops on an error.
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import { matchesPayment, TOSS_TEXTS } from '../../data/cash/toss';
import {
  filterCounts,
  filterHistory,
  findCustomers,
  HISTORY_FILTERS,
  loadHistoryPage,
  POST_TICK,
  postHistoryPayment,
  requeryPeriod,
  syncHistory,
  WORK_STATES,
  type HistoryFilter,
  type HistoryItem,
} from '../../data/cash/tossHistory';
import { str } from '../../data/customers/common';
import { pageExchange } from '../work/business';
import { submitEdit } from '../../state/storageJournal';
import { announceLocalChange, writeDeviceId } from '../work/clinic';
import { Notice, TextField, useUnsaved, Tick } from './fields';
import {
  FormButtons,
  type TossWorkProps,
  PaymentCells,
  PaymentTable,
  ReceiptTargetPickers,
  tossFailure,
  useIdentityChange,
} from './tossShared';
import { seoulDate } from '../../data/seoul';

const AUTO_MS = 60_000;
const AUTO_MORE_MS = 5_000;

type Posting = {
  item: HistoryItem;
  query: string;
  customerId: string;
  visitId: string;
  existing: string;
  ticked: boolean;
};

export function TossHistorySection(props: TossWorkProps) {
  const [items, setItems] = useState<HistoryItem[] | null>(null);
  const [cursors, setCursors] = useState<(string | null)[]>([null]);
  const [next, setNext] = useState<string | null>(null);
  const [filter, setFilter] = useState<HistoryFilter>('all');
  const [busy, setBusy] = useState(false);
  const [auto, setAuto] = useState(false);
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  const [posting, setPosting] = useState<Posting | null>(null);
  const monthStart = `${seoulDate().slice(0, 8)}01`;
  const [period, setPeriod] = useState({ from: monthStart, to: seoulDate() });
  const alive = useRef(true);
  const exchange = () => pageExchange(props.actor.id);

  useEffect(() => () => void (alive.current = false), []);
  useIdentityChange(() => {
    setItems(null);
    setPosting(null);
    setAuto(false);
    setMessage({ ok: false, text: TOSS_TEXTS.identityChanged });
  });
  useEffect(() => props.onPending(busy), [busy]);
  useUnsaved(Boolean(posting?.customerId), props.onUnsaved);

  const load = async (cursor: string | null) => {
    if (!props.db) return;
    const page = await loadHistoryPage(props.db, exchange(), props.actor, cursor);
    if (!alive.current) return;
    setItems(page.items);
    setNext(page.nextCursor);
  };
  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setMessage(null);
    try {
      await work();
    } catch (failure) {
      setMessage({ ok: false, text: tossFailure(failure) });
    } finally {
      setBusy(false);
    }
  };
  useEffect(() => {
    void run(() => load(null));
  }, [props.db]);

  // The automatic check: one slice, then the first page again; sooner while a further slice waits.
  useEffect(() => {
    if (!auto) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let stopped = false;
    const tick = async () => {
      try {
        const { morePending } = await syncHistory(exchange(), props.actor);
        await load(cursors[cursors.length - 1]);
        if (!stopped) timer = setTimeout(() => void tick(), morePending ? AUTO_MORE_MS : AUTO_MS);
      } catch (failure) {
        if (stopped) return;
        setAuto(false);
        setMessage({ ok: false, text: `${tossFailure(failure)} 자동 확인을 멈췄습니다.` });
      }
    };
    void tick();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [auto]);

  const syncOnce = () =>
    run(async () => {
      const { received, morePending } = await syncHistory(exchange(), props.actor);
      setCursors([null]);
      await load(null);
      setMessage({
        ok: true,
        text:
          received === 0
            ? TOSS_TEXTS.empty
            : `본사 누적 내역 ${received}건을 받았습니다.${morePending ? ' 이어서 받을 내역이 남아 있습니다.' : ''}`,
      });
    });

  const requery = () =>
    run(async () => {
      const received = await requeryPeriod(exchange(), props.actor, period.from, period.to);
      setCursors([null]);
      await load(null);
      setMessage({ ok: true, text: received === 0 ? TOSS_TEXTS.empty : `기간 내역 ${received}건을 다시 받았습니다.` });
    });

  const post = () =>
    run(async () => {
      if (!props.db || !posting) return;
      const db = props.db;
      const request = {
        item: posting.item,
        customerId: posting.customerId,
        visitId: posting.visitId || null,
        existingReceiptId: posting.existing || null,
        ticked: posting.ticked,
      };
      const deviceId = writeDeviceId();
      const result = await submitEdit('toss-post', [request], deviceId, () =>
        postHistoryPayment(db, props.actor, request, deviceId),
      );
      announceLocalChange();
      setPosting(null);
      await load(cursors[cursors.length - 1]);
      setMessage({ ok: true, text: result.message });
    });

  const turn = (forward: boolean) =>
    run(async () => {
      const list = forward ? [...cursors, next] : cursors.slice(0, -1);
      setCursors(list);
      await load(list[list.length - 1]);
    });

  const counts = filterCounts(items ?? []);
  const shown = filterHistory(items ?? [], filter);
  const found = posting ? findCustomers(props.customers, posting.query) : [];
  const candidates =
    posting && posting.customerId
      ? props.entries.filter((e) =>
          matchesPayment(e, props.entries, posting.item.payment, posting.customerId, posting.visitId || null),
        )
      : [];

  return (
    <div class="qv-card">
      <h2>토스 누적 내역</h2>
      <p class="qv-muted">
        본사가 토스 POS에서 모은 실제 승인·취소 내역입니다. 고객을 확인한 내역만 수납 장부에 기록합니다.
      </p>
      <div class="qv-toolbar qv-actions">
        <button type="button" class="qv-button" disabled={busy} onClick={() => void syncOnce()}>
          본사 누적 내역 받기
        </button>
        <label class="qv-field">
          <span>
            <input type="checkbox" checked={auto} onChange={(e) => setAuto(e.currentTarget.checked)} /> 이 화면에서 자동
            확인
          </span>
        </label>
      </div>
      <div class="qv-toolbar qv-actions">
        <TextField
          label="다시 조회 시작"
          type="date"
          max={seoulDate()}
          value={period.from}
          onInput={(from) => setPeriod({ ...period, from })}
        />
        <TextField
          label="다시 조회 종료"
          type="date"
          max={seoulDate()}
          value={period.to}
          onInput={(to) => setPeriod({ ...period, to })}
        />
        <button type="button" class="qv-ghost" disabled={busy} onClick={() => void requery()}>
          기간 다시 조회
        </button>
      </div>
      <Notice message={message} />
      <nav class="qv-toolbar qv-actions" aria-label="누적 내역 구분">
        {HISTORY_FILTERS.map(([id, label]) => (
          <button
            key={id}
            type="button"
            class={filter === id ? 'qv-button qv-choice' : 'qv-ghost qv-choice'}
            aria-pressed={filter === id}
            onClick={() => setFilter(id)}
          >
            {label} {counts[id]}
          </button>
        ))}
      </nav>
      <p class="qv-muted">건수는 지금 보이는 쪽의 내역만 셉니다.</p>
      {items && items.length === 0 && <p class="qv-muted">{TOSS_TEXTS.empty}</p>}
      {shown.length > 0 && (
        <PaymentTable label="토스 누적 내역 목록" columns={['작업 상태', '장부 기록']}>
          {shown.map((item) => (
            <tr key={item.key}>
              <PaymentCells payment={item.payment} />
              <td>{WORK_STATES[item.state]}</td>
              <td>
                {item.state === 'unlinked' || item.state === 'pending' ? (
                  <button
                    type="button"
                    class="qv-ghost"
                    disabled={busy}
                    onClick={() =>
                      setPosting({
                        item,
                        query: '',
                        customerId: str(item.record?.customerId),
                        visitId: str(item.record?.visitId),
                        existing: str(item.record?.existingReceiptId),
                        ticked: false,
                      })
                    }
                  >
                    고객 장부에 기록
                  </button>
                ) : (
                  '-'
                )}
              </td>
            </tr>
          ))}
        </PaymentTable>
      )}
      <div class="qv-toolbar qv-actions">
        <button type="button" class="qv-ghost" disabled={busy || cursors.length <= 1} onClick={() => void turn(false)}>
          이전 30건
        </button>
        <button type="button" class="qv-ghost" disabled={busy || next === null} onClick={() => void turn(true)}>
          다음 30건
        </button>
      </div>
      {posting && (
        <form class="qv-form-grid" aria-label="토스 내역 장부 기록" onSubmit={(e) => (e.preventDefault(), void post())}>
          <TextField
            label="고객 찾기 (이름·전화번호 뒤 4자리·고객번호)"
            name="고객 찾기"
            value={posting.query}
            onInput={(query) => setPosting({ ...posting, query })}
          />
          <ReceiptTargetPickers
            customerName="기록할 고객"
            visits={props.visits}
            candidates={candidates}
            target={posting}
            onChange={(target) => setPosting({ ...posting, ...target })}
          >
            <option value="">
              {posting.query.trim() && found.length === 0 ? '찾은 고객이 없습니다' : '고객 선택'}
            </option>
            {[...found, ...props.customers.filter((c) => c.id === posting.customerId && !found.includes(c))].map(
              (c) => (
                <option key={str(c.id)} value={str(c.id)}>
                  {str(c.name)} · {str(c.phone).slice(-4) || '번호 없음'}
                </option>
              ),
            )}
          </ReceiptTargetPickers>
          <Tick checked={posting.ticked} onChange={(ticked) => setPosting({ ...posting, ticked })}>
            {POST_TICK}
          </Tick>
          <FormButtons label="수납 장부에 기록" disabled={busy} onClose={() => setPosting(null)} />
        </form>
      )}
    </div>
  );
}
