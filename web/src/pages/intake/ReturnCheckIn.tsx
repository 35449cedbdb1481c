/**
 * "관리사 재방문 체크인": today's priority care and new precautions of a returning
 * customer, the cycle recommendation beside staff's own choice, and the save in
 * steps (visit, then cycle) that a retry continues where it stopped.
 */
import { useMemo, useRef, useState } from 'preact/hooks';
import type { AppointmentRecord } from '../../data/appointments/link';
import { CLINIC_SETTINGS_ID, withSettingsDefaults } from '../../data/clinicSettings';
import { daysBetween } from '../../data/customers/common';
import { saveIntake } from '../../data/customers/intake';
import type { CustomerRow } from '../../data/customers/list';
import { emptyIntakeForm } from '../../data/customers/questions';
import { commitReturnVisitCycle } from '../../data/care/cycles';
import {
  directProgramCandidates,
  draftItems,
  previousProgramCandidates,
  uniqueCandidates,
  type ProgramCandidate,
} from '../../data/care/candidates';
import { upsertCareRecord, type CareDraft } from '../../data/care/history';
import { safeRecommendation } from '../../data/care/recommend';
import { EPISODE_STATUS_LABELS, episodeLabels, episodeMilestone, episodeStatus } from '../../data/care/episodeView';
import {
  BODY_AREAS,
  CHECK_IN_LABELS,
  EMPTY_CHECK_IN,
  GOALS,
  PRECAUTION_STATES,
  PRECAUTION_TAGS,
  checkInProblem,
  dotted,
  label,
  precautionSummary,
  type CheckInDraft,
} from '../../data/care/checkIn';
import { NOTE_CATEGORIES } from '../../data/care/notes';
import { CycleChoice } from './CycleChoice';
import { ProgramCandidates } from './ProgramCandidates';
import { announceLocalChange, messageOf, useClinic, useRecords, writeDeviceId, type AnyRecord } from '../work/clinic';
import { submitEdit } from '../../state/storageJournal';
import { businessDay, seoulDate } from '../../data/seoul';
import { recordedDraftId } from './draftRecording';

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
  const [draft, setDraft] = useState<CheckInDraft>(EMPTY_CHECK_IN);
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
  const change = (patch: Partial<CheckInDraft>) => {
    if (locked) return;
    setError(null);
    progress.current = null;
    setDraft((d) => ({ ...d, ...patch }));
  };
  const toggle = (list: string[], id: string) => (list.includes(id) ? list.filter((x) => x !== id) : [...list, id]);
  const previousStatus = previous ? EPISODE_STATUS_LABELS[episodeStatus(previous, context.events)] : '관리주기 없음';
  const needsOverride =
    draft.selectedAction !== '' &&
    !(recommendation.recommendation === draft.selectedAction) &&
    (recommendation.recommendation === 'resume' || recommendation.recommendation === 'new');
  const activeNew = draft.selectedAction === 'new' && previous?.status === 'active';

  const validate = () => checkInProblem(draft, previous, needsOverride, activeNew);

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
            concern: [draft.otherNote.trim(), precautionSummary(draft)].filter(Boolean).join(' / '),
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
          voiceIntakeDraftId: await recordedDraftId(props.voiceIntakeDraftId),
          intakeKind: 'return-check-in' as const,
        };
        const writer = { actor, deviceId: writeDeviceId() };
        const result = await submitEdit('intake', [submission, options], writer.deviceId, () =>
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
      JSON.stringify(draft) !== JSON.stringify(EMPTY_CHECK_IN) &&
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
                ? `${previousStatus} · ${dotted(businessDay(previous.startedAt))} 시작 · ${context.linkedVisits}회 방문`
                : '첫 관리주기를 시작합니다'}
            </dd>
            <dt>직전 목표·부위</dt>
            <dd>
              {previous ? episodeLabels(previous).join(' · ') || '기록 없음' : '관리주기 없음'}
              {previous && <span class="qv-muted qv-milestone">{episodeMilestone(previous)}</span>}
            </dd>
            <dt>고정된 주의·공유메모</dt>
            <dd>
              {context.notes.length > 0
                ? context.notes.map((n) => `${label(NOTE_CATEGORIES, str(n.category))} · ${str(n.text)}`).join(' / ')
                : '고정된 공유메모가 없습니다.'}
            </dd>
          </dl>
        </section>
        <section class="qv-card">
          <h3>1. 오늘 우선관리</h3>
          {chips(
            BODY_AREAS,
            draft.bodyAreaIds,
            (id) => change({ bodyAreaIds: toggle(draft.bodyAreaIds, id) }),
            CHECK_IN_LABELS.bodyAreas,
          )}
          <div style="height:8px" />
          {chips(GOALS, draft.goalIds, (id) => change({ goalIds: toggle(draft.goalIds, id) }), CHECK_IN_LABELS.goals)}
          {(draft.bodyAreaIds.includes('other') || draft.goalIds.includes('other')) && (
            <label class="qv-field">
              <span>{CHECK_IN_LABELS.otherNote} *</span>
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
            CHECK_IN_LABELS.precautionState,
          )}
          {(draft.state === 'present' || draft.state === 'review') && (
            <>
              <div style="height:8px" />
              {chips(
                PRECAUTION_TAGS,
                draft.tags,
                (id) => change({ tags: toggle(draft.tags, id) }),
                CHECK_IN_LABELS.precautionTags,
              )}
              <label class="qv-field">
                <span>{CHECK_IN_LABELS.precautionNote}</span>
                <input value={draft.note} disabled={locked} onInput={(e) => change({ note: e.currentTarget.value })} />
              </label>
            </>
          )}
        </section>
        <ProgramCandidates
          loading={loading}
          loadError={loadError}
          reload={reload}
          candidates={candidates}
          previousCount={previousCandidates.length}
          directCount={directCandidates.length}
          selected={draft.selectedProgramCandidateIds}
          locked={locked}
          onToggle={(id) => change({ selectedProgramCandidateIds: toggle(draft.selectedProgramCandidateIds, id) })}
        />
        <CycleChoice
          draft={draft}
          change={change}
          locked={locked}
          previous={previous}
          recommendation={recommendation}
          needsOverride={needsOverride}
          activeNew={activeNew}
          linkedVisits={context.linkedVisits}
        />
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
    </div>
  );
}
