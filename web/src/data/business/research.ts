/**
 * Public research fetched through headquarters: the period rules of a research plan, the
 * exchange "consulting.fetch" with its answer checked against the plan, the source and the
 * period asked, and the result stored once per identical content. Earlier results stay.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { putRecord, type ClinicDatabase } from '../clinicDb';
import { str, type AnyRecord } from '../customers/common';
import { canonicalDigest } from '../sync/canonical';
import { inScope, sameBinding, scopedId, scopeStamp, type BusinessScope } from './binding';
import type { BusinessExchange } from './exchange';
import { BUSINESS_STORE } from './keys';
import { scopeOf, type WorkspaceContext } from './workspace';
import { isCalendarDate } from '../seoul';

export const RESEARCH_SOURCE = 'NAVER API HUB';
export const FIRST_DATES: Record<string, string> = { trend: '2016-01-01', shopping: '2017-08-01' };
export const TIME_UNITS: Record<string, string> = { date: '일간', week: '주간', month: '월간' };

export const RESEARCH_MESSAGES: Record<string, string> = {
  NAVER_PERIOD_INVALID: '조회 시작일·종료일과 집계 단위를 확인해주세요. 미래 날짜는 조회할 수 없습니다.',
  NAVER_PUBLIC_PLAN_REQUIRED: '승인된 조사 주제를 다시 선택해주세요. 고객 기록은 검색어로 보내지 않습니다.',
  NAVER_PERIOD_RESPONSE_MISMATCH:
    '선택한 기간과 다른 응답입니다. 기존 자료는 유지했습니다. 서버 버전과 조회 조건을 확인해주세요.',
  NAVER_SERVER_KEY_REQUIRED: '본사 서버에 API 연결 준비가 필요합니다. 기존 보관 자료는 확인할 수 있습니다.',
  NAVER_COST_REVIEW_REQUIRED: '무료 사용 승인 기간을 확인해야 합니다. 추가 조회나 유료 전환은 하지 않았습니다.',
  NAVER_DAILY_LIMIT: '오늘의 조회 한도에 도달했습니다. 보관된 결과를 확인하거나 다음 날 다시 조회해주세요.',
  NAVER_RETRY_LATER: '외부 서비스의 재시도 대기 중입니다. 기존 결과는 그대로 보관되어 있습니다.',
  NAVER_LIMIT_REACHED: '외부 서비스가 조회 한도를 알렸습니다. 잠시 후 다시 시도해주세요.',
  NAVER_AUTH_FAILED: '서버의 API 인증을 확인해야 합니다. 키를 대화나 화면 메모에 입력하지 마세요.',
  NAVER_RESPONSE_INVALID: '조회 결과 형식을 확인하지 못했습니다. 기존 결과는 그대로 보관되어 있습니다.',
  NAVER_CONNECTION_FAILED: '조사 서비스에 연결하지 못했습니다. 기존 결과는 그대로 보관되어 있습니다.',
  NAVER_REQUEST_FAILED: '외부 조사를 완료하지 못했습니다. 기존 결과는 그대로 보관되어 있습니다.',
};
export const RESEARCH_FALLBACK = '조회하지 못했습니다. 이전 결과는 그대로 보관되어 있습니다.';
export const SOURCE_MISMATCH = '검색 자료의 출처를 확인하지 못했습니다.';
export const PERIOD_MISMATCH = '선택한 기간과 조회 결과가 다릅니다.';

/** The text shown for a research failure. */
export function researchMessage(error: unknown): string {
  const code = isRecord(error) && typeof error.code === 'string' ? error.code : '';
  if (code === 'RESEARCH_SOURCE_MISMATCH') return SOURCE_MISMATCH;
  return RESEARCH_MESSAGES[code] ?? RESEARCH_FALLBACK;
}

export interface ResearchPeriod {
  startDate: string;
  endDate: string;
  timeUnit: 'date' | 'week' | 'month';
}

const realDate = isCalendarDate;

const periodError = () => new ClientError('NAVER_PERIOD_INVALID', RESEARCH_MESSAGES.NAVER_PERIOD_INVALID);

/** A chosen period of a plan's kind on `today`, or NAVER_PERIOD_INVALID; null is the server default. */
export function checkPeriod(period: unknown, kind: string, today: string): ResearchPeriod | null {
  if (period === null || period === undefined) return null;
  if (!isRecord(period) || Object.keys(period).sort().join(',') !== 'endDate,startDate,timeUnit') throw periodError();
  const { startDate, endDate, timeUnit } = period;
  const first = FIRST_DATES[kind];
  if (
    !first ||
    !realDate(startDate) ||
    !realDate(endDate) ||
    startDate > endDate ||
    endDate > today ||
    startDate < first ||
    typeof timeUnit !== 'string' ||
    !(timeUnit in TIME_UNITS)
  ) {
    throw periodError();
  }
  return { startDate, endDate, timeUnit: timeUnit as ResearchPeriod['timeUnit'] };
}

/** "이번 달" and "최근 12개월" on `today` for a plan's kind. */
export function periodPresets(kind: string, today: string): { thisMonth: ResearchPeriod; lastYear: ResearchPeriod } {
  const [year, month] = today.split('-').map(Number);
  const back = year * 12 + (month - 1) - 11;
  const start = `${Math.floor(back / 12)}-${String((back % 12) + 1).padStart(2, '0')}-01`;
  const first = FIRST_DATES[kind] ?? start;
  return {
    thisMonth: { startDate: `${today.slice(0, 7)}-01`, endDate: today, timeUnit: 'date' },
    lastYear: { startDate: start < first ? first : start, endDate: today, timeUnit: 'month' },
  };
}

/**
 * Fetches one research result for a plan through headquarters and stores it under an id
 * that joins the shop, the plan and the result's digest, so a repeated result is kept once.
 */
export async function fetchResearch(
  db: ClinicDatabase,
  exchange: BusinessExchange,
  request: { plan: AnyRecord; period: unknown; researchStoreId: string | null; today: string },
  context: WorkspaceContext,
) {
  const actor = context.actor;
  if (!actor || (actor.role !== 'director' && actor.role !== 'hq')) {
    throw new ClientError('BUSINESS_MANAGER_REQUIRED', '현재 관리 권한으로 다시 로그인해주세요.');
  }
  const planId = str(request.plan.id);
  if (!planId) throw new ClientError('NAVER_PUBLIC_PLAN_REQUIRED', RESEARCH_MESSAGES.NAVER_PUBLIC_PLAN_REQUIRED);
  const period = checkPeriod(request.period, str(request.plan.kind), request.today);
  const answer = await exchange({
    action: 'consulting.fetch',
    storeId: request.researchStoreId || actor.storeId,
    planId,
    ...(period ? { period } : {}),
  });
  if (!isRecord(answer) || answer.planId !== planId || answer.source !== RESEARCH_SOURCE) {
    throw new ClientError('RESEARCH_SOURCE_MISMATCH', SOURCE_MISMATCH);
  }
  if (period) {
    const echoed = isRecord(answer.period) ? answer.period : {};
    if (
      echoed.startDate !== period.startDate ||
      echoed.endDate !== period.endDate ||
      echoed.timeUnit !== period.timeUnit
    ) {
      throw new ClientError('NAVER_PERIOD_RESPONSE_MISMATCH', PERIOD_MISMATCH);
    }
  }
  const { cached: _cached, scope: _scope, ...result } = answer;
  const digest = canonicalDigest(result);
  const scope = scopeOf(context, actor);
  const id = scopedId(`research:${actor.storeId}:${planId}:${digest}`, scope);
  const now = context.now ?? new Date();
  return db.run(BUSINESS_STORE, 'readwrite', async (tx) => {
    const current = context.currentActor();
    if (!current || current.id !== actor.id || current.role !== actor.role) {
      throw new ClientError('BUSINESS_MANAGER_REQUIRED', '현재 관리 권한으로 다시 로그인해주세요.');
    }
    const held = (await tx.objectStore(BUSINESS_STORE).get(id)) as AnyRecord | undefined;
    if (held) return { record: held, stored: false, cached: answer.cached === true };
    const record = await putRecord<AnyRecord>(
      tx,
      BUSINESS_STORE,
      {
        id,
        kind: 'research',
        storeId: actor.storeId,
        actorId: actor.id,
        planId,
        result: { ...result, cached: answer.cached === true },
        ...scopeStamp(scope),
      },
      { deviceId: context.deviceId, now, actorStoreId: actor.storeId },
    );
    return { record, stored: true, cached: answer.cached === true };
  });
}

/**
 * The research plans and research store named by the last exchange pass of `scope`'s binding,
 * and the results stored in `scope`, newest first.
 */
export async function readResearch(db: ClinicDatabase, storeId: string, scope: BusinessScope) {
  const all = (await db.run(BUSINESS_STORE, 'readonly', (tx) =>
    tx.objectStore(BUSINESS_STORE).index('storeId').getAll(storeId),
  )) as AnyRecord[];
  const connection = all
    .filter((record) => record.kind === 'connection' && !record.deletedAt && sameBinding(record, scope.binding))
    .sort((a, b) => str(b.updatedAt).localeCompare(str(a.updatedAt)))[0];
  const plans = (Array.isArray(connection?.plans) ? (connection.plans as unknown[]) : []).filter(
    (plan): plan is AnyRecord => isRecord(plan) && typeof plan.id === 'string' && plan.id !== '',
  );
  const results = all
    .filter(
      (record) => record.kind === 'research' && !record.deletedAt && isRecord(record.result) && inScope(record, scope),
    )
    .sort((a, b) => str((b.result as AnyRecord).fetchedAt).localeCompare(str((a.result as AnyRecord).fetchedAt)));
  return { plans, researchStoreId: str(connection?.researchStoreId) || null, results };
}
