/**
 * "매장 현황·목표": the month's operating summary from this PC's records, the goal and the
 * visits it needs, the program target table, reservation start hours, observed competitor
 * prices, the monthly report for headquarters and the automatic check of its news.
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import type { ClinicDatabase } from '../../data/clinicDb';
import { goalFigures, newPlan, targetTable, type PlanDraft } from '../../data/business/goals';
import {
  dropPlanDraft,
  keepPlanDraft,
  planDraftKey,
  readPlanDraft,
  type PlanForm,
} from '../../data/business/planDrafts';
import {
  loadWorkspace,
  queueReport,
  saveOperation,
  STORE_NOT_READY,
  type WorkspaceContext,
  type WorkspaceView,
} from '../../data/business/workspace';
import { str, type AnyRecord, type WriteActor } from '../../data/customers/common';
import type { BusinessBinding } from '../../data/business/binding';
import { session } from '../../state/session';
import { messageOf, writeDeviceId } from '../work/clinic';
import { PlanEditor } from './PlanEditor';
import { PriceSection } from './PriceSection';
import { bindingKey } from './binding';
import { Problem } from '../work/parts';
import { shopDateTimeOr } from '../../data/seoul';

const won = (value: number) => `${value.toLocaleString('ko-KR')}원`;
const count = (value: number) => value.toLocaleString('ko-KR');
const FAILED = '현재 기간 집계를 확인하지 못했습니다.';

export function ConsultingSection(props: {
  db: ClinicDatabase | null;
  actor: WriteActor;
  binding: BusinessBinding | undefined;
  month: string;
  setDirty(dirty: boolean): void;
  /** Given the section's exit saver: it keeps the open goal editor's input as a draft. */
  keepOnExit?(saver: (() => Promise<boolean>) | null): void;
}) {
  const [view, setView] = useState<WorkspaceView | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [editingPlan, setEditingPlan] = useState(false);
  const [editingPrice, setEditingPrice] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const loads = useRef(0);
  // The goal editor's draft: what it was opened with, and its fields as typed now.
  const [keptPlan, setKeptPlan] = useState<PlanForm | null>(null);
  const planForm = useRef<(() => PlanForm) | null>(null);
  const draftKey = planDraftKey({ storeId: props.actor.storeId, staffId: props.actor.id }, props.month);
  const exitState = useRef({ db: props.db, draftKey, other: false });
  exitState.current = { db: props.db, draftKey, other: editingPrice || busy };
  useEffect(() => {
    // Only the goal editor's input can be kept; a price being edited or an operation running cannot.
    props.keepOnExit?.(async () => {
      const { db, draftKey: key, other } = exitState.current;
      const take = planForm.current;
      if (other || !take || !db) return false;
      try {
        await keepPlanDraft(db, key, take());
        return true;
      } catch {
        return false;
      }
    });
    return () => props.keepOnExit?.(null);
  }, []);
  const openPlan = async () => {
    setError(null);
    const kept = props.db ? await readPlanDraft(props.db, draftKey).catch(() => null) : null;
    setKeptPlan(kept);
    setEditingPlan(true);
  };
  const closePlan = () => {
    setEditingPlan(false);
    if (props.db) void dropPlanDraft(props.db, draftKey).catch(() => undefined);
  };

  const context = (): WorkspaceContext => ({
    actor: props.actor,
    currentActor: () => session.get().actor,
    deviceId: writeDeviceId(),
    binding: props.binding ?? null,
  });
  const reload = () => {
    if (props.binding === undefined) return;
    if (!props.db) return setLoadError(STORE_NOT_READY);
    const ticket = ++loads.current;
    loadWorkspace(props.db, props.month, context()).then(
      (result) => ticket === loads.current && (setView(result), setLoadError(null)),
      (failure) => ticket === loads.current && setLoadError(messageOf(failure, FAILED)),
    );
  };
  useEffect(reload, [props.db, props.month, props.actor.id, bindingKey(props.binding)]);
  useEffect(() => props.setDirty(editingPlan || editingPrice || busy), [editingPlan, editingPrice, busy]);
  useEffect(() => () => props.setDirty(false), []);

  const save = async (
    draft: { kind: string; id: string | null; revision: number | null; value: object },
    done: string,
  ) => {
    if (!props.db) return (setError(STORE_NOT_READY), false);
    setBusy(true);
    setError(null);
    try {
      await saveOperation(props.db, draft, context());
      setNotice(done);
      reload();
      return true;
    } catch (failure) {
      setError(messageOf(failure, '운영 내용을 보관하지 못했습니다.'));
      return false;
    } finally {
      setBusy(false);
    }
  };

  const queue = async () => {
    if (!props.db) return setError(STORE_NOT_READY);
    setBusy(true);
    setError(null);
    try {
      const result = await queueReport(props.db, props.month, context());
      setNotice(
        result.queued ? '이번 달 집계를 본사 보고 대기열에 보관했습니다.' : '같은 집계가 이미 보고 대기열에 있습니다.',
      );
      reload();
    } catch (failure) {
      setError(messageOf(failure, '보고 정리 상태가 바뀌었습니다. 다시 확인해주세요.'));
    } finally {
      setBusy(false);
    }
  };

  if (!view) {
    return loadError ? (
      <p role="alert" class="qv-error">
        {loadError}
      </p>
    ) : (
      <p role="status" class="qv-muted">
        이번 달 자료를 불러오는 중입니다.
      </p>
    );
  }
  const { automation } = view;
  // Each control changes its own setting and keeps the other as shown.
  const saveAutomation = (change: { enabled?: boolean; intervalMinutes?: number }, done: string) =>
    void save(
      {
        kind: 'automation',
        id: automation.id,
        revision: automation.revision,
        value: { enabled: automation.enabled, intervalMinutes: automation.intervalMinutes, ...change },
      },
      done,
    );
  const plan: PlanDraft | null = view.plan;
  const total = view.report.total;
  const figures = plan ? goalFigures(plan, total.amount, view.report.reservations.booked) : null;
  const table = plan ? targetTable(plan, view.programs, view.programActivity, view.prices) : null;
  const stored = (value: unknown, unit: string) => (typeof value === 'number' ? `${count(value)}${unit}` : '기록 없음');
  const pendingReport = view.reports.find((record) => (record.report as AnyRecord | undefined)?.month === props.month);

  return (
    <div class="qv-stack" aria-label="매장 현황·목표">
      <Problem text={loadError} />
      {notice && (
        <p role="status" class="qv-ok">
          {notice}
        </p>
      )}
      {error && !editingPlan && !editingPrice && (
        <p role="alert" class="qv-error">
          {error}
        </p>
      )}
      <section class="qv-card" aria-label="이번 달 운영 요약">
        <h3>이번 달 운영 요약</h3>
        <dl class="qv-pairs">
          <dt>내부 판매 기록</dt>
          <dd>
            {count(total.records)}건 · {total.amount === null ? '기록 없음' : won(total.amount)}
          </dd>
          <dt>판매 기록 고객</dt>
          <dd>{count(total.customers)}명</dd>
          <dt>예약</dt>
          <dd>
            {count(view.report.reservations.booked)}건 · 취소 {count(view.report.reservations.cancelled)}건
          </dd>
        </dl>
        <p class="qv-muted">
          이 PC에 보관된 자료 기준입니다. 카드 승인액·정산액이 아니며 다른 매장 기록은 포함하지 않습니다.
        </p>
      </section>

      <section class="qv-card" aria-label="목표와 필요한 방문 수">
        <div class="qv-work-head">
          <h3>목표와 필요한 방문 수</h3>
          <button type="button" class="qv-button" disabled={busy} onClick={() => void openPlan()}>
            목표·운영 여건 설정
          </button>
        </div>
        <dl class="qv-pairs">
          <dt>지역</dt>
          <dd>{plan?.region ?? '기록 없음'}</dd>
          <dt>월 매출 목표</dt>
          <dd>{plan ? won(plan.revenueTarget) : '기록 없음'}</dd>
          <dt>평균 객단가</dt>
          <dd>{plan ? won(plan.expectedSpend) : '기록 없음'}</dd>
          <dt>운영 여건</dt>
          <dd>
            {stored(plan?.workingDays, '일')} · 하루 {stored(plan?.workingMinutes, '분')} · 동시{' '}
            {stored(plan?.resources, '명')} · 방문당 {stored(plan?.averageDuration, '분')}
          </dd>
          {figures && (
            <>
              <dt>목표 방문 수</dt>
              <dd data-testid="target-visits">
                {count(figures.targetVisits)}회 · 하루 {count(figures.dailyTarget)}회
              </dd>
              <dt>시간상 수용 상한</dt>
              <dd data-testid="maximum-visits">{count(figures.maximumVisits)}회</dd>
              <dt>남은 매출·방문</dt>
              <dd>
                {figures.remainingRevenue === null
                  ? '판매 기록 없음'
                  : `${won(figures.remainingRevenue)} · ${count(figures.remainingVisits ?? 0)}회`}
              </dd>
              <dt>잡힌 예약</dt>
              <dd>{count(figures.booked)}건</dd>
            </>
          )}
        </dl>
        {figures?.capacityExceeded && (
          <p role="alert" class="qv-error">
            현재 인원·시간으로는 목표 방문 수를 수용하기 어렵습니다. 평균 객단가 또는 운영 여건을 함께 조정해주세요.
          </p>
        )}
        <p class="qv-muted">입력한 객단가·관리시간으로 계산한 계획입니다. 실제 수요나 매출을 예측한 수치는 아닙니다.</p>
      </section>

      {plan && table && (
        <section class="qv-card" aria-label="어떤 프로그램의 방문이 더 필요한가요?">
          <h3>어떤 프로그램의 방문이 더 필요한가요?</h3>
          {table.rows.length === 0 ? (
            <p class="qv-muted">프로그램 목표가 없습니다. 목표·운영 여건 설정에서 추가해주세요.</p>
          ) : (
            <div class="qv-table-wrap">
              <table class="qv-table" aria-label="프로그램 목표">
                <thead>
                  <tr>
                    <th>프로그램</th>
                    <th>목표</th>
                    <th>완료</th>
                    <th>남음</th>
                    <th>예약</th>
                    <th>예상 금액</th>
                    <th>가격 참고</th>
                  </tr>
                </thead>
                <tbody>
                  {table.rows.map((row) => (
                    <tr key={row.programId}>
                      <td>
                        {row.name}
                        {row.stopped && <span class="qv-muted"> · 현재 운영 중지</span>}
                      </td>
                      <td>{count(row.target)}</td>
                      <td>{count(row.completed)}</td>
                      <td>{count(row.remaining)}</td>
                      <td>{count(row.scheduled)}</td>
                      <td>{won(row.plannedRevenue)}</td>
                      <td class="qv-wrap">
                        {row.reference.median === null
                          ? '연결한 가격 없음'
                          : `${won(row.reference.median)} · 직접 확인한 ${row.reference.count}개 가격의 중간값 · ${row.reference.firstDate}~${row.reference.lastDate}`}
                        {row.ownSixtyMinutePrice !== null && (
                          <span class="qv-muted"> · 우리 프로그램 {won(row.ownSixtyMinutePrice)}</span>
                        )}
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          )}
          <dl class="qv-pairs">
            <dt>프로그램 목표의 예상 금액</dt>
            <dd>{won(table.plannedRevenue)}</dd>
            <dt>목표에 필요한 관리시간</dt>
            <dd>{table.neededHours === null ? '프로그램 확인 필요' : `${count(table.neededHours)}시간`}</dd>
            <dt>입력한 운영 여건</dt>
            <dd>{count(table.availableHours)}시간</dd>
            <dt>목표 수용 여부</dt>
            <dd data-testid="capacity">{table.capacity ?? '프로그램 확인 필요'}</dd>
          </dl>
          <p class="qv-muted">
            완료한 관리 기록의 방문별 횟수입니다. 예약을 완료로 세거나 이용권 판매 수량을 방문 수로 바꾸지 않습니다. 한
            방문에 여러 프로그램을 받으면 프로그램별로 각각 집계합니다. 가격 중간값은 시장 평균이 아닙니다.
          </p>
        </section>
      )}

      <section class="qv-card" aria-label="예약 시작 시간">
        <h3>예약 시작 시간</h3>
        {view.report.reservations.booked === 0 && <p class="qv-muted">이 달의 예약이 없습니다.</p>}
        <ul class="qv-market-hours">
          {view.report.reservations.hours
            .filter((hour) => hour.booked > 0)
            .map((hour) => (
              <li key={hour.hour}>
                {hour.hour}시 예약 {count(hour.booked)}건
              </li>
            ))}
        </ul>
        <p class="qv-muted">예약 건수이며 해당 시간의 수익·관리 완료 수가 아닙니다.</p>
      </section>

      <PriceSection
        prices={view.prices}
        programs={view.programs}
        region={plan?.region ?? ''}
        busy={busy}
        error={editingPrice ? error : null}
        onEditing={(editing) => (setEditingPrice(editing), editing && setError(null))}
        onSave={(draft, done) => save({ kind: 'price', ...draft }, done)}
      />

      <section class="qv-card" aria-label="본사 보고와 자동 확인">
        <h3>본사 보고와 자동 확인</h3>
        <p class="qv-muted">
          매출·프로그램·예약 빈도와 직원 이름/실적만 포함합니다. 고객 이름·연락처·차트·녹음은 보내지 않습니다.
        </p>
        <p>
          {pendingReport
            ? `이번 달 보고 대기 · ${shopDateTimeOr(pendingReport.updatedAt, '')}`
            : '이번 달 보고 대기 없음'}
        </p>
        <div class="qv-row-actions">
          <button type="button" class="qv-button" disabled={busy} onClick={() => void queue()}>
            이번 달 집계 보고 준비
          </button>
          <label>
            <input
              type="checkbox"
              checked={view.automation.enabled}
              disabled={busy}
              onChange={(e) => saveAutomation({ enabled: e.currentTarget.checked }, '자동 확인 설정을 저장했습니다.')}
            />{' '}
            본사 소식 자동 확인
          </label>
          <label>
            확인 간격{' '}
            <select
              value={String(view.automation.intervalMinutes)}
              disabled={busy}
              onChange={(e) =>
                saveAutomation({ intervalMinutes: Number(e.currentTarget.value) }, '확인 간격을 저장했습니다.')
              }
            >
              <option value="5">5분</option>
              <option value="15">15분</option>
              <option value="30">30분</option>
            </select>
          </label>
        </div>
      </section>

      {editingPlan && (
        <PlanEditor
          plan={plan ?? newPlan(props.month)}
          programs={view.programs}
          saving={busy}
          error={error}
          kept={keptPlan}
          formForExit={(take) => (planForm.current = take)}
          onClose={closePlan}
          onSave={(value) =>
            void save(
              {
                kind: 'plan',
                id: view.plan ? str(view.plan.id) : null,
                revision: view.plan ? Number(view.plan.revision) : null,
                value,
              },
              '운영 내용을 이 PC에 보관했습니다.',
            ).then((saved) => saved && closePlan())
          }
        />
      )}
    </div>
  );
}
