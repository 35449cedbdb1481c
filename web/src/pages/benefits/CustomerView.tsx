/** "고객 확인 모드": the read-only statement a customer is shown of his remaining benefits and uses. */
import { buildStatement } from '../../data/benefits/statement';
import { benefitKind } from '../../data/benefits/model';
import { showDate, showRange, showRemaining, showValue } from '../../data/benefits/view';
import { str, type AnyRecord } from '../../data/customers/common';
import { LongText } from '../../ui/LongText';

export function CustomerView(props: {
  customer: AnyRecord;
  accounts: AnyRecord[];
  entries: AnyRecord[];
  programs: AnyRecord[];
  onBack(): void;
}) {
  const statement = buildStatement(props.accounts, props.entries, props.programs);
  return (
    <section class="qv-page qv-work" aria-labelledby="qv-page-title">
      <div class="qv-work-head">
        <h1 id="qv-page-title">고객 확인 모드</h1>
        <strong>{str(props.customer.name)}</strong>
        <button type="button" class="qv-ghost" onClick={props.onBack}>
          직원 화면으로 돌아가기
        </button>
      </div>
      <p class="qv-muted">{statement.notice}</p>
      <div class="qv-card">
        <h2>남은 혜택</h2>
        <table class="qv-table" aria-label="남은 혜택">
          <thead>
            <tr>
              <th>종류</th>
              <th>이름</th>
              <th>잔여</th>
              <th>사용 기간</th>
            </tr>
          </thead>
          <tbody>
            {statement.accounts.map((a) => (
              <tr key={str(a.id)}>
                <td>{benefitKind(a.type).label}</td>
                <td>
                  <LongText text={str(a.name)} />
                </td>
                <td>{showRemaining(a.currentValue, a.unit)}</td>
                <td>{showRange(a.validFrom, a.validUntil)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <div class="qv-card">
        <h2>이용 내역</h2>
        {statement.uses.length === 0 ? (
          <p class="qv-muted">아직 이용 내역이 없습니다.</p>
        ) : (
          <table class="qv-table" aria-label="이용 내역">
            <thead>
              <tr>
                <th>날짜</th>
                <th>혜택</th>
                <th>프로그램</th>
                <th>사용량</th>
              </tr>
            </thead>
            <tbody>
              {statement.uses.map((use) => (
                <tr key={use.id}>
                  <td>{showDate(use.date)}</td>
                  <td>{benefitKind(use.type).short}</td>
                  <td>
                    <LongText text={use.programName} />
                  </td>
                  <td>{showValue(use.quantity, use.unit)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>
    </section>
  );
}
