/**
 * What the customer-facing pages share: the window's clinic database and signed-in
 * staff member, the records of a few stores loaded together and reloaded when
 * this or another window changes them, and the write context of a save.
 */
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { ClinicDatabase } from '../../data/clinicDb';
import type { WriteActor } from '../../data/customers/common';
import { projectRestricted, stoppedRecords, type StoppedRecord } from '../../data/customers/useControls';
import { deviceId } from '../../data/localKeys';
import { SYNC_META_FAMILIES } from '../../data/syncMetaKeys';
import { clinicDatabase } from '../../state/clinicDatabase';
import { currentHost } from '../../state/host';
import { useWorkActor } from '../../state/session';
import { useStore } from '../../state/store';

export type AnyRecord = Record<string, unknown>;

export interface Clinic {
  db: ClinicDatabase | null;
  error: unknown;
  actor: WriteActor | null;
}

/**
 * The window's clinic database and the staff member whose work the page holds. While the window is
 * locked that is the last staff member: the page keeps its forms and input, inert behind the
 * sign-in screen, and a write checks the signed-in staff member itself.
 */
export function useClinic(): Clinic {
  const { database, error } = useStore(clinicDatabase);
  const actor = useWorkActor();
  return { db: database, error, actor: actor ? { ...actor } : null };
}

export function writeDeviceId(): string {
  return deviceId();
}

export function isPcHost(): boolean {
  return currentHost().pc;
}

/** Window events after which a page reads its records again. */
export const RELOAD_EVENTS = ['qv-appointments-updated', 'qv-business-updated', 'focus', 'qv-local-records-changed'];

/** Tells this window's pages that records changed (other windows hear the database's own notice). */
export function announceLocalChange(): void {
  window.dispatchEvent(new CustomEvent('qv-local-records-changed'));
}

export interface Loaded {
  stores: Record<string, AnyRecord[]>;
  loading: boolean;
  error: unknown;
  /** The whole records the customers' use restrictions hold back from these pages. */
  stopped: StoppedRecord[];
  reload(): void;
}

/**
 * The live records of `names`, read in one transaction; reloaded on the reload events. While the
 * window has no clinic database because opening it failed, that failure is the error: nothing is
 * left loading that can no longer load.
 */
export function useRecords(db: ClinicDatabase | null, names: string[]): Loaded {
  const [stores, setStores] = useState<Record<string, AnyRecord[]>>({});
  const [stopped, setStopped] = useState<StoppedRecord[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<unknown>(null);
  const generation = useRef(0);
  const storageError = useStore(clinicDatabase).error;
  const key = names.join(',');
  const reload = useCallback(() => {
    if (!db) return;
    const mine = ++generation.current;
    const stores = names.includes('syncMeta') ? names : [...names, 'syncMeta'];
    db.run(stores, 'readonly', async (tx) => {
      const all = await Promise.all(names.map((name) => tx.objectStore(name).getAll()));
      const controls = (await tx.objectStore('syncMeta').getAll(useControlRange())) as AnyRecord[];
      const read = Object.fromEntries(names.map((name, i) => [name, (all[i] as AnyRecord[]).filter(isLive)]));
      // Every page sees the records through the customers' use restrictions.
      const held = controls.flatMap((entry) => (Array.isArray(entry.controls) ? (entry.controls as AnyRecord[]) : []));
      return { stores: projectRestricted(read, held), stopped: stoppedRecords(held) };
    }).then(
      (result) => {
        if (mine !== generation.current) return;
        setStores(result.stores);
        setStopped((current) =>
          JSON.stringify(current) === JSON.stringify(result.stopped) ? current : result.stopped,
        );
        setError(null);
        setLoading(false);
      },
      (failure) => {
        if (mine !== generation.current) return;
        setError(failure);
        setLoading(false);
      },
    );
  }, [db, key]);
  // The read starts before the page is painted: the page's records come a frame sooner.
  useLayoutEffect(() => {
    reload();
    for (const name of RELOAD_EVENTS) window.addEventListener(name, reload);
    return () => {
      for (const name of RELOAD_EVENTS) window.removeEventListener(name, reload);
    };
  }, [reload]);
  if (!db && storageError) return { stores, loading: false, error: storageError, stopped, reload };
  return { stores, loading, error, stopped, reload };
}

function useControlRange(): IDBKeyRange {
  const prefix = SYNC_META_FAMILIES.customerUseControl;
  return IDBKeyRange.bound(prefix, `${prefix}\uffff`);
}

function isLive(record: AnyRecord): boolean {
  return record.deletedAt === undefined || record.deletedAt === null || record.deletedAt === '';
}

/** The message of a failure, else `fallback`. */
export function messageOf(error: unknown, fallback: string): string {
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    const message = (error as { message: string }).message;
    if (message !== '' && /[가-힣]/.test(message)) return message;
  }
  return fallback;
}

export function codeOf(error: unknown): string {
  return error && typeof error === 'object' && typeof (error as { code?: unknown }).code === 'string'
    ? (error as { code: string }).code
    : '';
}
