/**
 * "매출 비교": the shop's internal sales by period with a comparison period, the
 * trend by day or month and the share by program, staff member or store. The
 * figures are this PC's internal sale records, never card payments.
 */
import { useEffect, useState } from 'preact/hooks';
import { str } from '../../data/customers/common';
import {
  change,
  CHANGE_LABELS,
  comparisonPeriod,
  currentPeriod,
  figures,
  rateText,
  saleRows,
  share,
  trend,
  type Comparison,
  type SaleRow,
  type Unit,
} from '../../data/sales/statistics';
import {
  comparableStaff,
  filterRows,
  NO_FILTER,
  PERSONAL_LABELS,
  personalState,
  lastHeadquartersCheck,
  personalWindow,
  type SalesFilter,
} from '../../data/sales/filters';
import type { PageProps } from '../types';
import { isPcHost, useClinic, useRecords } from '../work/clinic';
import { Choices, PairSelect, won } from '../work/parts';
import '../work/work.css';
import { SalesDetails } from './SalesDetails';
import { seoulDate } from '../../data/seoul';
import { LongText } from '../../ui/LongText';

const STORES = [
  'salesLedgerEntries',
  'businessOperations',
  'staffMembers',
  'benefitLedgerEntries',
  'visits',
  'salesProposals',
  'careRecords',
  'programs',
  'customers',
  'settings',
];
const monthLabel = (month: string) => `${month.slice(0, 4)}년 ${Number(month.slice(5, 7))}월`;
const UNITS: [Unit, string][] = [
  ['month', '월'],
  ['quarter', '분기'],
  ['year', '연'],
];
const COMPARISONS: [Comparison, string][] = [
  ['year', '전년 동기'],
  ['previous', '직전 기간'],
  ['none', '비교 안 함'],
];
const SHARES: [string, string][] = [
  ['program', '프로그램'],
  ['staff', '직원'],
  ['store', '매장'],
];

export default function SalesPage(props: PageProps) {
  const { db, actor } = useClinic();
  const { stores, loading } = useRecords(db, STORES);
  const [filter, setFilter] = useState<SalesFilter>(NO_FILTER);
  const [today, setToday] = useState(seoulDate());
  const [unit, setUnit] = useState<Unit>('month');
  const [anchor, setAnchor] = useState(seoulDate());
  const [comparison, setComparison] = useState<Comparison>('year');
  const [by, setBy] = useState('program');
  const [showPoints, setShowPoints] = useState(false);
  useEffect(() => {
    const timer = setInterval(() => setToday(seoulDate()), 60_000);
    return () => clearInterval(timer);
  }, []);

  if (!isPcHost()) {
    return (
      <section class="qv-page qv-work" aria-labelledby="qv-page-title">
        <h1 id="qv-page-title">관리기록 통계</h1>
        <p class="qv-muted">전체 매출은 PC에서 확인해주세요</p>
        <button type="button" class="qv-ghost" onClick={() => props.openPage('benefits')}>
          판매·혜택 열기
        </button>
      </section>
    );
  }

  let body;
  try {
    const { rows: all, excluded } = saleRows(stores.salesLedgerEntries ?? []);
    const members = stores.staffMembers ?? [];
    const window = personalWindow(today, lastHeadquartersCheck(stores.businessOperations ?? [], actor?.storeId ?? ''));
    const rows = filterRows(all, filter, members, window);
    const anchorDate = anchor > today || anchor < '1900-01-01' ? today : anchor;
    const current = currentPeriod(unit, anchorDate, today);
    const previous = comparisonPeriod(unit, current, comparison);
    const currentState = personalState(filter, members, current, window);
    const previousState = personalState(filter, members, previous, window);
    const now = figures(rows, current);
    const before = previous ? figures(rows, previous) : null;
    const delta =
      previous && previousState !== 'available' ? { state: 'comparison_unavailable' as const } : change(now, before);
    const points = trend(unit, rows, current, previous);
    const staffName = (id: string) =>
      str(members.find((m) => m.id === id)?.displayName) || (id ? '직원' : '담당 미지정');
    const storeIds = [...new Set(all.map((r) => r.storeId))].sort((a, b) =>
      a === actor?.storeId ? -1 : b === actor?.storeId ? 1 : a.localeCompare(b),
    );
    const storeName = (id: string) =>
      !id ? '매장 미지정' : id === actor?.storeId ? '이 매장' : `다른 매장 ${storeIds.indexOf(id)}`;
    const categories = [...new Set(all.map((r) => r.category))].sort((a, b) => a.localeCompare(b, 'ko'));
    const inPeriod = rows.filter((r) => r.date >= current.from && r.date <= current.to);
    const groupOf: Record<string, (row: SaleRow) => string> = {
      program: (r) => r.name,
      staff: (r) => staffName(r.staffId),
      store: (r) => storeName(r.storeId),
    };
    const set = (change: Partial<SalesFilter>) => setFilter({ ...filter, ...change });
    const personal = currentState === 'available' ? null : PERSONAL_LABELS[currentState];
    const shares = share(inPeriod, groupOf[by]);
    const max = Math.max(1, ...points.flatMap((p) => [p.current ?? 0, p.comparison ?? 0]));
    const step = 10 ** Math.ceil(Math.log10(max));
    body = (
      <>
        {excluded > 0 && (
          <p class="qv-muted">전체 내부판매 내역 중 날짜·금액 확인이 필요한 {excluded}건은 제외했습니다.</p>
        )}
        <div class="qv-card qv-actions" role="group" aria-label="필터">
          <PairSelect
            label="직원(개인 비교)"
            ariaLabel="직원 필터"
            value={filter.staffId}
            first="전체 직원"
            options={comparableStaff(members).map((m) => [
              str(m.id),
              `${str(m.displayName) || '직원'}${m.employmentState === 'leave' ? ' (휴직)' : ''}`,
            ])}
            onChange={(staffId) => set({ staffId })}
          />
          <PairSelect
            label="분류"
            ariaLabel="분류 필터"
            value={filter.category}
            first="전체 분류"
            options={categories.map((c) => [c, c])}
            onChange={(category) => set({ category })}
          />
          <PairSelect
            label="매장"
            ariaLabel="매장 필터"
            value={filter.storeId}
            first="전체 매장"
            options={storeIds.map((id) => [id, storeName(id)])}
            onChange={(storeId) => set({ storeId })}
          />
          <button type="button" class="qv-ghost" onClick={() => setFilter(NO_FILTER)}>
            필터 초기화
          </button>
          {filter.staffId && (
            <span class="qv-muted">
              개인 비교 기간: {monthLabel(window.from)} ~ {monthLabel(window.to)} · 퇴사·미확인 직원 기록은 매장
              합계에만 포함
            </span>
          )}
        </div>
        <div class="qv-card">
          <h2>매출 비교 · {current.label}</h2>
          <dl class="qv-pairs" aria-label="기간 수치">
            <dt>내부 판매</dt>
            <dd>{personal ?? won(now.amount)}</dd>
            <dt>기록</dt>
            <dd>{personal ?? `${now.records}건`}</dd>
            <dt>고객</dt>
            <dd>{personal ?? `${now.customers}명`}</dd>
            <dt>기록당 평균</dt>
            <dd>{personal ?? (now.average === null ? '현재 기록 없음' : won(now.average))}</dd>
            <dt>{previous ? `비교: ${previous.label}` : '비교'}</dt>
            <dd>
              {personal ??
                (delta.state === 'available'
                  ? `${delta.delta! >= 0 ? '+' : '-'}${won(Math.abs(delta.delta!))} (${rateText(delta.rate!)})`
                  : previousState !== 'available'
                    ? PERSONAL_LABELS[previousState]
                    : CHANGE_LABELS[delta.state])}
            </dd>
          </dl>
        </div>
        <div class="qv-card">
          <h2>추이</h2>
          {points.some((p) => (p.current ?? 0) > 0 || (p.comparison ?? 0) > 0) ? (
            <>
              <div
                class="qv-bars"
                role="img"
                aria-label="기간별 금액 추이"
                style="display:flex;align-items:flex-end;gap:2px;height:140px"
              >
                {points.map((p) => (
                  <div key={p.key} style="flex:1;display:flex;align-items:flex-end;gap:1px;height:100%">
                    <div style={`flex:1;background:#174b7d;height:${((p.current ?? 0) / step) * 100}%`} />
                    {previous && (
                      <div style={`flex:1;background:#b9c7d6;height:${((p.comparison ?? 0) / step) * 100}%`} />
                    )}
                  </div>
                ))}
              </div>
              <p class="qv-muted">
                축 최대 {won(step)} · 진한 막대 현재 기간{previous ? ', 옅은 막대 비교 기간' : ''}
              </p>
            </>
          ) : (
            // Empty bars under a one-won axis read as a broken chart.
            <p class="qv-muted">
              {previous ? '이 기간과 비교 기간에 금액 기록이 없습니다.' : '이 기간에 금액 기록이 없습니다.'}
            </p>
          )}
          <button type="button" class="qv-ghost" onClick={() => setShowPoints(!showPoints)}>
            날짜별 금액 보기
          </button>
          {showPoints && (
            <table class="qv-table" aria-label="날짜별 금액">
              <thead>
                <tr>
                  <th>{unit === 'month' ? '일' : '월'}</th>
                  <th>현재</th>
                  {previous && <th>비교</th>}
                </tr>
              </thead>
              <tbody>
                {points.map((p) => (
                  <tr key={p.key}>
                    <td>{Number(p.key)}</td>
                    <td>{p.current === null ? '-' : won(p.current)}</td>
                    {previous && <td>{p.comparison === null ? '-' : won(p.comparison)}</td>}
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </div>
        <div class="qv-card">
          <h2>판매 비중</h2>
          <Choices label="비중 기준" options={SHARES} value={by} onChange={setBy} />
          {shares.total === 0 ? (
            <p class="qv-muted">
              {inPeriod.length ? '0원 기록만 있어 금액 비중을 표시하지 않습니다.' : '이 기간의 기록이 없습니다.'}
            </p>
          ) : (
            <table class="qv-table" aria-label="판매 비중">
              <tbody>
                {shares.groups.map((g) => (
                  <tr key={g.name}>
                    <td>
                      <LongText text={g.name} />
                    </td>
                    <td>{won(g.amount)}</td>
                    <td>{(g.share * 100).toFixed(1)}%</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </div>
        <SalesDetails stores={stores} today={today} staffName={staffName} />
      </>
    );
  } catch {
    body = (
      <p role="alert" class="qv-error">
        기간 또는 금액을 집계하지 못했습니다. 선택한 기간을 다시 확인해주세요. 원본 기록은 변경하지 않았습니다.
      </p>
    );
  }

  return (
    <section class="qv-page qv-work" aria-labelledby="qv-page-title">
      <div class="qv-work-head">
        <h1 id="qv-page-title">관리기록 통계</h1>
        <span class="qv-muted">이 PC에 저장된 내부판매 기록 기준 · 실제 카드 결제내역이 아닙니다.</span>
      </div>
      <div class="qv-toolbar qv-actions">
        <Choices label="기간 단위" options={UNITS} value={unit} onChange={(u) => setUnit(u as Unit)} />
        <label class="qv-field">
          <span>기준 날짜</span>
          <input
            type="date"
            aria-label="기준 날짜"
            min="1900-01-01"
            max={today}
            value={anchor}
            onInput={(e) => setAnchor(e.currentTarget.value)}
          />
        </label>
        <label class="qv-field">
          <span>비교</span>
          <select
            aria-label="비교"
            value={comparison}
            onChange={(e) => setComparison(e.currentTarget.value as Comparison)}
          >
            {COMPARISONS.map(([id, label]) => (
              <option key={id} value={id}>
                {label}
              </option>
            ))}
          </select>
        </label>
      </div>
      {loading ? <p class="qv-muted">내부판매 기록을 불러오는 중입니다.</p> : body}
    </section>
  );
}
