/** The customer explanation sheet ("고객 설명 모드") of the programs proposed in the detailed chart. */
import { planComparison, won } from '../../data/chart/detailed';
import { ChartDialog } from './ChartDialog';

interface Props {
  programs: Record<string, unknown>[];
  selected: readonly string[];
  onClose: () => void;
}

export function ProgramExplanation({ programs, selected, onClose }: Props) {
  const first = programs.find((program) => selected.includes(String(program.id))) ?? programs[0];
  const rows = planComparison(Number(first?.price ?? 0), Number(first?.sessions ?? 1) || 1);
  return (
    <ChartDialog label="고객 설명 모드" onClose={onClose}>
      <h2>추천 프로그램</h2>
      <ul>
        {programs
          .filter((program) => selected.includes(String(program.id)))
          .map((program) => {
            const price = Number(program.price ?? 0);
            const sessions = Number(program.sessions ?? 1) || 1;
            return (
              <li key={String(program.id)}>
                {String(program.name)} · {Number(program.duration ?? program.durationMinutes ?? 0)}분 · 권장 {sessions}
                회 · 합계 {won(price * sessions)}
              </li>
            );
          })}
      </ul>
      <h2>1회·집중·정기 비교</h2>
      <table class="qv-quick">
        <tbody>
          {rows.map((row) => (
            <tr key={row.label}>
              <th>{row.label}</th>
              <td>{row.sessions}회</td>
              <td>{won(row.total)}</td>
              <td>회당 {won(row.perSession)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <button type="button" onClick={onClose}>
        닫기
      </button>
    </ChartDialog>
  );
}
