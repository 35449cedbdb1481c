/**
 * The market insight center inside "매장 분석": a research package is chosen, previewed and
 * imported explicitly; its alerts are reviewed and decided one by one, its report linked
 * from a file the owner picks. Opening the list never changes a decision. While an import,
 * a deferral entry or a save is under way the page holds itself as having unsaved work.
 */
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { ClientError } from '../../base/errors';
import type { ClinicDatabase } from '../../data/clinicDb';
import {
  importMarketInsightPackage,
  loadMarketInsightCenter,
  previewMarketInsightImport,
  type InsightContext,
} from '../../data/business/insight';
import type { WriteActor } from '../../data/customers/common';
import { session } from '../../state/session';
import { Dialog } from '../work/Dialog';
import { writeDeviceId } from '../work/clinic';
import { InsightAlerts } from './InsightAlerts';
import { InsightError } from './InsightError';
import { ReportCard, ResearchTaskCard } from './InsightReport';
import { periodText, shownTime } from './insightTexts';
import { RUN_TYPES } from '../../data/business/insightRules';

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
const SCHEDULE: Record<string, [string, string]> = {
  overdue: ['정기점검 지연', ''],
  waiting: ['24시간 이내 대기', '점검 결과를 기다리는 중입니다.'],
  normal: ['정상', '주간 점검 일정 안에 있습니다.'],
  unknown: ['판단 불가', '유효한 점검 일정을 먼저 가져오세요.'],
};

function useOnline(): boolean {
  const [online, setOnline] = useState(navigator.onLine);
  useEffect(() => {
    const update = () => setOnline(navigator.onLine);
    window.addEventListener('online', update);
    window.addEventListener('offline', update);
    return () => (window.removeEventListener('online', update), window.removeEventListener('offline', update));
  }, []);
  return online;
}

export function InsightSection(props: {
  db: ClinicDatabase | null;
  actor: WriteActor;
  setDirty?(dirty: boolean): void;
}) {
  const [center, setCenter] = useState<Center | null>(null);
  const [loadError, setLoadError] = useState<unknown>(null);
  const [preview, setPreview] = useState<{
    text: string;
    fileName: string;
    result: Preview | null;
    error: unknown;
  } | null>(null);
  const [reading, setReading] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [holding, setHolding] = useState(false);
  const [linking, setLinking] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const online = useOnline();
  const loads = useRef(0);

  const context = (): InsightContext => ({
    actor: props.actor,
    currentActor: () => session.get().actor,
    deviceId: writeDeviceId(),
  });

  // One opening of the center per actor: its reloads after a save are read under the same intent.
  const openingIntent = useMemo(
    () => `market-center:${crypto.randomUUID()}`.slice(0, 160),
    [props.db, props.actor.id, props.actor.role],
  );

  const reload = useCallback(() => {
    if (!props.db) return;
    // Only the latest load for the current actor is used.
    const ticket = ++loads.current;
    loadMarketInsightCenter(props.db, context(), { intentId: openingIntent }).then(
      (result) => ticket === loads.current && (setCenter(result), setLoadError(null)),
      (error) => ticket === loads.current && (setCenter(null), setLoadError(error)),
    );
  }, [props.db, props.actor.id, props.actor.role, openingIntent]);
  useEffect(reload, [reload]);

  const dirty = preview !== null || reading !== null || saving || holding || linking;
  useEffect(() => {
    props.setDirty?.(dirty);
    if (!dirty) return;
    const onUnload = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', onUnload);
    return () => window.removeEventListener('beforeunload', onUnload);
  }, [dirty]);
  useEffect(() => () => props.setDirty?.(false), []);

  const choose = async (file: File | undefined) => {
    if (!file || !props.db) return;
    setNotice(null);
    if (file.size > MAX_FILE_BYTES) {
      setNotice('파일이 너무 큽니다. 2MB 이하의 시장조사 JSON을 선택하세요.');
      return;
    }
    let text = '';
    setReading('파일 읽는 중');
    try {
      text = await file.text();
    } catch {
      setPreview({
        text: '',
        fileName: file.name,
        result: null,
        error: new ClientError('FILE_READ_FAILED', '파일을 읽을 수 없습니다.'),
      });
      setReading(null);
      return;
    }
    setReading('형식 검증 중');
    try {
      const result = await previewMarketInsightImport(props.db, text, { fileName: file.name }, context());
      setPreview({ text, fileName: file.name, result, error: null });
    } catch (error) {
      setPreview({ text, fileName: file.name, result: null, error });
    } finally {
      setReading(null);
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

  if (loadError instanceof ClientError && loadError.code === 'FORBIDDEN' && loadError.reason === 'actor_mismatch') {
    return (
      <section class="qv-card" aria-label="시장 인사이트" role="alert">
        <strong>원장/실장 직원 식별 연결이 필요합니다</strong>
        <p class="qv-muted">역할과 일치하는 직원 actor를 연결한 뒤 공개시장 조사 자료를 불러올 수 있습니다.</p>
      </section>
    );
  }
  if (loadError instanceof ClientError && loadError.code === 'FORBIDDEN') {
    return (
      <section class="qv-card" aria-label="시장 인사이트" role="alert">
        <strong>원장/실장 권한이 필요합니다</strong>
        <p class="qv-muted">시장 인사이트의 건수, 제목, 날짜, 파일 정보는 일반 관리사에게 표시되지 않습니다.</p>
      </section>
    );
  }
  if (loadError) return <InsightError error={loadError} />;
  const runtime = (center?.runtime ?? null) as AnyRecord | null;
  const active = (center?.activePackage ?? null) as AnyRecord | null;
  const failure = (runtime?.lastImportFailure ?? null) as AnyRecord | null;
  const schedule = center?.schedule;
  const reports = Object.fromEntries(
    (center?.packages ?? []).map((pkg) => [String(pkg.id), String((pkg.report as AnyRecord).title)]),
  );
  const status = (active?.status ?? {}) as AnyRecord;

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
            disabled={dirty}
            onChange={(e) => {
              void choose(e.currentTarget.files?.[0]);
              e.currentTarget.value = '';
            }}
          />
        </label>
      </div>
      {reading && (
        <p role="status" class="qv-muted">
          {reading}
        </p>
      )}
      {notice && (
        <p role="status" class="qv-ok">
          {notice}
        </p>
      )}
      {!online && (
        <p role="status" class="qv-notice">
          가져온 알림과 판단 상태는 계속 사용할 수 있습니다. 외부 출처는 네트워크 복구 후 여세요.
        </p>
      )}
      {failure && runtime?.lastImportOutcome === 'failed' && (
        <div role="alert" class="qv-error" aria-label="마지막 가져오기 실패">
          <strong>마지막 가져오기를 완료하지 못했습니다</strong>
          <p>
            {String(failure.fileName)} · {shownTime(failure.occurredAt) ?? ''} · {String(failure.errorCode)}
          </p>
        </div>
      )}
      {!center ? (
        <p role="status" class="qv-muted">
          시장 인사이트를 불러오는 중입니다.
        </p>
      ) : !active ? (
        <div class="qv-card" role="status">
          <strong>아직 가져온 시장조사 보고서가 없습니다</strong>
          <p class="qv-muted">시장조사 세션이 만든 JSON을 선택하고 미리보기 후 명시적으로 가져오세요.</p>
        </div>
      ) : (
        <>
          {schedule?.state === 'overdue' && (
            <div role="alert" class="qv-error">
              <strong>정기점검이 지연되었습니다</strong>
              <p>
                다음 예정 {shownTime(runtime?.nextScheduledCheckAt) ?? ''} 이후 24시간이 지났습니다. Codex는 자동
                실행되지 않습니다.
              </p>
            </div>
          )}
          {schedule?.state === 'overdue' && (
            <div role="status" class="qv-notice">
              <strong>보고서가 오래되었습니다</strong>
              <p>
                마지막 성공 {shownTime(runtime?.lastSuccessfulCheckAt) ?? ''} · 새 성공 패키지를 명시적으로 가져오기
                전까지 지연 상태가 유지됩니다.
              </p>
            </div>
          )}
          <dl class="qv-pairs" aria-label="점검 상태">
            <dt>마지막 성공 점검</dt>
            <dd>{shownTime(runtime?.lastSuccessfulCheckAt) ?? '아직 성공한 점검 없음'}</dd>
            <dt>다음 예정 점검</dt>
            <dd>{shownTime(runtime?.nextScheduledCheckAt) ?? '일정 없음'} (매주 월요일 09:00)</dd>
            <dt>점검 일정</dt>
            <dd data-testid="schedule">
              {schedule ? SCHEDULE[schedule.state][0] : ''} ·{' '}
              {schedule?.state === 'overdue'
                ? `예정 후 ${schedule.overdueByMinutes}분 경과`
                : schedule
                  ? SCHEDULE[schedule.state][1]
                  : ''}
            </dd>
            <dt>중요 변화</dt>
            <dd>{Number(runtime?.importantChangeCount ?? 0)}건 (긴급·중요만 집계)</dd>
            <dt>보고서 생성</dt>
            <dd>{shownTime(runtime?.reportGeneratedAt) ?? '-'}</dd>
            <dt>마지막 가져오기</dt>
            <dd>{shownTime(runtime?.lastSuccessfulImportAt) ?? '-'} · 이 기기 로컬 저장</dd>
          </dl>
          {runtime?.noImportantChanges === true && (
            <div role="status" class="qv-notice">
              <strong>이번 점검에서 중요 변화 없음</strong>
              <p>{String(status.summary ?? '') || '확인한 공개자료 범위에서 새 알림이 없습니다.'}</p>
              <p class="qv-muted">{scopeText((active.checkedScope as AnyRecord[]) ?? [])}</p>
            </div>
          )}
          {props.db && (
            <InsightAlerts
              db={props.db}
              context={context}
              alerts={center.activeAlerts}
              reports={reports}
              onChanged={reload}
              onHolding={setHolding}
            />
          )}
        </>
      )}
      {center && props.db && center.packages.length > 0 && (
        <ReportCard
          db={props.db}
          context={context}
          packages={center.packages}
          links={center.reportLinks}
          activePackageId={active ? String(active.id) : null}
          onChanged={reload}
          onHolding={setLinking}
        />
      )}
      {center && props.db && <ResearchTaskCard db={props.db} context={context} reference={center.codexReference} />}
      {preview && (
        <Dialog title="시장조사 JSON 가져오기" onClose={saving ? undefined : () => setPreview(null)} wide>
          <p class="qv-muted">파일 선택과 미리보기만으로는 저장되지 않습니다.</p>
          {!preview.fileName.toLowerCase().endsWith('.json') && (
            <p class="qv-muted">확장자가 .json이 아니어도 실제 내용을 검증합니다.</p>
          )}
          {preview.result && <PreviewBody preview={preview.result} />}
          {preview.error !== null && <InsightError error={preview.error} />}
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

type Summary = Preview['candidate'];

const COMPARED: Array<[string, (summary: Summary) => string]> = [
  ['보고서', (summary) => summary.reportTitle],
  ['점검 종류', (summary) => RUN_TYPES[summary.runType] ?? ''],
  ['기간', (summary) => periodText(summary.periodStart, summary.periodEnd)],
  ['보고서 생성', (summary) => shownTime(summary.reportGeneratedAt) ?? '-'],
  ['마지막 성공 점검', (summary) => shownTime(summary.lastSuccessfulCheckAt) ?? '아직 성공한 점검 없음'],
  ['다음 예정 점검', (summary) => shownTime(summary.nextScheduledCheckAt) ?? '일정 없음'],
  ['알림', (summary) => `${summary.alertCount}건`],
  ['중요 변화', (summary) => `${summary.importantCount}건`],
];

const scopeText = (scope: AnyRecord[]) =>
  scope.map((entry) => `${String(entry.label)} (${(entry.areas as string[]).join(', ')})`).join(' · ');

function PreviewBody(props: { preview: Preview }) {
  const { candidate, currentActive, classification, calculatedImportantChangeCount, calculatedSchedule } =
    props.preview;
  return (
    <div class="qv-stack">
      <table class="qv-table qv-insight-compare" aria-label="현재 보고서와 비교">
        <thead>
          <tr>
            <th scope="col">항목</th>
            <th scope="col">선택한 파일</th>
            <th scope="col">현재 보고서</th>
          </tr>
        </thead>
        <tbody>
          {COMPARED.map(([label, value], index) => (
            <tr key={label}>
              <th scope="row">{label}</th>
              <td>{value(candidate)}</td>
              {currentActive ? (
                <td>{value(currentActive)}</td>
              ) : (
                index === 0 && <td rowSpan={COMPARED.length}>활성 보고서 없음 · 이 파일이 첫 기준선이 됩니다.</td>
              )}
            </tr>
          ))}
        </tbody>
      </table>
      <dl class="qv-pairs">
        <dt>앱 계산 점검 일정</dt>
        <dd>{SCHEDULE[calculatedSchedule.state][0]}</dd>
        <dt>앱 계산 중요 변화</dt>
        <dd>{calculatedImportantChangeCount}건 (긴급·중요만 집계)</dd>
        <dt>처리</dt>
        <dd data-testid="disposition">{DISPOSITIONS[classification.disposition]}</dd>
      </dl>
      <p class="qv-muted">점검 권역: {scopeText(candidate.checkedScope)}</p>
      {props.preview.warnings.map((warning) => (
        <p key={warning.code + warning.path} role="status" class="qv-notice">
          경고 · {warning.message}
        </p>
      ))}
    </div>
  );
}
