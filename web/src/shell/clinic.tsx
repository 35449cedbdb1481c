/**
 * The window's clinic database: opened once when the storage gate lets the work
 * screens in (never before, so no empty database is made elsewhere), seeded in the
 * main window, and kept until it is invalidated. It answers the shell's customer
 * lookup and turns other windows' change notices into the window's refresh events.
 */
import type { ComponentChildren } from 'preact';
import { useEffect } from 'preact/hooks';
import { createRefreshWatcher, subscribe } from '../data/broadcast';
import { BUILD_EDITION } from '../data/build';
import { clinicDatabaseName, openClinicDatabase, PAGE_LEFT, type ClinicDatabase } from '../data/clinicDb';
import { runFirstRunSeed } from '../data/clinicSeed';
import { deviceId } from '../data/localKeys';
import { classifyLegacyOutbox } from '../data/sync/legacyOutbox';
import { refreshStaffList } from '../session/controller';
import { clinicDatabase } from '../state/clinicDatabase';
import { currentHost } from '../state/host';
import { customerLookup } from './customers';
import { privacyState } from './privacy';
import { askRecoveryAtStart, recoveryRestartError, verifyRecoveryAtStart } from './recovery';
import { windowContext } from './windowContext';

export const REFRESH_EVENTS = ['qv-appointments-updated', 'qv-business-updated'] as const;

/** Each load of the window's data records the older outbox items, unless customer data is shielded. */
function classifyOlderOutbox(database: ClinicDatabase): void {
  if (privacyState.get().protected) return;
  classifyLegacyOutbox(database).catch((error) => console.error('이전 전송 대기 항목을 분류하지 못했습니다.', error));
}

let opening: Promise<ClinicDatabase | null> | null = null;

export function openWindowDatabase(): Promise<ClinicDatabase | null> {
  opening ??= (async () => {
    const host = currentHost();
    const context = windowContext.get();
    const asked = host.native ? await askRecoveryAtStart() : null;
    const recovery = asked && !asked.restartRequired ? await verifyRecoveryAtStart(asked) : asked;
    if (recovery?.verifyError) {
      // The copy the program selected cannot be proven: nothing is opened in its place.
      clinicDatabase.set({ database: null, error: recovery.verifyError });
      return null;
    }
    if (recovery?.restartRequired) {
      // The data this run started on is no longer the selection: nothing is opened until the
      // program starts again.
      clinicDatabase.set({ database: null, error: recoveryRestartError() });
      return null;
    }
    const name = clinicDatabaseName({
      recoveryDatabase: recovery?.database ?? null,
      headquarters: BUILD_EDITION === 'headquarters',
      native: host.native,
      platform: host.platform,
    });
    try {
      const database = await openClinicDatabase(name, {
        customerDataProtected: () => privacyState.get().protected,
        onInvalidated: (error) => {
          customerLookup.set(null);
          clinicDatabase.set({ database: null, error });
        },
      });
      clinicDatabase.set({ database, error: null });
      // The connection was closed when the page was left; a page the engine brings back from its
      // back/forward cache starts again on a connection of its own.
      window.addEventListener('pageshow', (event) => {
        if (event.persisted && database.invalidation?.code === PAGE_LEFT.code) location.reload();
      });
      customerLookup.set(async (customerId) => (await database.readOne('customers', customerId)) !== null);
      await runFirstRunSeed(
        database,
        {
          mainWindow: !context.secondary,
          headquarters: BUILD_EDITION === 'headquarters',
          recoveryActive: Boolean(recovery?.database),
          customerDataProtected: privacyState.get().protected,
        },
        deviceId(),
      ).catch((error) => console.error('기본 자료를 준비하지 못했습니다.', error));
      // The browser preview's staff sign in with the PINs stored here: the list is read again
      // once the first run's staff are in.
      if (!host.native) void refreshStaffList();
      classifyOlderOutbox(database);
      return database;
    } catch (error) {
      clinicDatabase.set({ database: null, error });
      return null;
    }
  })();
  return opening;
}

/** Opens the clinic database on first render and relays other windows' change notices. */
export function ClinicDatabaseScope({ children }: { children: ComponentChildren }) {
  useEffect(() => {
    let stop = () => undefined as void;
    let closed = false;
    void openWindowDatabase().then((database) => {
      if (!database || closed) return;
      const watcher = createRefreshWatcher(database.name, {
        onAuth: () => undefined,
        onRefresh: () => {
          classifyOlderOutbox(database);
          for (const name of REFRESH_EVENTS) window.dispatchEvent(new CustomEvent(name));
        },
      });
      const unsubscribe = subscribe(watcher.receive);
      const onFocus = () => watcher.poke();
      window.addEventListener('focus', onFocus);
      stop = () => {
        unsubscribe();
        watcher.stop();
        window.removeEventListener('focus', onFocus);
      };
    });
    return () => {
      closed = true;
      stop();
    };
  }, []);
  return <>{children}</>;
}
