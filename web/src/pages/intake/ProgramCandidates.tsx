/** "3. 지난 관리 후보": the last visit's programs and the active programs, each taken into the new visit's draft only when chosen. */
import { Fragment } from 'preact';
import type { ProgramCandidate } from '../../data/care/candidates';
import { dotted } from '../../data/care/checkIn';

export function ProgramCandidates(props: {
  loading: boolean;
  loadError: unknown;
  reload(): void;
  candidates: ProgramCandidate[];
  previousCount: number;
  directCount: number;
  selected: string[];
  locked: boolean;
  onToggle(candidateId: string): void;
}) {
  return (
    <section class="qv-card" aria-label="지난 관리 후보">
      <h3>3. 지난 관리 후보</h3>
      <p class="qv-muted">
        지난 방문의 실제 프로그램은 모두 선택 안 됨으로 시작합니다. 선택한 항목만 새 방문의 빠른 기록 초안에 저장되며
        관리 완료로 처리되지 않습니다.
      </p>
      {props.loading ? (
        <p class="qv-muted">지난 프로그램을 불러오는 중입니다.</p>
      ) : props.loadError ? (
        <p class="qv-error">
          지난 프로그램을 불러오지 못했습니다.{' '}
          <button type="button" class="qv-ghost" onClick={props.reload}>
            다시 시도
          </button>
        </p>
      ) : (
        <>
          {props.previousCount === 0 && <p class="qv-muted">지난 방문에서 불러올 프로그램이 없습니다.</p>}
          {props.candidates.map((candidate, index) => {
            const chosen = props.selected.includes(candidate.candidateId);
            const firstDirect = candidate.sourceVisitId === null && props.candidates[index - 1]?.sourceVisitId !== null;
            return (
              <Fragment key={candidate.candidateId}>
                {firstDirect && <h4 class="qv-muted"> 프로그램 직접 선택</h4>}
                <div class="qv-toolbar">
                  <span>
                    {candidate.nameSnapshot} ·{' '}
                    {candidate.durationSnapshot !== null ? `${candidate.durationSnapshot}분` : '시간 미입력'}
                    {candidate.sourceDate ? ` · ${dotted(candidate.sourceDate)}` : ''}
                  </span>
                  <button
                    type="button"
                    class="qv-chip"
                    aria-pressed={chosen}
                    aria-label={`${candidate.nameSnapshot}${candidate.sourceVisitId ? ' 지난 방문' : ' 직접 선택'}`}
                    disabled={props.locked}
                    onClick={() => props.onToggle(candidate.candidateId)}
                  >
                    {chosen ? '현재 초안에 담음' : '선택 안 됨'}
                  </button>
                </div>
              </Fragment>
            );
          })}
          {props.directCount === 0 && <p class="qv-muted">직접 선택할 활성 프로그램이 없습니다.</p>}
        </>
      )}
    </section>
  );
}
