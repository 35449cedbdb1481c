/**
 * The window's external-storage edit journal (one per main state): its transport is the
 * storage commands, its context the window's clinic database and signed-in staff member.
 * Pages submit their writes through it; the shell replays what a crash left pending.
 */
import { ClientError } from '../base/errors';
import type { BasisMember, StagedBasis } from '../data/editReplay';
import {
  JOURNAL_MESSAGES,
  STORAGE_EDIT_AUTH_REQUIRED,
  createStorageJournal,
  isDraftOperation,
  type JournalContext,
  type JournalNotice,
  type StorageEdit,
} from '../data/storageEdits';
import { STORAGE_EDIT_KINDS, STORAGE_EDIT_OPERATIONS, retainedRejection } from '../data/storageEditOperations';
import { desktopStorageEdit, desktopStorageStatus } from '../native/commands/storage';
import { clinicDatabase } from './clinicDatabase';
import { session, workActor } from './session';
import { createStore } from './store';

let journalWindow = 'main';

/** The window label edits are staged under ("main" or "work-..."). */
export function setStorageJournalWindow(label: string): void {
  journalWindow = label;
}

/** The journal's last status notice (applied, pending, retained, cleanup pending). */
export const storageEditNotice = createStore<JournalNotice | null>(null);

export const storageJournal = createStorageJournal({
  transport: {
    async externalStorage() {
      const status = await desktopStorageStatus(false);
      return status.available === true && status.mode === 'das';
    },
    edit: (input) => desktopStorageEdit(input),
  },
  operations: STORAGE_EDIT_OPERATIONS,
  kinds: STORAGE_EDIT_KINDS,
  windowId: () => journalWindow,
  notify: (notice) => storageEditNotice.set(notice),
  retainedRejection,
});

/**
 * The journal context of this window now: its database and signed-in staff member. `drafts`: the
 * context of a draft write, whose staff member is the one whose work the window holds, signed in
 * or behind the lock (keys typed just before a lock, and the exit of a locked window, keep their
 * drafts; a record of the shop is still written only by the signed-in staff member).
 */
export function journalContext({ drafts = false }: { drafts?: boolean } = {}): JournalContext {
  const writer = () => (drafts ? workActor() : session.get().actor);
  const actor = writer();
  return {
    database: clinicDatabase.get().database,
    actor: actor ? { ...actor } : null,
    checkSession() {
      if (writer()?.id !== actor?.id) {
        throw new ClientError(STORAGE_EDIT_AUTH_REQUIRED, JOURNAL_MESSAGES.context);
      }
    },
  };
}

/**
 * Submits a page write through the journal in this window's context. `bases` names the
 * records the write was made against (`chartBasis`, `careBasis`, `programBasis`): staged with
 * the edit, a later replay applies it only while they are still the stored ones.
 */
export function submitEdit<T>(
  operation: string,
  args: unknown[],
  deviceId: string,
  directWrite: () => Promise<T>,
  bases: Partial<Record<BasisMember, StagedBasis>> = {},
): Promise<T> {
  const payload: StorageEdit['payload'] = { args, deviceId, ...bases };
  return storageJournal.submit(
    operation,
    payload,
    journalContext({ drafts: isDraftOperation(operation) }),
    directWrite,
  );
}
