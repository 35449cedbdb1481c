/**
 * The chart page while the detailed input with recording is open for a record (or a new one):
 * the way back to the continuous text chart, closed while the detailed input holds unsaved work.
 */
import { CHART_STOPPED_MESSAGE, chartStopped } from '../../data/customers/useControls';
import { DetailedChart } from './DetailedChart';
import type { ChartDocument } from './useChartDocument';

interface Props {
  chart: ChartDocument;
  visitId: string | null;
  /** The record opened, or null for a new one. */
  recordId: string | null;
  /** The detailed input holds unsaved work. */
  dirty: boolean;
  onDirty: (dirty: boolean) => void;
  onBack: () => void;
}

export function DetailedView({ chart, visitId, recordId, dirty, onDirty, onBack }: Props) {
  return (
    <section class="qv-page qv-chart" aria-labelledby="qv-page-title">
      <header class="qv-chart-head">
        <h1 id="qv-page-title">{chart.customerName} · 상세 입력·녹음</h1>
        <button type="button" disabled={dirty} onClick={onBack}>
          ← 연속 글 차트{dirty ? ' · 상세 입력 저장 후 돌아가기' : ''}
        </button>
      </header>
      {chartStopped(chart.stopped, chart.customerId, recordId, visitId) ? (
        <p class="qv-card" role="status">
          {CHART_STOPPED_MESSAGE}
        </p>
      ) : (
        <DetailedChart
          customerId={chart.customerId}
          customer={chart.customer}
          visitId={visitId}
          recordId={recordId}
          windowLabel={chart.windowLabel}
          onDirty={onDirty}
        />
      )}
    </section>
  );
}
