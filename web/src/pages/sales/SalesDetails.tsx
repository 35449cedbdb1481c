/**
 * "관리·고객 상세": the period's care and customer figures by category — internal
 * sales, benefit deductions, visits, conversion and re-registration; per program,
 * customer and staff member; the last seven days of care at catalogue price.
 */
import { useState } from 'preact/hooks';
import { withSettingsDefaults } from '../../data/clinicSettings';
import { str, type AnyRecord } from '../../data/customers/common';
import { DETAIL_PERIODS, salesDetails, type DetailPeriod, type Rate } from '../../data/sales/details';
import { Choices, won } from '../work/parts';
import { LongText } from '../../ui/LongText';

const rate = (value: Rate | null) => (value ? value.text : '-');

export function SalesDetails(props: {
  stores: Record<string, AnyRecord[]>;
  today: string;
  staffName(id: string): string;
}) {
  const [period, setPeriod] = useState<DetailPeriod>('month');
  const [category, setCategory] = useState('');
  const s = props.stores;
  const settings = withSettingsDefaults((s.settings ?? []).find((r) => r.id === 'clinic-settings'));
  const analytics = settings.salesAnalytics as { reRegistrationWindowDays: number; minimumSampleSize: number };
  const details = salesDetails(
    {
      salesEntries: s.salesLedgerEntries ?? [],
      benefitEntries: s.benefitLedgerEntries ?? [],
      visits: s.visits ?? [],
      proposals: s.salesProposals ?? [],
      careRecords: s.careRecords ?? [],
      programs: s.programs ?? [],
    },
    {
      period,
      category,
      today: props.today,
      windowDays: analytics.reRegistrationWindowDays,
      minimumSample: analytics.minimumSampleSize,
    },
  );
  const categories = [...new Set((s.programs ?? []).map((p) => str(p.category)).filter(Boolean))].sort();
  const customerName = (id: string) => str((s.customers ?? []).find((c) => c.id === id)?.name) || '고객';
  const window = analytics.reRegistrationWindowDays;

  return (
    <section class="qv-card" aria-label="관리·고객 상세">
      <h2>관리·고객 상세</h2>
      <Choices label="상세 기간" options={DETAIL_PERIODS} value={period} onChange={(p) => setPeriod(p as DetailPeriod)}>
        <label class="qv-field">
          <span>분류</span>
          <select aria-label="상세 분류" value={category} onChange={(e) => setCategory(e.currentTarget.value)}>
            <option value="">전체 분류</option>
            {categories.map((c) => (
              <option key={c} value={c}>
                {c}
              </option>
            ))}
          </select>
        </label>
      </Choices>
      <dl class="qv-pairs" aria-label="상세 수치">
        <dt>내부 판매액</dt>
        <dd>{won(details.amount)}</dd>
        <dt>내부 차감액</dt>
        <dd>{won(details.deducted)}</dd>
        <dt>첫 방문·재방문</dt>
        <dd>
          {details.firstVisits}명 · {details.returnVisits}명
        </dd>
        <dt>판매당 평균</dt>
        <dd>{details.averagePerSale === null ? '판매 기록 없음' : won(details.averagePerSale)}</dd>
        <dt>제안 선택 전환율</dt>
        <dd>{rate(details.conversion)}</dd>
        <dt>{window}일 내 재등록</dt>
        <dd>{rate(details.reRegistration)}</dd>
      </dl>
      <h3>프로그램별</h3>
      {details.programs.length === 0 ? (
        <p class="qv-muted">이 기간의 내부판매 기록이 없습니다.</p>
      ) : (
        <table class="qv-table" aria-label="프로그램별 상세">
          <thead>
            <tr>
              <th>프로그램</th>
              <th>고객</th>
              <th>판매</th>
              <th>금액</th>
              <th>할인</th>
              <th>마일리지</th>
              <th>서비스</th>
              <th>{window}일 재방문</th>
              <th>재등록</th>
            </tr>
          </thead>
          <tbody>
            {details.programs.map((p) => (
              <tr key={p.programId}>
                <td>
                  <LongText text={p.name} max="10em" />
                </td>
                <td>{p.customers}명</td>
                <td>{p.sales}건</td>
                <td>{won(p.amount)}</td>
                <td>{rate(p.discount)}</td>
                <td>{rate(p.mileage)}</td>
                <td>{rate(p.service)}</td>
                <td>{rate(p.returnVisit)}</td>
                <td>{rate(p.reRegistration)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <div class="qv-stack">
        {(
          [
            ['고객별 상세', '고객', details.customers, customerName],
            ['직원별 상세', '직원', details.staff, props.staffName],
          ] as const
        ).map(([label, head, groups, name]) => [
          <h3 key={`${label}-title`}>{head}별</h3>,
          groups.length === 0 ? (
            <p key={label} class="qv-muted">
              이 기간의 기록이 없습니다.
            </p>
          ) : (
            <table key={label} class="qv-table" aria-label={label}>
              <thead>
                <tr>
                  <th>{head}</th>
                  <th>관리</th>
                  <th>판매</th>
                  <th>내부 판매액</th>
                  <th>혜택 차감</th>
                </tr>
              </thead>
              <tbody>
                {groups.map((g) => (
                  <tr key={g.key}>
                    <td>
                      <LongText text={name(g.key)} />
                    </td>
                    <td>{g.care}건</td>
                    <td>{g.sales}건</td>
                    <td>{won(g.amount)}</td>
                    <td>{won(g.benefit)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          ),
        ])}
      </div>
      <h3>최근 7일 관리</h3>
      <p class="qv-muted">관리 기준가 · 실제 결제액과 별도</p>
      <table class="qv-table" aria-label="최근 7일 관리">
        <tbody>
          {details.careWeek.map((d) => (
            <tr key={d.date}>
              <td>{`${Number(d.date.slice(5, 7))}월 ${Number(d.date.slice(8))}일`}</td>
              <td>{d.count}건</td>
              <td>{won(d.value)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}
