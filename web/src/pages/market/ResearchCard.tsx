/**
 * "공개 검색 수요·주변 업소": research topics approved by headquarters fetched for a period,
 * and the stored results newest first (index series as a table, item lists with their
 * public addresses). No customer record is ever used as a search word.
 */
import { Fragment } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import type { BusinessBinding } from '../../data/business/binding';
import type { ClinicDatabase } from '../../data/clinicDb';
import {
  fetchResearch,
  periodPresets,
  readResearch,
  RESEARCH_SOURCE,
  researchMessage,
  TIME_UNITS,
} from '../../data/business/research';
import { str, type AnyRecord, type WriteActor } from '../../data/customers/common';
import { session } from '../../state/session';
import { pageExchange } from '../work/business';
import { writeDeviceId } from '../work/clinic';
import { bindingKey } from './binding';
import { seoulDate, shopDateTimeOr } from '../../data/seoul';

type Research = Awaited<ReturnType<typeof readResearch>>;

const publicHref = (value: unknown) => {
  try {
    const url = new URL(str(value));
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
};

const COLOURS = ['#1f6feb', '#d1495b', '#2a9d8f', '#e9a23b', '#6a4c93', '#4a5568'];

/** The relative index series (0-100) as lines over the periods; a missing point breaks its line. */
function IndexChart(props: { series: AnyRecord[]; periods: string[] }) {
  const width = 640;
  const height = 200;
  const x = (index: number) => (props.periods.length <= 1 ? width / 2 : (index * width) / (props.periods.length - 1));
  const y = (ratio: number) => height - (Math.max(0, Math.min(100, ratio)) * height) / 100;
  return (
    <figure class="qv-research-chart">
      <svg viewBox={`-8 -8 ${width + 16} ${height + 16}`} role="img" aria-label="상대 검색 지수 그래프 (0~100)">
        <line x1="0" y1={height} x2={width} y2={height} stroke="#c7d2de" />
        <line x1="0" y1="0" x2="0" y2={height} stroke="#c7d2de" />
        {props.series.map((line, index) => {
          const points = ((line.data as AnyRecord[]) ?? []).map((point) => ({
            at: props.periods.indexOf(str(point.period)),
            ratio: Number(point.ratio),
          }));
          const segments: string[][] = [[]];
          props.periods.forEach((_, at) => {
            const point = points.find((candidate) => candidate.at === at && Number.isFinite(candidate.ratio));
            if (point) segments[segments.length - 1].push(`${x(at)},${y(point.ratio)}`);
            else if (segments[segments.length - 1].length > 0) segments.push([]);
          });
          const colour = COLOURS[index % COLOURS.length];
          return segments
            .filter((segment) => segment.length > 0)
            .map((segment, part) => (
              <g key={`${index}-${part}`}>
                <polyline points={segment.join(' ')} fill="none" stroke={colour} stroke-width="2" />
                {segment.map((point) => {
                  const [cx, cy] = point.split(',');
                  return <circle key={point} cx={cx} cy={cy} r="3" fill={colour} />;
                })}
              </g>
            ));
        })}
      </svg>
      <figcaption class="qv-row-actions">
        {props.series.map((line, index) => (
          <span key={str(line.title)} style={{ color: COLOURS[index % COLOURS.length] }}>
            ■ {str(line.title)}
          </span>
        ))}
      </figcaption>
    </figure>
  );
}

const texts = (value: unknown) => (Array.isArray(value) ? value.map(str).filter(Boolean) : []);
const records = (value: unknown) =>
  Array.isArray(value) ? value.filter((item): item is AnyRecord => typeof item === 'object' && item !== null) : [];

/** The conditions the result was asked with: search words, keyword groups, shopping categories. */
function QueryConditions(props: { query: unknown }) {
  const query = (typeof props.query === 'object' && props.query !== null ? props.query : {}) as AnyRecord;
  const rows: Array<[string, string]> = [];
  const words = texts(query.keywords);
  if (words.length > 0) rows.push(['검색어', words.join(', ')]);
  const groups = records(query.keywordGroups).map((group) => {
    const keywords = texts(group.keywords);
    return keywords.length > 0 ? `${str(group.groupName)}(${keywords.join(', ')})` : str(group.groupName);
  });
  if (groups.length > 0) rows.push(['키워드 묶음', groups.join(' · ')]);
  const categories = records(query.categories).map((category) => str(category.name));
  if (categories.length > 0) rows.push(['쇼핑 분류', categories.join(' · ')]);
  if (rows.length === 0) return null;
  return (
    <dl class="qv-pairs" aria-label="조회 조건">
      {rows.map(([label, value]) => (
        <Fragment key={label}>
          <dt>{label}</dt>
          <dd>{value}</dd>
        </Fragment>
      ))}
    </dl>
  );
}

function ResultView(props: { record: AnyRecord; title: string }) {
  const result = props.record.result as AnyRecord;
  const period = result.period as AnyRecord | undefined;
  const series = Array.isArray(result.series) ? (result.series as AnyRecord[]) : [];
  const items = Array.isArray(result.items) ? (result.items as AnyRecord[]) : [];
  const periods = [
    ...new Set(series.flatMap((line) => ((line.data as AnyRecord[]) ?? []).map((point) => str(point.period)))),
  ].sort();
  return (
    <article class="qv-card" aria-label={props.title}>
      <h4>{props.title}</h4>
      <p class="qv-muted">
        {period
          ? `${str(period.startDate)} ~ ${str(period.endDate)} · ${TIME_UNITS[str(period.timeUnit)] ?? ''}`
          : '조회 시점의 공개 검색 결과'}
      </p>
      <p class="qv-muted">
        {str(result.source) === RESEARCH_SOURCE ? '공개 검색 API 허브' : '본사 제공 자료'} ·{' '}
        {shopDateTimeOr(result.fetchedAt, '')}
        {result.cached === true && ' · 보관 자료'}
      </p>
      {result.state === 'empty' ? (
        <p>요청 조건에 맞는 자료가 없습니다.</p>
      ) : series.length > 0 ? (
        <>
          <IndexChart series={series} periods={periods} />
          <details>
            <summary>지수 표로 보기</summary>
            <table class="qv-table">
              <thead>
                <tr>
                  <th>기간</th>
                  {series.map((line) => (
                    <th key={str(line.title)}>{str(line.title)}</th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {periods.map((at) => (
                  <tr key={at}>
                    <td>{at}</td>
                    {series.map((line) => {
                      const point = ((line.data as AnyRecord[]) ?? []).find((p) => str(p.period) === at);
                      return <td key={str(line.title)}>{point ? String(point.ratio) : '자료 없음'}</td>;
                    })}
                  </tr>
                ))}
              </tbody>
            </table>
          </details>
        </>
      ) : (
        <ul>
          {items.map((item, index) => {
            const href = publicHref(item.link ?? item.url);
            return (
              <li key={index}>
                {href ? (
                  <a href={href} target="_blank" rel="noopener noreferrer">
                    {str(item.title)}
                  </a>
                ) : (
                  str(item.title)
                )}
                {str(item.description) && <span class="qv-muted"> · {str(item.description)}</span>}
                {str(item.address) && <span class="qv-muted"> · {str(item.address)}</span>}
              </li>
            );
          })}
        </ul>
      )}
      {str(result.limitation) && <p class="qv-muted">{str(result.limitation)}</p>}
      <QueryConditions query={result.query} />
    </article>
  );
}

export function ResearchCard(props: {
  db: ClinicDatabase | null;
  actor: WriteActor;
  binding: BusinessBinding | undefined;
  setBusy(busy: boolean): void;
}) {
  const [research, setResearch] = useState<Research | null>(null);
  const [planId, setPlanId] = useState('');
  const [custom, setCustom] = useState(false);
  const [period, setPeriod] = useState({ startDate: '', endDate: '', timeUnit: 'date' });
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  const reload = () => {
    if (!props.db || props.binding === undefined) return;
    readResearch(props.db, props.actor.storeId, { binding: props.binding, actorId: props.actor.id }).then(
      setResearch,
      () => setResearch(null),
    );
  };
  useEffect(reload, [props.db, props.actor.id, bindingKey(props.binding)]);
  useEffect(() => props.setBusy(busy), [busy]);

  const plans = research?.plans ?? [];
  const plan = plans.find((candidate) => candidate.id === planId) ?? plans[0] ?? null;
  const today = seoulDate();
  const presets = periodPresets(str(plan?.kind), today);
  const titleOf = (record: AnyRecord) =>
    str(plans.find((candidate) => candidate.id === record.planId)?.title) ||
    str((record.result as AnyRecord).title) ||
    '공개 조사 결과';

  const run = async () => {
    if (!props.db || !plan) return;
    setBusy(true);
    setMessage(null);
    try {
      await fetchResearch(
        props.db,
        pageExchange(props.actor.id),
        { plan, period: custom ? period : null, researchStoreId: research?.researchStoreId ?? null, today },
        {
          actor: props.actor,
          currentActor: () => session.get().actor,
          deviceId: writeDeviceId(),
          binding: props.binding ?? null,
        },
      );
      setMessage({ ok: true, text: '출처와 조회 조건을 함께 보관했습니다. 이전 결과도 유지됩니다.' });
      reload();
    } catch (error) {
      setMessage({ ok: false, text: researchMessage(error) });
    } finally {
      setBusy(false);
    }
  };

  return (
    <section class="qv-card" aria-label="공개 검색 수요·주변 업소">
      <h2>공개 검색 수요·주변 업소</h2>
      {plans.length === 0 ? (
        <p class="qv-muted">
          본사 서버의 승인된 조사 주제가 연결되면 조회할 수 있습니다. 고객 기록은 검색어로 보내지 않습니다.
        </p>
      ) : (
        <div class="qv-stack">
          <div class="qv-row-actions">
            <label>
              조사 주제{' '}
              <select value={str(plan?.id)} onChange={(e) => setPlanId(e.currentTarget.value)}>
                {plans.map((candidate) => (
                  <option key={str(candidate.id)} value={str(candidate.id)}>
                    {str(candidate.title)}
                  </option>
                ))}
              </select>
            </label>
            <label>
              <input type="radio" name="research-period" checked={!custom} onChange={() => setCustom(false)} /> 서버
              기본 기간
            </label>
            <label>
              <input type="radio" name="research-period" checked={custom} onChange={() => setCustom(true)} /> 직접 선택
            </label>
          </div>
          {custom && (
            <div class="qv-row-actions">
              <button type="button" class="qv-ghost" onClick={() => setPeriod(presets.thisMonth)}>
                이번 달
              </button>
              <button type="button" class="qv-ghost" onClick={() => setPeriod(presets.lastYear)}>
                최근 12개월
              </button>
              <label>
                시작일{' '}
                <input
                  value={period.startDate}
                  placeholder="YYYY-MM-DD"
                  onInput={(e) => setPeriod({ ...period, startDate: e.currentTarget.value })}
                />
              </label>
              <label>
                종료일{' '}
                <input
                  value={period.endDate}
                  placeholder="YYYY-MM-DD"
                  onInput={(e) => setPeriod({ ...period, endDate: e.currentTarget.value })}
                />
              </label>
              <label>
                집계 단위{' '}
                <select
                  value={period.timeUnit}
                  onChange={(e) => setPeriod({ ...period, timeUnit: e.currentTarget.value })}
                >
                  {Object.entries(TIME_UNITS).map(([value, label]) => (
                    <option key={value} value={value}>
                      {label}
                    </option>
                  ))}
                </select>
              </label>
            </div>
          )}
          <div class="qv-row-actions">
            <button type="button" class="qv-button" disabled={busy} onClick={() => void run()}>
              조회
            </button>
          </div>
        </div>
      )}
      {message && (
        <p role={message.ok ? 'status' : 'alert'} class={message.ok ? 'qv-ok' : 'qv-error'}>
          {message.text}
        </p>
      )}
      {(research?.results ?? []).map((record) => (
        <ResultView key={str(record.id)} record={record} title={titleOf(record)} />
      ))}
    </section>
  );
}
