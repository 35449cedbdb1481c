/**
 * "관리사 재방문 체크인": today's priority care and new precautions of a returning
 * customer, the cycle recommendation beside staff's own choice, and the save in
 * steps (visit, then cycle) that a retry continues where it stopped.
 */
import { Fragment } from 'preact';
import { useMemo, useRef, useState } from 'preact/hooks';
import type { AppointmentRecord } from '../../data/appointments/link';
import { CLINIC_SETTINGS_ID, withSettingsDefaults } from '../../data/clinicSettings';
import { daysBetween, seoulDate } from '../../data/customers/common';
import { saveIntake } from '../../data/customers/intake';
import type { CustomerRow } from '../../data/customers/list';
import { emptyIntakeForm } from '../../data/customers/questions';
import { COMPLETION_REASONS, SELECTION_REASONS, commitReturnVisitCycle } from '../../data/care/cycles';
import {
  directProgramCandidates,
  draftItems,
  previousProgramCandidates,
  uniqueCandidates,
  type ProgramCandidate,
} from '../../data/care/candidates';
import { upsertCareRecord, type CareDraft } from '../../data/care/history';
import { RECOMMENDATION_TITLES, dayLine, safeRecommendation } from '../../data/care/recommend';
import { Dialog } from '../work/Dialog';
import { announceLocalChange, messageOf, useClinic, useRecords, writeDeviceId, type AnyRecord } from '../work/clinic';
import { submitEdit } from '../../state/storageJournal';

export const BODY_AREAS: ReadonlyArray<[string, string]> = [
  ['face', '얼굴 균형'],
  ['tmj', '악관절'],
  ['neck', '목·어깨'],
  ['back', '등·허리'],
  ['pelvis', '골반·하체'],
  ['skin', '피부'],
  ['review', '상담 후 확인'],
  ['other', '기타'],
];
export const GOALS: ReadonlyArray<[string, string]> = [
  ['pain-relief', '통증·불편 완화'],
  ['circulation', '부종·순환'],
  ['body-balance', '체형 균형'],
  ['face-balance', '얼굴 균형'],
  ['skin-condition', '피부 컨디션'],
  ['relaxation', '긴장 완화'],
  ['review', '상담 후 확인'],
  ['other', '기타'],
];
const PRECAUTION_STATES: ReadonlyArray<[string, string]> = [
  ['none', '없음'],
  ['present', '있음'],
  ['review', '확인 필요'],
];
const PRECAUTION_TAGS: ReadonlyArray<[string, string]> = [
  ['allergy', '알레르기'],
  ['acute-pain', '급성 통증'],
  ['bruise-wound', '멍·상처'],
  ['skin-reaction', '피부 반응'],
  ['medical-treatment', '치료·시술 중'],
  ['medication', '복용약 변화'],
  ['pregnancy', '임신·산후'],
  ['other', '기타'],
];
const label = (list: ReadonlyArray<[string, string]>, id: string) => list.find(([k]) => k === id)?.[1] ?? id;
const dotted = (date: string) => date.replace(/-/g, '.');

interface Draft {
  bodyAreaIds: string[];
  goalIds: string[];
  otherNote: string;
  state: string;
  tags: string[];
  note: string;
  selectedProgramCandidateIds: string[];
  selectedAction: '' | 'resume' | 'new';
  overrideReasonCode: string;
  overrideReasonNote: string;
  completedResumeConfirmed: boolean;
  completeActiveEpisode: boolean;
  completeReasonCode: string;
  completeReasonNote: string;
}

const EMPTY: Draft = {
  bodyAreaIds: [],
  goalIds: [],
  otherNote: '',
  state: '',
  tags: [],
  note: '',
  selectedProgramCandidateIds: [],
  selectedAction: '',
  overrideReasonCode: '',
  overrideReasonNote: '',
  completedResumeConfirmed: false,
  completeActiveEpisode: false,
  completeReasonCode: 'new-episode',
  completeReasonNote: '',
};

const str = (v: unknown) => (typeof v === 'string' ? v : '');

export function ReturnCheckIn(props: {
  customer: CustomerRow;
  appointment: AppointmentRecord | null;
  intakeRequestId: string;
  voiceIntakeDraftId: string;
  onCancel(): void;
  onSaved(customer: string, visit: string): void;
}) {
  const { db, actor } = useClinic();
  const {
    stores,
    loading,
    error: loadError,
    reload,
  } = useRecords(db, [
    'visits',
    'careEpisodes',
    'careEpisodeEvents',
    'sharedNotes',
    'settings',
    'careRecords',
    'programs',
  ]);
  const [draft, setDraft] = useState<Draft>(EMPTY);
  const [confirm, setConfirm] = useState<'resume' | 'new' | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const progress = useRef<{
    intentId: string;
    visit: AnyRecord | null;
    cycleDone: boolean;
    draftDone: boolean;
    candidates: ProgramCandidate[];
  } | null>(null);
  const customerId = props.customer.id;
  const today = seoulDate();

  const context = useMemo(() => {
    const visits = (stores.visits ?? [])
      .filter((v) => v.customerId === customerId)
      .sort(
        (a, b) =>
          str(b.date).localeCompare(str(a.date)) ||
          str(b.createdAt).localeCompare(str(a.createdAt)) ||
          str(b.id).localeCompare(str(a.id)),
      );
    const episodes = (stores.careEpisodes ?? [])
      .filter((e) => e.customerId === customerId)
      .sort((a, b) => str(b.updatedAt).localeCompare(str(a.updatedAt)) || str(b.id).localeCompare(str(a.id)));
    const previous = episodes.find((e) => e.status === 'active') ?? episodes[0] ?? null;
    const events = (stores.careEpisodeEvents ?? []).filter((e) => previous && e.episodeId === previous.id);
    const notes = (stores.sharedNotes ?? [])
      .filter((n) => n.customerId === customerId && n.status === 'active' && n.pinned === true)
      .slice(0, 4);
    const settings = withSettingsDefaults((stores.settings ?? []).find((s) => s.id === CLINIC_SETTINGS_ID) ?? null);
    return {
      lastVisit: visits[0] ?? null,
      previous,
      events,
      notes,
      threshold: Number(settings.returnCycles?.longAbsenceDays ?? 90),
      linkedVisits: previous ? visits.filter((v) => v.episodeId === previous.id).length : 0,
    };
  }, [stores, customerId]);

  const previousCandidates = useMemo(
    () => previousProgramCandidates(customerId, stores.visits ?? [], stores.careRecords ?? []),
    [stores, customerId],
  );
  const directCandidates = useMemo(
    () =>
      directProgramCandidates(stores.programs ?? [], str(props.customer.customer.storeId) || (actor?.storeId ?? '')),
    [stores, actor],
  );
  const candidates = useMemo(
    () => uniqueCandidates(previousCandidates, directCandidates),
    [previousCandidates, directCandidates],
  );

  const lastDate = str(context.lastVisit?.date) || null;
  const elapsed = lastDate ? daysBetween(lastDate, today) : null;
  const previous = context.previous;
  const recommendation = useMemo(
    () =>
      safeRecommendation({
        checkInDate: today,
        lastVisitDate: lastDate,
        thresholdDays: context.threshold,
        episodeStatus: previous ? str(previous.status) : null,
        previousGoals: ((previous?.goals as string[]) ?? []).length
          ? (previous!.goals as string[])
          : ((context.lastVisit?.goals as string[]) ?? []),
        previousBodyAreas: ((previous?.bodyAreas as string[]) ?? []).length
          ? (previous!.bodyAreas as string[])
          : ((context.lastVisit?.concerns as string[]) ?? []),
        currentGoals: draft.goalIds,
        currentBodyAreas: draft.bodyAreaIds,
        hasPreviousEpisode: previous !== null,
      }),
    [draft.goalIds, draft.bodyAreaIds, context, today],
  );
  const locked = progress.current?.visit != null;
  const change = (patch: Partial<Draft>) => {
    if (locked) return;
    setError(null);
    progress.current = null;
    setDraft((d) => ({ ...d, ...patch }));
  };
  const toggle = (list: string[], id: string) => (list.includes(id) ? list.filter((x) => x !== id) : [...list, id]);
  const previousStatus = !previous
    ? '관리주기 없음'
    : previous.status === 'complete'
      ? '완료'
      : previous.reopenedAt || context.events.some((e) => e.type === 'reopen')
        ? '완료 후 재개'
        : '진행 중';
  const needsOverride =
    draft.selectedAction !== '' &&
    !(recommendation.recommendation === draft.selectedAction) &&
    (recommendation.recommendation === 'resume' || recommendation.recommendation === 'new');
  const activeNew = draft.selectedAction === 'new' && previous?.status === 'active';

  const validate = (): string | null => {
    if (draft.bodyAreaIds.length === 0 && draft.goalIds.length === 0)
      return '오늘 우선관리 부위 또는 목표를 하나 이상 선택해주세요.';
    if ((draft.bodyAreaIds.includes('other') || draft.goalIds.includes('other')) && draft.otherNote.trim() === '') {
      return '기타 우선관리 내용을 짧게 남겨주세요.';
    }
    if (!draft.state) return '새로운 주의사항을 선택해주세요.';
    if (draft.state !== 'none' && draft.tags.length === 0 && draft.note.trim() === '')
      return '주의 태그를 선택하거나 짧은 메모를 남겨주세요.';
    if (!draft.selectedAction) return '이전 주기 재개 또는 새 주기 시작을 직접 선택해주세요.';
    if (draft.selectedAction === 'resume' && !previous) return '재개할 관리주기가 없습니다. 새 주기를 시작해주세요.';
    if (draft.selectedAction === 'resume' && previous?.status === 'complete' && !draft.completedResumeConfirmed) {
      return '완료 이력을 유지하고 재개한다는 내용을 확인해주세요.';
    }
    if (activeNew && !draft.completeActiveEpisode)
      return '진행 중 주기를 완료하고 새 주기를 시작한다는 내용을 확인해주세요.';
    if (needsOverride && !draft.overrideReasonCode) return '추천과 다른 선택의 사유를 하나 선택해주세요.';
    if (draft.overrideReasonCode === 'other' && draft.overrideReasonNote.trim() === '')
      return '기타 선택 사유를 입력해주세요.';
    if (activeNew && draft.completeReasonCode === 'other' && draft.completeReasonNote.trim() === '')
      return '기타 완료 사유를 입력해주세요.';
    return null;
  };

  const precautionSummary = () =>
    draft.state
      ? [
          `새로운 주의사항: ${label(PRECAUTION_STATES, draft.state)}`,
          ...draft.tags.map((t) => label(PRECAUTION_TAGS, t)),
          draft.note.trim(),
        ]
          .filter(Boolean)
          .join(' · ')
      : '';

  const save = async () => {
    if (saving) return;
    const problem = validate();
    if (problem) return setError(problem);
    if (!db || !actor) return setError('재방문 저장 연결 또는 직원 정보가 아직 준비되지 않았습니다.');
    // The first attempt freezes the candidates; a retry continues with them.
    progress.current ??= {
      intentId: `return-visit-${crypto.randomUUID()}`,
      visit: null,
      cycleDone: false,
      draftDone: false,
      candidates,
    };
    const step = progress.current;
    setSaving(true);
    setError(null);
    try {
      if (!step.visit) {
        const c = props.customer.customer;
        const form = {
          ...emptyIntakeForm(),
          name: str(c.name),
          birth: str(c.birth).replace(/\D/g, ''),
          phone: str(c.phoneNormalized),
          concerns: draft.bodyAreaIds,
          goals: draft.goalIds,
          sectionNotes: {
            basic: '재방문 빠른 체크인',
            concern: [draft.otherNote.trim(), precautionSummary()].filter(Boolean).join(' / '),
            preference: '',
          },
          specialNote: draft.note.trim() || draft.otherNote.trim(),
        };
        const submission = {
          form,
          language: 'ko' as const,
          consultationSnapshot: { schemaVersion: 1 as const, questions: [] },
        };
        const options = {
          customerId,
          customerBasis: { id: customerId, revision: Number(c.revision ?? 0) },
          appointmentSelection: props.appointment,
          intakeRequestId: props.intakeRequestId,
          voiceIntakeDraftId: props.voiceIntakeDraftId,
          intakeKind: 'return-check-in' as const,
        };
        const writer = { actor, deviceId: writeDeviceId() };
        const result = await submitEdit('return-checkin', [submission, options], writer.deviceId, () =>
          saveIntake(db, submission, options, writer),
        );
        if (!result?.visit || !result.customer) throw new Error('생성된 재방문과 고객 정보를 확인하지 못했습니다.');
        if (result.customer.id !== customerId) throw new Error('재방문이 선택 고객과 다른 고객에게 연결되었습니다.');
        step.visit = result.visit;
      }
      if (!step.cycleDone) {
        const cycleRequest = {
          customerId,
          visitId: String(step.visit.id),
          episodeId: draft.selectedAction === 'resume' ? String(previous?.id ?? '') : null,
          intentId: step.intentId,
          selectedAction: draft.selectedAction,
          selectionReasonCode:
            draft.overrideReasonCode || (draft.selectedAction === 'resume' ? 'goal-continuation' : 'new-goal'),
          selectionReasonNote: draft.overrideReasonNote,
          ...(activeNew
            ? {
                completeActiveEpisode: true,
                completeReasonCode: draft.completeReasonCode,
                completeReasonNote: draft.completeReasonNote,
              }
            : {}),
          priorityCare: { bodyAreaIds: draft.bodyAreaIds, goalIds: draft.goalIds, otherNote: draft.otherNote },
          precautions: { state: draft.state, tags: draft.tags, note: draft.note },
          recommendation: {
            recommendation: recommendation.recommendation,
            reasons: recommendation.reasons,
            thresholdDays: recommendation.thresholdDays,
            elapsedDays: recommendation.elapsedDays,
          },
          overrideReasonCode: draft.overrideReasonCode || null,
          overrideReasonNote: draft.overrideReasonNote,
        };
        const writeContext = { actor, deviceId: writeDeviceId() };
        const answer = await submitEdit('return-cycle', [cycleRequest], writeContext.deviceId, () =>
          commitReturnVisitCycle(db, cycleRequest, writeContext),
        );
        if (!answer?.checkIn || !answer.episode)
          throw new Error('저장된 재방문 체크인과 관리주기를 확인하지 못했습니다.');
        step.cycleDone = true;
      }
      const items = draftItems(step.candidates, new Set(draft.selectedProgramCandidateIds));
      if (items.length > 0 && !step.draftDone) {
        const visitId = String(step.visit.id);
        const careDraft: CareDraft = {
          status: 'draft',
          therapistId: actor.id,
          performedCareItems: items,
          expectedRevision: 0,
        };
        const writeContext = { actor, deviceId: writeDeviceId() };
        const saved = await submitEdit('care', [customerId, visitId, careDraft], writeContext.deviceId, () =>
          upsertCareRecord(db, customerId, visitId, careDraft, writeContext),
        );
        if (!saved) throw new Error('선택한 프로그램의 빠른 기록 초안을 확인하지 못했습니다.');
        step.draftDone = true;
      }
      announceLocalChange();
      props.onSaved(customerId, String(step.visit.id));
    } catch (failure) {
      setError(
        [
          '저장하지 못했습니다. 작성한 선택은 그대로 유지됩니다.',
          messageOf(failure, '재방문 체크인을 저장하지 못했습니다.'),
          step.cycleDone ? '관리주기와 체크인은 이미 이 기기에 저장되어 프로그램 초안 저장만 다시 시도합니다.' : '',
        ]
          .filter(Boolean)
          .join(' '),
      );
    } finally {
      setSaving(false);
    }
  };

  const cancel = () => {
    if (
      JSON.stringify(draft) !== JSON.stringify(EMPTY) &&
      !window.confirm('저장하지 않은 재방문 체크인이 있습니다. 버리고 직원 화면으로 돌아갈까요?')
    )
      return;
    props.onCancel();
  };

  const chips = (
    list: ReadonlyArray<[string, string]>,
    chosen: string[],
    onPick: (id: string) => void,
    name: string,
  ) => (
    <div class="qv-chips" role="group" aria-label={name}>
      {list.map(([id, text]) => (
        <button
          type="button"
          key={id}
          class="qv-chip"
          aria-pressed={chosen.includes(id)}
          disabled={locked}
          onClick={() => onPick(id)}
        >
          {text}
        </button>
      ))}
    </div>
  );

  return (
    <div class="qv-intake">
      <header class="qv-intake-head">
        <h1>관리사 재방문 체크인</h1>
        <button type="button" class="qv-ghost" onClick={cancel}>
          고객 선택으로
        </button>
      </header>
      <main class="qv-intake-body">
        <section class="qv-card qv-summary">
          <p class="qv-muted">
            재방문 고객 · 휴대번호 끝 {str(props.customer.customer.phoneNormalized).slice(-4) || '번호 미입력'}
          </p>
          <h2>{props.customer.name}</h2>
          <dl>
            <dt>마지막 방문</dt>
            <dd>
              {lastDate
                ? `${dotted(lastDate)} · ${elapsed !== null ? `${elapsed}일 경과` : '경과일 확인 필요'}`
                : '저장된 방문일이 없습니다'}
            </dd>
            <dt>직전 관리주기</dt>
            <dd>
              {previous
                ? `${previousStatus} · ${dotted(str(previous.startedAt).slice(0, 10))} 시작 · ${context.linkedVisits}회 방문`
                : '첫 관리주기를 시작합니다'}
            </dd>
            <dt>직전 목표·부위</dt>
            <dd>
              {previous
                ? [
                    ...((previous.goals as string[]) ?? []).map((g) => label(GOALS, g)),
                    ...((previous.bodyAreas as string[]) ?? []).map((a) => label(BODY_AREAS, a)),
                  ].join(' · ') || '기록 없음'
                : '관리주기 없음'}
            </dd>
            <dt>고정된 주의·공유메모</dt>
            <dd>
              {context.notes.length > 0
                ? context.notes.map((n) => str(n.text)).join(' / ')
                : '고정된 공유메모가 없습니다.'}
            </dd>
          </dl>
        </section>
        <section class="qv-card">
          <h3>1. 오늘 우선관리</h3>
          {chips(BODY_AREAS, draft.bodyAreaIds, (id) => change({ bodyAreaIds: toggle(draft.bodyAreaIds, id) }), '부위')}
          <div style="height:8px" />
          {chips(GOALS, draft.goalIds, (id) => change({ goalIds: toggle(draft.goalIds, id) }), '목표')}
          {(draft.bodyAreaIds.includes('other') || draft.goalIds.includes('other')) && (
            <label class="qv-field">
              <span>기타 우선관리 *</span>
              <input
                value={draft.otherNote}
                disabled={locked}
                onInput={(e) => change({ otherNote: e.currentTarget.value })}
              />
            </label>
          )}
        </section>
        <section class="qv-card">
          <h3>2. 새로운 주의사항</h3>
          <p class="qv-muted">
            이전 고정메모는 참고만 하며 오늘 답으로 자동 복사하지 않습니다. 묻지 않은 알레르기·관리 선호는 미응답으로
            남깁니다.
          </p>
          {chips(
            PRECAUTION_STATES,
            draft.state ? [draft.state] : [],
            (id) => change(id === 'none' ? { state: id, tags: [], note: '' } : { state: id }),
            '주의사항 상태',
          )}
          {(draft.state === 'present' || draft.state === 'review') && (
            <>
              <div style="height:8px" />
              {chips(PRECAUTION_TAGS, draft.tags, (id) => change({ tags: toggle(draft.tags, id) }), '주의 태그')}
              <label class="qv-field">
                <span>주의 메모</span>
                <input value={draft.note} disabled={locked} onInput={(e) => change({ note: e.currentTarget.value })} />
              </label>
            </>
          )}
        </section>
        <section class="qv-card" aria-label="지난 관리 후보">
          <h3>3. 지난 관리 후보</h3>
          <p class="qv-muted">
            지난 방문의 실제 프로그램은 모두 선택 안 됨으로 시작합니다. 선택한 항목만 새 방문의 빠른 기록 초안에
            저장되며 관리 완료로 처리되지 않습니다.
          </p>
          {loading ? (
            <p class="qv-muted">지난 프로그램을 불러오는 중입니다.</p>
          ) : loadError ? (
            <p class="qv-error">
              지난 프로그램을 불러오지 못했습니다.{' '}
              <button type="button" class="qv-ghost" onClick={reload}>
                다시 시도
              </button>
            </p>
          ) : (
            <>
              {previousCandidates.length === 0 && <p class="qv-muted">지난 방문에서 불러올 프로그램이 없습니다.</p>}
              {candidates.map((candidate, index) => {
                const chosen = draft.selectedProgramCandidateIds.includes(candidate.candidateId);
                const firstDirect = candidate.sourceVisitId === null && candidates[index - 1]?.sourceVisitId !== null;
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
                        disabled={locked}
                        onClick={() =>
                          change({
                            selectedProgramCandidateIds: toggle(
                              draft.selectedProgramCandidateIds,
                              candidate.candidateId,
                            ),
                          })
                        }
                      >
                        {chosen ? '현재 초안에 담음' : '선택 안 됨'}
                      </button>
                    </div>
                  </Fragment>
                );
              })}
              {directCandidates.length === 0 && <p class="qv-muted">직접 선택할 활성 프로그램이 없습니다.</p>}
            </>
          )}
        </section>
        <section class="qv-card" aria-label="관리주기 선택">
          <h3>4. 관리주기 선택</h3>
          <div class="qv-card">
            <p class="qv-muted">관리주기 추천</p>
            <strong>{RECOMMENDATION_TITLES[recommendation.recommendation]}</strong>
            <p class="qv-muted">
              적용 기준 {recommendation.thresholdDays}일 ·{' '}
              {dayLine(recommendation.elapsedDays, recommendation.thresholdDays)}
            </p>
            {recommendation.error && <p class="qv-error">{recommendation.error}</p>}
            {recommendation.reasons.map((r) => (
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
                disabled={locked}
                aria-pressed={draft.selectedAction === 'resume'}
                onClick={() =>
                  previous.status === 'complete'
                    ? setConfirm('resume')
                    : change({
                        selectedAction: 'resume',
                        completedResumeConfirmed: false,
                        completeActiveEpisode: false,
                        overrideReasonCode: '',
                        overrideReasonNote: '',
                      })
                }
              >
                {previous.status === 'complete' ? '완료 주기 재개' : '이전 주기 재개'}
              </button>
            )}
            <button
              type="button"
              class="qv-ghost"
              disabled={locked}
              aria-pressed={draft.selectedAction === 'new'}
              onClick={() =>
                previous?.status === 'active'
                  ? setConfirm('new')
                  : change({
                      selectedAction: 'new',
                      completedResumeConfirmed: false,
                      completeActiveEpisode: false,
                      overrideReasonCode: '',
                      overrideReasonNote: '',
                    })
              }
            >
              {previous ? '새 관리주기 시작' : '첫 관리주기 시작'}
            </button>
          </div>
          {needsOverride && (
            <label class="qv-field">
              <span>추천과 다른 선택 사유 *</span>
              <select
                value={draft.overrideReasonCode}
                disabled={locked}
                onChange={(e) => change({ overrideReasonCode: e.currentTarget.value })}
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
          {draft.overrideReasonCode === 'other' && (
            <label class="qv-field">
              <span>기타 사유 *</span>
              <input
                value={draft.overrideReasonNote}
                disabled={locked}
                onInput={(e) => change({ overrideReasonNote: e.currentTarget.value })}
              />
            </label>
          )}
          {activeNew && (
            <label class="qv-field">
              <span>현재 주기 완료 사유</span>
              <select
                value={draft.completeReasonCode}
                disabled={locked}
                onChange={(e) => change({ completeReasonCode: e.currentTarget.value })}
              >
                {COMPLETION_REASONS.map(([id, text]) => (
                  <option key={id} value={id}>
                    {text}
                  </option>
                ))}
              </select>
            </label>
          )}
          {activeNew && draft.completeReasonCode === 'other' && (
            <label class="qv-field">
              <span>기타 완료 사유 *</span>
              <input
                value={draft.completeReasonNote}
                disabled={locked}
                onInput={(e) => change({ completeReasonNote: e.currentTarget.value })}
              />
            </label>
          )}
        </section>
        {error && (
          <p role="alert" class="qv-error">
            {error}
          </p>
        )}
        <div class="qv-actions">
          <button type="button" class="qv-ghost" onClick={cancel}>
            취소
          </button>
          <button type="button" class="qv-button" disabled={saving} onClick={() => void save()}>
            저장하고 빠른 기록으로
          </button>
        </div>
      </main>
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
            {dotted(str(previous.startedAt).slice(0, 10))} 시작 ·{' '}
            {previous.completedAt ? dotted(str(previous.completedAt).slice(0, 10)) : '진행 중'} · {context.linkedVisits}
            회
          </p>
          <div class="qv-actions">
            <button type="button" class="qv-ghost" onClick={() => setConfirm(null)}>
              취소
            </button>
            <button
              type="button"
              class="qv-button"
              onClick={() => {
                change(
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
    </div>
  );
}
