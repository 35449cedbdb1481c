/**
 * One exchange pass of the main window: the pending appointment operations go to
 * the hub with the session identity, and its decisions and records come back into
 * the device's copy. At most one pass runs at a time.
 */
import type { ClinicDatabase } from '../../data/clinicDb';
import {
  MAX_PAGES,
  checkExchangeAnswer,
  exchangeInput,
  nextOperations,
  planAnswer,
  type ExchangeRequest,
  type OperationEntry,
  type ReplicaState,
} from '../../data/appointments/exchange';
import type { AppointmentRecord } from '../../data/appointments/link';
import { isLegacyAppointment } from '../../data/appointments/legacy';
import { hubAppointmentExchange } from '../../native/commands/hub';
import { sessionGeneration } from '../../session/controller';
import { session } from '../../state/session';
import { codeOf } from '../work/clinic';

export type PassStatus = 'confirmed' | 'review' | 'waiting' | 'sending';

export interface PassResult {
  status: PassStatus;
  code: string | null;
}

/** The window event a page dispatches to ask for a pass: the main window runs it, a work window hands it on. */
export const EXCHANGE_REQUEST_EVENT = 'qv-appointments-exchange-request';

export function requestExchange(): void {
  window.dispatchEvent(new CustomEvent(EXCHANGE_REQUEST_EVENT));
}

let last: PassResult | null = null;

/** The result of this window's last finished pass, or null before the first. */
export function lastPassResult(): PassResult | null {
  return last;
}

let running: Promise<PassResult> | null = null;
let queued: Promise<PassResult> | null = null;

/**
 * Runs a pass, or, while one runs, one more after it (once, however many ask), so
 * that an operation saved during a pass is not left for the next timer.
 */
export function runExchangePass(db: ClinicDatabase): Promise<PassResult> {
  if (!running) {
    running = pass(db)
      .then((result) => (last = result))
      .finally(() => {
        running = null;
        window.dispatchEvent(new CustomEvent('qv-appointments-updated'));
      });
    return running;
  }
  queued ??= running.then(
    () => {
      queued = null;
      return runExchangePass(db);
    },
    () => {
      queued = null;
      return runExchangePass(db);
    },
  );
  return queued;
}

async function pass(db: ClinicDatabase): Promise<PassResult> {
  const actor = session.get().actor;
  if (!actor || !actor.realmId || !actor.deviceId || !actor.authGrantId) {
    return { status: 'waiting', code: 'AUTH_REQUIRED' };
  }
  const expected = {
    realmId: actor.realmId,
    storeId: actor.storeId,
    deviceId: actor.deviceId,
    actorId: actor.id,
    authorizationId: actor.authGrantId,
    generation: sessionGeneration(),
  };
  const storeId = actor.storeId;
  try {
    let review = false;
    let page: ExchangeRequest['page'] | undefined;
    for (let round = 0; round < MAX_PAGES; round += 1) {
      const { entries, replica, records, settingsExist } = await db.run(
        ['appointmentTransactions', 'appointmentReplicaState', 'localAppointments', 'localAppointmentSettings'],
        'readonly',
        async (tx) => ({
          entries: (await tx.objectStore('appointmentTransactions').getAll()) as OperationEntry[],
          replica: ((await tx.objectStore('appointmentReplicaState').get(storeId)) ?? null) as ReplicaState | null,
          records: ((await tx.objectStore('localAppointments').getAll()) as AppointmentRecord[]).filter(
            (r) => r.storeId === storeId,
          ),
          settingsExist: (await tx.objectStore('localAppointmentSettings').get(storeId)) !== undefined,
        }),
      );
      const cursor = Number.isSafeInteger(replica?.cursor) ? replica!.cursor : 0;
      const request: ExchangeRequest = page
        ? { storeId, cursor, operations: [], page }
        : { storeId, cursor, operations: nextOperations(entries, storeId, cursor) };
      const answer = await hubAppointmentExchange(exchangeInput(expected, request));
      const now = session.get().actor;
      if (!now || now.id !== actor.id || now.storeId !== storeId || sessionGeneration() !== expected.generation) {
        return { status: 'waiting', code: 'AUTH_SUPERSEDED' };
      }
      const data = checkExchangeAnswer(answer, expected.realmId, storeId);
      // Older records stay as they are until adopted: the PC's versions do not replace them.
      const legacyIds = new Set(
        records.filter((r) => isLegacyAppointment(r as unknown as Record<string, unknown>)).map((r) => r.id),
      );
      const plan = planAnswer(data, entries, replica, { settingsExist, records, legacyIds }, new Date().toISOString());
      review ||= plan.review;
      await db.run(
        ['appointmentTransactions', 'appointmentReplicaState', 'localAppointments', 'localAppointmentSettings'],
        'readwrite',
        async (tx) => {
          for (const entry of plan.entries) await tx.objectStore('appointmentTransactions').put(entry);
          for (const record of plan.records) await tx.objectStore('localAppointments').put(record);
          if (plan.settings) await tx.objectStore('localAppointmentSettings').put({ ...plan.settings, id: storeId });
          await tx.objectStore('appointmentReplicaState').put(plan.replica);
        },
      );
      if (!data.nextPage) return { status: review ? 'review' : 'confirmed', code: null };
      page = data.nextPage;
    }
    return { status: 'waiting', code: 'APPOINTMENT_PAGES' };
  } catch (error) {
    return {
      status: 'waiting',
      code: codeOf(error) || 'APPOINTMENT_EXCHANGE_FAILED',
    };
  }
}
