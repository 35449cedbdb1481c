/**
 * The visit's measurements ("방문 측정값") of the detailed chart: rows edited here are
 * checked in order and replace every measurement entry of the draft's records; entries
 * this version cannot edit are kept. Nothing is applied while the chart is read-only or
 * after other measurements arrived since the dialog opened.
 */
import { useState } from 'preact/hooks';
import { MEASUREMENT_PREFIX, applyMeasurements, measurementRows, type MeasurementRow } from '../../data/chart/detailed';
import { viewsOf } from '../../data/chart/views';
import { ChartDialog } from './ChartDialog';

export const MEASURE_READ_ONLY = '현재 조회 상태입니다. 입력 내용은 유지됩니다. 편집을 시작한 뒤 반영해주세요.';
export const MEASURE_CHANGED =
  '다른 기기의 측정값을 받았습니다. 입력 내용은 유지됩니다. 취소 후 다시 열어 최신 값을 확인해주세요.';

interface Props {
  /** The draft's records. */
  records: Record<string, unknown>;
  /** The stored record's records, compared with those seen at opening before applying. */
  storedRecords: Record<string, unknown>;
  viewId: string;
  canEdit: boolean;
  onApply: (records: Record<string, unknown>) => void;
  onClose: () => void;
}

const LOCATIONS = viewsOf('body').concat(viewsOf('skin'), viewsOf('tmj'));

export function MeasurementDialog(props: Props) {
  const [initial] = useState(() => ({
    ...measurementRows(props.records),
    opened: JSON.stringify(measurementRows(props.storedRecords).rows),
  }));
  const [rows, setRows] = useState<MeasurementRow[]>(initial.rows);
  const [problem, setProblem] = useState<string | null>(null);

  const apply = () => {
    if (!props.canEdit) return setProblem(MEASURE_READ_ONLY);
    if (JSON.stringify(measurementRows(props.storedRecords).rows) !== initial.opened)
      return setProblem(MEASURE_CHANGED);
    const applied = applyMeasurements(props.records, rows);
    if ('problem' in applied) return setProblem(applied.problem);
    props.onApply(applied.records);
  };

  return (
    <ChartDialog label="방문 측정값" onClose={props.onClose}>
      <h2>방문 측정값</h2>
      <p class="qv-hint">이 방문의 측정값입니다. 반영 후 ‘차팅 저장’을 눌러주세요.</p>
      {initial.kept > 0 && (
        <p class="qv-hint">현재 버전에서 편집할 수 없는 측정 항목 {initial.kept}개는 그대로 보존합니다.</p>
      )}
      {rows.map((row, index) => {
        const change = (member: Partial<MeasurementRow>) =>
          setRows(rows.map((r, i) => (i === index ? { ...r, ...member } : r)));
        return (
          <div key={row.id} class="qv-detailed-controls">
            <select
              aria-label="측정 위치"
              value={row.viewId}
              onChange={(e) => change({ viewId: (e.target as HTMLSelectElement).value })}
            >
              <option value="">위치</option>
              {LOCATIONS.map((candidate) => (
                <option key={candidate.id} value={candidate.id}>
                  {candidate.label}
                </option>
              ))}
            </select>
            <input
              aria-label="항목명"
              maxLength={60}
              value={row.label}
              onInput={(e) => change({ label: (e.target as HTMLInputElement).value })}
            />
            <input
              aria-label="측정값"
              value={row.value}
              onInput={(e) => change({ value: (e.target as HTMLInputElement).value })}
            />
            <input
              aria-label="단위"
              maxLength={12}
              value={row.unit}
              onInput={(e) => change({ unit: (e.target as HTMLInputElement).value })}
            />
          </div>
        );
      })}
      {problem && (
        <p class="qv-chart-error" role="alert">
          {problem}
        </p>
      )}
      <button
        type="button"
        onClick={() =>
          setRows([
            ...rows,
            { id: `${MEASUREMENT_PREFIX}${crypto.randomUUID()}`, viewId: props.viewId, label: '', value: '', unit: '' },
          ])
        }
      >
        측정 항목 추가
      </button>
      <button type="button" class="qv-primary" onClick={apply}>
        차트에 반영
      </button>
      <button type="button" onClick={props.onClose}>
        취소
      </button>
    </ChartDialog>
  );
}
