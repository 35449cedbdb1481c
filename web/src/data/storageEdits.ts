/**
 * The edit journal of external storage ("das" mode): every business write is first
 * staged encrypted on the PC by the desktop program, then applied to the clinic
 * database, then acknowledged, so a write survives a drive that disappears in the
 * middle. Outside "das" every write runs directly and the journal answers empty.
 *
 * The transport (the storage commands) and the page operations are handed in; the
 * journal holds no DOM. Every staging, apply and acknowledgement of one database runs
 * inside the workspace lock "das-new-edits", so windows never interleave them.
 */
import { ClientError } from '../base/errors';
import { isRecord } from '../base/records';
import type { ClinicDatabase } from './clinicDb';
import type { WriteActor } from './customers/common';
import { readCommit, REPLAY_MESSAGES, STORAGE_EDIT_ACK_MISMATCH, type StorageReceipt } from './editReplay';
import { withWorkspaceLock } from './workspaceLock';

export const STORAGE_EDIT_AUTH_REQUIRED = 'STORAGE_EDIT_AUTH_REQUIRED';
export const STORAGE_EDIT_PENDING = 'STORAGE_EDIT_PENDING';
export const STORAGE_EDIT_INVALID = 'STORAGE_EDIT_INVALID';
export const STORAGE_EDIT_CUSTOMER_CLEANUP = 'STORAGE_EDIT_CUSTOMER_CLEANUP';

export const JOURNAL_MESSAGES = Object.freeze({
  context: '현재 직원과 저장 위치를 확인해주세요.',
  receipt: REPLAY_MESSAGES.receipt,
  pending:
    '새 작성분을 이 PC에 암호화해 보관했습니다. 아직 DAS에 반영되지 않았습니다. 연결을 복구한 뒤 반영 상태를 확인해주세요.',
  redacted: REPLAY_MESSAGES.redacted,
  cleanupRetain: '고객정보 정리 대상의 처리 현황을 확인해주세요.',
});

export const EDIT_LOCK_SCOPE = 'das-new-edits';

export interface StorageEdit {
  id: string;
  kind: string;
  payload: { args: unknown[]; deviceId: string } & Record<string, unknown>;
  database: string;
  actorId: string;
  storeId: string;
  windowId: string;
  createdAt: string;
}

export interface JournalItem {
  edit: StorageEdit;
  receipt: StorageReceipt;
  state?: string;
  customerDataRequestCleanup?: { state?: string; requestId?: unknown } | null;
}

export type JournalNotice =
  | { state: 'applied'; id?: string; count?: number }
  | { state: 'pending'; id: string; code: string; message?: string }
  | { state: 'retained'; id: string }
  | { state: 'cleanup_pending'; id: string; code: string };

export interface JournalContext {
  database: ClinicDatabase | null;
  actor: WriteActor | null;
  /** Throws when the page's sign-in is no longer the current one. */
  checkSession?: () => void;
}

export interface OperationContext {
  actor: WriteActor;
  deviceId: string;
  now: Date;
  receipt: StorageReceipt;
  /** The edit's payload, with the bases of the records it was written against. */
  payload?: Record<string, unknown>;
  /** True when a staged edit is applied again later (a replay), not at its submit. */
  replay?: boolean;
}

/** A page operation run by kind: writes its records and the applied-edit marker in one transaction. */
export type EditOperation = (database: ClinicDatabase, args: unknown[], context: OperationContext) => Promise<unknown>;

export interface JournalTransport {
  /** True when the clinic data lives on external storage (available and mode "das"). */
  externalStorage(): Promise<boolean>;
  /** `desktop_storage_edit` with `input`; rejects with the native payload. */
  edit(input: { action: string } & Record<string, unknown>): Promise<unknown>;
}

/** The desktop program's edit kind of each page operation (`storageEditKinds.json`). */
export type OperationKinds = Readonly<Record<string, string>>;

export interface JournalOptions {
  transport: JournalTransport;
  operations: Readonly<Record<string, EditOperation>>;
  /**
   * The program accepts a fixed list of edit kinds: an operation listed here under another
   * kind is staged as that kind and names itself in the payload's `operation`. An operation
   * not listed is its own kind.
   */
  kinds?: OperationKinds;
  windowId: () => string;
  notify?: (notice: JournalNotice) => void;
  /** Runs `task` under the workspace lock of (database, scope). */
  lock?: <T>(database: string, task: () => Promise<T>) => Promise<T>;
  newId?: () => string;
  now?: () => Date;
  /** A failed apply of these operations that the ledger rules refused is retained, not left pending. */
  retainedRejection?: (operation: string, error: unknown) => boolean;
}

export interface StorageJournal {
  /** Runs the page operation `operation` through the journal (directly outside external storage). */
  submit<T>(
    operation: string,
    payload: StorageEdit['payload'],
    context: JournalContext,
    directWrite: () => Promise<T>,
  ): Promise<T>;
  replay(context: JournalContext): Promise<{ applied: number; pending: number }>;
  inspect(context: JournalContext): Promise<{ items: JournalItem[]; retained: JournalItem[] }>;
  retain(item: JournalItem, context: JournalContext): Promise<void>;
  /** Forgets the cached storage mode (after a restart or a move). */
  reset(): void;
}

const DRAFT_KINDS = new Set(['chart-draft', 'edit-draft']);

/** Whether `operation` keeps a staff member's draft on this device (not a record of the shop). */
export function isDraftOperation(operation: string): boolean {
  return DRAFT_KINDS.has(operation);
}

function codeOf(error: unknown): string {
  return isRecord(error) && typeof error.code === 'string' ? error.code : '';
}

/** The pending notice of a failed apply: the failure's code and, when it has one, its own text. */
function pendingNotice(id: string, cause: unknown): JournalNotice {
  const code = codeOf(cause);
  const message = code && cause instanceof Error && cause.message ? { message: cause.message } : {};
  return { state: 'pending', id, code: code || STORAGE_EDIT_PENDING, ...message };
}

/** The receipt a staging answers, checked; else STORAGE_EDIT_ACK_MISMATCH. */
export function checkReceipt(value: unknown): StorageReceipt {
  if (
    !isRecord(value) ||
    typeof value.id !== 'string' ||
    !/^[0-9A-Fa-f-]{36}$/.test(value.id) ||
    typeof value.digest !== 'string' ||
    !/^[0-9a-f]{64}$/.test(value.digest) ||
    typeof value.workspaceId !== 'string' ||
    !/^[0-9a-f]{32}$/.test(value.workspaceId)
  ) {
    throw new ClientError(STORAGE_EDIT_ACK_MISMATCH, JOURNAL_MESSAGES.receipt);
  }
  return { id: value.id, digest: value.digest, workspaceId: value.workspaceId, status: String(value.status ?? '') };
}

function requireContext(context: JournalContext): { database: ClinicDatabase; actor: WriteActor } {
  const { database, actor } = context;
  if (
    !database ||
    database.invalidation ||
    !actor ||
    actor.authenticated !== true ||
    typeof actor.id !== 'string' ||
    actor.id === '' ||
    typeof actor.storeId !== 'string' ||
    actor.storeId === ''
  ) {
    throw new ClientError(STORAGE_EDIT_AUTH_REQUIRED, JOURNAL_MESSAGES.context);
  }
  context.checkSession?.();
  return { database, actor };
}

function belongs(edit: StorageEdit, database: ClinicDatabase, actor: WriteActor): boolean {
  return edit.database === database.name && edit.actorId === actor.id && edit.storeId === actor.storeId;
}

/** The program's edit kind of `operation`. */
export function operationKind(kinds: OperationKinds, operation: string): string {
  return Object.hasOwn(kinds, operation) ? kinds[operation] : operation;
}

/**
 * The page operation an edit runs: the one its payload's `operation` names when that
 * operation is staged under the edit's kind, else the kind itself; null when the payload
 * names an operation of another kind, or the kind is an operation staged as another kind.
 */
export function editOperation(edit: StorageEdit, kinds: OperationKinds = {}): string | null {
  const named = isRecord(edit.payload) ? edit.payload.operation : undefined;
  if (named === undefined) return operationKind(kinds, edit.kind) === edit.kind ? edit.kind : null;
  return typeof named === 'string' && named !== edit.kind && operationKind(kinds, named) === edit.kind ? named : null;
}

/** Runs the page operation the edit names, with the edit's device and time. */
export function applyEdit(
  operations: Readonly<Record<string, EditOperation>>,
  database: ClinicDatabase,
  edit: StorageEdit,
  receipt: StorageReceipt,
  actor: WriteActor,
  kinds: OperationKinds = {},
  replay = false,
): Promise<unknown> {
  if (!belongs(edit, database, actor)) return Promise.reject(new Error(STORAGE_EDIT_AUTH_REQUIRED));
  const payload = edit.payload as unknown;
  if (!isRecord(payload) || !Array.isArray(payload.args) || typeof payload.deviceId !== 'string' || !payload.deviceId) {
    return Promise.reject(new Error(STORAGE_EDIT_INVALID));
  }
  const name = editOperation(edit, kinds);
  const operation = name !== null && Object.hasOwn(operations, name) ? operations[name] : undefined;
  if (!operation) return Promise.reject(new Error(STORAGE_EDIT_INVALID));
  return operation(database, payload.args, {
    actor,
    deviceId: payload.deviceId,
    now: new Date(edit.createdAt),
    receipt,
    payload,
    replay,
  });
}

function itemsOf(answer: unknown): JournalItem[] {
  return isRecord(answer) && Array.isArray(answer.items) ? (answer.items as JournalItem[]) : [];
}

export function createStorageJournal(options: JournalOptions): StorageJournal {
  const notify = options.notify ?? (() => undefined);
  const lock =
    options.lock ??
    (<T>(database: string, task: () => Promise<T>) => withWorkspaceLock(database, EDIT_LOCK_SCOPE, task));
  const newId = options.newId ?? (() => crypto.randomUUID());
  const now = options.now ?? (() => new Date());
  const retainedRejection = options.retainedRejection ?? (() => false);
  const kinds = options.kinds ?? {};
  // Edits staged but not yet acknowledged, by the key of what was asked: a repeat of a failed
  // submit reuses the same edit (id and time), so the desktop program sees one edit.
  const kept = new Map<string, StorageEdit>();
  let external: Promise<boolean> | null = null;
  let replaying: Promise<{ applied: number; pending: number }> | null = null;

  const isExternal = () => {
    external ??= options.transport.externalStorage().catch((error) => {
      external = null;
      throw error;
    });
    return external;
  };

  /** Apply, read back and acknowledge; true once acknowledged. */
  async function applyAndAcknowledge(
    database: ClinicDatabase,
    edit: StorageEdit,
    receipt: StorageReceipt,
    actor: WriteActor,
    replay: boolean,
  ): Promise<{ result: unknown; acknowledged: boolean }> {
    const result = await applyEdit(options.operations, database, edit, receipt, actor, kinds, replay);
    try {
      const commit = await readCommit(database, receipt);
      await options.transport.edit({ action: 'acknowledge', receipt, commit });
      notify({ state: 'applied', id: edit.id });
      return { result, acknowledged: true };
    } catch (error) {
      notify({ state: 'cleanup_pending', id: edit.id, code: codeOf(error) || STORAGE_EDIT_ACK_MISMATCH });
      return { result, acknowledged: false };
    }
  }

  async function retainReceipt(receipt: StorageReceipt, editId: string): Promise<void> {
    await options.transport.edit({ action: 'retain', receipt, confirmed: true });
    for (const [key, edit] of kept) if (edit.id === editId) kept.delete(key);
    notify({ state: 'retained', id: editId });
  }

  return {
    async submit(operation, payload, context, directWrite) {
      const { database, actor } = requireContext(context);
      if (!(await isExternal())) return directWrite();
      if (DRAFT_KINDS.has(operation)) {
        try {
          return await directWrite();
        } catch {
          // A draft that cannot be written directly is journalled like any edit.
        }
      }
      const windowId = options.windowId();
      const key = JSON.stringify([database.name, actor.id, actor.storeId, windowId, operation, payload]);
      const kind = operationKind(kinds, operation);
      return lock(database.name, async () => {
        const edit: StorageEdit = kept.get(key) ?? {
          id: newId(),
          kind,
          payload: kind === operation ? payload : { ...payload, operation },
          database: database.name,
          actorId: actor.id,
          storeId: actor.storeId,
          windowId,
          createdAt: now().toISOString(),
        };
        const receipt = checkReceipt(await options.transport.edit({ action: 'stage', edit }));
        kept.set(key, edit);
        let outcome: { result: unknown; acknowledged: boolean };
        try {
          outcome = await applyAndAcknowledge(database, edit, receipt, actor, false);
        } catch (cause) {
          if (retainedRejection(operation, cause)) {
            try {
              await retainReceipt(receipt, edit.id);
            } catch {
              throw new ClientError(STORAGE_EDIT_PENDING, JOURNAL_MESSAGES.pending, { cause, encryptedSaved: true });
            }
            throw cause;
          }
          notify(pendingNotice(edit.id, cause));
          throw new ClientError(STORAGE_EDIT_PENDING, JOURNAL_MESSAGES.pending, { cause, encryptedSaved: true });
        }
        kept.delete(key);
        return outcome.result as Awaited<ReturnType<typeof directWrite>>;
      });
    },

    replay(context) {
      replaying ??= (async () => {
        const { database, actor } = requireContext(context);
        if (!(await isExternal())) return { applied: 0, pending: 0 };
        return lock(database.name, async () => {
          const items = itemsOf(await options.transport.edit({ action: 'list', database: database.name }));
          let applied = 0;
          let pending = 0;
          for (const item of items) {
            if (!belongs(item.edit, database, actor)) {
              throw new ClientError(STORAGE_EDIT_AUTH_REQUIRED, JOURNAL_MESSAGES.context);
            }
            if (item.customerDataRequestCleanup) {
              pending += 1;
              notify({ state: 'cleanup_pending', id: item.edit.id, code: STORAGE_EDIT_CUSTOMER_CLEANUP });
              continue;
            }
            try {
              const receipt = checkReceipt(item.receipt);
              const outcome = await applyAndAcknowledge(database, item.edit, receipt, actor, true);
              if (outcome.acknowledged) applied += 1;
              else pending += 1;
            } catch (cause) {
              if (retainedRejection(editOperation(item.edit, kinds) ?? '', cause)) {
                try {
                  await retainReceipt(item.receipt, item.edit.id);
                  continue;
                } catch {
                  // Left pending below.
                }
              }
              pending += 1;
              notify(pendingNotice(item.edit.id, cause));
            }
          }
          if (pending === 0 && items.length > 0) notify({ state: 'applied', count: applied });
          return { applied, pending };
        });
      })().finally(() => {
        replaying = null;
      });
      return replaying;
    },

    async inspect(context) {
      const { database } = requireContext(context);
      if (!(await isExternal())) return { items: [], retained: [] };
      const items = itemsOf(await options.transport.edit({ action: 'list', database: database.name }));
      const retained = itemsOf(await options.transport.edit({ action: 'retained', database: database.name }));
      return { items, retained };
    },

    async retain(item, context) {
      const { database, actor } = requireContext(context);
      if (item.customerDataRequestCleanup) {
        throw new ClientError(STORAGE_EDIT_CUSTOMER_CLEANUP, JOURNAL_MESSAGES.cleanupRetain);
      }
      if (!belongs(item.edit, database, actor)) {
        throw new ClientError(STORAGE_EDIT_AUTH_REQUIRED, JOURNAL_MESSAGES.context);
      }
      await lock(database.name, () => retainReceipt(item.receipt, item.edit.id));
    },

    reset() {
      external = null;
    },
  };
}
