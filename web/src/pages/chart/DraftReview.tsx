/** The table "최신 기록과 내 초안 비교" of a kept separate draft against the latest stored record. */
import type { Difference } from '../../data/chart/detailed';
import { ChartDialog } from './ChartDialog';

interface Props {
  rows: readonly Difference[];
  problem: string | null;
  busy: boolean;
  onKeepLatest: () => void;
  onApplyDraft: () => void;
}

export function DraftReview({ rows, problem, busy, onKeepLatest, onApplyDraft }: Props) {
  return (
    <ChartDialog class="qv-draft-review" label="최신 기록과 내 초안 비교">
      <h2>최신 기록과 내 초안 비교</h2>
      {rows.length === 0 ? (
        <p class="qv-empty">최신 기록과 다른 항목이 없습니다.</p>
      ) : (
        <table class="qv-quick">
          <thead>
            <tr>
              <th>항목</th>
              <th>PC 최신</th>
              <th>내 초안</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((row) => (
              <tr key={row.field}>
                <th>{row.label}</th>
                <td>{row.latest}</td>
                <td>{row.draft}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {problem && (
        <p class="qv-chart-error" role="alert">
          {problem}
        </p>
      )}
      <button type="button" disabled={busy} onClick={onKeepLatest}>
        PC 최신 유지 · 초안 보관
      </button>
      <button type="button" class="qv-primary" disabled={busy} onClick={onApplyDraft}>
        차이를 확인하고 초안 적용
      </button>
    </ChartDialog>
  );
}
