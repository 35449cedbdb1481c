/**
 * The state and actions of the visit voice dock. The hub's side belongs to one session key
 * (enabled, store, staff member, role, sign-in grant): a new key stops playback and reads the
 * list again, an action whose key changed while it ran ends in "VOICE_AUTH_REQUIRED", and a
 * locked window reads, plays and sends nothing. What the dock shows and what was typed in it
 * belong to the staff member whose work the window holds: a lock keeps them for the same staff
 * member's unlock, and only another staff member (or store or role) starts from nothing.
 * Actions run one at a time and reload the list afterwards.
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import { ClientError } from '../../base/errors';
import { deviceId as localDeviceId } from '../../data/localKeys';
import {
  BIND_PENDING,
  DELETED,
  POLICY_SAVED,
  bindIntentOf,
  checkDeletePreview,
  checkDeleteReceipt,
  checkPolicy,
  deleteQuestion,
  deleteReasonProblem,
  mergePages,
  policyFromForm,
  type RetentionMode,
} from '../../data/voiceActions';
import { checkListPage, voiceErrorText, type VoiceListPage, type VoiceSegment } from '../../data/voiceRecords';
import {
  APPLIED_CONFIRMED,
  APPLIED_PENDING_PC,
  OTHER_VISIT_QUESTION,
  appliedReceiptMatches,
  applyVoiceSummary,
  checkConfirmed,
  summaryRefOf,
  voiceFailure,
  VoiceCheckError,
} from '../../data/voiceSummary';
import {
  voiceDeleteApply,
  voiceDeletePreview,
  voiceList,
  voicePolicy,
  voiceStatus,
  voiceSync,
  voiceUpdate,
} from '../../native/commands/devices';
import { clinicDatabase } from '../../state/clinicDatabase';
import { currentHost } from '../../state/host';
import { session, useWorkActor } from '../../state/session';
import { submitEdit } from '../../state/storageJournal';
import { useStore } from '../../state/store';
import { bindIntakeRecording, bindIntakeRecordings, voiceBindPending, voiceDockBusy } from '../../state/voiceTransfer';
import { playSegment, type PlayerHandle } from './voicePlayer';

export const DRAFT_SAVED = '요약 초안을 저장했습니다. 아직 관리기록에 반영하지 않았습니다.';
export const CHANGED_ELSEWHERE =
  '다른 기기에서 이 구간을 변경했습니다. 입력 중인 초안은 유지하며 최신 내용을 덮어쓰지 않습니다.';
export const REREAD_QUESTION = '이 입력 초안을 버리고 최신 저장 내용을 다시 읽을까요?';

export interface LocalText {
  text: string;
  /** The server revision the text was based on. */
  base: number;
}

export interface VoiceDockProps {
  customerId: string;
  customerName: string;
  visitId: string | null;
  mainWindow: boolean;
}

const errorText = (error: unknown) =>
  error instanceof ClientError ? voiceErrorText(error.code) : voiceErrorText('VOICE_REQUEST_FAILED');

/** A failure's text: the client's own checks carry theirs, every other code gets the dock's table. */
const failureText = (error: unknown) =>
  error instanceof VoiceCheckError || (error instanceof ClientError && error.code.startsWith('STORAGE_EDIT_'))
    ? error.message
    : errorText(error);

export function useVoiceDock(props: VoiceDockProps) {
  const native = currentHost().native;
  const { actor } = useStore(session);
  const holder = useWorkActor();
  const { database } = useStore(clinicDatabase);
  const enabled = Boolean(native && actor?.id);
  const workKey = JSON.stringify([native, holder?.storeId ?? null, holder?.id ?? null, holder?.role ?? null]);
  const key = JSON.stringify([
    enabled,
    actor?.storeId ?? null,
    actor?.id ?? null,
    actor?.role ?? null,
    actor?.authGrantId ?? null,
  ]);
  const keyRef = useRef(key);
  keyRef.current = key;

  const [page, setPage] = useState<VoiceListPage | null>(null);
  const [error, setErrorState] = useState<string | null>(null);
  // Whether the error shown is a failed read of the list: only that one is cleared by a later
  // read (the 10-second refresh, the one after an action); a message about the user's own input
  // or action stays until the user acts again.
  const listError = useRef(false);
  const setError = (text: string | null, fromList = false) => {
    listError.current = fromList && text !== null;
    setErrorState(text);
  };
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [texts, setTexts] = useState<Record<string, LocalText>>({});
  const [playing, setPlaying] = useState<string | null>(null);
  const bindFailed = useStore(voiceBindPending);
  const busyRef = useRef(false);
  const loading = useRef(false);
  const moreLoaded = useRef(false);
  const player = useRef<PlayerHandle | null>(null);

  const stopPlayback = () => {
    if (player.current) player.current.stopped = true;
    player.current = null;
    setPlaying(null);
  };

  /** Throws when the session changed since `started`. */
  const guard = (started: string) => {
    if (keyRef.current !== started) throw voiceFailure('VOICE_AUTH_REQUIRED');
  };

  const load = async () => {
    if (!enabled || loading.current) return;
    const started = keyRef.current;
    loading.current = true;
    try {
      const [, list] = await Promise.all([voiceStatus(), voiceList({ limit: 50 })]);
      const fresh = checkListPage(list);
      guard(started);
      setPage((current) =>
        current && moreLoaded.current ? { ...mergePages(current, fresh), nextCursor: current.nextCursor } : fresh,
      );
      if (listError.current) setError(null);
    } catch (failure) {
      if (keyRef.current === started) setError(errorText(failure), true);
    } finally {
      loading.current = false;
    }
  };

  const act = async (work: (started: string) => Promise<void>) => {
    if (busyRef.current || !enabled) return;
    const started = keyRef.current;
    busyRef.current = true;
    voiceDockBusy.set(true);
    setBusy(true);
    try {
      await work(started);
      guard(started);
      setError(null);
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      busyRef.current = false;
      voiceDockBusy.set(false);
      setBusy(false);
    }
    await load();
  };

  // Another staff member's work starts from nothing.
  useEffect(() => {
    setPage(null);
    setTexts({});
    setError(null);
    setNotice(null);
    moreLoaded.current = false;
  }, [workKey]);

  // A new session key stops playback and reads the list; a locked window reads nothing.
  useEffect(() => {
    stopPlayback();
    if (!enabled) return;
    void load();
    const visible = () => document.visibilityState === 'visible';
    const timer = setInterval(() => {
      if (visible() && !busyRef.current) void load();
    }, 10_000);
    // The transfer itself runs in the main window's shell while the program runs.
    const onVisibility = () => {
      if (visible()) void load();
    };
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      clearInterval(timer);
      document.removeEventListener('visibilitychange', onVisibility);
      stopPlayback();
    };
  }, [key, props.mainWindow]);

  // Once per session key the main window binds the staff member's saved intake recordings.
  useEffect(() => {
    if (!enabled || !props.mainWindow || !database || !actor) return;
    const started = keyRef.current;
    void bindIntakeRecordings(database, actor, () => keyRef.current === started).then(() => {
      if (keyRef.current === started) void load();
    });
  }, [key, props.mainWindow, database]);

  const recordingOf = (segment: VoiceSegment) => page?.recordings.find((r) => r.recordingId === segment.recordingId);
  const localOf = (segment: VoiceSegment): LocalText =>
    texts[segment.segmentId] ?? { text: segment.summaryDraft ?? '', base: segment.revision };
  const changedElsewhere = (segment: VoiceSegment) => {
    const local = texts[segment.segmentId];
    return Boolean(local && segment.revision > local.base && local.text !== (segment.summaryDraft ?? ''));
  };
  const conflicted = (segment: VoiceSegment) =>
    Boolean(segment.confirmedSummaryId) && localOf(segment).text !== (segment.summaryDraft ?? '');
  const dropLocal = (segmentId: string) =>
    setTexts((current) => {
      const { [segmentId]: _dropped, ...rest } = current;
      return rest;
    });

  const actions = {
    reload: () => void load(),
    more: () =>
      void act(async (started) => {
        if (!page?.nextCursor) return;
        const older = checkListPage(await voiceList({ limit: 50, cursor: page.nextCursor }));
        guard(started);
        moreLoaded.current = true;
        setPage((current) => (current ? mergePages(current, older) : older));
      }),
    sync: () => void act(async () => void (await voiceSync())),
    type: (segment: VoiceSegment, text: string) =>
      setTexts((current) => ({ ...current, [segment.segmentId]: { text, base: localOf(segment).base } })),
    reread: (segment: VoiceSegment) => {
      if (window.confirm(REREAD_QUESTION)) dropLocal(segment.segmentId);
    },
    saveDraft: (segment: VoiceSegment) =>
      void act(async (started) => {
        const local = localOf(segment);
        const answer = (await voiceUpdate({
          action: 'draft',
          segmentId: segment.segmentId,
          expectedRevision: local.base,
          text: local.text,
        })) as { revision?: unknown } | null;
        guard(started);
        const revision = typeof answer?.revision === 'number' ? answer.revision : local.base;
        setTexts((current) => ({ ...current, [segment.segmentId]: { text: local.text, base: revision } }));
        setNotice(DRAFT_SAVED);
      }),
    apply: (segment: VoiceSegment, label: string) => {
      const scope = recordingOf(segment)?.scope;
      if (!scope || scope.kind !== 'visit' || !database || !actor) return;
      const otherVisit = scope.customerId !== props.customerId || scope.visitId !== props.visitId;
      if (otherVisit && !window.confirm(label + OTHER_VISIT_QUESTION)) return;
      const who = actor;
      void act(async (started) => {
        const local = localOf(segment);
        let confirmed = segment;
        if (!segment.confirmedSummaryId) {
          const answer = await voiceUpdate({
            action: 'confirm',
            segmentId: segment.segmentId,
            expectedRevision: local.base,
            text: local.text,
          });
          confirmed = checkConfirmed(segment, answer, local.text);
        } else if (local.text !== segment.summaryDraft) {
          throw voiceFailure('VOICE_SUMMARY_CONFLICT');
        }
        guard(started);
        const target = { customerId: scope.customerId, visitId: scope.visitId };
        const ref = summaryRefOf(confirmed, who.id);
        const deviceId = who.deviceId ?? localDeviceId();
        const applied = await submitEdit('voice-summary', [target, ref], deviceId, () =>
          applyVoiceSummary(database, target, ref, { actor: who, deviceId }),
        );
        guard(started);
        dropLocal(segment.segmentId);
        try {
          const answer = await voiceUpdate({
            action: 'mark_applied',
            segmentId: segment.segmentId,
            expectedRevision: confirmed.revision,
            summaryId: applied.summaryId,
            appliedRecordId: applied.careRecordId,
            appliedAt: applied.appliedAt,
          });
          setNotice(appliedReceiptMatches(answer, confirmed, applied) ? APPLIED_CONFIRMED : APPLIED_PENDING_PC);
        } catch {
          setNotice(APPLIED_PENDING_PC);
        }
      });
    },
    protect: (segment: VoiceSegment) =>
      void act(async () => {
        await voiceUpdate({
          action: 'protect',
          segmentId: segment.segmentId,
          expectedRevision: segment.revision,
          protected: !segment.protected,
        });
        setNotice(null);
      }),
    /** Deletes one segment's audio; answers the reason's problem instead when it may not be sent. */
    remove: (segment: VoiceSegment, reason: string, done: () => void) => {
      const problem = segment.protected ? voiceErrorText('VOICE_SEGMENT_PROTECTED') : deleteReasonProblem(reason);
      if (problem) {
        setError(problem);
        return;
      }
      void act(async (started) => {
        const targets = [{ segmentId: segment.segmentId, expectedRevision: segment.revision }];
        const preview = checkDeletePreview(await voiceDeletePreview({ segments: targets, reason }), targets, reason);
        guard(started);
        if (!window.confirm(deleteQuestion([segment]))) return;
        checkDeleteReceipt(await voiceDeleteApply({ previewId: preview.previewId, confirmed: true }), preview, targets);
        if (playing === segment.segmentId) stopPlayback();
        setNotice(DELETED);
        done();
      });
    },
    /** Saves the policy of new recordings; `done` runs once the hub took it. */
    savePolicy: (mode: RetentionMode, days: string, done?: () => void) => {
      const policy = policyFromForm(mode, days);
      if (typeof policy === 'string') {
        setError(policy);
        return;
      }
      void act(async () => {
        await voicePolicy(policy);
        setNotice(POLICY_SAVED);
        done?.();
      });
    },
    retryBind: (segment: VoiceSegment) => {
      const scope = recordingOf(segment)?.scope;
      if (!scope || scope.kind !== 'intake_draft' || !database || !actor) return;
      const who = actor;
      void act(async (started) => {
        try {
          const intent = await bindIntentOf(database, scope.intakeDraftId, who);
          await bindIntakeRecording(database, intent, () => keyRef.current === started);
          voiceBindPending.set(false);
        } catch (failure) {
          voiceBindPending.set(true);
          throw failure;
        }
      });
    },
    togglePlay: (segment: VoiceSegment) => {
      const wasPlaying = playing === segment.segmentId;
      stopPlayback();
      if (wasPlaying) return;
      const handle: PlayerHandle = { stopped: false };
      player.current = handle;
      setPlaying(segment.segmentId);
      playSegment(segment, handle)
        .catch((failure) => setError(errorText(failure)))
        .finally(() => {
          if (player.current === handle) {
            player.current = null;
            setPlaying(null);
          }
        });
    },
  };

  return {
    enabled,
    native,
    page,
    policy: checkPolicy(page?.policy),
    error,
    notice,
    busy,
    playing,
    bindNotice: bindFailed ? BIND_PENDING : null,
    recordingOf,
    localOf,
    changedElsewhere,
    conflicted,
    actions,
  };
}

export type VoiceDockState = ReturnType<typeof useVoiceDock>;
