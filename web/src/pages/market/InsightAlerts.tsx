/**
 * "알림 검토": the filtered alert list and the selected alert's detail with its evidence
 * links, its versions and the owner's decision, the deferral editor in shop time among
 * them. Opening the list or an alert never changes a decision.
 */
import { useEffect, useState } from 'preact/hooks';
import type { ClinicDatabase } from '../../data/clinicDb';
import {
  getMarketInsightAlertHistory,
  getMarketInsightEvidenceLink,
  setMarketInsightAlertDecision,
  type InsightContext,
} from '../../data/business/insight';
import {
  CATEGORIES,
  CHANGE_BASES,
  CONFIDENCE,
  DECISIONS,
  FACT_TYPES,
  IMPORTANCE,
  RINGS,
  SOURCE_TYPES,
} from '../../data/business/insightRules';
import { InsightError } from './InsightError';
import {
  deferralEntry,
  deferralPresets,
  filterAlerts,
  listedDecision,
  NO_FILTERS,
  shownTime,
  seoulInput,
  type AlertFilters,
} from './insightTexts';
import { Problem } from '../work/parts';

type AnyRecord = Record<string, unknown>;

const FILTERS: Array<{ key: keyof AlertFilters; label: string; values: Record<string, string> }> = [
  { key: 'importance', label: '중요도', values: IMPORTANCE },
  { key: 'category', label: '분류', values: CATEGORIES },
  { key: 'decision', label: '판단 상태', values: DECISIONS },
  { key: 'ring', label: '권역', values: RINGS },
];

function copy(value: string, done: (text: string) => void) {
  if (!navigator.clipboard) return done('복사 권한을 사용할 수 없습니다. 아래 값을 선택해 직접 복사해 주세요.');
  navigator.clipboard.writeText(value).then(
    () => done('주소를 복사했습니다.'),
    () => done('복사 권한을 사용할 수 없습니다. 아래 값을 선택해 직접 복사해 주세요.'),
  );
}

export function InsightAlerts(props: {
  db: ClinicDatabase;
  context: () => InsightContext;
  alerts: AnyRecord[];
  reports: Record<string, string>;
  onChanged(): void;
  onHolding(holding: boolean): void;
}) {
  const [filters, setFilters] = useState<AlertFilters>(NO_FILTERS);
  const [selected, setSelected] = useState<string | null>(null);
  const [deferral, setDeferral] = useState<string | null>(null);
  const [deferralError, setDeferralError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [decisionError, setDecisionError] = useState<unknown>(null);
  const [linkNotice, setLinkNotice] = useState<{ text: string; url: string } | null>(null);
  const [history, setHistory] = useState<{ fingerprint: string; versions: AnyRecord[] } | null>(null);

  const shown = filterAlerts(props.alerts, filters);
  // The first alert of the filtered list is selected when the selection drops out.
  const current = shown.find((alert) => alert.fingerprint === selected) ?? shown[0] ?? null;
  const currentId = current ? String(current.fingerprint) : null;
  useEffect(() => {
    setDeferral(null);
    setDeferralError(null);
    setDecisionError(null);
    setLinkNotice(null);
    setHistory(null);
  }, [currentId]);
  useEffect(() => props.onHolding(deferral !== null || saving), [deferral !== null, saving]);

  const decide = async (alert: AnyRecord, decisionState: string, deferredUntil: string | null = null) => {
    setSelected(String(alert.fingerprint));
    setDecisionError(null);
    setSaving(true);
    try {
      await setMarketInsightAlertDecision(
        props.db,
        {
          fingerprint: String(alert.fingerprint),
          decisionState,
          deferredUntil,
          expectedRevision: Number(alert.decisionRevision),
          intentId: `market-decision:${crypto.randomUUID()}`.slice(0, 160),
        },
        props.context(),
      );
      setDeferral(null);
      props.onChanged();
    } catch (error) {
      setDecisionError(error);
    } finally {
      setSaving(false);
    }
  };

  const saveDeferral = (alert: AnyRecord) => {
    const entry = deferralEntry(deferral ?? '', Date.now());
    if ('error' in entry) return setDeferralError(entry.error);
    setDeferralError(null);
    void decide(alert, 'deferred', entry.until);
  };

  const openEvidence = async (alert: AnyRecord, index: number) => {
    setLinkNotice(null);
    let url = '';
    try {
      const link = await getMarketInsightEvidenceLink(
        props.db,
        {
          fingerprint: String(alert.fingerprint),
          evidenceIndex: index,
          intentId: `market-evidence:${crypto.randomUUID()}`.slice(0, 160),
        },
        props.context(),
      );
      url = String(link.url);
    } catch (error) {
      setDecisionError(error);
      return;
    }
    if (!navigator.onLine) return setLinkNotice({ text: '오프라인이라 출처를 열지 못했습니다.', url });
    // The new window is opened blank and loses its opener before it is sent to the address.
    const opened = window.open('', '_blank');
    if (!opened) return setLinkNotice({ text: '브라우저가 새 창을 차단해 출처를 열지 못했습니다.', url });
    opened.opener = null;
    opened.location.href = url;
  };

  const showHistory = async (alert: AnyRecord) => {
    try {
      const result = await getMarketInsightAlertHistory(
        props.db,
        { fingerprint: String(alert.fingerprint), intentId: `market-history:${crypto.randomUUID()}`.slice(0, 160) },
        props.context(),
      );
      setHistory({ fingerprint: result.fingerprint, versions: result.versions });
    } catch (error) {
      setDecisionError(error);
    }
  };

  const area = (current?.area ?? {}) as AnyRecord;
  const presets = deferralPresets(Date.now());
  return (
    <div class="qv-stack">
      <h3>알림 검토</h3>
      <p class="qv-muted">목록을 여는 것만으로 확인 처리되지 않습니다.</p>
      <div class="qv-insight-filters" role="group" aria-label="알림 조건">
        {FILTERS.map((filter) => (
          <label key={filter.key}>
            {filter.label}
            <select
              value={filters[filter.key]}
              onChange={(e) => setFilters({ ...filters, [filter.key]: e.currentTarget.value })}
            >
              <option value="all">전체</option>
              {Object.entries(filter.values).map(([value, label]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
          </label>
        ))}
        <label>
          보고서
          <select value={filters.report} onChange={(e) => setFilters({ ...filters, report: e.currentTarget.value })}>
            <option value="all">전체</option>
            {Object.entries(props.reports).map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </label>
      </div>
      {shown.length === 0 ? (
        <p role="status" class="qv-muted">
          선택한 조건에 맞는 알림이 없습니다
        </p>
      ) : (
        <div class="qv-split">
          <ul class="qv-insight-list" aria-label="알림 목록">
            {shown.map((alert) => (
              <li key={String(alert.fingerprint)}>
                <button
                  type="button"
                  class="qv-ghost"
                  aria-pressed={alert === current}
                  disabled={deferral !== null || saving}
                  onClick={() => setSelected(String(alert.fingerprint))}
                >
                  [{IMPORTANCE[String(alert.importance)]}] {String(alert.title)} · {DECISIONS[listedDecision(alert)]}
                </button>
              </li>
            ))}
          </ul>
          {current && (
            <article class="qv-card" aria-label="알림 상세">
              <h4>{String(current.title)}</h4>
              <p>{String(current.summary)}</p>
              <dl class="qv-pairs">
                <dt>분류</dt>
                <dd>{CATEGORIES[String(current.category)]}</dd>
                <dt>권역</dt>
                <dd>
                  {RINGS[String(area.ring)]} · {String(area.label)}
                </dd>
                <dt>확인 시각</dt>
                <dd>{shownTime(current.checkedAt) ?? '-'}</dd>
                <dt>변화 기준</dt>
                <dd>{CHANGE_BASES[String(current.changeBasis)]}</dd>
                <dt>사실 유형</dt>
                <dd>{FACT_TYPES[String(current.factType)]}</dd>
                <dt>신뢰도</dt>
                <dd>{CONFIDENCE[String(current.confidence)]}</dd>
                <dt>연결 업체</dt>
                <dd>{((current.relatedBusinessIds as string[]) ?? []).join(', ') || '연결 없음'}</dd>
                <dt>판단 상태</dt>
                <dd data-testid="decision">
                  {DECISIONS[listedDecision(current)]}
                  {current.decisionState === 'deferred' && ` · ${shownTime(current.deferredUntil) ?? ''}까지`}
                </dd>
              </dl>
              <p>{String(current.recommendedAction)}</p>
              <p class="qv-muted">프로그램·가격·고객 기록에 자동 반영되지 않습니다.</p>
              <h5>근거 링크</h5>
              <ul class="qv-insight-evidence" aria-label="근거 링크">
                {((current.evidenceLinks as AnyRecord[]) ?? []).map((link, index) => (
                  <li key={index}>
                    <span>
                      {String(link.label)} · {SOURCE_TYPES[String(link.sourceType)]} · {hostOf(link.url)} ·{' '}
                      {shownTime(link.checkedAt)?.slice(0, 13) ?? ''}
                    </span>
                    <button type="button" class="qv-link" onClick={() => void openEvidence(current, index)}>
                      출처 열기
                    </button>
                  </li>
                ))}
              </ul>
              {linkNotice && (
                <div role="alert" class="qv-error">
                  <p>{linkNotice.text}</p>
                  <p class="qv-row-actions">
                    <button
                      type="button"
                      class="qv-link"
                      onClick={() => copy(linkNotice.url, (text) => setLinkNotice({ ...linkNotice, text }))}
                    >
                      주소 복사
                    </button>
                    <code class="qv-insight-copy">{linkNotice.url}</code>
                  </p>
                </div>
              )}
              <div class="qv-row-actions">
                <button
                  type="button"
                  class="qv-button"
                  disabled={saving}
                  onClick={() => void decide(current, 'acknowledged')}
                >
                  확인함
                </button>
                <button
                  type="button"
                  class="qv-ghost"
                  disabled={saving || deferral !== null}
                  onClick={() => setDeferral(seoulInput(Date.now() + 86_400_000))}
                >
                  보류
                </button>
                <button
                  type="button"
                  class="qv-ghost"
                  disabled={saving}
                  onClick={() => void decide(current, 'unreviewed')}
                >
                  미확인으로
                </button>
                <button type="button" class="qv-ghost" onClick={() => void showHistory(current)}>
                  변경 이력
                </button>
              </div>
              {deferral !== null && (
                <div class="qv-card" role="group" aria-label="보류 종료 시각">
                  <label>
                    보류 종료 (매장 시각, 예: {presets.nextMonday})
                    <input
                      type="text"
                      inputMode="numeric"
                      value={deferral}
                      onInput={(e) => setDeferral(e.currentTarget.value)}
                    />
                  </label>
                  <div class="qv-row-actions">
                    <button type="button" class="qv-ghost" onClick={() => setDeferral(presets.nextMonday)}>
                      다음 월요일
                    </button>
                    <button type="button" class="qv-ghost" onClick={() => setDeferral(presets.inSevenDays)}>
                      7일 후
                    </button>
                    <button type="button" class="qv-button" disabled={saving} onClick={() => saveDeferral(current)}>
                      보류 저장
                    </button>
                    <button
                      type="button"
                      class="qv-ghost"
                      disabled={saving}
                      onClick={() => (setDeferral(null), setDeferralError(null))}
                    >
                      취소
                    </button>
                  </div>
                  <Problem text={deferralError} />
                </div>
              )}
              {decisionError !== null && (
                <>
                  <p class="qv-error">알림 판단 상태를 저장하지 못했습니다.</p>
                  <InsightError error={decisionError} />
                </>
              )}
              {history && history.fingerprint === current.fingerprint && (
                <section class="qv-card" aria-label="알림 변경 이력">
                  <p>버전 {history.versions.length}개 · 판단 상태는 별도 보존</p>
                  <ol>
                    {history.versions.map((version) => (
                      <li key={String(version.id)}>
                        {props.reports[String(version.packageId)] ?? String(version.packageId)} ·{' '}
                        {shownTime(version.occurredAt) ?? ''} · {version.contentChanged ? '내용 변경' : '내용 같음'} ·{' '}
                        {String((version.content as AnyRecord).summary)}
                      </li>
                    ))}
                  </ol>
                </section>
              )}
            </article>
          )}
        </div>
      )}
    </div>
  );
}

function hostOf(url: unknown): string {
  try {
    return new URL(String(url)).hostname;
  } catch {
    return '';
  }
}
