/**
 * The hub's edit lease on one stored record (a chart session, a care record): the lease
 * operations (one at a time, a newer one voiding the outcome of older ones), the refreshes
 * every 10 seconds, the separate local draft kept while the lease is held or lost, and the
 * review of a kept draft against the latest record. The page hands in the record kind's
 * draft rules, its current draft and record and the setters the lease may change them with.
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import type { ClinicDatabase } from '../../data/clinicDb';
import type { Difference } from '../../data/chart/detailed';
import { type StoredRecord } from '../../data/chart/document';
import {
  EDIT_MESSAGES,
  ackMatchesHead,
  afterRefresh,
  beforeSave,
  editFence,
  editRequest,
  passFailed,
  readSnapshot,
  sameSession,
  stillOwned,
  type EditAction,
  type EditMode,
  type Lease,
  type Resource,
  type Snapshot,
} from '../../data/chart/editSession';
import { saveSeparateDraft } from '../../data/chart/draftWrites';
import { submitEdit } from '../../state/storageJournal';
import { hubEditSession } from '../../native/commands/hub';
import { session, workActor, type Actor } from '../../state/session';
import { useStore } from '../../state/store';
import { requestCustomerSync, syncActivity } from '../../state/syncRequests';
import { ackWaitLine, customerAck, type CustomerAck } from '../../data/sync/customerAck';
import { seoulDateTime } from '../../data/seoul';

export const REVIEW_FAILED =
  'PC 최신 기록을 확인하지 못했습니다. 초안은 이 기기에 보관되어 있습니다. 연결 후 다시 비교해주세요.';
export const REVIEW_LEASE_CHANGED = '작성권이 바뀌었습니다. 창을 닫고 다시 비교해주세요.';

const ACK_WAIT_MS = 20_000;
const ACK_POLL_MS = 500;

/** The customer's acknowledgement once ready, or the last one read when the wait ends. */
async function waitForAck(database: ClinicDatabase, customerId: string, mine: () => boolean): Promise<CustomerAck> {
  const deadline = Date.now() + ACK_WAIT_MS;
  for (;;) {
    const ack = await customerAck(database, customerId);
    if (ack.ready || Date.now() >= deadline || !mine()) return ack;
    await new Promise((resolve) => setTimeout(resolve, ACK_POLL_MS));
  }
}

/** What the lease needs to know of one record kind's drafts. */
export interface LeaseRecordKind<D> {
  /** The clinic database store the records live in. */
  store: string;
  /** The editor draft made from a stored record (or from none). */
  draftOf(record: StoredRecord | null): D;
  /** Equal for drafts that hold the same input. */
  signature(draft: D): string;
  /** The fields where a kept draft differs from the latest record, labelled for the review. */
  differences(latest: StoredRecord | null, kept: D): Difference[];
  /** Shown when a save under the lease is not yet confirmed by the hub. */
  savedNotConfirmed: string;
  /** Shown when a save kept the input as the separate draft instead of writing the record. */
  separateSaved: string;
}

/**
 * What a save may do: write the record (under the lease's fence while a session is active),
 * or not write it because the input went to the separate draft (`kept` false when even that
 * could not be stored; the page's message then already says why).
 */
export type SaveCheck =
  { write: true; fence: Record<string, unknown> | null } | { write: false; kept: boolean; message: string | null };

export interface LeaseContext<D extends object> {
  kind: LeaseRecordKind<D>;
  database: ClinicDatabase | null;
  actor: Actor | null;
  deviceId: string;
  windowLabel: string;
  customerId: string;
  resource: Resource | null;
  recordId: string | null;
  draftKey: string | null;
  sessionActive: boolean;
  loaded: boolean;
  draft: D;
  baseline: string;
  stored: StoredRecord | null;
  setStored: (record: StoredRecord | null) => void;
  setDraft: (draft: D) => void;
  setBaseline: (signature: string) => void;
  setMessage: (message: string | null) => void;
}

export function useEditLease<D extends object>(context: LeaseContext<D>) {
  const { kind, database, actor, deviceId, resource, recordId, draftKey, sessionActive, loaded } = context;
  const { draft, baseline, stored, setStored, setDraft, setBaseline, setMessage } = context;
  const { draftOf, signature } = kind;
  const props = { windowLabel: context.windowLabel, customerId: context.customerId };
  const [mode, setMode] = useState<EditMode>('view');
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [busy, setBusy] = useState(false);
  const [waiting, setWaiting] = useState(false);
  const [draftStoredAt, setDraftStoredAt] = useState<string | null>(null);
  const [keptDraft, setKeptDraft] = useState<{ draft: D; updatedAt: string } | null>(null);
  const [separateSignature, setSeparateSignature] = useState<string | null>(null);
  /** What of the customer held the hub's acknowledgement when the lease or a save last waited for it. */
  const [ackHeldBy, setAckHeldBy] = useState<string | null>(null);
  const [review, setReview] = useState<{
    rows: Difference[];
    lease: Lease;
    latest: StoredRecord | null;
    problem: string | null;
  } | null>(null);
  const own = useRef<Lease | null>(null);
  const sequence = useRef(0);
  const running = useRef<Promise<void> | null>(null);

  // The staff member whose work the page holds: every request and draft belongs to them. While
  // the window is locked the page keeps their input and their lease as it is; the lease is asked
  // about, renewed and written under only while they are signed in (`live`), so a lock stops the
  // refreshes and the same staff member's unlock resumes them where they stopped.
  const identity = {
    realmId: actor?.realmId ?? null,
    deviceId: actor?.deviceId ?? null,
    staffId: actor?.id ?? null,
  };
  const live = sameSession(identity, useStore(session).actor);

  const ask = async (action: EditAction, acknowledged?: string | null): Promise<Snapshot | null> => {
    if (!resource) return null;
    // The window's session must still be this staff member on this realm and device.
    if (!actor || !sameSession(identity, session.get().actor)) {
      throw new ClientError('EDIT_SESSION_FAILED', EDIT_MESSAGES.sessionCheck);
    }
    const answer = await hubEditSession({
      ...editRequest(resource, action, own.current, acknowledged),
      realmId: actor.realmId ?? null,
      deviceId,
      staffId: actor.id,
      windowId: props.windowLabel,
    });
    return readSnapshot(answer);
  };

  /**
   * Runs one lease operation; a newer one makes the outcome of older ones void. A background
   * refresh asked for while another operation runs returns the running one instead, so the
   * timer never voids an acquire still waiting for the hub's acknowledgement. Only an operation
   * the user started makes the page busy: a refresh leaves the record editable while it asks the
   * hub, so a press or a key in that moment is not refused (its answer may still turn the page to
   * the separate draft, which keeps the input).
   */
  const operate = (work: (mine: () => boolean) => Promise<void>, background = false): Promise<void> => {
    if (background && running.current) return running.current;
    const task = run(work, background);
    running.current = task;
    void task.finally(() => {
      if (running.current === task) running.current = null;
    });
    return task;
  };

  const run = async (work: (mine: () => boolean) => Promise<void>, background: boolean) => {
    const number = ++sequence.current;
    const mine = () => number === sequence.current;
    if (!background) setBusy(true);
    try {
      await work(mine);
    } catch (failure) {
      if (mine()) {
        setMode('local');
        setMessage(failure instanceof ClientError && failure.message ? failure.message : EDIT_MESSAGES.busyFailed);
      }
    } finally {
      if (mine() && !background) setBusy(false);
    }
  };

  /**
   * Draft operations keep to the staff member and PC connection they were made for. A draft kept on
   * this device is the held work's, written whatever the lock (keys typed just before it keep theirs).
   */
  const pairedUnchanged = () => {
    if (sameSession(identity, workActor())) return true;
    setMessage(EDIT_MESSAGES.pairedChanged);
    return false;
  };

  const storeSeparateDraft = async (value: D): Promise<boolean> => {
    if (!database || !draftKey) {
      setMessage(EDIT_MESSAGES.draftIdentity);
      return false;
    }
    if (!pairedUnchanged()) return false;
    const previous = await loadNotebookEntry(draftKey);
    const now = new Date();
    const key = draftKey;
    const input = {
      draft: value,
      baseRecord: stored,
      expectedDraftRevision: typeof previous?.draftRevision === 'number' ? previous.draftRevision : 0,
    };
    await submitEdit('edit-draft', [key, input], deviceId, () => saveSeparateDraft(database, key, input, { now }));
    setDraftStoredAt(seoulDateTime(now));
    setSeparateSignature(signature(value));
    return true;
  };

  // A separate draft kept earlier is offered, never merged or applied on its own.
  useEffect(() => {
    if (!draftKey || !sessionActive || !pairedUnchanged()) return;
    let current = true;
    loadNotebookEntry(draftKey).then(
      (entry) => {
        if (current && entry && isRecord(entry.draft) && typeof entry.updatedAt === 'string') {
          setKeptDraft({ draft: entry.draft as unknown as D, updatedAt: entry.updatedAt });
        }
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [draftKey, sessionActive]);

  const loadNotebookEntry = async (key: string) => {
    if (!database) return null;
    const entry = await database.run('syncMeta', 'readonly', (tx) => tx.objectStore('syncMeta').get(key));
    return isRecord(entry) ? entry : null;
  };

  const refresh = () =>
    operate(async (mine) => {
      let answer: Snapshot | null = null;
      try {
        answer = await ask(mode === 'editing' ? 'heartbeat' : 'presence');
      } catch {
        answer = null;
      }
      if (!mine()) return;
      const next = afterRefresh(mode, own.current, answer, waiting);
      if (answer) setSnapshot(answer);
      setMode(next.mode);
      if (next.message) setMessage(next.message);
      if (next.acquire) void acquire();
    }, true);

  /**
   * After taking `lease`: synchronises the customer, then the lease must still be this
   * device's (same id and generation) and the device's acknowledgement must match the hub's
   * head of the record, so that editing starts from the hub's latest revision. An
   * acknowledgement that changes while the synchronisation runs is checked again.
   */
  const confirmLatest = async (lease: Lease, mine: () => boolean): Promise<boolean> => {
    if (!database) return false;
    const since = new Date().toISOString();
    const staffId = session.get().actor?.id ?? null;
    // Every run the window reports while the lease waits is looked at: a later device-wide run
    // replaces the latest activity before the next poll could see the customer's run fail.
    let failed = passFailed(syncActivity.get(), props.customerId, since);
    const stop = syncActivity.subscribe((activity) => {
      failed ||= passFailed(activity, props.customerId, since);
    });
    try {
      if (requestCustomerSync(props.customerId) === false) {
        throw new ClientError('EDIT_SESSION_FAILED', EDIT_MESSAGES.syncFailed);
      }
      return await waitForLatest(lease, mine, () => {
        if ((session.get().actor?.id ?? null) !== staffId) {
          throw new ClientError('EDIT_SESSION_FAILED', EDIT_MESSAGES.staffSwitched);
        }
        if (failed) throw new ClientError('EDIT_SESSION_FAILED', EDIT_MESSAGES.syncFailed);
      });
    } finally {
      stop();
    }
  };

  /** Polls until the acknowledgement matches the hub's head under `lease`; `check` throws to stop the wait. */
  const waitForLatest = async (lease: Lease, mine: () => boolean, check: () => void): Promise<boolean> => {
    if (!database) return false;
    const deadline = Date.now() + ACK_WAIT_MS;
    let checked: string | null = null;
    for (;;) {
      const ack = await customerAck(database, props.customerId);
      if (!mine()) return false;
      check();
      const seen = JSON.stringify(ack);
      if (ack.ready && seen !== checked) {
        checked = seen;
        const beat = await ask('heartbeat');
        if (!mine() || !stillOwned(beat, lease)) return false;
        if (ackMatchesHead(ack, beat?.head ?? null)) return true;
      }
      if (Date.now() >= deadline) {
        setAckHeldBy(ackWaitLine(ack.waiting));
        return false;
      }
      await new Promise((resolve) => setTimeout(resolve, ACK_POLL_MS));
    }
  };

  const acquire = () =>
    operate(async (mine) => {
      if (signature(draft) !== baseline) await storeSeparateDraft(draft);
      const answer = await ask('acquire');
      if (!mine()) return;
      setSnapshot(answer);
      if (!answer || answer.state !== 'owned' || !answer.lease) {
        setMode('view');
        return;
      }
      own.current = answer.lease;
      const latestHere = await confirmLatest(answer.lease, mine);
      if (!mine()) return;
      if (!latestHere) {
        setMode('local');
        setMessage(EDIT_MESSAGES.notLatest);
        return;
      }
      const latest = recordId && database ? await database.readOne<StoredRecord>(kind.store, recordId) : null;
      if (!mine()) return;
      const next = draftOf(latest ?? stored);
      setStored(latest ?? stored);
      setDraft(next);
      setBaseline(signature(next));
      setWaiting(false);
      setAckHeldBy(null);
      setMode('editing');
      setMessage(null);
    });

  /** Takes the lease to read the latest record and lists where the kept draft differs from it. */
  const compareKept = () =>
    operate(async (mine) => {
      if (!keptDraft || !database || !recordId) return;
      let lease: Lease | null = null;
      try {
        const answer = await ask('acquire');
        if (answer?.state === 'owned' && answer.lease) {
          own.current = answer.lease;
          if (await confirmLatest(answer.lease, mine)) lease = answer.lease;
        }
        if (mine() && answer) setSnapshot(answer);
      } catch {
        lease = null;
      }
      if (!mine()) return;
      if (!lease) {
        setMessage(REVIEW_FAILED);
        return;
      }
      const latest = (await database.readOne<StoredRecord>(kind.store, recordId)) ?? null;
      if (!mine()) return;
      const rows = kind.differences(latest, keptDraft.draft);
      setReview({ rows, lease, latest, problem: null });
    });

  /** Leaves the review with the latest record in the editor, or with the kept draft over it. */
  const closeReview = (applyDraft: boolean) =>
    operate(async (mine) => {
      if (!review) return;
      if (applyDraft) {
        let check: Snapshot | null = null;
        try {
          check = await ask('heartbeat');
        } catch {
          check = null;
        }
        if (!mine()) return;
        if (!stillOwned(check, review.lease)) {
          setReview({ ...review, problem: REVIEW_LEASE_CHANGED });
          return;
        }
      }
      const base = draftOf(review.latest);
      setStored(review.latest);
      setBaseline(signature(base));
      setDraft(applyDraft && keptDraft ? { ...keptDraft.draft } : base);
      setMode('editing');
      setReview(null);
      setMessage(null);
    });

  const requestHandoff = () =>
    operate(async (mine) => {
      const answer = await ask('request-handoff');
      if (!mine()) return;
      setSnapshot(answer);
      setWaiting(true);
      setMessage(EDIT_MESSAGES.waiting);
    });

  // Lease refreshes: at start, every 10 seconds while visible, and when the page comes back; none
  // while the window is locked, and one at once when its staff member unlocks it again.
  useEffect(() => {
    if (!sessionActive || !live) return;
    void refresh();
    const timer = setInterval(() => {
      if (globalThis.document.visibilityState === 'visible') void refresh();
    }, 10_000);
    const again = () => void refresh();
    window.addEventListener('online', again);
    globalThis.document.addEventListener('visibilitychange', again);
    return () => {
      clearInterval(timer);
      window.removeEventListener('online', again);
      globalThis.document.removeEventListener('visibilitychange', again);
    };
  }, [sessionActive, live, mode, waiting]);

  // While the lease is held or lost, every change is also kept as the separate draft.
  useEffect(() => {
    if (!sessionActive || !loaded || signature(draft) === baseline) return;
    if (mode !== 'editing' && mode !== 'local') return;
    void storeSeparateDraft(draft).catch(() => undefined);
  }, [draft]);

  /**
   * Hands the record over once the hub has acknowledged this device's save: the
   * customer is synchronised, and the release names the acknowledged operation.
   */
  const release = () =>
    operate(async (mine) => {
      requestCustomerSync(props.customerId);
      const ack = database ? await waitForAck(database, props.customerId, mine) : null;
      if (!mine()) return;
      if (!ack?.ready || !ack.acknowledgedOperationId) {
        setAckHeldBy(ack ? ackWaitLine(ack.waiting) : null);
        setMessage(EDIT_MESSAGES.handoffNotAcked);
        return;
      }
      const answer = await ask('release', ack.acknowledgedOperationId);
      if (!mine()) return;
      own.current = null;
      setSnapshot(answer);
      setMode('view');
      setMessage(null);
    });

  /**
   * After a save under an active edit session: once the hub has acknowledged the
   * customer, the separate draft is removed when it holds exactly what was saved.
   */
  const settleSaved = async (saved: D) => {
    if (!database) return;
    requestCustomerSync(props.customerId);
    const ack = await waitForAck(database, props.customerId, () => true);
    setAckHeldBy(ackWaitLine(ack.waiting));
    if (!ack.ready) {
      setMessage(kind.savedNotConfirmed);
      return;
    }
    if (!draftKey || !pairedUnchanged()) return;
    const key = draftKey;
    const removed = await database.run('syncMeta', 'readwrite', async (tx) => {
      const store = tx.objectStore('syncMeta');
      const entry = await store.get(key);
      if (!isRecord(entry) || !isRecord(entry.draft)) return false;
      if (signature(entry.draft as unknown as D) !== signature(saved)) return false;
      await store.delete(key);
      return true;
    });
    if (removed) {
      setSeparateSignature(null);
      setDraftStoredAt(null);
      setKeptDraft(null);
    }
  };

  /**
   * The check before a save of `value`. While editing, a heartbeat must show the lease still
   * this device's; a lease that is lost, held elsewhere or not reachable turns the page to the
   * separate draft, and `value` is kept there instead of overwriting another device's work.
   */
  const checkSave = async (value: D): Promise<SaveCheck> => {
    if (!sessionActive) return { write: true, fence: null };
    // A save belongs to the signed-in staff member: none while the window is locked or another
    // staff member signed in, and no draft in its place either.
    if (!sameSession(identity, session.get().actor)) {
      setMessage(EDIT_MESSAGES.pairedChanged);
      return { write: false, kept: false, message: null };
    }
    let answer: Snapshot | null | 'failed' = null;
    if (mode === 'editing') {
      try {
        answer = await ask('heartbeat');
      } catch {
        answer = 'failed';
      }
    }
    const check = beforeSave(mode, own.current, answer);
    if (check.mode !== mode) setMode(check.mode);
    if (check.fence && own.current) {
      return { write: true, fence: editFence(own.current, { deviceId, staffId: actor?.id ?? '' }) };
    }
    if (!(await storeSeparateDraft(value))) return { write: false, kept: false, message: null };
    const text = kind.separateSaved;
    return { write: false, kept: true, message: check.message ? `${check.message} ${text}` : text };
  };

  /** Leaves every running operation's outcome void and writes the separate draft from now on. */
  const goLocal = (kept?: D) => {
    sequence.current++;
    setBusy(false);
    setMode('local');
    if (kept) setDraft({ ...kept });
  };

  return {
    mode,
    setMode,
    snapshot,
    busy,
    waiting,
    draftStoredAt,
    keptDraft,
    review,
    separateSignature,
    ackHeldBy,
    own,
    ask,
    storeSeparateDraft,
    acquire,
    requestHandoff,
    compareKept,
    closeReview,
    goLocal,
    release,
    checkSave,
    settleSaved,
  };
}

export type EditLease<D extends object> = ReturnType<typeof useEditLease<D>>;
