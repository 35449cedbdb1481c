/**
 * Validation of a market research package text: the first failing step decides the error
 * code, every issue names its JSON path ("$.alerts[2].title"), and at most ten issues are
 * kept. A valid package comes back normalised (only the contract's keys) with its warnings.
 */
import { ClientError } from '../../base/errors';
import {
  CATEGORIES,
  CHANGE_BASES,
  CONFIDENCE,
  CONTRACT,
  FACT_TYPES,
  IMPORTANCE,
  REPORT_FOLDER,
  RINGS,
  RUN_TYPES,
  SOURCE_TYPES,
  evaluateSchedule,
  isCalendarDate,
  isPublicUrl,
  timestampMs,
} from './insightRules';

export const MAX_PACKAGE_CHARS = 1_000_000;
const MAX_ISSUES = 10;

export interface Issue {
  path: string;
  message: string;
}

export interface Warning {
  code: string;
  path: string;
  message: string;
  declared?: boolean;
  calculated?: boolean;
}

type AnyRecord = Record<string, unknown>;

/** A refused package: its code, message and the first issues with their paths. */
export function packageError(code: string, message: string, issues: Issue[]): ClientError {
  return new ClientError(code, message, {
    issues: issues.slice(0, MAX_ISSUES),
    totalIssues: issues.length,
    hiddenIssueCount: Math.max(0, issues.length - MAX_ISSUES),
  });
}

const isObject = (value: unknown): value is AnyRecord =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const IDENTIFIER = /^[a-z0-9][a-z0-9._:-]+$/;
const FILE = /^[A-Za-z0-9._-]+$/;

/** Collects the structural issues of one pass over the package. */
class Walker {
  issues: Issue[] = [];

  add(path: string, message: string): void {
    this.issues.push({ path, message });
  }

  /** Checks that `value` is an object with exactly `keys`; false when it is not an object. */
  shape(value: unknown, path: string, keys: string[], optional: string[] = []): value is AnyRecord {
    if (!isObject(value)) {
      this.add(path, '객체여야 합니다.');
      return false;
    }
    for (const key of keys) if (!(key in value)) this.add(`${path}.${key}`, '필수 필드입니다.');
    for (const key of Object.keys(value)) {
      if (!keys.includes(key) && !optional.includes(key)) this.add(`${path}.${key}`, '허용되지 않은 필드입니다.');
    }
    return true;
  }

  text(value: unknown, path: string, min: number, max: number): boolean {
    if (value === undefined) return false;
    if (typeof value !== 'string') return (this.add(path, '문자열이어야 합니다.'), false);
    const length = [...value].length;
    if (length < min || length > max) return (this.add(path, `${min}~${max}자 범위여야 합니다.`), false);
    return true;
  }

  identifier(value: unknown, path: string, min: number, max: number): void {
    if (this.text(value, path, min, max) && !IDENTIFIER.test(value as string)) {
      this.add(path, '허용된 형식과 일치하지 않습니다.');
    }
  }

  oneOf(value: unknown, path: string, set: Record<string, string>): void {
    if (value === undefined) return;
    if (typeof value !== 'string') this.add(path, '문자열이어야 합니다.');
    else if (!(value in set)) this.add(path, '지원하지 않는 값입니다.');
  }

  bool(value: unknown, path: string): void {
    if (value !== undefined && typeof value !== 'boolean') this.add(path, '참/거짓 값이어야 합니다.');
  }

  integer(value: unknown, path: string, min: number, max: number): void {
    if (value === undefined) return;
    if (typeof value !== 'number' || !Number.isInteger(value) || value < min || value > max) {
      this.add(path, `${min}~${max} 범위의 정수여야 합니다.`);
    }
  }

  timestamp(value: unknown, path: string): void {
    if (value !== undefined && timestampMs(value) === null) {
      this.add(path, '시간대가 포함된 유효한 ISO 날짜·시각이어야 합니다.');
    }
  }

  date(value: unknown, path: string): void {
    if (value !== undefined && !isCalendarDate(value)) this.add(path, 'YYYY-MM-DD 형식의 유효한 날짜여야 합니다.');
  }

  /** Checks an array's length; false when it is not an array. */
  list(value: unknown, path: string, min: number, max: number, message?: string): value is unknown[] {
    if (value === undefined) return false;
    if (!Array.isArray(value)) return (this.add(path, '배열이어야 합니다.'), false);
    if (value.length < min || value.length > max) this.add(path, message ?? `${min}~${max}개 항목이어야 합니다.`);
    return true;
  }

  distinct(values: unknown[], path: string, check: (value: unknown, at: string) => void): void {
    values.forEach((value, i) => check(value, `${path}[${i}]`));
    if (new Set(values.map((value) => JSON.stringify(value))).size !== values.length) {
      this.add(path, '중복 항목을 사용할 수 없습니다.');
    }
  }
}

const STATUS_KEYS = [
  'lastSuccessfulCheckAt',
  'nextScheduledCheckAt',
  'isOverdue',
  'importantChangeCount',
  'reportGeneratedAt',
  'noImportantChanges',
  'summary',
];
const REPORT_KEYS = ['id', 'title', 'periodStart', 'periodEnd', 'markdownPath', 'sourceIndexPath'];
const SCOPE_KEYS = ['ring', 'label', 'checked', 'areas'];
const ALERT_KEYS = [
  'id',
  'fingerprint',
  'category',
  'title',
  'summary',
  'importance',
  'changeBasis',
  'factType',
  'confidence',
  'evidenceLinks',
  'checkedAt',
  'area',
  'recommendedAction',
  'decisionState',
  'relatedBusinessIds',
];
const LINK_KEYS = ['label', 'url', 'checkedAt', 'sourceType'];
const BOUNDARY_KEYS = [
  'containsCustomerData',
  'containsSalesLedgerData',
  'containsPrivateSourceData',
  'externalTransmissionAllowed',
];
const ROOT_KEYS = [
  ...CONTRACT.map(([key]) => key),
  'packageId',
  'runType',
  'status',
  'report',
  'checkedScope',
  'alerts',
  'dataBoundary',
];

function walkAlert(w: Walker, alert: unknown, path: string): void {
  if (!w.shape(alert, path, ALERT_KEYS, ['deferredUntil'])) return;
  w.identifier(alert.id, `${path}.id`, 8, 120);
  w.identifier(alert.fingerprint, `${path}.fingerprint`, 8, 160);
  w.oneOf(alert.category, `${path}.category`, CATEGORIES);
  w.text(alert.title, `${path}.title`, 1, 120);
  w.text(alert.summary, `${path}.summary`, 1, 300);
  w.oneOf(alert.importance, `${path}.importance`, IMPORTANCE);
  w.oneOf(alert.changeBasis, `${path}.changeBasis`, CHANGE_BASES);
  w.oneOf(alert.factType, `${path}.factType`, FACT_TYPES);
  w.oneOf(alert.confidence, `${path}.confidence`, CONFIDENCE);
  if (w.list(alert.evidenceLinks, `${path}.evidenceLinks`, 1, 10, '1~10개 근거 링크가 필요합니다.')) {
    alert.evidenceLinks.forEach((link, i) => {
      const at = `${path}.evidenceLinks[${i}]`;
      if (!w.shape(link, at, LINK_KEYS)) return;
      w.text(link.label, `${at}.label`, 1, 160);
      w.text(link.url, `${at}.url`, 1, 4096);
      w.timestamp(link.checkedAt, `${at}.checkedAt`);
      w.oneOf(link.sourceType, `${at}.sourceType`, SOURCE_TYPES);
    });
  }
  w.timestamp(alert.checkedAt, `${path}.checkedAt`);
  if (w.shape(alert.area, `${path}.area`, ['ring', 'label'])) {
    w.oneOf(alert.area.ring, `${path}.area.ring`, RINGS);
    w.text(alert.area.label, `${path}.area.label`, 1, 80);
  }
  w.text(alert.recommendedAction, `${path}.recommendedAction`, 1, 500);
  w.oneOf(alert.decisionState, `${path}.decisionState`, { unreviewed: '', acknowledged: '', deferred: '' });
  if (alert.deferredUntil !== undefined && alert.deferredUntil !== null) {
    w.timestamp(alert.deferredUntil, `${path}.deferredUntil`);
  }
  if (alert.decisionState === 'deferred' && (alert.deferredUntil === undefined || alert.deferredUntil === null)) {
    w.add(`${path}.deferredUntil`, '보류 알림에는 보류 종료 시각이 필요합니다.');
  }
  if (w.list(alert.relatedBusinessIds, `${path}.relatedBusinessIds`, 0, 30)) {
    w.distinct(alert.relatedBusinessIds, `${path}.relatedBusinessIds`, (value, at) => w.identifier(value, at, 3, 120));
  }
}

function walkStructure(w: Walker, root: AnyRecord): void {
  for (const [key, value] of CONTRACT) {
    if (!(key in root)) w.add(`$.${key}`, `필수 계약 값 ${value}이(가) 필요합니다.`);
  }
  for (const key of ROOT_KEYS.slice(CONTRACT.length)) if (!(key in root)) w.add(`$.${key}`, '필수 필드입니다.');
  for (const key of Object.keys(root)) if (!ROOT_KEYS.includes(key)) w.add(`$.${key}`, '허용되지 않은 필드입니다.');
  w.identifier(root.packageId, '$.packageId', 8, 120);
  w.oneOf(root.runType, '$.runType', RUN_TYPES);
  if (root.status !== undefined && w.shape(root.status, '$.status', STATUS_KEYS)) {
    const status = root.status;
    w.timestamp(status.lastSuccessfulCheckAt, '$.status.lastSuccessfulCheckAt');
    w.timestamp(status.nextScheduledCheckAt, '$.status.nextScheduledCheckAt');
    w.bool(status.isOverdue, '$.status.isOverdue');
    w.integer(status.importantChangeCount, '$.status.importantChangeCount', 0, 100);
    w.timestamp(status.reportGeneratedAt, '$.status.reportGeneratedAt');
    w.bool(status.noImportantChanges, '$.status.noImportantChanges');
    w.text(status.summary, '$.status.summary', 1, 300);
  }
  if (root.report !== undefined && w.shape(root.report, '$.report', REPORT_KEYS)) {
    const report = root.report;
    w.identifier(report.id, '$.report.id', 8, 120);
    w.text(report.title, '$.report.title', 1, 200);
    w.date(report.periodStart, '$.report.periodStart');
    w.date(report.periodEnd, '$.report.periodEnd');
    if (
      isCalendarDate(report.periodStart) &&
      isCalendarDate(report.periodEnd) &&
      report.periodEnd < report.periodStart
    ) {
      w.add('$.report.periodEnd', '보고 종료일은 시작일보다 빠를 수 없습니다.');
    }
    w.text(report.markdownPath, '$.report.markdownPath', 1, 400);
    w.text(report.sourceIndexPath, '$.report.sourceIndexPath', 1, 400);
  }
  if (w.list(root.checkedScope, '$.checkedScope', 1, 3, '1~3개 권역이어야 합니다.')) {
    root.checkedScope.forEach((entry, i) => {
      const at = `$.checkedScope[${i}]`;
      if (!w.shape(entry, at, SCOPE_KEYS)) return;
      w.oneOf(entry.ring, `${at}.ring`, RINGS);
      w.text(entry.label, `${at}.label`, 1, 80);
      w.bool(entry.checked, `${at}.checked`);
      if (w.list(entry.areas, `${at}.areas`, 1, 30)) {
        w.distinct(entry.areas, `${at}.areas`, (value, path) => w.text(value, path, 1, 80));
      }
    });
  }
  if (w.list(root.alerts, '$.alerts', 0, 100, '알림은 최대 100개까지 허용됩니다.')) {
    root.alerts.forEach((alert, i) => walkAlert(w, alert, `$.alerts[${i}]`));
    const seenIds = new Set<unknown>();
    const seenPrints = new Set<unknown>();
    root.alerts.forEach((alert, i) => {
      if (!isObject(alert)) return;
      if (seenIds.has(alert.id)) w.add(`$.alerts[${i}].id`, '패키지 안에서 알림 ID가 중복됩니다.');
      if (seenPrints.has(alert.fingerprint)) {
        w.add(`$.alerts[${i}].fingerprint`, '패키지 안에서 알림 fingerprint가 중복됩니다.');
      }
      seenIds.add(alert.id);
      seenPrints.add(alert.fingerprint);
    });
  }
  if (root.dataBoundary !== undefined && w.shape(root.dataBoundary, '$.dataBoundary', BOUNDARY_KEYS)) {
    for (const key of BOUNDARY_KEYS) w.bool(root.dataBoundary[key], `$.dataBoundary.${key}`);
  }
}

function reportPathOk(path: unknown, extension: string): boolean {
  if (typeof path !== 'string' || !path.startsWith(REPORT_FOLDER)) return false;
  const name = path.slice(REPORT_FOLDER.length);
  return FILE.test(name) && name.endsWith(extension) && name.length > extension.length && !name.startsWith('.');
}

export interface ValidPackage {
  normalized: AnyRecord;
  warnings: Warning[];
  importantCount: number;
}

const pick = (value: AnyRecord, keys: string[]) => Object.fromEntries(keys.map((key) => [key, value[key]]));

/** Validates a package text at `now` (for the schedule warning); throws a package error (`INVALID_JSON`, `SCHEMA_VALIDATION_FAILED`, …) with its issues. */
export function validatePackage(text: unknown, now: number): ValidPackage {
  if (typeof text !== 'string') {
    throw packageError('INVALID_JSON', 'JSON 형식이 올바르지 않습니다.', [
      { path: '$', message: '문자열 파일 내용이 필요합니다.' },
    ]);
  }
  if (text.length === 0 || text.length > MAX_PACKAGE_CHARS) {
    throw packageError('INVALID_JSON', 'JSON 파일 크기가 허용 범위를 벗어났습니다.', [
      { path: '$', message: `1~${MAX_PACKAGE_CHARS}자 파일만 허용됩니다.` },
    ]);
  }
  let root: unknown;
  try {
    root = JSON.parse(text);
  } catch (error) {
    const position = /position (\d+)/.exec(String((error as Error).message))?.[1];
    throw packageError('INVALID_JSON', 'JSON 형식이 올바르지 않습니다.', [
      { path: '$', message: position ? `JSON 구문 위치 ${position} 부근을 확인하세요.` : 'JSON 구문을 확인하세요.' },
    ]);
  }
  if (!isObject(root)) {
    throw packageError('SCHEMA_VALIDATION_FAILED', '시장 인사이트 루트는 객체여야 합니다.', [
      { path: '$', message: '객체여야 합니다.' },
    ]);
  }
  const contract = CONTRACT.filter(([key, value]) => key in root && root[key] !== value).map(([key, value]) => ({
    path: `$.${key}`,
    message: `지원 값 ${value}와 일치해야 합니다.`,
  }));
  if (contract.length > 0) {
    throw packageError('UNSUPPORTED_SCHEMA', '지원하지 않는 시장 인사이트 계약 또는 버전입니다.', contract);
  }
  const walker = new Walker();
  walkStructure(walker, root);
  if (walker.issues.length > 0) {
    throw packageError(
      'SCHEMA_VALIDATION_FAILED',
      '시장 인사이트 필수값 또는 형식이 올바르지 않습니다.',
      walker.issues,
    );
  }
  const boundary = root.dataBoundary as AnyRecord;
  const crossed = BOUNDARY_KEYS.filter((key) => boundary[key] !== false);
  if (crossed.length > 0) {
    throw packageError(
      'DATA_BOUNDARY_VIOLATION',
      '고객·매출·비공개 자료가 없는 공개조사 파일만 가져올 수 있습니다.',
      crossed.map((key) => ({ path: `$.dataBoundary.${key}`, message: '공개 시장조사 데이터 경계를 위반합니다.' })),
    );
  }
  const report = root.report as AnyRecord;
  const paths: Issue[] = [];
  if (!reportPathOk(report.markdownPath, '.md')) {
    paths.push({ path: '$.report.markdownPath', message: '허용된 시장조사 폴더의 Markdown 상대경로여야 합니다.' });
  }
  if (!reportPathOk(report.sourceIndexPath, '.json')) {
    paths.push({ path: '$.report.sourceIndexPath', message: '허용된 시장조사 폴더의 JSON 상대경로여야 합니다.' });
  }
  if (paths.length > 0) throw packageError('INVALID_LOCAL_PATH', '허용되지 않은 시장조사 로컬 상대경로입니다.', paths);
  const alerts = root.alerts as AnyRecord[];
  const urls: Issue[] = [];
  alerts.forEach((alert, i) =>
    (alert.evidenceLinks as AnyRecord[]).forEach((link, j) => {
      if (!isPublicUrl(link.url)) {
        urls.push({
          path: `$.alerts[${i}].evidenceLinks[${j}].url`,
          message: '공개 HTTP(S) URL만 사용할 수 있습니다.',
        });
      }
    }),
  );
  if (urls.length > 0) throw packageError('INVALID_EVIDENCE_URL', '근거 링크는 공개 HTTP(S) URL이어야 합니다.', urls);
  const status = root.status as AnyRecord;
  const importantCount = alerts.filter(
    (alert) => alert.importance === 'high' || alert.importance === 'critical',
  ).length;
  const counts: Issue[] = [];
  if (status.importantChangeCount !== importantCount) {
    counts.push({
      path: '$.status.importantChangeCount',
      message: `선언 건수와 high·critical 계산 건수(${importantCount})가 일치하지 않습니다.`,
    });
  }
  if (status.noImportantChanges === true) {
    if (status.importantChangeCount !== 0) {
      counts.push({
        path: '$.status.importantChangeCount',
        message: '중요 변화 없음일 때 중요 변화 수는 0이어야 합니다.',
      });
    }
    if (alerts.length > 0) {
      counts.push({ path: '$.alerts', message: '중요 변화 없음일 때 알림 배열은 비어 있어야 합니다.' });
    }
  }
  if (counts.length > 0) throw packageError('COUNT_MISMATCH', '시장 인사이트 내부 건수가 일치하지 않습니다.', counts);

  const normalized: AnyRecord = {
    ...Object.fromEntries(CONTRACT),
    packageId: root.packageId,
    runType: root.runType,
    status: pick(status, STATUS_KEYS),
    report: pick(report, REPORT_KEYS),
    checkedScope: (root.checkedScope as AnyRecord[]).map((entry) => ({
      ...pick(entry, SCOPE_KEYS),
      areas: [...(entry.areas as string[])],
    })),
    alerts: alerts.map((alert) => ({
      ...pick(alert, ALERT_KEYS),
      area: pick(alert.area as AnyRecord, ['ring', 'label']),
      evidenceLinks: (alert.evidenceLinks as AnyRecord[]).map((link) => pick(link, LINK_KEYS)),
      relatedBusinessIds: [...(alert.relatedBusinessIds as string[])],
      deferredUntil: alert.deferredUntil ?? null,
    })),
    dataBoundary: Object.fromEntries(BOUNDARY_KEYS.map((key) => [key, false])),
  };
  const warnings: Warning[] = [];
  const schedule = evaluateSchedule(status.lastSuccessfulCheckAt, status.nextScheduledCheckAt, now);
  if (schedule.isOverdue !== status.isOverdue) {
    warnings.push({
      code: 'OVERDUE_STATUS_MISMATCH',
      path: '$.status.isOverdue',
      message: '보고서 상태와 앱의 24시간 지연 계산이 다릅니다.',
      declared: status.isOverdue as boolean,
      calculated: schedule.isOverdue,
    });
  }
  return { normalized, warnings, importantCount };
}
