/**
 * The main window replays the external-storage edits a crash left pending once a staff
 * member is signed in and the clinic database is open (again after each new sign-in).
 */
import { clinicDatabase } from '../state/clinicDatabase';
import { session } from '../state/session';
import { journalContext, storageJournal } from '../state/storageJournal';

export function startStorageReplay({ secondary }: { secondary: boolean }): () => void {
  if (secondary) return () => undefined;
  let replayedFor: string | null = null;
  const check = () => {
    const actor = session.get().actor;
    const database = clinicDatabase.get().database;
    if (!actor || !database) {
      if (!actor) replayedFor = null;
      return;
    }
    const key = `${database.name}\n${actor.id}\n${actor.storeId}`;
    if (replayedFor === key) return;
    replayedFor = key;
    storageJournal
      .replay(journalContext())
      .catch((error) => console.error('저장 대기분을 반영하지 못했습니다.', error));
  };
  const stops = [session.subscribe(check), clinicDatabase.subscribe(check)];
  check();
  return () => stops.forEach((stop) => stop());
}
