/**
 * The program revisions a registration or exchange confirms. They start as the
 * page's loaded records; when the write finds a program changed (a save in another
 * window, or a synchronisation that this window's page did not reload), the current
 * revisions are read again so the person's next confirmation is of what is stored.
 */
import { useState } from 'preact/hooks';
import type { ClinicDatabase } from '../../data/clinicDb';
import { str, type AnyRecord } from '../../data/customers/common';
import { codeOf } from '../work/clinic';

export function useProgramRevisions(db: ClinicDatabase | null, programs: AnyRecord[]) {
  const [read, setRead] = useState<Record<string, number>>({});
  const revisionOf = (id: string) => read[id] ?? Number(programs.find((p) => p.id === id)?.revision ?? 0);
  /** After a refused write: reads the stored revisions again when a program had changed. */
  const afterFailure = async (failure: unknown) => {
    if (!db || codeOf(failure) !== 'PROGRAM') return;
    const stored = await db.readAll('programs').catch(() => [] as AnyRecord[]);
    setRead(Object.fromEntries(stored.map((p) => [str(p.id), Number(p.revision ?? 0)])));
  };
  return { revisionOf, afterFailure };
}
