/** What the market insight center shows: error titles and recoveries, the alert order, shop time. */
import { IMPORTANCE_WEIGHT, isCalendarDate, timestampMs } from '../../data/business/insightRules';
import { addDays, seoulDate, seoulDateTime, seoulParts, shopDate, shopDateTime } from '../../data/seoul';

type AnyRecord = Record<string, unknown>;

export const ERROR_TEXTS: Record<string, [string, string]> = {
  FILE_READ_FAILED: ['파일을 읽을 수 없습니다', '파일 권한과 잠금 상태를 확인한 뒤 다시 선택하세요.'],
  INVALID_JSON: ['JSON 형식이 올바르지 않습니다', '파일의 JSON 문법을 확인한 뒤 다시 선택하세요.'],
  UNSUPPORTED_SCHEMA: ['지원하지 않는 계약 또는 버전입니다', '지원 버전 1.0.0으로 다시 내보내세요.'],
  SCHEMA_VALIDATION_FAILED: ['필수값 또는 형식이 올바르지 않습니다', '표시된 필드 경로를 수정한 뒤 다시 선택하세요.'],
  DATA_BOUNDARY_VIOLATION: [
    '공개조사 데이터 경계를 확인하세요',
    '고객·매출·비공개 자료가 없는 파일만 가져올 수 있습니다.',
  ],
  INVALID_LOCAL_PATH: [
    '허용되지 않은 파일 경로 또는 이름입니다',
    '시장조사 폴더의 승인된 상대경로와 기대 파일명을 확인하세요.',
  ],
  INVALID_EVIDENCE_URL: ['허용되지 않은 근거 주소가 있습니다', '공개 HTTP(S) 출처만 사용할 수 있습니다.'],
  COUNT_MISMATCH: ['알림 합계가 일치하지 않습니다', '선언 건수와 긴급·중요 알림 계산값을 맞추세요.'],
  DUPLICATE_PACKAGE: ['이미 가져온 보고서입니다', '현재 알림은 복제되지 않았습니다.'],
  STALE_PACKAGE: ['과거 보고서입니다', '현재 점검 상태를 바꾸지 않는 읽기용 보관을 선택하세요.'],
  PACKAGE_CONFLICT: ['같은 시각의 보고서가 있습니다', '현재 보고서와 비교한 뒤 활성화 또는 보관을 선택하세요.'],
  STALE_REVISION: ['다른 화면에서 상태가 변경되었습니다', '최신 상태를 불러온 뒤 입력을 다시 확인하세요.'],
  FORBIDDEN: ['원장/실장 권한이 필요합니다', '권한을 확인한 뒤 다시 접근하세요.'],
  NOT_FOUND: ['현재 항목을 찾을 수 없습니다', '최신 시장 인사이트를 다시 불러오세요.'],
  INVALID_INPUT: ['입력값을 다시 확인하세요', '선택값과 날짜를 확인한 뒤 다시 시도하세요.'],
  IDEMPOTENCY_CONFLICT: ['같은 저장 요청의 내용이 달라졌습니다', '화면을 새로 불러온 뒤 다시 저장하세요.'],
};

/** "YYYY. MM. DD. HH:mm" in Asia/Seoul; null for a value that is not a zoned timestamp. */
export function shownTime(value: unknown): string | null {
  const ms = timestampMs(value);
  return ms === null ? null : shopDateTime(ms);
}

/** A calendar date "YYYY-MM-DD" as "YYYY. MM. DD."; null for anything else. */
function shownDate(value: unknown): string | null {
  return isCalendarDate(value) ? shopDate(value) : null;
}

/** A report period as start + " ~ " + end, "기간 없음" when both are missing. */
export function periodText(start: unknown, end: unknown): string {
  const from = shownDate(start);
  const to = shownDate(end);
  if (from === null && to === null) return '기간 없음';
  return `${from ?? '-'} ~ ${to ?? '-'}`;
}

function rank(alert: AnyRecord): number {
  if (alert.category === 'scheduled_check_overdue') return 0;
  if (alert.deferralExpired) return 3;
  if (alert.decisionState === 'unreviewed')
    return alert.importance === 'critical' || alert.importance === 'high' ? 1 : 2;
  return alert.decisionState === 'acknowledged' ? 4 : 5;
}

const collator = new Intl.Collator('ko');

/** Overdue checks first, then unreviewed important ones, …; then weight, later check, title. */
export function alertOrder(a: AnyRecord, b: AnyRecord): number {
  return (
    rank(a) - rank(b) ||
    (IMPORTANCE_WEIGHT[String(b.importance)] ?? 0) - (IMPORTANCE_WEIGHT[String(a.importance)] ?? 0) ||
    (timestampMs(b.checkedAt) ?? 0) - (timestampMs(a.checkedAt) ?? 0) ||
    collator.compare(String(a.title), String(b.title))
  );
}

/** "YYYY-MM-DD HH:mm" in shop time for an instant. */
export const seoulInput = (ms: number): string => seoulDateTime(ms);

/** The instant as a zoned timestamp for a "YYYY-MM-DD HH:mm" entry in shop time; null when not one. */
export function fromSeoulInput(value: string): string | null {
  const match = /^\s*(\d{4}-\d{2}-\d{2})[ T](\d{2}):(\d{2})\s*$/.exec(value);
  if (!match) return null;
  const stamp = `${match[1]}T${match[2]}:${match[3]}:00+09:00`;
  return timestampMs(stamp) === null ? null : stamp;
}

/** The deferral presets at `now`: the coming Monday (a week ahead on a Monday) and a week later, at 09:00 shop time. */
export function deferralPresets(now: number): { nextMonday: string; inSevenDays: string } {
  const day = seoulParts(now).weekday;
  const ahead = day === 1 ? 7 : (8 - day) % 7;
  const at = (days: number) => `${addDays(seoulDate(now), days)} 09:00`;
  return { nextMonday: at(ahead), inSevenDays: at(7) };
}

/** Why a deferral entry cannot be saved at `now`, or null with its timestamp. */
export function deferralEntry(value: string, now: number): { error: string } | { until: string } {
  const until = fromSeoulInput(value);
  if (until === null) return { error: '보류 종료 날짜와 시간을 선택하세요.' };
  if ((timestampMs(until) ?? 0) <= now) return { error: '보류 종료 시각은 현재보다 미래여야 합니다.' };
  return { until };
}

export interface AlertFilters {
  importance: string;
  category: string;
  decision: string;
  ring: string;
  report: string;
}

export const NO_FILTERS: AlertFilters = {
  importance: 'all',
  category: 'all',
  decision: 'all',
  ring: 'all',
  report: 'all',
};

/** The decision as listed: an expired deferral counts as its own state. */
export const listedDecision = (alert: AnyRecord) =>
  alert.deferralExpired ? 'deferred_expired' : String(alert.decisionState ?? 'unreviewed');

/** The alerts that pass every filter ("all" passes everything), in review order. */
export function filterAlerts(alerts: AnyRecord[], filters: AlertFilters): AnyRecord[] {
  const pass = (wanted: string, value: unknown) => wanted === 'all' || wanted === value;
  return alerts
    .filter(
      (alert) =>
        !alert.deletedAt &&
        pass(filters.importance, alert.importance) &&
        pass(filters.category, alert.category) &&
        pass(filters.decision, listedDecision(alert)) &&
        pass(filters.ring, (alert.area as AnyRecord | undefined)?.ring) &&
        pass(filters.report, alert.latestPackageId),
    )
    .sort(alertOrder);
}
