/**
 * The window's synchronisation: one scheduler per window. The main window runs
 * the cycles against the paired hub and keeps the triggers; a work window's
 * requests become a "sync" notice for the main window. Pages ask with
 * `requestSync(customerId)` after a save and hear runs through `syncActivity`.
 */
import { announce, subscribe } from '../data/broadcast';
import { putRecord } from '../data/clinicDb';
import { BROWSER_PIN_SOURCE } from '../data/staffCredentials';
import { deviceId as localDeviceId } from '../data/localKeys';
import {
  MESSAGES,
  TRANSPORT_NATIVE,
  createSyncScheduler,
  loopbackTransport,
  LOOPBACK_DEFAULT_ENDPOINT,
  recordChange,
  runSyncCycle,
  setSyncProfile,
  startSyncTriggers,
  syncError,
  type SyncScheduler,
  type TriggerPage,
} from '../data/sync';
import { nativeTransport } from '../native/syncTransport';
import { announceLocalChange } from '../pages/work/clinic';
import { refreshStatus, sessionGeneration } from '../session/controller';
import { currentView } from '../session/view';
import { clinicDatabase } from '../state/clinicDatabase';
import { currentHost } from '../state/host';
import { session, type Actor } from '../state/session';
import { syncActivity, syncRequester } from '../state/syncRequests';
import { windowContext } from './windowContext';
import { recoveryHoldsSync } from './recovery';

/** Codes after which the staff member must sign in again. */
const REAUTH_CODES: ReadonlySet<string> = new Set([
  'AUTH_GRANT_EXPIRED',
  'INVALID_AUTH_GRANT',
  'DEVICE_REVOKED',
  'AUTH_REQUIRED',
]);
const SESSION_CODES: ReadonlySet<string> = new Set([...REAUTH_CODES, 'AUTH_SUPERSEDED', 'SYNC_SESSION_REQUIRED']);

let scheduler: SyncScheduler | null = null;

/** The triggers' view of this page. */
const BROWSER_PAGE: TriggerPage = {
  visible: () => document.visibilityState === 'visible',
  listen(event, listener) {
    window.addEventListener(event, listener);
    return () => window.removeEventListener(event, listener);
  },
};

/** The paired session is valid for this actor and the hub network is connected. */
export function pairedSessionAllows(actor: Actor): boolean {
  const host = currentHost();
  if (!host.native) return actor.authorizationSource === BROWSER_PIN_SOURCE;
  const view = currentView();
  return (
    view.paired &&
    view.authenticated &&
    !view.logoutPending &&
    view.actorId === actor.id &&
    (view.networkConnected || view.connectionState === 'connected')
  );
}

function checkSession(actor: Actor): void {
  if (!currentHost().native) return;
  const view = currentView();
  if (!view.authenticated || view.logoutPending || view.actorId !== actor.id) {
    throw syncError('SYNC_SESSION_REQUIRED', MESSAGES.sessionRequired);
  }
}

/** Publishes the shop's default (seeded) programs as synthetic programs; true when any were queued. */
async function publishDefaultPrograms(actor: Actor): Promise<boolean> {
  const db = clinicDatabase.get().database;
  if (!db) return false;
  const device = localDeviceId(currentView().deviceId);
  return db.run(['programs', 'syncOutbox', 'syncMeta'], 'readwrite', async (tx) => {
    const programs = (await tx.objectStore('programs').getAll()) as Array<Record<string, unknown> & { id: string }>;
    let queued = 0;
    for (const program of programs) {
      if (program.synthetic === true || program.deletedAt || !String(program.id).startsWith('PGM-')) continue;
      if (program.storeId !== actor.storeId) continue;
      const stamped = await putRecord(tx, 'programs', { ...program, synthetic: true }, { deviceId: device });
      await recordChange(
        tx,
        'programs',
        stamped as unknown as Record<string, unknown> & { id: string },
        'update',
        actor,
        device,
      );
      queued++;
    }
    return queued > 0;
  });
}

const RECOVERY_SYNC_HELD_MESSAGE = '복구 자료를 확인하는 동안에는 동기화하지 않습니다.';

function createWindowScheduler(): SyncScheduler {
  return createSyncScheduler({
    mainWindow: () => !windowContext.get().secondary,
    database: () => clinicDatabase.get().database,
    actor: () => session.get().actor,
    mayAutoSync: (actor) => !recoveryHoldsSync() && pairedSessionAllows(actor as Actor),
    preflight: (actor) => {
      if (!clinicDatabase.get().database) throw syncError('STORAGE_NOT_READY', MESSAGES.storageNotReady);
      if (recoveryHoldsSync()) throw syncError('RECOVERY_TRIAL_RUNNING', RECOVERY_SYNC_HELD_MESSAGE);
      checkSession(actor as Actor);
    },
    runCycle: async (db, request, actor) => {
      const native = currentHost().native;
      const view = currentView();
      const generation = sessionGeneration();
      const device = localDeviceId(native ? view.deviceId : null);
      if (native && view.realmId && view.deviceId) {
        await setSyncProfile(db, {
          realmId: view.realmId,
          deviceId: view.deviceId,
          transport: TRANSPORT_NATIVE,
          authorityInstanceId: view.authorityInstanceId,
          recoveryRegistrationId: view.recoveryRegistrationId,
        });
      }
      return runSyncCycle(db, request, {
        actor,
        deviceId: device,
        transport: native ? nativeTransport : loopbackTransport(LOOPBACK_DEFAULT_ENDPOINT),
        assertCurrentSession: () => {
          const current = session.get().actor;
          if (sessionGeneration() !== generation || !current || current.id !== actor.id) {
            throw syncError('AUTH_SUPERSEDED', MESSAGES.sessionSuperseded);
          }
          checkSession(current);
        },
      });
    },
    afterRun: async ({ result, error }) => {
      const code = result?.errorCode ?? (error as { code?: string } | null)?.code ?? null;
      if (currentHost().native && (result?.hubReachable || (code && SESSION_CODES.has(code)))) {
        await refreshStatus().catch(() => undefined);
      }
    },
    afterDeviceRun: async (actor) => currentHost().platform === 'windows' && publishDefaultPrograms(actor as Actor),
    announceSync: (name) => announce('sync', name),
    onPulled: announceLocalChange,
    onActivity: (activity) => syncActivity.set(activity),
    log: (message, error) => console.warn(message, error),
  });
}

/** Asks for a synchronisation (a customer's after a customer save). */
export function requestSync(customerId?: string | null, options?: { failedOnly?: boolean }): boolean {
  return scheduler?.request(customerId, options) ?? false;
}

/** Starts the window's synchronisation; returns the function that stops it. */
export function startWindowSync({ secondary }: { secondary: boolean }): () => void {
  scheduler?.stop();
  const own = createWindowScheduler();
  scheduler = own;
  syncRequester.set(requestSync);
  const stops: Array<() => void> = [() => own.stop(), () => syncRequester.set(null)];
  if (!secondary) {
    stops.push(
      startSyncTriggers(own, {
        page: BROWSER_PAGE,
        timeTriggersAllowed: () => {
          const actor = session.get().actor;
          return actor !== null && currentHost().native && pairedSessionAllows(actor);
        },
        subscribeNotices: (listener) =>
          subscribe((message) => {
            const name = clinicDatabase.get().database?.name;
            if (message.kind !== 'auth' && (message.database === null || message.database === name)) listener();
          }),
      }),
    );
    // A sign-in starts a pass at once.
    stops.push(
      session.subscribe((state) => {
        if (state.actor) own.request();
      }),
    );
  }
  return () => {
    for (const stop of stops) stop();
    if (scheduler === own) scheduler = null;
  };
}
