/**
 * The chart notebook: what the chart page keeps on the device per staff member —
 * the unsaved records of a customer ("drafts") and the staff member's phrases
 * ("macros") — in `syncMeta`, never synchronised; and how stored records and kept
 * drafts merge into the page's workspace.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import type { ClinicDatabase } from '../clinicDb';
import { isKept, sameContent, type StoredRecord, type WorkspaceRecord } from './document';

export const NOTEBOOK_PREFIX = 'chart-notebook:v1:';
export const NOTEBOOK_AUTH_REQUIRED = {
  code: 'STAFF_AUTH_REQUIRED',
  message: '로그인한 직원과 기기를 확인해 주세요. 초안은 그대로 보관됩니다.',
} as const;
export const WORK_WINDOW_INVALID = {
  code: 'WORK_WINDOW_INVALID',
  message: '업무 창을 확인하지 못했습니다. 기존 작성 내용은 유지됩니다.',
} as const;

export type NotebookScope = 'drafts' | 'macros';

export interface NotebookOwner {
  realmId: string | null;
  storeId: string | null;
  staffId: string | null;
  authenticated: boolean;
  deviceId: string | null;
  windowLabel: string;
}

const WORK_WINDOW = /^work-[a-z]+$/;

export function notebookKey(scope: NotebookScope, owner: NotebookOwner, customerId: string | null): string {
  if (!owner.authenticated || !owner.staffId || !owner.deviceId || (scope === 'drafts' && !customerId)) {
    throw new ClientError(NOTEBOOK_AUTH_REQUIRED.code, NOTEBOOK_AUTH_REQUIRED.message);
  }
  if (owner.windowLabel !== 'main' && !WORK_WINDOW.test(owner.windowLabel)) {
    throw new ClientError(WORK_WINDOW_INVALID.code, WORK_WINDOW_INVALID.message);
  }
  const parts: string[] = [
    scope,
    owner.realmId || 'local',
    owner.storeId ?? '',
    owner.staffId,
    owner.deviceId,
    scope === 'drafts' ? (customerId as string) : '',
  ];
  if (scope === 'drafts' && owner.windowLabel !== 'main') parts.push(owner.windowLabel);
  return NOTEBOOK_PREFIX + JSON.stringify(parts);
}

export async function loadNotebook(db: ClinicDatabase, key: string): Promise<unknown> {
  const entry = await db.run('syncMeta', 'readonly', (tx) => tx.objectStore('syncMeta').get(key));
  return notebookValue(entry);
}

/** The value a stored notebook entry holds, or null. */
export function notebookValue(entry: unknown): unknown {
  return isRecord(entry) ? entry.value : null;
}

export async function saveNotebook(
  db: ClinicDatabase,
  key: string,
  value: unknown,
  now: Date = new Date(),
): Promise<void> {
  await db.run('syncMeta', 'readwrite', (tx) =>
    tx.objectStore('syncMeta').put({ id: key, value, localOnly: true, updatedAt: now.toISOString() }),
  );
}

export interface DraftsValue {
  version: 1;
  records: WorkspaceRecord[];
}

/** The drafts value of a workspace: its kept records without history, undo steps or group. */
export function draftsValue(records: WorkspaceRecord[]): DraftsValue {
  return {
    version: 1,
    records: records
      .filter((record) => !record.preview && isKept(record))
      .map((record) => ({
        ...structuredClone(record),
        history: [],
        draft: { ...structuredClone(record.draft), undo: [], redo: [], undoGroup: null },
      })),
  };
}

export function readDrafts(value: unknown, stopped: ReadonlySet<string> = new Set()): WorkspaceRecord[] {
  if (!isRecord(value) || value.version !== 1 || !Array.isArray(value.records)) return [];
  return (value.records as WorkspaceRecord[]).filter(
    (record) => isRecord(record) && typeof record.id === 'string' && isRecord(record.draft) && !stopped.has(record.id),
  );
}

/**
 * The kept drafts of records whose use was stopped, exactly as the notebook holds
 * them: they stay on the device, out of the workspace, and go back into every
 * later write of the drafts.
 */
export function heldDrafts(value: unknown, stopped: ReadonlySet<string>): unknown[] {
  if (stopped.size === 0 || !isRecord(value) || !Array.isArray(value.records)) return [];
  return (value.records as unknown[]).filter((record) => isRecord(record) && stopped.has(String(record.id)));
}

const deleted = (record: StoredRecord) =>
  record.deletedAt !== null && record.deletedAt !== undefined && record.deletedAt !== '';

const revisionOf = (record: StoredRecord | null | undefined) =>
  typeof record?.revision === 'number' ? record.revision : 0;

/**
 * Merges stored chart records into the workspace. A deleted record is dropped unless
 * the local copy holds unsaved work (then it stays, marked `remoteDeleted`); an older
 * stored revision is skipped; otherwise the stored record replaces the local copy,
 * but a local copy with unsaved work that differs keeps its draft and takes only the
 * stored copy and history. A clean local copy keeps its pending picture note.
 */
export function mergeStored(
  workspace: WorkspaceRecord[],
  stored: StoredRecord[],
  toRecord: (record: StoredRecord) => WorkspaceRecord,
): WorkspaceRecord[] {
  const byId = new Map(workspace.map((record) => [record.id, record]));
  for (const record of stored) {
    const local = byId.get(record.id);
    const keeps = local !== undefined && isKept(local);
    if (deleted(record)) {
      if (local && keeps) byId.set(record.id, { ...local, remoteDeleted: true });
      else byId.delete(record.id);
      continue;
    }
    if (local?.saved && revisionOf(record) < revisionOf(local.saved)) continue;
    const incoming = toRecord(record);
    if (local && keeps && (incoming.legacy || !sameContent(local.draft.content, incoming.draft.content))) {
      byId.set(record.id, { ...local, saved: incoming.saved, history: incoming.history, remoteDeleted: false });
      continue;
    }
    if (local) incoming.draft.pendingDrawingText = local.draft.pendingDrawingText;
    byId.set(record.id, incoming);
  }
  return [...byId.values()];
}

/**
 * Puts kept drafts over the workspace: a draft replaces the record of its id (a draft
 * whose content equals the record's gives only its pending picture note) and keeps the
 * workspace record's saved copy when there is one. `rewrite` tells that a draft kept as
 * dirty is clean now (its saved revision caught up), so the drafts must be written again.
 */
export function applyDrafts(
  workspace: WorkspaceRecord[],
  drafts: WorkspaceRecord[],
): { records: WorkspaceRecord[]; rewrite: boolean } {
  const byId = new Map(workspace.map((record) => [record.id, record]));
  let rewrite = false;
  for (const draft of drafts) {
    const current = byId.get(draft.id);
    if (current && sameContent(current.draft.content, draft.draft.content)) {
      byId.set(draft.id, {
        ...current,
        draft: { ...current.draft, pendingDrawingText: draft.draft.pendingDrawingText },
      });
    } else {
      byId.set(draft.id, {
        ...draft,
        saved: current?.saved ?? draft.saved,
        history: current?.history ?? draft.history,
      });
    }
    if (!isKept(byId.get(draft.id) as WorkspaceRecord)) rewrite = true;
  }
  return { records: [...byId.values()], rewrite };
}
