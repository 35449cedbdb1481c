/**
 * What the internal-sale dialogs share: input counted as unsaved from its first change until it
 * is saved, a close that asks before dropping it, the write through the storage journal, and the
 * program choices, the memo field and the error above the save button.
 */
import { useState } from 'preact/hooks';
import { str, type AnyRecord, type WriteActor } from '../../data/customers/common';
import { submitEdit } from '../../state/storageJournal';
import { messageOf } from '../work/clinic';

interface Owner {
  actor: WriteActor;
  deviceId: string;
  onDirty(dirty: boolean): void;
  onClose(saved: string | null): void;
}

/** `unsaved` is the question asked before a close drops changed input. */
export function useSaleInput(owner: Owner, unsaved: string) {
  const [error, setError] = useState<string | null>(null);
  const [dirty, setDirty] = useState(false);
  return {
    error,
    /** Shows a problem with the input; nothing is written. */
    refuse: (message: string) => setError(message),
    /** Applies a change of the input: the error goes, the input is unsaved. */
    edit: (apply: () => void) => {
      apply();
      setError(null);
      setDirty(true);
      owner.onDirty(true);
    },
    close: () => {
      if (dirty && !window.confirm(unsaved)) return;
      owner.onDirty(false);
      owner.onClose(null);
    },
    /**
     * Writes `request` as the journal's `operation` by `write`, then closes with `saved`; a
     * failure is shown (as `failed` when it carries no message of its own) and the input kept.
     */
    async write<R>(
      operation: string,
      request: R,
      write: (writer: { actor: WriteActor; deviceId: string }) => Promise<unknown>,
      saved: string,
      failed: string,
    ) {
      try {
        const writer = { actor: owner.actor, deviceId: owner.deviceId };
        await submitEdit(operation, [request], writer.deviceId ?? '', () => write(writer));
        owner.onDirty(false);
        owner.onClose(saved);
      } catch (failure) {
        setError(messageOf(failure, failed));
      }
    },
  };
}

/** The programs of a program select, by id, named. */
export function ProgramOptions({ programs }: { programs: AnyRecord[] }) {
  return (
    <>
      {programs.map((p) => (
        <option key={str(p.id)} value={str(p.id)}>
          {str(p.name)}
        </option>
      ))}
    </>
  );
}

export function MemoField({ note, onNote }: { note: string; onNote: (text: string) => void }) {
  return (
    <label class="qv-field">
      <span>메모</span>
      <input
        value={note}
        onInput={(e) => {
          const text = e.currentTarget.value;
          onNote(text);
        }}
      />
    </label>
  );
}

/** The dialog's error, when there is one, above its save button. */
export function SaveLine({ error, label, onSave }: { error: string | null; label: string; onSave: () => void }) {
  return (
    <>
      {error && (
        <p role="alert" class="qv-error">
          {error}
        </p>
      )}
      <button type="button" class="qv-button" onClick={onSave}>
        {label}
      </button>
    </>
  );
}
