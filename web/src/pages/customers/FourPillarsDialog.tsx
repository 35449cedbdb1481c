/** "사주·오행 참고": the customer's four pillars, major luck, a chosen date's pillars and the fixed reading. */
import { useEffect, useRef, useState } from 'preact/hooks';
import { natalPillars, pillarLabel, TIMEZONE_TEXT, type Pillar } from '../../data/customers/fourPillars';
import { analyse, type Analysis } from '../../data/customers/fourPillarsLuck';
import { readAnalysis, type Reading, type Section } from '../../data/customers/fourPillarsReading';
import { Dialog } from '../work/Dialog';
import { messageOf } from '../work/clinic';
import { seoulDate } from '../../data/seoul';

const FALLBACK = '선택한 분석 기준을 확인해주세요.';

function PillarCell(props: { pillar: Pillar }) {
  const p = props.pillar;
  if (p.text === null) {
    return (
      <td>{p.alternatives && p.alternatives.length ? `미확정 (${p.alternatives.join(' / ')})` : '계산하지 않음'}</td>
    );
  }
  return (
    <td>
      <strong>{p.text}</strong> <span class="qv-muted">{p.hanja}</span>
      <br />
      {p.stemElement}·{p.branchElement} · {p.stemTenGod} / {p.branchTenGod}
      {p.shinsal ? ` · ${p.shinsal}` : ''}
    </td>
  );
}

function SectionView(props: { section: Section; open: boolean }) {
  const s = props.section;
  return (
    <details open={props.open} class="qv-card">
      <summary>{s.title}</summary>
      <dl>
        <dt>계산한 근거</dt>
        <dd>{s.evidence}</dd>
        <dt>전통적 해석</dt>
        <dd>{s.interpretation}</dd>
        <dt>응대 준비</dt>
        <dd>
          {s.action}
          <br />
          확인할 질문: {s.question}
        </dd>
        <dt>주의</dt>
        <dd>{s.caution}</dd>
      </dl>
    </details>
  );
}

export function FourPillarsDialog(props: { name: string; birth: string; onClose(): void }) {
  const [birthDate, setBirthDate] = useState(props.birth);
  const [calendar, setCalendar] = useState('');
  const [leapMonth, setLeapMonth] = useState(false);
  const [time, setTime] = useState('');
  const [basis, setBasis] = useState('');
  const [date, setDate] = useState(() => seoulDate());
  const [result, setResult] = useState<{ analysis: Analysis; reading: Reading } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const latest = useRef(0);

  useEffect(() => {
    const mine = ++latest.current;
    const timer = setTimeout(() => {
      if (mine !== latest.current) return;
      try {
        const natal = natalPillars({ birthDate, calendar, leapMonth, time });
        const clamped = date < natal.solarDate ? natal.solarDate : date;
        const analysis = analyse(natal, basis, clamped);
        setResult({ analysis, reading: readAnalysis(analysis) });
        setError(null);
      } catch (failure) {
        setResult(null);
        setError(messageOf(failure, FALLBACK));
      }
    }, 20);
    return () => clearTimeout(timer);
  }, [birthDate, calendar, leapMonth, time, basis, date]);

  const a = result?.analysis;
  return (
    <Dialog title={`사주·오행 참고 ${props.name}`} onClose={props.onClose} wide>
      <p class="qv-muted">
        전통 해석을 대화 준비에 참고합니다. 실제 성격·건강을 판단하는 자료가 아니며, 선호는 직접 확인하세요.
      </p>
      <div class="qv-toolbar">
        <label class="qv-field">
          <span>생년월일</span>
          <input value={birthDate} maxLength={10} onInput={(e) => setBirthDate(e.currentTarget.value)} />
        </label>
        <label class="qv-field">
          <span>양력·음력</span>
          <select value={calendar} onChange={(e) => setCalendar(e.currentTarget.value)}>
            <option value="">확인 후 선택</option>
            <option value="solar">양력</option>
            <option value="lunar">한국 음력</option>
          </select>
        </label>
        {calendar === 'lunar' && (
          <label class="qv-check">
            <input type="checkbox" checked={leapMonth} onChange={(e) => setLeapMonth(e.currentTarget.checked)} />
            윤달
          </label>
        )}
        <label class="qv-field">
          <span>출생시간</span>
          <input
            value={time}
            placeholder="모르면 비워 두세요"
            maxLength={5}
            onInput={(e) => setTime(e.currentTarget.value)}
          />
        </label>
        <label class="qv-field">
          <span>대운 기준</span>
          <select value={basis} onChange={(e) => setBasis(e.currentTarget.value)}>
            <option value="">직접 선택</option>
            <option value="male">남</option>
            <option value="female">여</option>
          </select>
        </label>
        <label class="qv-field">
          <span>조회 날짜</span>
          <input type="date" value={date} onInput={(e) => setDate(e.currentTarget.value)} />
        </label>
      </div>
      {error && (
        <p role="alert" class="qv-error">
          {error}
        </p>
      )}
      {a && result && (
        <>
          <table class="qv-table" aria-label="원국">
            <thead>
              <tr>
                {(['hour', 'day', 'month', 'year'] as const).map((k) => (
                  <th key={k}>{pillarLabel(k)}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              <tr>
                {(['hour', 'day', 'month', 'year'] as const).map((k) => (
                  <PillarCell key={k} pillar={a.natal.pillars[k]} />
                ))}
              </tr>
            </tbody>
          </table>
          <p>
            오행 {a.natal.elements.map((e) => `${e.label} ${e.count}`).join(' · ')} · 양력 {a.natal.solarDate} · 음력{' '}
            {a.natal.lunarDate}
            {a.natal.lunarLeap ? ' (윤달)' : ''} · {TIMEZONE_TEXT}
          </p>
          <section class="qv-card" aria-label="대운">
            <h3>대운</h3>
            {a.daewoon.status === 'unavailable' ? (
              <p class="qv-muted">{a.daewoon.reasonText}</p>
            ) : (
              <ul class="qv-list">
                {a.daewoon.periods!.map((p) => (
                  <li key={p.index} aria-current={a.period.activeDaewoon?.index === p.index ? 'true' : undefined}>
                    {p.label} · {p.fromAge.toFixed(1)}세–{p.toAge.toFixed(1)}세 · {p.pillar ? p.pillar.text : '-'}
                  </li>
                ))}
              </ul>
            )}
          </section>
          <section class="qv-card" aria-label="선택한 날짜">
            <h3>선택한 날짜 {a.period.date}</h3>
            <p>
              세운 {a.period.year.text ?? (a.period.year.alternatives ?? []).join(' / ')} · 절기 월운{' '}
              {a.period.month.text ?? (a.period.month.alternatives ?? []).join(' / ')} · 일진 {a.period.day.text}
            </p>
          </section>
          <section aria-label="해설">
            <h3>{result.reading.overview.title}</h3>
            {result.reading.overview.paragraphs.map((p) => (
              <p key={p}>{p}</p>
            ))}
            {[...result.reading.natalSections, ...result.reading.periodSections].map((s, i) => (
              <SectionView key={s.id} section={s} open={i === 0} />
            ))}
            <ul class="qv-list qv-muted">
              {result.reading.limitations.map((l) => (
                <li key={l}>{l}</li>
              ))}
            </ul>
          </section>
        </>
      )}
      <div class="qv-actions">
        <button type="button" class="qv-ghost" onClick={props.onClose}>
          닫기
        </button>
      </div>
    </Dialog>
  );
}
