/** Rules of the detailed chart's measurements and of the program comparison shown to customers. */
import { CHART_VIEWS, DOMAINS } from './views';

export const MEASUREMENT_PREFIX = 'measurement:';
const MEASUREMENT_KEY = /^measurement:[\w-]+$/;
const DECIMAL = /^[+-]?(\d+(\.\d*)?|\.\d+)$/;

export interface MeasurementRow {
  id: string;
  viewId: string;
  label: string;
  value: string;
  unit: string;
}

export interface Measurement {
  schemaVersion: 1;
  kind: 'measurement';
  viewId: string;
  label: string;
  value: number;
  unit: string;
}

export function isMeasurement(value: unknown): value is Measurement {
  if (typeof value !== 'object' || value === null) return false;
  const m = value as Record<string, unknown>;
  return (
    m.schemaVersion === 1 &&
    m.kind === 'measurement' &&
    CHART_VIEWS.some((view) => view.id === m.viewId) &&
    typeof m.label === 'string' &&
    m.label.length >= 1 &&
    m.label.length <= 60 &&
    typeof m.value === 'number' &&
    Number.isFinite(m.value) &&
    typeof m.unit === 'string' &&
    m.unit.length >= 1 &&
    m.unit.length <= 12
  );
}

/** The rows of the dialog: the editable measurements of the records; the number of other-format entries kept. */
export function measurementRows(records: Record<string, unknown>): { rows: MeasurementRow[]; kept: number } {
  const rows: MeasurementRow[] = [];
  let kept = 0;
  for (const [key, value] of Object.entries(records)) {
    if (!key.startsWith(MEASUREMENT_PREFIX)) continue;
    if (MEASUREMENT_KEY.test(key) && isMeasurement(value)) {
      rows.push({ id: key, viewId: value.viewId, label: value.label, value: String(value.value), unit: value.unit });
    } else kept++;
  }
  return { rows, kept };
}

/**
 * The records with the rows as their measurements ("차트에 반영"), or the first row's
 * problem. Every other key stays, and so do measurement entries of another format.
 */
export function applyMeasurements(
  records: Record<string, unknown>,
  rows: MeasurementRow[],
): { records: Record<string, unknown> } | { problem: string } {
  const seen = new Set<string>();
  const entries: [string, Measurement][] = [];
  for (const [index, row] of rows.entries()) {
    const n = index + 1;
    if (!MEASUREMENT_KEY.test(row.id) || seen.has(row.id))
      return { problem: '측정 항목을 다시 열어주세요. 기존 기록은 유지됩니다.' };
    seen.add(row.id);
    if (!CHART_VIEWS.some((view) => view.id === row.viewId)) return { problem: `${n}번째 측정 위치를 선택해주세요.` };
    const label = row.label.trim();
    if (label.length < 1 || label.length > 60) return { problem: `${n}번째 항목명을 60자 이내로 입력해주세요.` };
    const value = row.value.trim();
    if (!DECIMAL.test(value)) return { problem: `${n}번째 측정값을 숫자로 입력해주세요. 0도 입력할 수 있습니다.` };
    const unit = row.unit.trim();
    if (unit.length < 1 || unit.length > 12) return { problem: `${n}번째 단위를 12자 이내로 입력해주세요.` };
    entries.push([
      row.id,
      { schemaVersion: 1, kind: 'measurement', viewId: row.viewId, label, value: Number(value), unit },
    ]);
  }
  const next: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(records)) {
    if (key.startsWith(MEASUREMENT_PREFIX) && MEASUREMENT_KEY.test(key) && isMeasurement(value)) continue;
    next[key] = value;
  }
  for (const [key, value] of entries) next[key] = value;
  return { records: next };
}

/** "이 방향 초기화": the quick records of the view's fields (custom fields included) removed, all else kept. */
export function resetView(records: Record<string, unknown>, viewId: string, fields: string[]): Record<string, unknown> {
  const drop = new Set(fields.map((field) => `${viewId}-${field}`));
  return Object.fromEntries(Object.entries(records).filter(([key]) => !drop.has(key)));
}

export interface PlanRow {
  label: string;
  sessions: number;
  total: number;
  perSession: number;
}

const thousand = (value: number) => Math.round(value / 1000) * 1000;

/** "1회·집중·정기 비교" for one program's price and recommended sessions. */
export function planComparison(price: number, sessions: number): PlanRow[] {
  const regular = Math.max(1, sessions);
  const rows = [
    { label: '1회 관리', sessions: 1, total: price },
    { label: '단기 집중', sessions: 4, total: thousand(price * 4 * 0.95) },
    { label: '정기 관리', sessions: regular, total: thousand(price * regular * 0.9) },
  ];
  return rows.map((row) => ({ ...row, perSession: Math.round(row.total / row.sessions) }));
}

export const won = (amount: number) => `${amount.toLocaleString('ko-KR')}원`;

// ---- Changes arriving while the chart is open --------------------------------

export interface RecordStamp {
  revision?: unknown;
  updatedAt?: unknown;
}

/**
 * Whether a stored session read again replaces the one loaded: an older one (lower
 * revision, or the same revision updated earlier) and an identical one do not.
 */
export function isNewerStored(loaded: RecordStamp | null, incoming: RecordStamp): boolean {
  if (!loaded) return true;
  const before = Number(loaded.revision ?? 0);
  const after = Number(incoming.revision ?? 0);
  if (after !== before) return after > before;
  const earlier = String(loaded.updatedAt ?? '');
  const later = String(incoming.updatedAt ?? '');
  if (later !== earlier) return later > earlier;
  return JSON.stringify(loaded) !== JSON.stringify(incoming);
}

// ---- The review of a kept separate draft against the latest record ---------------

export const DIFFERENCE_LABELS: Readonly<Record<string, string>> = {
  specialNote: '회차 특이사항',
  records: '빠른 기록',
  memo: '메모',
  annotationsByView: '부위별 차팅 표시',
  customFields: '추가 기록항목',
  domain: '차팅 분류',
  selectedPrograms: '추천 프로그램',
  activeViewId: '선택 도안',
  visitId: '방문',
  assessment: '평가',
};

export interface Difference {
  field: string;
  label: string;
  latest: string;
  draft: string;
}

const viewLabel = (id: string) => CHART_VIEWS.find((view) => view.id === id)?.label ?? id;

/** A records object as lines: quick records by view and field, measurements as view · label: value unit. */
export function recordLines(records: Record<string, unknown>): string[] {
  const lines: string[] = [];
  for (const [key, value] of Object.entries(records).sort(([a], [b]) => a.localeCompare(b))) {
    if (isMeasurement(value)) {
      lines.push(`${viewLabel(value.viewId)} · ${value.label}: ${value.value} ${value.unit}`);
      continue;
    }
    if (typeof value !== 'object' || value === null) continue;
    const entry = value as { side?: unknown; severity?: unknown };
    const dash = key.indexOf('-');
    const view = CHART_VIEWS.find((candidate) => key.startsWith(`${candidate.id}-`));
    const field = view ? key.slice(view.id.length + 1) : dash > 0 ? key.slice(dash + 1) : key;
    lines.push(`${view?.label ?? key} · ${field}: ${String(entry.side ?? '없음')} ${Number(entry.severity ?? 0)}`);
  }
  return lines;
}

/** A chart member's value as the review of a kept draft shows it ("없음" when nothing is written). */
export function chartFieldText(field: string, value: unknown, names: (programId: string) => string): string {
  if (value === undefined || value === null || value === '') return '없음';
  if (field === 'records' && typeof value === 'object') {
    const lines = recordLines(value as Record<string, unknown>);
    return lines.length === 0 ? '없음' : lines.join('\n');
  }
  if (field === 'annotationsByView' && typeof value === 'object') {
    const lines = Object.entries(value as Record<string, unknown[]>)
      .filter(([, marks]) => Array.isArray(marks) && marks.length > 0)
      .map(([view, marks]) => `${viewLabel(view)} ${marks.length}개`);
    return lines.length === 0 ? '없음' : lines.join(', ');
  }
  if (field === 'activeViewId' && typeof value === 'string') return viewLabel(value);
  if (field === 'domain' && typeof value === 'string') return DOMAINS[value as keyof typeof DOMAINS]?.label ?? value;
  if (field === 'selectedPrograms' && Array.isArray(value)) {
    return value.length === 0 ? '없음' : value.map((id) => names(String(id))).join(', ');
  }
  if (Array.isArray(value)) return value.length === 0 ? '없음' : value.map(String).join(', ');
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

/** JSON with object members in key order, so that two equal values compare equal. */
function stable(value: unknown): string {
  return JSON.stringify(value, (_key, member: unknown) =>
    member && typeof member === 'object' && !Array.isArray(member)
      ? Object.fromEntries(Object.entries(member as Record<string, unknown>).sort(([a], [b]) => a.localeCompare(b)))
      : member,
  );
}

/** Every member of the draft that differs from the latest record's, labelled for the review table. */
export function draftDifferences(
  latest: Record<string, unknown>,
  draft: Record<string, unknown>,
  names: (programId: string) => string = (id) => id,
): Difference[] {
  const fields = [...new Set([...Object.keys(latest), ...Object.keys(draft)])];
  return fields
    .filter((field) => stable(latest[field] ?? null) !== stable(draft[field] ?? null))
    .map((field) => ({
      field,
      label: DIFFERENCE_LABELS[field] ?? field,
      latest: chartFieldText(field, latest[field], names),
      draft: chartFieldText(field, draft[field], names),
    }));
}
