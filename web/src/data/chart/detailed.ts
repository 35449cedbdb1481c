/** Rules of the detailed chart's measurements and of the program comparison shown to customers. */
import { CHART_VIEWS } from './views';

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
