/**
 * The chart page's workspace of one customer for one staff member: the stored chart
 * records merged with the drafts kept on the device, the drafts written back after
 * every change, and the save of the changed records.
 */
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { ClientError } from '../../base/errors';
import { subscribe } from '../../data/broadcast';
import type { ClinicDatabase } from '../../data/clinicDb';
import {
  changeContent,
  isDirty,
  isKept,
  isNotePending,
  redoDraft,
  sameContent,
  toWorkspaceRecord,
  undoDraft,
  type DraftContent,
  type StoredRecord,
  type WorkspaceRecord,
} from '../../data/chart/document';
import { defaultMacros, readMacros, type Macro } from '../../data/chart/macros';
import {
  applyDrafts,
  draftsValue,
  mergeStored,
  heldDrafts,
  notebookKey,
  readDrafts,
  saveNotebook,
  type NotebookOwner,
} from '../../data/chart/notebook';
import { saveChartDrafts } from '../../data/chart/draftWrites';
import { chartBasis, readChartReading, saveChartDocument, type ChartActor } from '../../data/chart/store';
import { submitEdit } from '../../state/storageJournal';
import { messageOf } from '../work/clinic';

export const RESTORED_NOTICE = '이 기기에 보관한 작성 중 내용을 복구했습니다.';
export const LOAD_FAILED = '보관한 초안을 열지 못했습니다. 기존 자료를 지우지 않고 다시 확인해 주세요.';
export const DRAFT_WRITE_FAILED =
  '초안을 기기에 보관하지 못했습니다. 다시 저장하거나, 전체 종료에서 보관 상태를 확인해 주세요.';
export const SAVE_DRAFT_FAILED = '초안 보관에 실패했습니다. 앱을 닫지 말고 저장을 다시 눌러 주세요.';
export const SAVE_FAILED_DEFAULT = '저장하지 못했습니다. 입력은 이 기기에 보관했습니다.';

export type DraftSaveState = 'saved' | 'saving' | 'failed';

export interface WorkspaceInputs {
  db: ClinicDatabase | null;
  customerId: string | null;
  actor: ChartActor | null;
  owner: NotebookOwner;
  deviceId: string | null;
  origin: 'pc' | 'mobile';
  /** Records whose use was stopped for the customer. */
  stopped: ReadonlySet<string>;
  /** False until the restrictions have been read. */
  stoppedKnown: boolean;
  /** Why the window has no clinic database, once opening it failed. */
  storageError?: unknown;
  onSaved?: (customerId: string) => void;
  /**
   * Called at once with the records an edit made, before the page draws again: the window's
   * unsaved state (the exit probe reads it) follows without waiting for the drawing.
   */
  onEdited?: (records: WorkspaceRecord[]) => void;
}

export interface SaveOutcome {
  notice: string;
  conflicts: string[];
}

/** The one notice after a save, in the order the chart page gives them. */
export function saveNotice(stored: number, conflict: boolean, failed: boolean, pendingNotes: number): string {
  let text = '';
  if (stored > 0) text = `${stored}건 이 기기에 저장했습니다.`;
  else if (conflict) text = '겹친 수정은 원문 확인 후 저장할 수 있습니다.';
  else if (failed) text = '저장하지 못한 입력은 초안으로 이 기기에 보관했습니다.';
  else if (pendingNotes === 0) text = '새로 저장할 내용이 없습니다.';
  if (pendingNotes > 0) text = `${text}${text ? ' ' : ''}배치 전 그림 메모 ${pendingNotes}건은 초안으로 보관했습니다.`;
  return text;
}

interface DraftWrites {
  issued: number;
  settled: number;
  stored: string;
  running: Promise<boolean> | null;
  waiting: {
    records: WorkspaceRecord[];
    number: number;
    done: Promise<boolean>;
    resolve: (done: Promise<boolean>) => void;
  } | null;
}

export function useChartWorkspace(inputs: WorkspaceInputs) {
  const { db, customerId, actor } = inputs;
  const [records, setRecords] = useState<WorkspaceRecord[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [activeId, setActiveId] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [draftState, setDraftState] = useState<DraftSaveState>('saved');
  const [saving, setSaving] = useState(false);
  const [macros, setMacros] = useState<Macro[]>(defaultMacros);
  const [conflicts, setConflicts] = useState<string[]>([]);
  const [reload, setReload] = useState(0);
  const [visits, setVisits] = useState<Map<string, Record<string, unknown>>>(new Map());
  const recordsRef = useRef(records);
  recordsRef.current = records;
  // The draft writes: changes asked (issued) and written (settled), the text last stored, the write
  // running and the one waiting for it.
  const writes = useRef<DraftWrites>({ issued: 0, settled: 0, stored: '', running: null, waiting: null });
  const held = useRef<unknown[]>([]);
  const stoppedKey = [...inputs.stopped].sort().join(',');
  const inputsRef = useRef(inputs);
  inputsRef.current = inputs;
  // Whether a save runs and whether another was asked for meanwhile: kept outside the render, so
  // two presses before the page draws again do not start two saves of the same records.
  const saveRuns = useRef({ running: false, again: false });

  const draftKey = useMemo(() => {
    try {
      return customerId ? notebookKey('drafts', inputs.owner, customerId) : null;
    } catch {
      return null;
    }
  }, [customerId, inputs.owner.staffId, inputs.owner.deviceId, inputs.owner.realmId, inputs.owner.windowLabel]);
  const macroKey = useMemo(() => {
    try {
      return notebookKey('macros', inputs.owner, null);
    } catch {
      return null;
    }
  }, [inputs.owner.staffId, inputs.owner.deviceId, inputs.owner.realmId]);

  const editable = loaded && actor?.authenticated === true && draftKey !== null;

  const readStored = async (database: ClinicDatabase, customer: string, keys: string[] = []) => {
    const reading = await readChartReading(database, customer, keys);
    const map = new Map(reading.visits.map((visit) => [String(visit.id), visit]));
    return { all: reading.records, visits: map, notebooks: reading.notebooks };
  };
  /** The records whose use is not stopped, by the restrictions known now. */
  const unstopped = (all: StoredRecord[]) => all.filter((record) => !inputsRef.current.stopped.has(String(record.id)));

  /** Writes the drafts of `next` now; `number` is the last change it holds. */
  const writeNow = (database: ClinicDatabase, key: string, next: WorkspaceRecord[], number: number) => {
    const built = draftsValue(next);
    // Drafts of records whose use was stopped stay on the device, out of the workspace.
    const value = { ...built, records: [...built.records, ...held.current] };
    const text = JSON.stringify(value);
    return submitEdit('chart-draft', [key, value], inputsRef.current.deviceId ?? '', () =>
      saveChartDrafts(database, key, value),
    ).then(
      () => {
        writes.current.settled = number;
        writes.current.stored = text;
        return true;
      },
      () => {
        writes.current.settled = number;
        return false;
      },
    );
  };

  /**
   * Keeps the drafts of `next` on the device. One write runs at a time: the changes made while it
   * runs are written together right after it, from the records of the last of them (keys typed
   * faster than a write do not each wait for a write of their own, nor draw the page twice). The
   * answer: whether the write holding `next` (or a later change) stored it.
   */
  const writeDrafts = (next: WorkspaceRecord[]): Promise<boolean> => {
    const database = inputsRef.current.db;
    if (!database || !draftKey) return Promise.resolve(false);
    const queue = writes.current;
    const number = ++queue.issued;
    setDraftState('saving');
    if (queue.waiting) {
      queue.waiting.records = next;
      queue.waiting.number = number;
      return queue.waiting.done;
    }
    const key = draftKey;
    const start = (records: WorkspaceRecord[], last: number): Promise<boolean> => {
      const done = writeNow(database, key, records, last).then((ok) => {
        const following = queue.waiting;
        if (following) {
          queue.waiting = null;
          following.resolve(start(following.records, following.number));
        } else {
          queue.running = null;
          if (queue.settled === queue.issued) setDraftState(ok ? 'saved' : 'failed');
        }
        return ok;
      });
      queue.running = done;
      return done;
    };
    if (!queue.running) return start(next, number);
    let resolve: (done: Promise<boolean>) => void = () => undefined;
    const done = new Promise<boolean>((settle) => (resolve = settle));
    queue.waiting = { records: next, number, done, resolve };
    return done;
  };

  // Opening: the stored records, the kept drafts and the macros are read while the page first
  // renders (a read changes nothing, so it starts before the page is painted), beside the
  // restrictions; nothing shows before the restrictions are known and applied, so a stopped
  // record never shows. They are applied as soon as both are there, without waiting for a paint.
  const opening = useMemo(() => {
    if (!db || !customerId || !draftKey) return null;
    const reading = readStored(db, customerId, macroKey ? [draftKey, macroKey] : [draftKey]);
    // A failed reading is told once the restrictions are known, below.
    reading.catch(() => undefined);
    return reading;
  }, [db, customerId, draftKey, reload, stoppedKey]);

  useLayoutEffect(() => {
    setLoaded(false);
    setLoadError(null);
    setRecords([]);
    setActiveId(null);
    setNotice(null);
    setConflicts([]);
    const reading = opening;
    if (!reading && inputs.storageError) setLoadError(messageOf(inputs.storageError, LOAD_FAILED));
    if (!reading || !inputs.stoppedKnown) return;
    let current = true;
    (async () => {
      const { all, visits: map, notebooks } = await reading;
      if (!current) return;
      const stored = unstopped(all);
      const merged = mergeStored([], stored, (record) => toWorkspaceRecord(record, (id) => map.get(id)));
      const [notebook, macroValue = null] = notebooks;
      const kept = readDrafts(notebook, inputsRef.current.stopped);
      held.current = heldDrafts(notebook, inputsRef.current.stopped);
      const { records: next, rewrite } = applyDrafts(merged, kept);
      setVisits(map);
      setRecords(next);
      setMacros(macroValue === null ? defaultMacros() : readMacros(macroValue));
      writes.current.stored = JSON.stringify(draftsValue(next));
      if (rewrite) void writeDrafts(next);
      const restored = next.find((record) => !record.legacy && record.origin === inputs.origin && isKept(record));
      if (restored) {
        setActiveId(restored.id);
        setNotice(RESTORED_NOTICE);
      }
      setLoaded(true);
    })().catch(() => {
      if (current) setLoadError(LOAD_FAILED);
    });
    return () => {
      current = false;
    };
  }, [opening, inputs.stoppedKnown, inputs.storageError]);

  // Drafts not yet stored when the window became editable again (a write refused or failed while
  // it was locked) are written then.
  useEffect(() => {
    if (editable && writes.current.stored !== JSON.stringify(draftsValue(recordsRef.current)))
      void writeDrafts(recordsRef.current);
  }, [editable]);

  // Records changed by other windows (or the synchronisation) merge into the workspace.
  useEffect(() => {
    if (!db || !customerId || !loaded) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const refresh = async () => {
      const { all, visits: map } = await readStored(db, customerId);
      const stored = unstopped(all);
      setVisits(map);
      const before = recordsRef.current;
      const wasKept = new Set(before.filter(isKept).map((record) => record.id));
      const next = mergeStored(before, stored, (record) => toWorkspaceRecord(record, (id) => map.get(id)));
      setRecords(next);
      if (next.some((record) => wasKept.has(record.id) && !isKept(record))) void writeDrafts(next);
    };
    const stop = subscribe((message) => {
      if (message.kind !== 'data' && message.kind !== 'sync') return;
      if (message.database !== null && message.database !== db.name) return;
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => void refresh().catch(() => undefined), 120);
    });
    return () => {
      stop();
      if (timer) clearTimeout(timer);
    };
  }, [db, customerId, loaded]);

  const update = (id: string, change: (record: WorkspaceRecord) => WorkspaceRecord) => {
    if (!editable) return;
    const next = recordsRef.current.map((record) => (record.id === id && !record.legacy ? change(record) : record));
    recordsRef.current = next;
    setRecords(next);
    void writeDrafts(next);
    inputsRef.current.onEdited?.(next);
  };

  const setContent = (
    id: string,
    content: DraftContent | ((previous: DraftContent) => DraftContent),
    group: string | null = null,
  ) =>
    update(id, (record) => {
      const next = typeof content === 'function' ? content(record.draft.content) : content;
      if (sameContent(next, record.draft.content)) return record;
      return { ...record, draft: changeContent(record.draft, next, group) };
    });

  const addRecords = (next: WorkspaceRecord[]) => {
    recordsRef.current = next;
    setRecords(next);
    void writeDrafts(next);
    inputsRef.current.onEdited?.(next);
  };

  /** Saves the edited records; a save asked for while one runs (Ctrl+S again) follows it. */
  const save = async (): Promise<SaveOutcome | null> => {
    if (!editable || !inputsRef.current.db || !customerId) return null;
    if (saveRuns.current.running) {
      saveRuns.current.again = true;
      return null;
    }
    saveRuns.current.running = true;
    let outcome: SaveOutcome | null;
    try {
      outcome = await saveOnce();
    } finally {
      saveRuns.current.running = false;
    }
    const again = saveRuns.current.again;
    saveRuns.current.again = false;
    // What was edited while the save ran is saved by the save asked for meanwhile, as long as the
    // page still shows the same customer.
    const edited = recordsRef.current.some((record) => isDirty(record) && !inputsRef.current.stopped.has(record.id));
    if (again && edited && inputsRef.current.customerId === customerId) return (await save()) ?? outcome;
    return outcome;
  };

  const saveOnce = async (): Promise<SaveOutcome | null> => {
    const database = inputsRef.current.db;
    if (!database || !customerId) return null;
    setSaving(true);
    setError(null);
    try {
      const snapshot = recordsRef.current;
      const dirty = snapshot.filter((record) => isDirty(record) && !inputsRef.current.stopped.has(record.id));
      const drafted = await writeDrafts(snapshot);
      if (!drafted) {
        setError(SAVE_DRAFT_FAILED);
        return { notice: SAVE_DRAFT_FAILED, conflicts: [] };
      }
      let stored = 0;
      let failed = false;
      const conflicted: string[] = [];
      for (const copy of dirty) {
        if (copy.remoteDeleted || (copy.saved && copy.saved.revision !== copy.draft.baseRevision)) {
          conflicted.push(copy.id);
          continue;
        }
        try {
          const input = {
            recordId: copy.id,
            visitId: copy.visitId,
            expectedRevision: copy.draft.baseRevision,
            document: { date: copy.date, blocks: copy.draft.content.blocks },
            annotationsByView: copy.draft.content.drawings,
            origin: copy.origin === 'mobile' ? ('mobile' as const) : ('pc' as const),
          };
          const identity = { actor: inputsRef.current.actor, deviceId: inputsRef.current.deviceId };
          const saved = await submitEdit(
            'chart',
            [customerId, input],
            identity.deviceId ?? '',
            () => saveChartDocument(database, customerId, input, identity),
            { chartBasis: chartBasis(input.recordId, input.expectedRevision) },
          );
          stored++;
          const fresh = toWorkspaceRecord(saved, (id) => visits.get(id));
          const next = recordsRef.current.map((record) => {
            if (record.id !== copy.id) return record;
            if (sameContent(record.draft.content, copy.draft.content)) {
              fresh.draft.pendingDrawingText = record.draft.pendingDrawingText;
              return fresh;
            }
            return {
              ...record,
              saved: fresh.saved,
              history: fresh.history,
              draft: { ...record.draft, baseline: fresh.draft.baseline, baseRevision: fresh.draft.baseRevision },
            };
          });
          recordsRef.current = next;
          setRecords(next);
        } catch (failure) {
          failed = true;
          const code = failure instanceof ClientError ? failure.code : '';
          if (code === 'STALE_REVISION') conflicted.push(copy.id);
          setError(failure instanceof ClientError && failure.message ? failure.message : SAVE_FAILED_DEFAULT);
        }
      }
      await writeDrafts(recordsRef.current);
      if (stored > 0) inputsRef.current.onSaved?.(customerId);
      const pendingNotes = recordsRef.current.filter(isNotePending).length;
      const text = saveNotice(stored, conflicted.length > 0, failed, pendingNotes);
      setNotice(text || null);
      setConflicts(conflicted);
      return { notice: text, conflicts: conflicted };
    } finally {
      setSaving(false);
    }
  };

  const saveMacros = async (next: Macro[]): Promise<boolean> => {
    if (!db || !macroKey) return false;
    try {
      await saveNotebook(db, macroKey, next);
      setMacros(next);
      return true;
    } catch {
      return false;
    }
  };

  /** True when the last draft write finished, no save runs and the stored drafts equal the current ones. */
  const settled = () =>
    writes.current.settled === writes.current.issued &&
    !saving &&
    writes.current.stored === JSON.stringify(draftsValue(recordsRef.current));

  return {
    records,
    loaded,
    loadError,
    editable,
    activeId,
    setActiveId,
    notice,
    setNotice,
    error,
    draftState,
    saving,
    macros,
    saveMacros,
    conflicts,
    setConflicts,
    visits,
    retryLoad: () => setReload((count) => count + 1),
    update,
    setContent,
    addRecords,
    undo: (id: string) => update(id, (record) => ({ ...record, draft: undoDraft(record.draft) })),
    redo: (id: string) => update(id, (record) => ({ ...record, draft: redoDraft(record.draft) })),
    save,
    writeDrafts: () => writeDrafts(recordsRef.current),
    settled,
  };
}

export type ChartWorkspace = ReturnType<typeof useChartWorkspace>;
