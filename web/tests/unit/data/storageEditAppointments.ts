// Appointment fixtures of the journalled-writes table: an older app version's record and an
// operation the hub put in review.
import { ctx, olderRecord } from './appointmentFixtures';
import { saveAppointment, saveSettings } from '../../../src/data/appointments/save';
import { defaultSettings } from '../../../src/data/appointments/settings';
import type { ClinicDatabase } from '../../../src/data/clinicDb';

/** The store's configured appointment settings (revision 1), saved directly. */
const appointmentSettings = (db: ClinicDatabase) => saveSettings(db, defaultSettings('STORE-1'), ctx);

/** An appointment the version before the operation log wrote: one program, no segments, no revision. */
export async function olderAppointment(db: ClinicDatabase): Promise<void> {
  await appointmentSettings(db);
  await db.run(['localAppointments'], 'readwrite', (tx) =>
    tx.objectStore('localAppointments').put(olderRecord('L1', { programId: 'P1', programName: '림프 순환' })),
  );
}

/** An appointment saved directly whose operation the hub put in review beside the PC's later version. */
export async function disputedAppointment(db: ClinicDatabase): Promise<{ entryId: string; recordId: string }> {
  await appointmentSettings(db);
  const saved = (await saveAppointment(
    db,
    {
      action: 'save',
      date: '2026-12-15',
      start: 600,
      customerId: 'C1',
      segments: [{ programId: 'P1', duration: 60, buffer: 0, therapistId: 'therapist-1', roomId: 'room-1' }],
      note: '',
      reason: '',
      settingsRevision: 1,
    },
    ctx,
  )) as { records: Array<{ id: string; revision: number; start: number; end: number }> };
  const mine = saved.records[0];
  const pc = { ...mine, revision: 2, start: 720, end: 780 };
  let entryId = '';
  await db.run(['appointmentTransactions', 'appointmentReplicaState'], 'readwrite', async (tx) => {
    const store = tx.objectStore('appointmentTransactions');
    for (const entry of (await store.getAll()) as Array<{ id: string; operation: { kind: string } }>) {
      if (entry.operation.kind !== 'appointment') continue;
      entryId = entry.id;
      await store.put({ ...entry, state: 'review', decision: { state: 'review', cursor: 3, pcRecords: [pc] } });
    }
    await tx
      .objectStore('appointmentReplicaState')
      .put({ id: 'STORE-1', storeId: 'STORE-1', cursor: 3, initialized: true, records: [pc] });
  });
  return { entryId, recordId: mine.id };
}

export const reviewOf = (entryId: string, choice: 'pc' | 'device', corrections: unknown[]) => ({
  resolves: [entryId],
  choice,
  corrections,
  reason: '고객 요청',
  confirmed: true,
  cursor: 3,
});
