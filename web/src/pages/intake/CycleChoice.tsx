/**
 * "4. 관리주기 선택": the recommendation beside staff's own choice of resuming the previous cycle
 * or starting a new one, the reasons a choice needs, and the confirmation before a completed
 * cycle is reopened or an active one completed.
 */
import { useState } from 'preact/hooks';
import { COMPLETION_REASONS, SELECTION_REASONS } from '../../data/care/cycles';
import { CHECK_IN_LABELS, dotted, type CheckInDraft } from '../../data/care/checkIn';
import { RECOMMENDATION_TITLES, dayLine, type safeRecommendation } from '../../data/care/recommend';
import { str, type AnyRecord } from '../../data/customers/common';
import { businessDay } from '../../data/seoul';
import { episodeLabels } from '../../data/care/episodeView';
import { Dialog } from '../work/Dialog';

export function CycleChoice(props: {
  draft: CheckInDraft;
  change(patch: Partial<CheckInDraft>): void;
  locked: boolean;
  previous: AnyRecord | null;
  recommendation: ReturnType<typeof safeRecommendation>;
  needsOverride: boolean;
  activeNew: boolean;
  linkedVisits: number;
}) {
  const { previous } = props;
  const [confirm, setConfirm] = useState<'resume' | 'new' | null>(null);
  return (
    <>
      <section class="qv-card" aria-label="관리주기 선택">
        <h3>4. 관리주기 선택</h3>
        <div class="qv-card">
          <p class="qv-muted">관리주기 추천</p>
          <strong>{RECOMMENDATION_TITLES[props.recommendation.recommendation]}</strong>
          <p class="qv-muted">
            적용 기준 {props.recommendation.thresholdDays}일 ·{' '}
            {dayLine(props.recommendation.elapsedDays, props.recommendation.thresholdDays)}
          </p>
          {props.recommendation.error && <p class="qv-error">{props.recommendation.error}</p>}
          {props.recommendation.reasons.map((r) => (
            <p key={r.code} class="qv-muted">
              {r.message}
            </p>
          ))}
          <p class="qv-muted">
            추천은 자동 선택이나 자동 완료가 아닙니다. 관리사가 아래 두 동작 중 하나를 직접 선택합니다.
          </p>
        </div>
        <div class="qv-toolbar">
          {previous && (
            <button
              type="button"
              class="qv-ghost"
              disabled={props.locked}
              aria-pressed={props.draft.selectedAction === 'resume'}
              onClick={() =>
                previous.status === 'complete'
                  ? setConfirm('resume')
                  : props.change({
                      selectedAction: 'resume',
                      completedResumeConfirmed: false,
                      completeActiveEpisode: false,
                      overrideReasonCode: '',
                      overrideReasonNote: '',
                    })
              }
            >
              <strong>{previous.status === 'complete' ? '완료 주기 재개' : '이전 주기 재개'}</strong>
              <span class="qv-choice-hint">기존 시작·완료 이력을 그대로 유지</span>
            </button>
          )}
          <button
            type="button"
            class="qv-ghost"
            disabled={props.locked}
            aria-pressed={props.draft.selectedAction === 'new'}
            onClick={() =>
              previous?.status === 'active'
                ? setConfirm('new')
                : props.change({
                    selectedAction: 'new',
                    completedResumeConfirmed: false,
                    completeActiveEpisode: false,
                    overrideReasonCode: '',
                    overrideReasonNote: '',
                  })
            }
          >
            <strong>{previous ? '새 관리주기 시작' : '첫 관리주기 시작'}</strong>
            <span class="qv-choice-hint">새 최초평가·차팅을 별도로 시작</span>
          </button>
        </div>
        {props.needsOverride && (
          <label class="qv-field">
            <span>{CHECK_IN_LABELS.overrideReason} *</span>
            <select
              value={props.draft.overrideReasonCode}
              disabled={props.locked}
              onChange={(e) => props.change({ overrideReasonCode: e.currentTarget.value })}
            >
              <option value="">선택</option>
              {SELECTION_REASONS.map(([id, text]) => (
                <option key={id} value={id}>
                  {text}
                </option>
              ))}
            </select>
          </label>
        )}
        {props.draft.overrideReasonCode === 'other' && (
          <label class="qv-field">
            <span>{CHECK_IN_LABELS.overrideReasonNote} *</span>
            <input
              value={props.draft.overrideReasonNote}
              disabled={props.locked}
              onInput={(e) => props.change({ overrideReasonNote: e.currentTarget.value })}
            />
          </label>
        )}
        {props.activeNew && (
          <label class="qv-field">
            <span>현재 주기 완료 사유</span>
            <select
              value={props.draft.completeReasonCode}
              disabled={props.locked}
              onChange={(e) => props.change({ completeReasonCode: e.currentTarget.value })}
            >
              {COMPLETION_REASONS.map(([id, text]) => (
                <option key={id} value={id}>
                  {text}
                </option>
              ))}
            </select>
          </label>
        )}
        {props.activeNew && props.draft.completeReasonCode === 'other' && (
          <label class="qv-field">
            <span>기타 완료 사유 *</span>
            <input
              value={props.draft.completeReasonNote}
              disabled={props.locked}
              onInput={(e) => props.change({ completeReasonNote: e.currentTarget.value })}
            />
          </label>
        )}
      </section>
      {confirm && previous && (
        <Dialog
          title={confirm === 'resume' ? '완료된 관리주기를 재개할까요?' : '진행 중 주기를 완료하고 새로 시작할까요?'}
          onClose={() => setConfirm(null)}
        >
          <p>
            {confirm === 'resume'
              ? '과거 완료일과 완료 이벤트는 수정하지 않고 ‘완료 후 재개’ 이벤트를 추가합니다.'
              : '현재 주기를 몰래 닫지 않습니다. 확인하면 완료 이벤트와 새 주기 시작을 한 번의 저장으로 처리합니다.'}
          </p>
          <p class="qv-muted">
            {dotted(businessDay(previous.startedAt))} 시작 ·{' '}
            {previous.completedAt ? dotted(businessDay(previous.completedAt)) : '진행 중'} ·{' '}
            {episodeLabels(previous).join(' · ') || '기록 없음'} · {props.linkedVisits}회
          </p>
          <div class="qv-actions">
            <button type="button" class="qv-ghost" onClick={() => setConfirm(null)}>
              취소
            </button>
            <button
              type="button"
              class="qv-button"
              onClick={() => {
                props.change(
                  confirm === 'resume'
                    ? {
                        selectedAction: 'resume',
                        completedResumeConfirmed: true,
                        completeActiveEpisode: false,
                        overrideReasonCode: '',
                        overrideReasonNote: '',
                      }
                    : {
                        selectedAction: 'new',
                        completeActiveEpisode: true,
                        completedResumeConfirmed: false,
                        overrideReasonCode: '',
                        overrideReasonNote: '',
                      },
                );
                setConfirm(null);
              }}
            >
              {confirm === 'resume' ? '완료 이력을 유지하고 재개' : '현재 주기 완료 후 새 주기 시작'}
            </button>
          </div>
        </Dialog>
      )}
    </>
  );
}
