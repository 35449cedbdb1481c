/**
 * The market insight center inside "매장 분석": a research package is chosen, previewed and
 * imported explicitly; its alerts are reviewed and decided one by one. Opening the list
 * never changes a decision.
 */
import { useCallback, useEffect, useState } from 'preact/hooks';
import { ClientError } from '../../base/errors';
import type { ClinicDatabase } from '../../data/clinicDb';
import {
  importMarketInsightPackage,
  loadMarketInsightCenter,
  previewMarketInsightImport,
  setMarketInsightAlertDecision,
  type InsightContext,
} from '../../data/business/insight';
import { CATEGORIES, DECISIONS, IMPORTANCE, RINGS } from '../../data/business/insightRules';
import type { WriteActor } from '../../data/customers/common';
import { session } from '../../state/session';
import { Dialog } from '../work/Dialog';
import { writeDeviceId } from '../work/clinic';
import { ERROR_TEXTS, alertOrder, seoulDateTime } from './insightTexts';

type AnyRecord = Record<string, unknown>;
type Center = Awaited<ReturnType<typeof loadMarketInsightCenter>>;
type Preview = Awaited<ReturnType<typeof previewMarketInsightImport>>;

const MAX_FILE_BYTES = 2_000_000;
const DISPOSITIONS: Record<string, string> = {
  activate: '새 보고서로 활성화',
  duplicate: '이미 가져온 보고서',
  stale: '과거 보고서',
  conflict: '동일 시각 보고서 충돌',
};
const SCHEDULE: Record<string, string> = {
  overdue: '정기점검 지연',
  waiting: '24시간 이내 대기',
  normal: '정상',
  unknown: '판단 불가',
};

function ErrorBox(props: { error: unknown }) {
  const error = props.error;
  const code = error instanceof ClientError ? error.code : '';
  const [title, recovery] = ERROR_TEXTS[code] ?? [
    '작업을 완료하지 못했습니다',
    '입력값은 유지됩니다. 연결 상태를 확인한 뒤 다시 시도하세요.',
  ];
  const issues = error instanceof ClientError && Array.isArray(error.issues) ? (error.issues as AnyRecord[]) : [];
  const hidden =
    error instanceof ClientError && typeof error.hiddenIssueCount === 'number' ? error.hiddenIssueCount : 0;
  return (
    <div role="alert" class="qv-error">
      <strong>{title}</strong>
      <p>{error instanceof ClientError ? error.message : recovery}</p>
      <p>{recovery}</p>
      {issues.length > 0 && (
        <ul>
          {issues.map((issue, i) => (
            <li key={i}>
              <code>{String(issue.path)}</code> {String(issue.message || '값을 확인하세요.')}
            </li>
          ))}
        </ul>
      )}
      {hidden > 0 && <p>그 밖의 오류 {hidden}건이 있습니다.</p>}
    </div>
  );
}

export function InsightSection(props: { db: ClinicDatabase | null; actor: WriteActor }) {
  const [center, setCenter] = useState<Center | null>(null);
  const [loadError, setLoadError] = useState<unknown>(null);
  const [preview, setPreview] = useState<{
    text: string;
    fileName: string;
    result: Preview | null;
    error: unknown;
  } | null>(null);
  const [saving, setSaving] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [decisionError, setDecisionError] = useState<unknown>(null);

  const context = (): InsightContext => ({
    actor: props.actor,
    currentActor: () => session.get().actor,
    deviceId: writeDeviceId(),
  });

  const reload = useCallback(() => {
    if (!props.db) return;
    loadMarketInsightCenter(props.db, context()).then(
      (result) => (setCenter(result), setLoadError(null)),
      (error) => setLoadError(error),
    );
  }, [props.db, props.actor.id]);
  useEffect(reload, [reload]);

  useEffect(() => {
    if (!preview && !saving) return;
    const onUnload = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', onUnload);
    return () => window.removeEventListener('beforeunload', onUnload);
  }, [preview, saving]);

  const choose = async (file: File | undefined) => {
    if (!file || !props.db) return;
    setNotice(null);
    if (file.size > MAX_FILE_BYTES) {
      setNotice('파일이 너무 큽니다. 2MB 이하의 시장조사 JSON을 선택하세요.');
      return;
    }
    let text = '';
    try {
      text = await file.text();
    } catch {
      setPreview({
        text: '',
        fileName: file.name,
        result: null,
        error: new ClientError('FILE_READ_FAILED', '파일을 읽을 수 없습니다.'),
      });
      return;
    }
    try {
      const result = await previewMarketInsightImport(props.db, text, { fileName: file.name }, context());
      setPreview({ text, fileName: file.name, result, error: null });
    } catch (error) {
      setPreview({ text, fileName: file.name, result: null, error });
    }
  };

  const runImport = async (selection: 'activate' | 'archive' | null) => {
    if (!preview || !props.db) return;
    setSaving(true);
    try {
      const intentId = `market-import:${crypto.randomUUID()}`.slice(0, 160);
      const result = await importMarketInsightPackage(
        props.db,
        preview.text,
        { fileName: preview.fileName, intentId, selection },
        context(),
      );
      const s = result.summary;
      setNotice(
        `${result.outcome === 'archived' ? '과거 보고서를 보관했습니다' : '시장조사 보고서를 가져왔습니다'} · 새 알림 ${s.newAlertCount} · 근거 갱신 ${s.updatedAlertCount} · 중복 ${s.duplicateAlertCount} · 판단 상태 유지 ${s.preservedDecisionCount} · 경고 ${result.warnings.length}`,
      );
      setPreview(null);
      reload();
    } catch (error) {
      setPreview({ ...preview, error });
    } finally {
      setSaving(false);
    }
  };

  const decide = async (alert: AnyRecord, decisionState: string, deferredUntil: string | null = null) => {
    if (!props.db) return;
    // The decided alert stays open although the list order moves it.
    setSelected(String(alert.fingerprint));
    setDecisionError(null);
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
        context(),
      );
      reload();
    } catch (error) {
      setDecisionError(error);
    }
  };

  if (loadError) return <ErrorBox error={loadError} />;
  const runtime = center?.runtime ?? null;
  const alerts = [...(center?.activeAlerts ?? [])].sort(alertOrder);
  const current = alerts.find((alert) => alert.fingerprint === selected) ?? alerts[0] ?? null;
  const status = (alert: AnyRecord) => (alert.deferralExpired ? 'deferred_expired' : String(alert.decisionState));

  return (
    <section class="qv-card qv-insight" aria-label="시장 인사이트">
      <div class="qv-work-head">
        <h2>시장 인사이트</h2>
        <label class="qv-button">
          시장조사 JSON 가져오기
          <input
            type="file"
            accept=".json,application/json"
            class="qv-sr-only"
            aria-label="시장조사 JSON 파일 선택"
            onChange={(e) => {
              void choose(e.currentTarget.files?.[0]);
              e.currentTarget.value = '';
            }}
          />
        </label>
      </div>
      {notice && (
        <p role="status" class="qv-ok">
          {notice}
        </p>
      )}
      {!center ? (
        <p role="status" class="qv-muted">
          시장 인사이트를 불러오는 중입니다.
        </p>
      ) : !center.activePackage ? (
        <div class="qv-card" role="status">
          <strong>아직 가져온 시장조사 보고서가 없습니다</strong>
          <p class="qv-muted">시장조사 세션이 만든 JSON을 선택하고 미리보기 후 명시적으로 가져오세요.</p>
        </div>
      ) : (
        <>
          <dl class="qv-pairs">
            <dt>마지막 성공 점검</dt>
            <dd>{seoulDateTime(runtime?.lastSuccessfulCheckAt) ?? '아직 성공한 점검 없음'}</dd>
            <dt>다음 예정 점검</dt>
            <dd>{seoulDateTime(runtime?.nextScheduledCheckAt) ?? '일정 없음'} (매주 월요일 09:00)</dd>
            <dt>점검 일정</dt>
            <dd>{SCHEDULE[center.schedule.state]}</dd>
            <dt>중요 변화</dt>
            <dd>{Number(runtime?.importantChangeCount ?? 0)}건 (긴급·중요만 집계)</dd>
            <dt>마지막 가져오기</dt>
            <dd>{seoulDateTime(runtime?.lastSuccessfulImportAt) ?? '-'} · 이 기기 로컬 저장</dd>
          </dl>
          {runtime?.noImportantChanges === true && (
            <p role="status" class="qv-muted">
              이번 점검에서 중요 변화 없음
            </p>
          )}
          <h3>알림 검토</h3>
          <p class="qv-muted">목록을 여는 것만으로 확인 처리되지 않습니다.</p>
          <div class="qv-split">
            <ul class="qv-insight-list" aria-label="알림 목록">
              {alerts.map((alert) => (
                <li key={String(alert.fingerprint)}>
                  <button
                    type="button"
                    class="qv-ghost"
                    aria-pressed={alert === current}
                    onClick={() => setSelected(String(alert.fingerprint))}
                  >
                    [{IMPORTANCE[String(alert.importance)]}] {String(alert.title)} · {DECISIONS[status(alert)]}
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
                    {RINGS[String((current.area as AnyRecord).ring)]} · {String((current.area as AnyRecord).label)}
                  </dd>
                  <dt>확인 시각</dt>
                  <dd>{seoulDateTime(current.checkedAt) ?? '-'}</dd>
                  <dt>판단 상태</dt>
                  <dd data-testid="decision">{DECISIONS[status(current)]}</dd>
                </dl>
                <p>{String(current.recommendedAction)}</p>
                <p class="qv-muted">프로그램·가격·고객 기록에 자동 반영되지 않습니다.</p>
                <div class="qv-row-actions">
                  <button type="button" class="qv-button" onClick={() => decide(current, 'acknowledged')}>
                    확인함
                  </button>
                  <button type="button" class="qv-ghost" onClick={() => decide(current, 'unreviewed')}>
                    미확인으로
                  </button>
                </div>
                {decisionError !== null && (
                  <>
                    <p class="qv-error">알림 판단 상태를 저장하지 못했습니다.</p>
                    <ErrorBox error={decisionError} />
                  </>
                )}
              </article>
            )}
          </div>
        </>
      )}
      {preview && (
        <Dialog title="시장조사 JSON 가져오기" onClose={saving ? undefined : () => setPreview(null)} wide>
          <p class="qv-muted">파일 선택과 미리보기만으로는 저장되지 않습니다.</p>
          {!preview.fileName.toLowerCase().endsWith('.json') && (
            <p class="qv-muted">확장자가 .json이 아니어도 실제 내용을 검증합니다.</p>
          )}
          {preview.result && <PreviewBody preview={preview.result} />}
          {preview.error !== null && <ErrorBox error={preview.error} />}
          <div class="qv-row-actions">
            {preview.result?.classification.disposition === 'activate' && (
              <button type="button" class="qv-button" disabled={saving} onClick={() => runImport(null)}>
                새 보고서로 활성화
              </button>
            )}
            {preview.result?.classification.disposition === 'conflict' && (
              <>
                <button type="button" class="qv-button" disabled={saving} onClick={() => runImport('activate')}>
                  새 보고서로 활성화
                </button>
                <button type="button" class="qv-ghost" disabled={saving} onClick={() => runImport('archive')}>
                  읽기용으로 보관
                </button>
              </>
            )}
            {preview.result?.classification.disposition === 'stale' && (
              <button type="button" class="qv-ghost" disabled={saving} onClick={() => runImport('archive')}>
                과거 보고서로 보관
              </button>
            )}
            <button type="button" class="qv-ghost" disabled={saving} onClick={() => setPreview(null)}>
              취소
            </button>
          </div>
          {saving && <p role="status">로컬 저장 중</p>}
        </Dialog>
      )}
    </section>
  );
}

function PreviewBody(props: { preview: Preview }) {
  const { candidate, currentActive, classification, calculatedImportantChangeCount, calculatedSchedule } =
    props.preview;
  const report = candidate.report as AnyRecord;
  return (
    <div class="qv-stack">
      <dl class="qv-pairs">
        <dt>보고서</dt>
        <dd>{String(report.title)}</dd>
        <dt>기간</dt>
        <dd>
          {String(report.periodStart)} ~ {String(report.periodEnd)}
        </dd>
        <dt>알림</dt>
        <dd>
          {(candidate.alerts as unknown[]).length}건 · 중요 변화 {calculatedImportantChangeCount}건
        </dd>
        <dt>점검 일정</dt>
        <dd>{SCHEDULE[calculatedSchedule.state]}</dd>
        <dt>현재 보고서</dt>
        <dd>
          {currentActive
            ? String((currentActive.report as AnyRecord).title)
            : '활성 보고서 없음 · 이 파일이 첫 기준선이 됩니다.'}
        </dd>
        <dt>처리</dt>
        <dd data-testid="disposition">{DISPOSITIONS[classification.disposition]}</dd>
      </dl>
      <p class="qv-muted">
        점검 권역:{' '}
        {(candidate.checkedScope as AnyRecord[])
          .map((scope) => `${String(scope.label)} (${(scope.areas as string[]).join(', ')})`)
          .join(' · ')}
      </p>
    </div>
  );
}
