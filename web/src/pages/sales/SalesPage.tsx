/**
 * "매출 비교": the shop's internal sales by period with a comparison period, the
 * trend by day or month and the share by program, staff member or store. The
 * figures are this PC's internal sale records, never card payments.
 */
import { useEffect, useState } from 'preact/hooks';
import { seoulDate, str } from '../../data/customers/common';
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
import type { PageProps } from '../types';
import { isPcHost, useClinic, useRecords } from '../work/clinic';
import '../work/work.css';

const won = (value: number) => `${value.toLocaleString('ko-KR')}원`;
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
  const { db } = useClinic();
  const { stores, loading } = useRecords(db, ['salesLedgerEntries', 'staffMembers']);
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
    const { rows, excluded } = saleRows(stores.salesLedgerEntries ?? []);
    const anchorDate = anchor > today || anchor < '1900-01-01' ? today : anchor;
    const current = currentPeriod(unit, anchorDate, today);
    const previous = comparisonPeriod(unit, current, comparison);
    const now = figures(rows, current);
    const before = previous ? figures(rows, previous) : null;
    const delta = change(now, before);
    const points = trend(unit, rows, current, previous);
    const staffName = (id: string) =>
      str((stores.staffMembers ?? []).find((m) => m.id === id)?.displayName) || (id ? '직원' : '담당 미지정');
    const inPeriod = rows.filter((r) => r.date >= current.from && r.date <= current.to);
    const groupOf: Record<string, (row: SaleRow) => string> = {
      program: (r) => r.name,
      staff: (r) => staffName(r.staffId),
      store: (r) => (r.storeId ? '이 매장' : '매장 미지정'),
    };
    const shares = share(inPeriod, groupOf[by]);
    const max = Math.max(1, ...points.flatMap((p) => [p.current ?? 0, p.comparison ?? 0]));
    const step = 10 ** Math.ceil(Math.log10(max));
    body = (
      <>
        {excluded > 0 && (
          <p class="qv-muted">전체 내부판매 내역 중 날짜·금액 확인이 필요한 {excluded}건은 제외했습니다.</p>
        )}
        <div class="qv-card">
          <h2>매출 비교 · {current.label}</h2>
          <dl class="qv-pairs" aria-label="기간 수치">
            <dt>내부 판매</dt>
            <dd>{won(now.amount)}</dd>
            <dt>기록</dt>
            <dd>{now.records}건</dd>
            <dt>고객</dt>
            <dd>{now.customers}명</dd>
            <dt>기록당 평균</dt>
            <dd>{now.average === null ? '현재 기록 없음' : won(now.average)}</dd>
            <dt>{previous ? `비교: ${previous.label}` : '비교'}</dt>
            <dd>
              {delta.state === 'available'
                ? `${delta.delta! >= 0 ? '+' : '-'}${won(Math.abs(delta.delta!))} (${rateText(delta.rate!)})`
                : CHANGE_LABELS[delta.state]}
            </dd>
          </dl>
        </div>
        <div class="qv-card">
          <h2>추이</h2>
          <div
            class="qv-bars"
            role="img"
            aria-label="기간별 금액 추이"
            style="display:flex;align-items:flex-end;gap:2px;height:140px"
          >
            {points.map((p) => (
              <div key={p.key} style="flex:1;display:flex;align-items:flex-end;gap:1px;height:100%">
                <div style={`flex:1;background:#174b7d;height:${((p.current ?? 0) / step) * 100}%`} />
                {previous && <div style={`flex:1;background:#b9c7d6;height:${((p.comparison ?? 0) / step) * 100}%`} />}
              </div>
            ))}
          </div>
          <p class="qv-muted">
            축 최대 {won(step)} · 진한 막대 현재 기간{previous ? ', 옅은 막대 비교 기간' : ''}
          </p>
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
          <div class="qv-toolbar qv-actions" role="group" aria-label="비중 기준">
            {SHARES.map(([id, label]) => (
              <button
                key={id}
                type="button"
                class={by === id ? 'qv-button' : 'qv-ghost'}
                aria-pressed={by === id}
                onClick={() => setBy(id)}
              >
                {label}
              </button>
            ))}
          </div>
          {shares.total === 0 ? (
            <p class="qv-muted">
              {inPeriod.length ? '0원 기록만 있어 금액 비중을 표시하지 않습니다.' : '이 기간의 기록이 없습니다.'}
            </p>
          ) : (
            <table class="qv-table" aria-label="판매 비중">
              <tbody>
                {shares.groups.map((g) => (
                  <tr key={g.name}>
                    <td>{g.name}</td>
                    <td>{won(g.amount)}</td>
                    <td>{(g.share * 100).toFixed(1)}%</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </div>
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
        <div role="group" aria-label="기간 단위" class="qv-actions">
          {UNITS.map(([id, label]) => (
            <button
              key={id}
              type="button"
              class={unit === id ? 'qv-button' : 'qv-ghost'}
              aria-pressed={unit === id}
              onClick={() => setUnit(id)}
            >
              {label}
            </button>
          ))}
        </div>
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
