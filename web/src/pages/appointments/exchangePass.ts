/**
 * One exchange pass of the main window: the pending appointment operations go to
 * the hub with the session identity, and its decisions and records come back into
 * the device's copy. At most one pass runs at a time.
 */
import { isRecord } from '../../base/records';
import type { ClinicDatabase } from '../../data/clinicDb';
import {
  MAX_PAGES,
  applyDecisions,
  checkExchangeAnswer,
  exchangeInput,
  nextOperations,
  recordsToTake,
  type ExchangeRequest,
  type OperationEntry,
} from '../../data/appointments/exchange';
import { hubAppointmentExchange } from '../../native/commands/hub';
import { sessionGeneration } from '../../session/controller';
import { session } from '../../state/session';
import { codeOf } from '../work/clinic';

export type PassStatus = 'confirmed' | 'review' | 'waiting' | 'sending';

export interface PassResult {
  status: PassStatus;
  code: string | null;
}

let running: Promise<PassResult> | null = null;

export function runExchangePass(db: ClinicDatabase): Promise<PassResult> {
  running ??= pass(db).finally(() => {
    running = null;
    window.dispatchEvent(new CustomEvent('qv-appointments-updated'));
  });
  return running;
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
      const { entries, replica } = await db.run(
        ['appointmentTransactions', 'appointmentReplicaState'],
        'readonly',
        async (tx) => ({
          entries: (await tx.objectStore('appointmentTransactions').getAll()) as OperationEntry[],
          replica: ((await tx.objectStore('appointmentReplicaState').get(storeId)) ?? null) as Record<
            string,
            unknown
          > | null,
        }),
      );
      const cursor = Number.isSafeInteger(replica?.cursor) ? (replica!.cursor as number) : 0;
      const request: ExchangeRequest = page
        ? { storeId, cursor, operations: [], page }
        : { storeId, cursor, operations: nextOperations(entries, storeId, cursor) };
      const answer = await hubAppointmentExchange(exchangeInput(expected, request));
      const now = session.get().actor;
      if (!now || now.id !== actor.id || now.storeId !== storeId || sessionGeneration() !== expected.generation) {
        return { status: 'waiting', code: 'AUTH_SUPERSEDED' };
      }
      const data = checkExchangeAnswer(answer, expected.realmId, storeId);
      const changed = applyDecisions(entries, data);
      review ||= changed.some((e) => e.state === 'review');
      const take = recordsToTake(data, entries, new Set());
      await db.run(
        ['appointmentTransactions', 'appointmentReplicaState', 'localAppointments'],
        'readwrite',
        async (tx) => {
          for (const entry of changed) await tx.objectStore('appointmentTransactions').put(entry);
          for (const record of take) await tx.objectStore('localAppointments').put(record);
          await tx.objectStore('appointmentReplicaState').put({
            id: storeId,
            storeId,
            cursor: Math.max(cursor, data.cursor),
            initialized: true,
            records: data.records,
            settings: data.settings ?? replica?.settings ?? null,
            confirmedAt: new Date().toISOString(),
          });
        },
      );
      if (!data.nextPage) return { status: review ? 'review' : 'confirmed', code: null };
      page = data.nextPage;
    }
    return { status: 'waiting', code: 'APPOINTMENT_PAGES' };
  } catch (error) {
    return {
      status: 'waiting',
      code: codeOf(error) || (isRecord(error) ? 'APPOINTMENT_EXCHANGE_FAILED' : 'APPOINTMENT_EXCHANGE_FAILED'),
    };
  }
}
